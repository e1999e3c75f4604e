#pragma once

// The bodies of the interface commands that read the engine's state or ask the engine something:
// the configuration commands, the engine status commands, telemetry, the sensor list, the channel
// relays and the lab sensor injection. The dispatcher reads and checks the arguments and calls
// these; each answers the compact JSON text of its reply or the exact error text the page sees.
//
// Every body takes the application state's lock only to copy what it needs and never holds it
// across a file, pipe or process wait.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "json/value.h"
#include "rt/async.h"
#include "schema/config.h"
#include "schema/sentinel_config.h"
#include "schema/smart.h"
#include "sidecar/engine_state.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar {

// The compact JSON text of a reply ("null" for a command without one), or the error text.
using CommandReply = Result<std::string>;

inline constexpr std::string_view kNullReply = "null";

// What the shell does after the stored smart settings may have changed (the tray cache and its
// menu). Filled by the set-up step; empty before it.
struct ShellHooks {
  std::function<void(const schema::SmartSettings& stored)> smart_settings_stored;
};

// ---------------------------------------------------------------------------------------------
// Configuration

rt::Async<CommandReply> get_config(EngineStateCell& cell);
// Puts the configuration in force through the apply step; emits `smart-config` when the stored
// smart settings differ from those sent.
rt::Async<CommandReply> set_config(SupervisionContext& ctx, EngineStateCell& cell, schema::KestrovaConfig config,
                                   bool forget_model, const ShellHooks* hooks = nullptr);
rt::Async<CommandReply> import_config(SupervisionContext& ctx, EngineStateCell& cell, schema::KestrovaConfig config);

// The newest configuration layout this program reads.
inline constexpr std::uint32_t kSchemaVersion = 1;

// ---------------------------------------------------------------------------------------------
// Engine status (never fail, never ask the engine)

rt::Async<CommandReply> get_engine_status(EngineStateCell& cell);
rt::Async<CommandReply> engine_health(EngineStateCell& cell);
rt::Async<CommandReply> get_engine_health_snapshot(EngineStateCell& cell);
rt::Async<CommandReply> get_engine_runtime(EngineStateCell& cell);
rt::Async<CommandReply> get_boot_info(SupervisionContext& ctx, EngineStateCell& cell);

// "disconnected", "degraded" or "connected".
std::string_view engine_health_word(const EngineStatus& status);

// ---------------------------------------------------------------------------------------------
// Telemetry and the sensor list

rt::Async<CommandReply> get_telemetry(EngineStateCell& cell);
rt::Async<CommandReply> set_telemetry_fast(SupervisionContext& ctx, EngineStateCell& cell, bool on);
rt::Async<CommandReply> list_sensors(SupervisionContext& ctx, EngineStateCell& cell);

// "bad" 0, "warn" 1, "info" 2, anything else 3 (exact comparison).
int severity_rank(std::string_view severity);

// Stable, by severity rank; `T` has a text member `severity`.
template <class T>
void sort_findings_by_severity(std::vector<T>& findings) {
  std::ranges::stable_sort(findings, {}, [](const T& f) { return severity_rank(f.severity); });
}

// Stable, by the rank of each sensor role; unranked keys keep their order after the ranked ones.
void sort_sensor_keys(std::vector<std::string>& keys);

// ---------------------------------------------------------------------------------------------
// Channel relays

rt::Async<CommandReply> set_channel_manual(SupervisionContext& ctx, EngineStateCell& cell, std::string control,
                                           double duty, std::uint64_t hold_ms);
rt::Async<CommandReply> clear_channel_manual(SupervisionContext& ctx, EngineStateCell& cell, std::string control);
rt::Async<CommandReply> identify_fan(SupervisionContext& ctx, EngineStateCell& cell, std::string control,
                                     std::uint64_t hold_ms);
rt::Async<CommandReply> stop_identify(SupervisionContext& ctx, EngineStateCell& cell, std::string control);
// Accepted by the engine: the status shows the new mode before the next ping.
rt::Async<CommandReply> set_emergency(SupervisionContext& ctx, EngineStateCell& cell, bool on);

// ---------------------------------------------------------------------------------------------
// Lab sensor injection

inline constexpr std::uint64_t kDefaultInjectionTtlMs = 60000;
inline constexpr std::string_view kLabEngineRequired = "LAB engine required";

// `ttl_ms` none: 60000. Answers the engine's list of injections in force.
rt::Async<CommandReply> lab_inject_sensor(SupervisionContext& ctx, EngineStateCell& cell, std::string sensor_id,
                                          std::string mode, std::optional<double> value,
                                          std::optional<std::uint64_t> ttl_ms);

}  // namespace kestrova::sidecar
