#pragma once

// The supervision's own view of the engine (`EngineStatus`), kept under the `status` lock of
// EngineShared. Every change goes through one of the mutators below: each takes the lock, changes
// the record, releases the lock and then signals `status_changed`, which wakes the health
// broadcaster. Readers copy what they need under the lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "pipe/channel_status.h"
#include "pipe/events.h"
#include "pipe/hardware.h"
#include "pipe/health.h"
#include "pipe/runtime.h"
#include "platform/service_manager.h"

namespace kestrova::sidecar {

struct EngineShared;

struct EngineStatus {
  // Age of the engine's control loop; present from the first ping of a connection.
  std::optional<std::uint64_t> loop_age_ms;
  // "unknown", "none", "installed" or "running".
  std::string service = "unknown";
  std::vector<std::string> controls_owned;
  std::vector<std::string> gated_channels;
  std::string app_version;
  pipe::SentinelStatus sentinel;
  pipe::SmartStatus smart;
  std::optional<pipe::LastFailsafe> failsafe;
  std::optional<pipe::DriverHealth> driver;
  // Control id to its manual duty, %.
  std::map<std::string, double> manual;
  std::uint64_t stale_ms = 5000;
  // While no engine is linked and no service is installed, what the program's own start of the
  // engine came to: "starting" (its process runs and does not serve the pipe yet), "missing" (no
  // engine executable beside the program) or "failed" (it would not start). Empty otherwise.
  std::string engine_start;
  bool connected = false;
  bool released = false;
  bool emergency = false;

  bool operator==(const EngineStatus&) const = default;
};

EngineStatus default_engine_status();

// The three-word service form of the status: "none", "installed" or "running".
std::string_view service_word(platform::ServiceState state);

// The mutators.
void mark_link_connected(const EngineShared& shared);
// Also stores the empty runtime.
void mark_link_disconnected(const EngineShared& shared);
// Records what the start of the fallback engine came to ("starting", "missing", "failed"), or
// clears it (empty); signals only on a change.
void note_engine_start(const EngineShared& shared, std::string_view word);
void store_driver_health(const EngineShared& shared, pipe::DriverHealth driver);
void record_conflict(const EngineShared& shared, pipe::EngineFight fight, bool active);
void record_failsafe(const EngineShared& shared, pipe::LastFailsafe failsafe);
void record_failsafe_controls(const EngineShared& shared, std::vector<std::string> controls);
// `runtime` is the same reply as read by pipe::read_ping_runtime: its sentinel and smart sections
// are taken from there rather than read again.
void apply_ping_status(const EngineShared& shared, const json::Object& reply, const pipe::EngineRuntime& runtime,
                       std::uint64_t now_ms);
void apply_smart_event(const EngineShared& shared, const pipe::SmartEvent& event);
void apply_sentinel_event(const EngineShared& shared, const pipe::SentinelEvent& event);
void store_service_word(const EngineShared& shared, platform::ServiceState state);
// Queries the service (blocking) and stores its word.
void refresh_service_word(const EngineShared& shared, platform::ServiceManager& services);
void store_app_version(const EngineShared& shared, std::string version);
// The status's own stale limit, written by the link supervisor at each connection.
void store_stale_ms(const EngineShared& shared, std::uint64_t stale_ms);
// Replaces the runtime snapshot; signals nothing.
void store_runtime_snapshot(const EngineShared& shared, pipe::EngineRuntime runtime);
// Sets the emergency flag after the engine accepted the request.
void set_emergency(const EngineShared& shared, bool on);

// Copies under the lock.
EngineStatus copy_engine_status(const EngineShared& shared);
std::optional<pipe::DriverHealth> copy_driver_health(const EngineShared& shared);
pipe::SentinelStatus copy_sentinel_status(const EngineShared& shared);
pipe::SmartStatus copy_smart_status(const EngineShared& shared);
// The latest runtime: from the last ping of the current connection, or the empty runtime.
pipe::EngineRuntimeSnapshot copy_runtime_snapshot(const EngineShared& shared);

// The record-level parts, for the mutators and their tests.
void apply_smart_event_to(pipe::SmartStatus& smart, const pipe::SmartEvent& event);
void apply_sentinel_event_to(pipe::SentinelStatus& sentinel, const pipe::SentinelEvent& event);
// Turns the members of a ping reply into the record (lenient; never fails, never logs). `runtime`
// is the reply as read by pipe::read_ping_runtime.
void read_ping_status(EngineStatus& status, const json::Object& reply, const pipe::EngineRuntime& runtime,
                      std::uint64_t now_ms);
// The order the sentinel's faults are shown in: by channel, then kind (stable).
void sort_sentinel_faults(std::vector<pipe::SentinelFaultStatus>& faults);

}  // namespace kestrova::sidecar
