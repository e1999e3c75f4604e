/*
 * Turns an engine event's payload into the typed record its tag names, and gives a record's tag
 * back. Each strictly read record has one static field table pairing its members with JSON keys;
 * reading goes through that table, and so do the two serializers at the end. `read_event_payload`
 * picks the reader by the tag's index in `kEventTags` and `event_tag` indexes the same array by
 * the variant's, so tags, alternatives and switch cases have to keep one order.
 */
#include "pipe/events.h"

#include <utility>

#include "schema/lenient.h"

namespace kestrova::pipe {

using schema::field;
using schema::kRequired;
using schema::Record;
using schema::lenient::TextOrAbsent;

namespace {

// Lifts a strict reader's result into the variant: an error passes on as it is, a record is moved
// into the alternative of its type.
template <class T>
Result<EventRecord> as_event(Result<T> read) {
  if (!read) return fail(std::move(read).error());
  return EventRecord(std::move(*read));
}

}  // namespace

namespace {

// A frame's readings as an object of numbers, read and written as a map of them would be.
struct FrameRule {
  static Result<FrameValues> from_value(const json::Value& v) {
    TRY_ASSIGN(auto readings, schema::MapOf<double>::from_value(v));
    // The map gives its ids in ascending order, each once, so the frame is built without a sort.
    return FrameValues::from_map(readings);
  }
  // Keys come out in ascending byte order whatever order they were read in; an empty frame never
  // reaches its null id block.
  static void write(const FrameValues& frame, json::Writer& w) {
    w.begin_object();
    for (std::size_t i = 0; i < frame.size(); ++i) {
      w.key(frame.id(i));
      w.number(frame.value(i));
    }
    w.end_object();
  }
};

}  // namespace

const Record<Telemetry>& Telemetry::schema() {
  static const Record<Telemetry> record("Telemetry", {
      field<&Telemetry::ts>("ts", kRequired),
      field<&Telemetry::values, FrameRule>("values", kRequired),
  });
  return record;
}

const Record<Failsafe>& Failsafe::schema() {
  static const Record<Failsafe> record("Failsafe", {
      field<&Failsafe::reason>("reason", kRequired),
      field<&Failsafe::reverted>("reverted"),
      field<&Failsafe::partial>("partial"),
      field<&Failsafe::reverted_stateless>("revertedStateless"),
      field<&Failsafe::orphaned>("orphaned"),
  });
  return record;
}

const Record<Conflict>& Conflict::schema() {
  static const Record<Conflict> record("Conflict", {
      field<&Conflict::control>("control", kRequired),
      field<&Conflict::detail>("detail"),
      field<&Conflict::active>("active"),
      field<&Conflict::commanded_pct>("commandedPct"),
      field<&Conflict::actual_pct>("actualPct"),
      field<&Conflict::since_ms>("sinceMs"),
      field<&Conflict::suspects>("suspects"),
  });
  return record;
}

const Record<CalibrationProgress>& CalibrationProgress::schema() {
  static const Record<CalibrationProgress> record("CalibrationProgress", {
      field<&CalibrationProgress::control>("control", kRequired),
      field<&CalibrationProgress::step>("step", kRequired),
      field<&CalibrationProgress::steps>("steps", kRequired),
      field<&CalibrationProgress::duty_pct>("dutyPct"),
      field<&CalibrationProgress::rpm>("rpm"),
  });
  return record;
}

// No member is required: an empty payload still gives a record, with `active` and `actuated` true
// and the rest empty, zero or absent.
const Record<SentinelEvent>& SentinelEvent::schema() {
  static const Record<SentinelEvent> record("SentinelEvent", {
      field<&SentinelEvent::kind>("kind"),
      field<&SentinelEvent::active>("active"),
      field<&SentinelEvent::channel_ids>("channelIds"),
      field<&SentinelEvent::sensor_id>("sensorId"),
      field<&SentinelEvent::sensor_kind>("sensorKind"),
      field<&SentinelEvent::value>("value"),
      field<&SentinelEvent::limit>("limit"),
      field<&SentinelEvent::quality>("quality"),
      field<&SentinelEvent::reason>("reason"),
      field<&SentinelEvent::actuated>("actuated"),
      field<&SentinelEvent::detail>("detail"),
      field<&SentinelEvent::at_ms>("atMs"),
  });
  return record;
}

const Record<SmartEvent>& SmartEvent::schema() {
  static const Record<SmartEvent> record("SmartEvent", {
      field<&SmartEvent::kind>("kind"),
      field<&SmartEvent::reason>("reason"),
      field<&SmartEvent::detail>("detail"),
      field<&SmartEvent::at_ms>("atMs"),
      field<&SmartEvent::group, TextOrAbsent>("group"),
      field<&SmartEvent::tune_id, TextOrAbsent>("tuneId"),
  });
  return record;
}

std::string_view event_tag(const EventRecord& record) {
  // UnknownEvent is the last alternative, index 14, one past the end of the tags, so it has to
  // leave before the array is indexed.
  if (std::holds_alternative<UnknownEvent>(record)) return {};
  return kEventTags[record.index()];
}

Result<Telemetry> read_telemetry_event(const json::Value& p) { return schema::read_value<Telemetry>(p); }
Result<Failsafe> read_failsafe_event(const json::Value& p) { return schema::read_value<Failsafe>(p); }
Result<Conflict> read_conflict_event(const json::Value& p) { return schema::read_value<Conflict>(p); }
Result<CalibrationProgress> read_calibration_progress_event(const json::Value& p) {
  return schema::read_value<CalibrationProgress>(p);
}
Result<SentinelEvent> read_sentinel_event(const json::Value& p) { return schema::read_value<SentinelEvent>(p); }
Result<SmartEvent> read_smart_event(const json::Value& p) { return schema::read_value<SmartEvent>(p); }

Result<EventRecord> read_event_payload(std::string_view tag, json::Object payload) {
  std::size_t index = 0;
  while (index < kEventTags.size() && kEventTags[index] != tag) ++index;
  // An unmatched tag is a success, not an error, and leaves before the payload is looked at;
  // "Telemetry" ends here, since the tag is "telemetry".
  if (index == kEventTags.size()) return EventRecord(UnknownEvent{});

  // Stops the build when an alternative is added without a tag or the reverse. It compares counts
  // only, so a swapped order still compiles: "tuneHold" has index 11, which must be both its case
  // below and the place of TuneHoldEvent in the variant.
  static_assert(std::variant_size_v<EventRecord> == kEventTags.size() + 1);
  // The strict readers walk a Value; the payload is moved in, not copied.
  json::Value value(std::move(payload));
  switch (index) {
    // The first six readers can refuse the payload, so their results go through `as_event`; the
    // later cases have no error to pass on.
    case 0: return as_event(read_telemetry_event(value));
    case 1: return as_event(read_failsafe_event(value));
    case 2: return as_event(read_conflict_event(value));
    case 3: return as_event(read_calibration_progress_event(value));
    case 4: return as_event(read_sentinel_event(value));
    case 5: return as_event(read_smart_event(value));
    case 6: return EventRecord(read_tune_phase_event(value));
    case 7: return EventRecord(read_tune_load_event(value));
    case 8: return EventRecord(read_tune_power_event(value));
    // The whole object is moved out of `value`, which must therefore not be const and is not read
    // again.
    case 9: return EventRecord(TuneProgressEvent{std::move(value.as_object())});
    case 10: return EventRecord(read_tune_ended_event(value));
    case 11: return EventRecord(read_tune_hold_event(value));
    case 12: return EventRecord(read_tune_result_event(value));
    // Only index 13, "smartModel", gets here; a further tag without a case of its own would be
    // read as one too.
    default: return EventRecord(read_smart_model_event(value));
  }
}

std::string serialize_sentinel_event(const SentinelEvent& e) { return schema::to_compact(e); }
std::string serialize_smart_event(const SmartEvent& e) { return schema::to_compact(e); }

}  // namespace kestrova::pipe
