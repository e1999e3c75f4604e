#pragma once

// The engine's report of its Sentinel (the safety guard that can only add cooling), as the
// `sentinel` member of the `ping` reply carries it and the lab injection reply lists injections.
// Read strictly, except the millisecond fields, which take any number or null.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "schema/codec.h"

namespace kestrova::pipe {

// One millisecond count: null 0, a negative number 0, a fraction rounded half away from zero,
// anything at or past 2^64 saturated. Bools, texts, arrays and objects are refused with
// "expected milliseconds, got {}" and the value's compact JSON text.
Result<std::uint64_t> read_lenient_millis(const json::Value& v);

struct LenientMillis {
  static Result<std::uint64_t> from_value(const json::Value& v) { return read_lenient_millis(v); }
  static void write(std::uint64_t ms, json::Writer& w) { w.unsigned_integer(ms); }
};

struct SentinelGuardTrigger {
  std::string kind;
  std::optional<std::string> sensor_id;
  std::optional<double> value;
  std::optional<double> on_c;
  std::optional<double> off_c;

  bool operator==(const SentinelGuardTrigger&) const = default;
  static const schema::Record<SentinelGuardTrigger>& schema();
};

struct SentinelGuardEpisode {
  std::uint64_t on_ms = 0;
  std::uint64_t off_ms = 0;
  std::string kind;
  std::optional<std::string> sensor_id;
  std::optional<double> peak;
  bool actuated = false;

  bool operator==(const SentinelGuardEpisode&) const = default;
  static const schema::Record<SentinelGuardEpisode>& schema();
};

struct SentinelGuardState {
  bool active = false;
  bool actuated = false;
  std::uint64_t since_ms = 0;
  std::uint64_t hold_left_ms = 0;
  std::vector<SentinelGuardTrigger> triggers;
  std::vector<SentinelGuardEpisode> history;

  bool operator==(const SentinelGuardState&) const = default;
  static const schema::Record<SentinelGuardState>& schema();
};

struct SentinelSensorState {
  std::optional<std::string> id;
  bool automatic = false;
  std::string quality;
  std::optional<std::string> reason;
  std::optional<double> value;
  std::optional<double> filtered;
  std::optional<double> limit_c;
  std::optional<double> floor_start_c;
  std::optional<double> floor_full_c;
  double floor_f = 0;
  bool injected = false;
  bool warmup = false;

  bool operator==(const SentinelSensorState&) const = default;
  static const schema::Record<SentinelSensorState>& schema();
};

struct SentinelFault {
  std::string kind;
  std::string channel_id;
  std::optional<std::string> tach_id;
  std::optional<double> rpm;
  std::optional<double> expected_rpm;
  std::optional<double> duty_pct;
  std::uint64_t since_ms = 0;

  bool operator==(const SentinelFault&) const = default;
  static const schema::Record<SentinelFault>& schema();
};

struct SentinelPumpWatch {
  std::string channel_id;
  std::optional<std::string> tach_id;
  bool watched = false;
  std::optional<double> rpm;

  bool operator==(const SentinelPumpWatch&) const = default;
  static const schema::Record<SentinelPumpWatch>& schema();
};

struct SentinelInjection {
  std::string sensor_id;
  std::string mode;
  std::optional<double> value;
  std::uint64_t until_ms = 0;

  bool operator==(const SentinelInjection&) const = default;
  static const schema::Record<SentinelInjection>& schema();
};

struct SentinelRuntime {
  std::uint32_t version = 1;
  bool enabled = true;
  bool lab = false;
  std::string state = "watch";
  SentinelGuardState guard;
  // Sensor role to its state, in ascending byte order of the role; unknown roles are kept too.
  std::map<std::string, SentinelSensorState> sensors;
  std::uint32_t bad_count = 0;
  std::vector<SentinelFault> faults;
  std::vector<SentinelPumpWatch> pumps;
  std::vector<SentinelInjection> injected;

  bool operator==(const SentinelRuntime&) const = default;
  static const schema::Record<SentinelRuntime>& schema();
};

// The whole record, from the object of the `ping` reply's `sentinel` member.
Result<SentinelRuntime> read_sentinel_runtime(const json::Value& v);
// The `injected` list of the lab injection reply.
Result<std::vector<SentinelInjection>> read_injection_list(const json::Value& v);

void write_sentinel_runtime(const SentinelRuntime& s, json::Writer& w);
void write_injection_list(const std::vector<SentinelInjection>& list, json::Writer& w);

}  // namespace kestrova::pipe
