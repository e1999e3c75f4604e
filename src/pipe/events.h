#pragma once

// The payloads of the engine's events. The line protocol finds the tag (the `event` member) and
// hands the other members here: `read_event_payload` gives the typed record of the tag, or the
// reader's error text for a payload it refuses (the protocol prefixes "bad event: ").
//
// Six payloads are read strictly through their field tables (a wrong type refuses the event); the
// auto-tune and learned-model payloads are read leniently and never refused (tune_events.h).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pipe/frame.h"
#include "pipe/tune_events.h"
#include "schema/codec.h"

namespace kestrova::pipe {

struct Telemetry {
  std::uint64_t ts = 0;
  // Reading per sensor id.
  FrameValues values;

  bool operator==(const Telemetry&) const = default;
  static const schema::Record<Telemetry>& schema();
};

struct Failsafe {
  std::string reason;
  std::vector<std::string> reverted;
  bool partial = false;
  // Kept exactly as received and handed on; null reads as absent.
  std::optional<json::Value> reverted_stateless;
  std::optional<json::Value> orphaned;

  bool operator==(const Failsafe&) const = default;
  static const schema::Record<Failsafe>& schema();
};

struct Conflict {
  std::string control;
  std::optional<std::string> detail;
  // An event without `active` reports a fight that goes on.
  bool active = true;
  std::optional<double> commanded_pct;
  std::optional<double> actual_pct;
  std::optional<std::uint64_t> since_ms;
  std::vector<std::string> suspects;

  bool operator==(const Conflict&) const = default;
  static const schema::Record<Conflict>& schema();
};

struct CalibrationProgress {
  std::string control;
  std::uint32_t step = 0;
  std::uint32_t steps = 0;
  std::optional<double> duty_pct;
  std::optional<double> rpm;

  bool operator==(const CalibrationProgress&) const = default;
  static const schema::Record<CalibrationProgress>& schema();
};

struct SentinelEvent {
  std::string kind;
  bool active = true;
  std::vector<std::string> channel_ids;
  std::optional<std::string> sensor_id;
  std::optional<std::string> sensor_kind;
  std::optional<double> value;
  std::optional<double> limit;
  std::optional<std::string> quality;
  std::optional<std::string> reason;
  bool actuated = true;
  std::string detail;
  std::uint64_t at_ms = 0;

  bool operator==(const SentinelEvent&) const = default;
  static const schema::Record<SentinelEvent>& schema();
};

struct SmartEvent {
  std::string kind;
  std::string reason;
  std::string detail;
  std::uint64_t at_ms = 0;
  // Any value other than a string reads as absent rather than refusing the notice.
  std::optional<std::string> group;
  std::optional<std::string> tune_id;

  bool operator==(const SmartEvent&) const = default;
  static const schema::Record<SmartEvent>& schema();
};

// A tag the system does not know (or a known one in another case); its members are not kept.
struct UnknownEvent {
  bool operator==(const UnknownEvent&) const = default;
};

using EventRecord = std::variant<Telemetry, Failsafe, Conflict, CalibrationProgress, SentinelEvent, SmartEvent,
                                 TunePhaseEvent, TuneLoadEvent, TunePowerEvent, TuneProgressEvent, TuneEndedEvent,
                                 TuneHoldEvent, TuneResultEvent, SmartModelEvent, UnknownEvent>;

// The 14 tags, in the order of the alternatives of EventRecord.
inline constexpr std::array<std::string_view, 14> kEventTags = {
    "telemetry", "failsafe",  "conflict",     "calibrationProgress", "sentinel",  "smart",      "tunePhase",
    "tuneLoad",  "tunePower", "tuneProgress", "tuneEnded",           "tuneHold", "tuneResult", "smartModel",
};

// The tag of a record; empty for UnknownEvent.
std::string_view event_tag(const EventRecord& record);

// `payload` is the event object without its `event` member. Tags match exactly, with case; any
// other tag gives UnknownEvent whatever the payload holds.
Result<EventRecord> read_event_payload(std::string_view tag, json::Object payload);

Result<Telemetry> read_telemetry_event(const json::Value& payload);
Result<Failsafe> read_failsafe_event(const json::Value& payload);
Result<Conflict> read_conflict_event(const json::Value& payload);
Result<CalibrationProgress> read_calibration_progress_event(const json::Value& payload);
Result<SentinelEvent> read_sentinel_event(const json::Value& payload);
Result<SmartEvent> read_smart_event(const json::Value& payload);

// Compact texts for the interface events `engine-sentinel` and `engine-smart`.
std::string serialize_sentinel_event(const SentinelEvent& e);
std::string serialize_smart_event(const SmartEvent& e);

}  // namespace kestrova::pipe
