/*
 * Builds the application state and hands out locked access to it. The constructor leaves the
 * effective configuration in the supervisor's pending_config, from which connection set-up pushes
 * it to the engine. link_or_degraded_error copies the shared handles under the state's lock and
 * looks up the link only after releasing it.
 */
#include "sidecar/engine_state.h"

namespace kestrova::sidecar {

EngineState::EngineState(SupervisionContext& ctx, EngineStateInit init)
    : config(std::move(init.config)),
      ui(std::move(init.ui)),
      active_profile(std::move(init.active_profile)),
      supervisor(ctx),
      auto_reconnect(init.auto_reconnect),
      settings_repaired(init.settings_repaired),
      settings_read_only(init.settings_read_only) {
  // The engine runs the effective configuration of the active profile from the first connection.
  auto effective = settings::sorted_effective_config(config, active_profile, warning_lines(ctx));
  auto& slot = *supervisor.shared().pending_config;
  auto guard = slot.mutex.try_lock();
  slot.content = PendingConfig{.config = std::move(effective), .revision = 0};
}

rt::Async<EngineStateCell::Locked> EngineStateCell::lock() {
  auto guard = co_await mutex_.lock();
  // The guard travels with the state pointer, so the caller keeps exclusive access until it calls
  // release() or lets the Locked go.
  co_return Locked(std::move(guard), &state_);
}

std::optional<EngineStateCell::Locked> EngineStateCell::try_lock() {
  auto guard = mutex_.try_lock();
  if (!guard) return std::nullopt;
  return Locked(std::move(*guard), &state_);
}

rt::Async<Result<std::shared_ptr<pipe::PipeLink>>> link_or_degraded_error(EngineStateCell& cell) {
  EngineShared shared;
  {
    auto locked = co_await cell.lock();
    shared = locked->supervisor.shared();
  }
  auto finding_link = current_link(shared);
  auto link = co_await std::move(finding_link);
  if (!link) co_return fail(std::string(kEngineNotConnected));
  co_return link;
}

}  // namespace kestrova::sidecar
