/*
 * Keeps the supervision's status record and turns link changes, pings, engine events and service
 * queries into changes of it. Writers go through mutate, which runs a change under the status
 * mutex and signals after unlocking; note_engine_start locks for itself so that it can skip the
 * signal. The `_to` functions and the sort work on a bare record and take no lock, so their caller
 * must hold it or own the record.
 */
#include "sidecar/status.h"

#include <algorithm>

#include "schema/sentinel_config.h"
#include "sidecar/service_state.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar {

namespace {

// Takes the lock, changes the record, releases the lock, then signals.
template <class Change>
void mutate(const EngineShared& shared, Change&& change) {
  {
    std::lock_guard lock(shared.status->mutex);
    // The mutex is not recursive, so a change must not call another mutator or a copy function.
    change(shared.status->status);
  }
  // Signals even when the change altered nothing, and with the mutex free, so that a woken reader
  // need not wait for this thread to release it.
  shared.status_changed->notify();
}

void recompute_sentinel_state(pipe::SentinelStatus& s) {
  // The guard wins over everything else, even with `enabled` false. With one floor and an
  // unactuated guard the state is "alert"; once the guard is gone it becomes "floor" if enabled.
  if (s.guard) {
    s.state = s.guard->actuated ? "guard" : "alert";
  } else if (s.enabled) {
    s.state = s.floors.empty() ? "watch" : "floor";
  } else {
    s.state = "off";
  }
}

}  // namespace

void sort_sentinel_faults(std::vector<pipe::SentinelFaultStatus>& faults) {
  std::ranges::stable_sort(faults, [](const auto& a, const auto& b) {
    return std::tie(a.channel_id, a.kind) < std::tie(b.channel_id, b.kind);
  });
}

EngineStatus default_engine_status() { return EngineStatus{}; }

std::string_view service_word(platform::ServiceState state) {
  switch (state) {
    case platform::ServiceState::NotInstalled:
      return "none";
    case platform::ServiceState::Running:
      return "running";
    case platform::ServiceState::Stopped:
    case platform::ServiceState::Other:
      return "installed";
  }
  return "installed";
}

void mark_link_connected(const EngineShared& shared) {
  mutate(shared, [](EngineStatus& s) {
    s.connected = true;
    s.engine_start.clear();
    s.failsafe.reset();
    s.loop_age_ms.reset();
  });
}

void note_engine_start(const EngineShared& shared, std::string_view word) {
  {
    std::lock_guard lock(shared.status->mutex);
    // Returns without a signal, so repeating the same word wakes nobody. Comparison and assignment
    // share one lock, so no other writer comes between them.
    if (shared.status->status.engine_start == word) return;
    shared.status->status.engine_start = std::string(word);
  }
  shared.status_changed->notify();
}

void mark_link_disconnected(const EngineShared& shared) {
  mutate(shared, [](EngineStatus& s) {
    // Drops what was learned over the link, so that old driver health, faults or manual duties are
    // not shown as current. The service word and the app version stay, as neither comes from the
    // connection.
    s.connected = false;
    s.loop_age_ms.reset();
    s.failsafe.reset();
    s.driver.reset();
    s.controls_owned.clear();
    s.gated_channels.clear();
    s.manual.clear();
    s.emergency = false;
    s.sentinel = pipe::SentinelStatus{};
    s.smart = pipe::SmartStatus{};
  });
  shared.runtime->reset();
}

void store_driver_health(const EngineShared& shared, pipe::DriverHealth driver) {
  mutate(shared, [&](EngineStatus& s) { s.driver = std::move(driver); });
}

void record_conflict(const EngineShared& shared, pipe::EngineFight fight, bool active) {
  mutate(shared, [&](EngineStatus& s) {
    // Fights live inside the driver health, so without it the report is dropped. Otherwise the
    // control's old entry goes first: an active report then replaces it, an inactive one just
    // clears it.
    if (!s.driver) return;
    auto& fights = s.driver->fights;
    std::erase_if(fights, [&](const pipe::EngineFight& f) { return f.control == fight.control; });
    if (active) fights.push_back(std::move(fight));
  });
}

void record_failsafe(const EngineShared& shared, pipe::LastFailsafe failsafe) {
  mutate(shared, [&](EngineStatus& s) { s.failsafe = std::move(failsafe); });
}

void record_failsafe_controls(const EngineShared& shared, std::vector<std::string> controls) {
  mutate(shared, [&](EngineStatus& s) { s.gated_channels = std::move(controls); });
}

void apply_ping_status(const EngineShared& shared, const json::Object& reply, const pipe::EngineRuntime& runtime,
                       std::uint64_t now_ms) {
  mutate(shared, [&](EngineStatus& s) { read_ping_status(s, reply, runtime, now_ms); });
}

void apply_smart_event_to(pipe::SmartStatus& smart, const pipe::SmartEvent& event) {
  // These reasons neither set the warning nor clear the fault, so a "modelDrift" warning leaves an
  // earlier warning in place. A "fault" event is recorded whatever its reason.
  const bool benign = event.reason == "trimClamp" || event.reason == "modelDrift" || event.reason == "limitCycle";
  if (event.kind == "recovered") {
    if (!benign) smart.fault.reset();
  } else if (event.kind == "warning") {
    if (!benign) smart.warning = event.reason;
  } else if (event.kind == "fault") {
    smart.fault = pipe::SmartFaultStatus{.reason = event.reason, .since_ms = event.at_ms};
  }
}

void apply_smart_event(const EngineShared& shared, const pipe::SmartEvent& event) {
  mutate(shared, [&](EngineStatus& s) { apply_smart_event_to(s.smart, event); });
}

void apply_sentinel_event_to(pipe::SentinelStatus& s, const pipe::SentinelEvent& e) {
  if (e.kind == "guardOn") {
    s.guard = pipe::SentinelGuardStatus{.active = true,
                                        .actuated = e.actuated,
                                        .kind = e.sensor_kind.value_or(""),
                                        .sensor_id = e.sensor_id,
                                        .since_ms = e.at_ms};
  } else if (e.kind == "guardOff") {
    s.guard.reset();
  } else if (e.kind == "stall" || e.kind == "pumpFault" || e.kind == "fanDegraded") {
    for (const auto& id : e.channel_ids) {
      // Removing the old entry first means a repeated report does not duplicate it, and an
      // inactive one takes it off the list.
      std::erase_if(s.faults, [&](const auto& f) { return f.kind == e.kind && f.channel_id == id; });
      if (e.active) s.faults.push_back({.kind = e.kind, .channel_id = id});
    }
    sort_sentinel_faults(s.faults);
  } else if (e.kind == "implausible") {
    if (e.sensor_kind) {
      std::erase(s.bad, *e.sensor_kind);
      if (e.active) {
        s.bad.push_back(*e.sensor_kind);
        std::ranges::stable_sort(s.bad, {}, [](const std::string& role) { return schema::sensor_role_sort_key(role); });
      }
    }
  } else if (e.kind == "floorActive") {
    if (e.active) {
      for (const auto& id : e.channel_ids)
        if (std::ranges::find(s.floors, id) == s.floors.end()) s.floors.push_back(id);
      // Sorted, so the list does not depend on the order in which events arrived.
      std::ranges::sort(s.floors);
    } else {
      std::erase_if(s.floors, [&](const std::string& id) { return std::ranges::find(e.channel_ids, id) != e.channel_ids.end(); });
    }
  } else {
    return;
  }
  recompute_sentinel_state(s);
}

void apply_sentinel_event(const EngineShared& shared, const pipe::SentinelEvent& event) {
  mutate(shared, [&](EngineStatus& s) { apply_sentinel_event_to(s.sentinel, event); });
}

void store_service_word(const EngineShared& shared, platform::ServiceState state) {
  mutate(shared, [&](EngineStatus& s) { s.service = std::string(service_word(state)); });
}

void refresh_service_word(const EngineShared& shared, platform::ServiceManager& services) {
  // The blocking query finishes before the lock is taken, so it does not hold up readers.
  store_service_word(shared, query_service_state(services));
}

void store_app_version(const EngineShared& shared, std::string version) {
  mutate(shared, [&](EngineStatus& s) { s.app_version = std::move(version); });
}

void store_stale_ms(const EngineShared& shared, std::uint64_t stale_ms) {
  mutate(shared, [&](EngineStatus& s) { s.stale_ms = stale_ms; });
}

void store_runtime_snapshot(const EngineShared& shared, pipe::EngineRuntime runtime) {
  shared.runtime->store(std::move(runtime));
}

void set_emergency(const EngineShared& shared, bool on) {
  mutate(shared, [&](EngineStatus& s) { s.emergency = on; });
}

EngineStatus copy_engine_status(const EngineShared& shared) {
  std::lock_guard lock(shared.status->mutex);
  // The returned copy is made before the lock guard is destroyed, so it shows one consistent
  // state.
  return shared.status->status;
}

std::optional<pipe::DriverHealth> copy_driver_health(const EngineShared& shared) {
  std::lock_guard lock(shared.status->mutex);
  return shared.status->status.driver;
}

pipe::SentinelStatus copy_sentinel_status(const EngineShared& shared) {
  std::lock_guard lock(shared.status->mutex);
  return shared.status->status.sentinel;
}

pipe::SmartStatus copy_smart_status(const EngineShared& shared) {
  std::lock_guard lock(shared.status->mutex);
  return shared.status->status.smart;
}

// The runtime has a slot of its own, so a status copy taken beside this one may stem from a
// different ping.
pipe::EngineRuntimeSnapshot copy_runtime_snapshot(const EngineShared& shared) { return shared.runtime->copy(); }

}  // namespace kestrova::sidecar
