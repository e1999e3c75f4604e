/*
 * Copies the shared engine status into a health snapshot and sends it to the interface when it
 * matters. The broadcaster sleeps until status_changed fires, lets the status settle, builds the
 * snapshot under the status lock and compares its text with the last one sent. Because the loop
 * age is left out of that text, a change in it alone sends nothing.
 */
#include "sidecar/health.h"

#include "rt/timers.h"
#include "sidecar/status.h"

namespace kestrova::sidecar {

pipe::HealthSnapshot health_snapshot_of(const EngineStatus& s) {
  pipe::HealthSnapshot out;
  out.health = pipe::link_health(s.connected, s.failsafe.has_value(), s.loop_age_ms, s.stale_ms);
  // The loop age is passed on only while connected, though link_health above is given it in either
  // case.
  if (s.connected) out.loop_age_ms = s.loop_age_ms;
  out.failsafe = s.failsafe;
  out.service = s.service;
  out.gated_channels = s.gated_channels;
  out.controls_owned = s.controls_owned;
  out.versions.app = s.app_version;
  if (s.driver) {
    const auto& d = *s.driver;
    out.elevated = d.elevated;
    out.pawn_io_installed = d.pawn_io_installed;
    out.controllable_count = d.controllable_count;
    out.fights = d.fights;
    out.conflictors_info = d.conflictors_info;
    out.conflictors = d.conflictors;
    out.versions.engine = d.engine_version;
    out.versions.lhm = d.lhm_version;
    out.versions.pawnio = d.pawn_io_version;
  }
  out.manual = s.manual;
  out.released = s.released;
  out.emergency = s.emergency;
  out.stale_ms = s.stale_ms;
  out.sentinel = s.sentinel;
  out.smart = s.smart;
  // How the fallback start went is told only while there is no connection.
  if (!s.connected && !s.engine_start.empty()) out.engine_start = s.engine_start;
  return out;
}

pipe::HealthSnapshot build_health_snapshot(const EngineShared& shared) {
  std::lock_guard lock(shared.status->mutex);
  return health_snapshot_of(shared.status->status);
}

std::string serialize_health_snapshot_text(const pipe::HealthSnapshot& snapshot) {
  // Only the copy loses its loop age; the snapshot that is sent keeps it.
  auto copy = snapshot;
  copy.loop_age_ms.reset();
  return pipe::serialize_health_snapshot(copy);
}

rt::Async<void> engine_health_broadcaster(SupervisionContext& ctx, EngineShared shared,
                                          std::shared_ptr<std::atomic<bool>> shutdown_requested) {
  std::optional<std::string> last_text;
  std::string last_word;
  for (;;) {
    co_await shared.status_changed->wait();
    // The flag is read only after a wake-up, so status_changed must also fire at shutdown for this
    // task to end.
    if (shutdown_requested->load()) co_return;
    // The snapshot is built after this pause, so a burst of changes goes out as one message.
    auto sleeping = rt::sleep_for(ctx.runtime.timers(), ctx.timings.health_settle);
    co_await std::move(sleeping);
    auto snapshot = build_health_snapshot(shared);
    auto text = serialize_health_snapshot_text(snapshot);
    // Read and cleared in one step, so a request raised later stays set for the next round.
    const bool forced = shared.health_force->exchange(false);
    // last_text is empty in the first round, so the first snapshot is sent in any case.
    if (!forced && last_text && *last_text == text) continue;
    std::string word(schema::enum_word(snapshot.health));
    if (word != last_word) {
      ctx.supervisor_log.line("engine health -> " + word);
      last_word = word;
    }
    last_text = std::move(text);
    (void)ctx.emitter.emit("engine-health", pipe::serialize_health_snapshot(snapshot));
  }
}

}  // namespace kestrova::sidecar
