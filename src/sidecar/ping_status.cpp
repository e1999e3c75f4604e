/*
 * Turns one ping reply, with the runtime values that come with it, into the fields of an
 * EngineStatus. read_ping_status is the way in and updates the status in place: most reply members
 * that are absent or of the wrong type leave the earlier value standing, while the loop age, the
 * sentinel part and the smart part are written anew on each call. The fail-safe step comes last
 * because it compares the loop age with the stale limit, and both must already hold this reply's
 * values.
 */
#include <algorithm>
#include <limits>

#include "json/writer.h"
#include "pipe/runtime.h"
#include "schema/sentinel_config.h"
#include "sidecar/status.h"

namespace kestrova::sidecar {

namespace {

// What sensor_role_sort_key gives a role outside the reporting order.
constexpr int kUnknownRoleKey = 9;

// A JSON integer that is not negative.
std::optional<std::uint64_t> whole(const json::Value* v) {
  std::uint64_t out = 0;
  if (!v || !v->get_u64(out)) return std::nullopt;
  return out;
}

// Items that are not strings are dropped without an error, so the result can be shorter than the
// array.
std::vector<std::string> texts_of(const json::Array& array) {
  std::vector<std::string> out;
  for (const auto& item : array)
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}

std::optional<std::string> text(const json::Object& o, std::string_view key) {
  const auto* v = o.find(key);
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

pipe::SentinelStatus sentinel_from(const pipe::SentinelRuntime& runtime, const json::Object& reply) {
  pipe::SentinelStatus s;
  s.state = runtime.state;
  if (runtime.guard.active) {
    pipe::SentinelGuardStatus guard;
    guard.active = true;
    guard.actuated = runtime.guard.actuated;
    guard.since_ms = runtime.guard.since_ms;
    // Only the first trigger is reported; with no triggers the guard is still shown as active,
    // with kind and sensor_id at their defaults.
    if (!runtime.guard.triggers.empty()) {
      guard.kind = runtime.guard.triggers.front().kind;
      guard.sensor_id = runtime.guard.triggers.front().sensor_id;
    }
    s.guard = std::move(guard);
  }
  for (const auto& [role, sensor] : runtime.sensors) {
    // A role outside the reporting order is left out even when its sensor is bad.
    if (schema::sensor_role_sort_key(role) == kUnknownRoleKey) continue;
    // A sensor still warming up is not counted as bad, whatever its quality says.
    if ((sensor.quality == "missing" || sensor.quality == "bad") && !sensor.warmup) s.bad.push_back(role);
  }
  // Stable, so roles with equal keys stay in the order in which the runtime lists them.
  std::ranges::stable_sort(s.bad, {}, [](const std::string& role) { return schema::sensor_role_sort_key(role); });
  if (const auto* channels = reply.find("channels"); channels && channels->is_object()) {
    for (const auto& [id, value] : channels->as_object()) {
      if (!value.is_object()) continue;
      const auto* floor = value.as_object().find("floorPct");
      // A floor of 0 counts as no floor, so only channels with a positive floorPct are listed.
      if (floor && floor->is_number() && floor->to_double() > 0) s.floors.push_back(id);
    }
    std::ranges::sort(s.floors);
  }
  for (const auto& fault : runtime.faults) s.faults.push_back({.kind = fault.kind, .channel_id = fault.channel_id});
  sort_sentinel_faults(s.faults);
  s.available = true;
  s.enabled = runtime.enabled;
  s.lab = runtime.lab;
  return s;
}

pipe::SmartStatus smart_from(const json::Object& o) {
  pipe::SmartStatus s;
  s.available = true;
  // Clamped before the narrowing cast: 4294967296 becomes 4294967295, where a bare cast would wrap
  // to 0.
  if (auto v = whole(o.find("version")))
    s.version = static_cast<std::uint32_t>(std::min<std::uint64_t>(*v, std::numeric_limits<std::uint32_t>::max()));
  s.mode = text(o, "mode").value_or("");
  s.state = text(o, "state").value_or("");
  s.confidence = text(o, "confidence").value_or("");
  s.paused_by = text(o, "pausedBy");
  s.warning = text(o, "warning");
  if (const auto* fault = o.find("fault"); fault && fault->is_object()) {
    const auto& f = fault->as_object();
    s.fault = pipe::SmartFaultStatus{.reason = text(f, "reason").value_or(""), .since_ms = whole(f.find("sinceMs")).value_or(0)};
  }
  return s;
}

}  // namespace

void read_ping_status(EngineStatus& status, const json::Object& reply, const pipe::EngineRuntime& runtime,
                      std::uint64_t now_ms) {
  // 1. Driver and loop members.
  if (const auto* driver = reply.find("driver")) {
    // Health that cannot be read leaves the last known driver state in place.
    if (auto read = pipe::read_driver_health(*driver)) status.driver = std::move(*read);
  }
  // A limit of 0 is not taken over: no unsigned age is below 0, so the loop could never count as
  // fresh again.
  if (auto stale = whole(reply.find("staleMs")); stale && *stale > 0) status.stale_ms = *stale;
  // Unlike the limit above, a missing age does not keep its old value but becomes 0.
  status.loop_age_ms = whole(reply.find("loopAgeMs")).value_or(0);
  if (const auto* owned = reply.find("controlsOwned"); owned && owned->is_array())
    status.controls_owned = texts_of(owned->as_array());
  if (const auto* manual = reply.find("manual"); manual && manual->is_object()) {
    // Cleared only once a usable object is at hand, so channels no longer in manual mode
    // disappear, while a reply without the member changes nothing.
    status.manual.clear();
    for (const auto& [id, value] : manual->as_object())
      if (value.is_number()) status.manual.emplace(id, value.to_double());
  }
  if (const auto* released = reply.find("released"); released && released->is_bool()) status.released = released->as_bool();
  if (const auto* emergency = reply.find("emergency"); emergency && emergency->is_bool())
    status.emergency = emergency->as_bool();
  if (const auto* gated = reply.find("gatedChannels"); gated && gated->is_array())
    status.gated_channels = texts_of(gated->as_array());

  // 2. Sentinel.
  if (runtime.sentinel) {
    status.sentinel = sentinel_from(*runtime.sentinel, reply);
  } else {
    status.sentinel = pipe::SentinelStatus{};
  }

  // 3. Smart.
  if (runtime.smart) {
    status.smart = smart_from(*runtime.smart);
  } else {
    status.smart = pipe::SmartStatus{};
  }

  // 4. Fail-safe.
  if (auto reason = text(reply, "failsafe"); reason && !reason->empty()) {
    // Repeated pings with a reason keep the first record, so at_ms stays the time at which the
    // fail-safe was first seen, and a later reason does not replace it.
    if (!status.failsafe) status.failsafe = pipe::LastFailsafe{.reason = *reason, .reverted = {}, .at_ms = now_ms, .partial = false};
    return;
  }
  // The comparison is strict: with a limit of 3000, an age of 2999 clears the record and an age of
  // 3000 keeps it.
  const bool fresh = !status.loop_age_ms || *status.loop_age_ms < status.stale_ms;
  if (fresh) status.failsafe.reset();
}

}  // namespace kestrova::sidecar
