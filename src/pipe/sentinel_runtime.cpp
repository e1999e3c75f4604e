/*
 * Maps the sentinel section of a ping payload between JSON and C++ records. Each schema function
 * ties JSON keys to members in one table, built on its first call and shared afterwards, and the
 * functions at the end hand whole values to the generic schema reader and writer, which work from
 * those tables. Time fields name the LenientMillis codec in place of the default one;
 * read_lenient_millis holds the tolerant number rules.
 */
#include "pipe/sentinel_runtime.h"

#include <cmath>
#include <limits>

namespace kestrova::pipe {

using schema::field;
using schema::Record;

// Brings any JSON number, or null, into the range of an unsigned 64-bit count: negatives become 0,
// fractions are rounded and huge values saturate. Null and 0 cannot be told apart afterwards.
Result<std::uint64_t> read_lenient_millis(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return 0;
    case json::Kind::Int:
      // The sign is tested before the cast, since -5 would otherwise wrap to 18446744073709551611.
      return v.as_int() < 0 ? 0 : static_cast<std::uint64_t>(v.as_int());
    case json::Kind::UInt:
      return v.as_uint();
    case json::Kind::Double: {
      const double d = v.as_double();
      // Written as a negated comparison so that NaN, for which d > 0 is false, is caught too.
      // Positive infinity also gives 0, not the maximum.
      if (!(d > 0) || !std::isfinite(d)) return 0;
      // Halves round away from zero: 1499.5 becomes 1500, and 0.4 becomes 0. The range is tested
      // before the cast because converting a double too large for the target type is undefined.
      const double rounded = std::round(d);
      // 2^64 is exact as a double; anything at or beyond it saturates.
      if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
      return static_cast<std::uint64_t>(rounded);
    }
    // Other kinds are refused, even a string of digits. The message quotes the value in full, so
    // its length has no bound here; report in runtime.cpp cuts what it logs.
    default:
      return fail("expected milliseconds, got " + json::to_compact(v));
  }
}

// The local static is initialised once, even when several threads make the first call together.
const Record<SentinelGuardTrigger>& SentinelGuardTrigger::schema() {
  static const Record<SentinelGuardTrigger> record("SentinelGuardTrigger", {
      field<&SentinelGuardTrigger::kind>("kind"),
      field<&SentinelGuardTrigger::sensor_id>("sensorId"),
      field<&SentinelGuardTrigger::value>("value"),
      field<&SentinelGuardTrigger::on_c>("onC"),
      field<&SentinelGuardTrigger::off_c>("offC"),
  });
  return record;
}

const Record<SentinelGuardEpisode>& SentinelGuardEpisode::schema() {
  static const Record<SentinelGuardEpisode> record("SentinelGuardEpisode", {
      field<&SentinelGuardEpisode::on_ms, LenientMillis>("onMs"),
      field<&SentinelGuardEpisode::off_ms, LenientMillis>("offMs"),
      field<&SentinelGuardEpisode::kind>("kind"),
      field<&SentinelGuardEpisode::sensor_id>("sensorId"),
      field<&SentinelGuardEpisode::peak>("peak"),
      field<&SentinelGuardEpisode::actuated>("actuated"),
  });
  return record;
}

const Record<SentinelGuardState>& SentinelGuardState::schema() {
  static const Record<SentinelGuardState> record("SentinelGuardState", {
      field<&SentinelGuardState::active>("active"),
      field<&SentinelGuardState::actuated>("actuated"),
      field<&SentinelGuardState::since_ms, LenientMillis>("sinceMs"),
      field<&SentinelGuardState::hold_left_ms, LenientMillis>("holdLeftMs"),
      field<&SentinelGuardState::triggers>("triggers"),
      field<&SentinelGuardState::history>("history"),
  });
  return record;
}

// The member is called automatic because auto is a C++ keyword; the JSON key remains "auto".
const Record<SentinelSensorState>& SentinelSensorState::schema() {
  static const Record<SentinelSensorState> record("SentinelSensorState", {
      field<&SentinelSensorState::id>("id"),
      field<&SentinelSensorState::automatic>("auto"),
      field<&SentinelSensorState::quality>("quality"),
      field<&SentinelSensorState::reason>("reason"),
      field<&SentinelSensorState::value>("value"),
      field<&SentinelSensorState::filtered>("filtered"),
      field<&SentinelSensorState::limit_c>("limitC"),
      field<&SentinelSensorState::floor_start_c>("floorStartC"),
      field<&SentinelSensorState::floor_full_c>("floorFullC"),
      field<&SentinelSensorState::floor_f>("floorF"),
      field<&SentinelSensorState::injected>("injected"),
      field<&SentinelSensorState::warmup>("warmup"),
  });
  return record;
}

const Record<SentinelFault>& SentinelFault::schema() {
  static const Record<SentinelFault> record("SentinelFault", {
      field<&SentinelFault::kind>("kind"),
      field<&SentinelFault::channel_id>("channelId"),
      field<&SentinelFault::tach_id>("tachId"),
      field<&SentinelFault::rpm>("rpm"),
      field<&SentinelFault::expected_rpm>("expectedRpm"),
      field<&SentinelFault::duty_pct>("dutyPct"),
      field<&SentinelFault::since_ms, LenientMillis>("sinceMs"),
  });
  return record;
}

const Record<SentinelPumpWatch>& SentinelPumpWatch::schema() {
  static const Record<SentinelPumpWatch> record("SentinelPumpWatch", {
      field<&SentinelPumpWatch::channel_id>("channelId"),
      field<&SentinelPumpWatch::tach_id>("tachId"),
      field<&SentinelPumpWatch::watched>("watched"),
      field<&SentinelPumpWatch::rpm>("rpm"),
  });
  return record;
}

// This is also the element record of read_injection_list and write_injection_list, so a key
// changed here changes those lists too.
const Record<SentinelInjection>& SentinelInjection::schema() {
  static const Record<SentinelInjection> record("SentinelInjection", {
      field<&SentinelInjection::sensor_id>("sensorId"),
      field<&SentinelInjection::mode>("mode"),
      field<&SentinelInjection::value>("value"),
      field<&SentinelInjection::until_ms, LenientMillis>("untilMs"),
  });
  return record;
}

const Record<SentinelRuntime>& SentinelRuntime::schema() {
  static const Record<SentinelRuntime> record("SentinelRuntime", {
      field<&SentinelRuntime::version>("version"),
      field<&SentinelRuntime::enabled>("enabled"),
      field<&SentinelRuntime::lab>("lab"),
      field<&SentinelRuntime::state>("state"),
      field<&SentinelRuntime::guard>("guard"),
      field<&SentinelRuntime::sensors>("sensors"),
      field<&SentinelRuntime::bad_count>("badCount"),
      field<&SentinelRuntime::faults>("faults"),
      field<&SentinelRuntime::pumps>("pumps"),
      field<&SentinelRuntime::injected>("injected"),
  });
  return record;
}

// Gives a record or an error, never a part of one; on an error read_ping_runtime leaves the
// section empty and reports the text.
Result<SentinelRuntime> read_sentinel_runtime(const json::Value& v) { return schema::read_value<SentinelRuntime>(v); }
Result<std::vector<SentinelInjection>> read_injection_list(const json::Value& v) {
  return schema::read_value<std::vector<SentinelInjection>>(v);
}

void write_sentinel_runtime(const SentinelRuntime& s, json::Writer& w) { schema::write(s, w); }
void write_injection_list(const std::vector<SentinelInjection>& list, json::Writer& w) { schema::write(list, w); }

}  // namespace kestrova::pipe
