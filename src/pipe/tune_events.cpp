/*
 * Turns JSON payloads into event structs and back through one field table per struct. A read
 * passes through read_lenient to the struct's table, where a rule type maps each member to a value
 * or to that rule's empty value. Writing goes through the same tables, so a rule type pairs
 * from_value with write, and a change to a rule touches both directions. The tables are
 * function-local statics, built on first use and shared by later calls.
 */
#include "pipe/tune_events.h"

#include <cmath>
#include <limits>

#include "json/writer.h"
#include "schema/lenient.h"

namespace kestrova::schema {

// Has to be declared before the first use of the mode's words below, as C++ requires of a
// specialisation. The one table serves both reading and writing.
template <>
struct WordsOf<pipe::TuneLoadMode> {
  static constexpr std::string_view name = "TuneLoadMode";
  static constexpr std::pair<pipe::TuneLoadMode, std::string_view> words[] = {
      {pipe::TuneLoadMode::Off, "off"},
      {pipe::TuneLoadMode::Free, "free"},
      {pipe::TuneLoadMode::Target, "target"},
  };
};

}  // namespace kestrova::schema

namespace kestrova::pipe {

using schema::field;
using schema::Record;
using schema::TrueOnly;
using schema::lenient::TextOrAbsent;

namespace {

// The rules of these lenient tables take any value: one of another kind reads as the field's
// empty value, so a table read never fails.

struct TextOrEmpty {
  static Result<std::string> from_value(const json::Value& v) { return v.is_string() ? v.as_string() : std::string(); }
  static void write(const std::string& s, json::Writer& w) { w.string(s); }
};

// Keeps absent apart from zero: 0 reads as 0, while null or the text "12" reads as nullopt.
struct NumberOrAbsent {
  static Result<std::optional<double>> from_value(const json::Value& v) {
    if (v.is_number()) return v.to_double();
    return std::nullopt;
  }
  static void write(const std::optional<double>& d, json::Writer& w) { schema::Nullable<double>::write(d, w); }
};

// Here a value of another kind and a real 0 look the same afterwards. Negative numbers pass
// unchanged, unlike in Counter.
struct NumberOrZero {
  static Result<double> from_value(const json::Value& v) { return v.is_number() ? v.to_double() : 0.0; }
  static void write(double d, json::Writer& w) { w.number(d); }
};

// Counters pass through a float: negative or non-finite gives 0, the rest is truncated and capped.
template <class Uint>
struct Counter {
  static Result<Uint> from_value(const json::Value& v) {
    const double d = v.is_number() ? v.to_double() : 0.0;
    // Written as !(d > 0) so that NaN, for which every comparison is false, also gives 0. Infinity
    // gives 0 too, not the maximum.
    if (!(d > 0) || !std::isfinite(d)) return Uint{0};
    const double whole = std::trunc(d);
    // The maximum plus one is a power of two, exact as a double.
    const double limit = static_cast<double>(std::numeric_limits<Uint>::max() / 2 + 1) * 2.0;
    // For uint32_t the limit is 2147483648 * 2 = 4294967296, so 4294967295.5 truncates to
    // 4294967295 and is cast, while 4294967296 gives the maximum. Adding 1 to the maximum as an
    // integer would wrap to 0, and casting a double beyond the range is undefined, so this test
    // must come before the cast.
    if (whole >= limit) return std::numeric_limits<Uint>::max();
    return static_cast<Uint>(whole);
  }
  static void write(Uint u, json::Writer& w) { w.unsigned_integer(u); }
};

// The texts of a list; its other items are passed over.
struct TextList {
  // Positions are not kept: ["a", 1, "b"] gives "a" and "b". Anything but an array gives an empty
  // list.
  static Result<std::vector<std::string>> from_value(const json::Value& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const auto& item : v.as_array())
      if (item.is_string()) out.push_back(item.as_string());
    return out;
  }
  static void write(const std::vector<std::string>& list, json::Writer& w) { schema::ListOf<std::string>::write(list, w); }
};

// The numbers of an object; its other members are passed over.
struct NumberMap {
  static Result<std::map<std::string, double>> from_value(const json::Value& v) {
    std::map<std::string, double> out;
    if (!v.is_object()) return out;
    // The hint only speeds up keys that arrive in ascending order; others still land in the right
    // place, and a repeated key would keep its first number.
    for (const auto& [k, item] : v.as_object())
      if (item.is_number()) out.emplace_hint(out.end(), k, item.to_double());
    return out;
  }
  static void write(const std::map<std::string, double>& map, json::Writer& w) { schema::MapOf<double>::write(map, w); }
};

// An empty object stays a present, empty object, while null, an array or a text counts as absent.
// Absent is written as null, which reads back as absent.
struct ObjectOrAbsent {
  static Result<std::optional<json::Object>> from_value(const json::Value& v) {
    if (v.is_object()) return v.as_object();
    return std::nullopt;
  }
  static void write(const std::optional<json::Object>& o, json::Writer& w) {
    if (o) w.value(json::Value(*o));
    else w.null();
  }
};

struct LoadModeWord {
  static Result<TuneLoadMode> from_value(const json::Value& v) {
    if (!v.is_string()) return TuneLoadMode::Off;
    // An unknown word falls back to Off, the mode a default TuneLoadTarget also has.
    return schema::enum_from_word<TuneLoadMode>(v.as_string()).value_or(TuneLoadMode::Off);
  }
  static void write(TuneLoadMode mode, json::Writer& w) { w.string(tune_load_mode_word(mode)); }
};

// A nested record of a lenient table: anything but an object reads as the record's defaults.
template <class R>
struct LenientRecord {
  static Result<R> from_value(const json::Value& v) { return v.is_object() ? R::schema().from_value(v) : R{}; }
  static void write(const R& r, json::Writer& w) { R::schema().write(r, w); }
};

template <class R>
R read_lenient(const json::Value& payload) {
  // The fallback covers the whole record: if a field rule ever returned an error, the fields that
  // did read well would be lost with it. A rule added to these tables should therefore give an
  // empty value instead of failing.
  return LenientRecord<R>::from_value(payload).value_or(R{});
}

// TextOrEmpty turns a confidence of another kind, such as 5, into an empty text, which would
// displace the struct's default. This puts "none" back, and a payload that really holds "" ends as
// "none" as well.
void result_defaults(TuneResultEvent& e) {
  if (e.confidence.empty()) e.confidence = "none";
}

}  // namespace

const Record<TunePhaseEvent>& TunePhaseEvent::schema() {
  static const Record<TunePhaseEvent> record("TunePhaseEvent", {
      field<&TunePhaseEvent::tune_id, TextOrEmpty>("tuneId"),
      field<&TunePhaseEvent::phase, TextOrEmpty>("phase"),
      field<&TunePhaseEvent::phase_index, Counter<std::uint32_t>>("phaseIndex"),
      field<&TunePhaseEvent::phase_count, Counter<std::uint32_t>>("phaseCount"),
      field<&TunePhaseEvent::start_s, NumberOrZero>("startS"),
      field<&TunePhaseEvent::until_s, NumberOrZero>("untilS"),
      field<&TunePhaseEvent::fans, NumberMap>("fans"),
  });
  return record;
}

// Members are read independently, with no check that they fit together: {"mode":"target"} gives
// Target with target_w empty, so users of the record must test it.
const Record<TuneLoadTarget>& TuneLoadTarget::schema() {
  static const Record<TuneLoadTarget> record("TuneLoadTarget", {
      field<&TuneLoadTarget::mode, LoadModeWord>("mode"),
      field<&TuneLoadTarget::target_w, NumberOrAbsent>("targetW"),
      field<&TuneLoadTarget::cap_w, NumberOrAbsent>("capW"),
  });
  return record;
}

// A cpu or gpu member that is no object becomes mode Off without watts and leaves the other one
// untouched.
const Record<TuneLoadEvent>& TuneLoadEvent::schema() {
  static const Record<TuneLoadEvent> record("TuneLoadEvent", {
      field<&TuneLoadEvent::tune_id, TextOrEmpty>("tuneId"),
      field<&TuneLoadEvent::seq, Counter<std::uint64_t>>("seq"),
      field<&TuneLoadEvent::cpu, LenientRecord<TuneLoadTarget>>("cpu"),
      field<&TuneLoadEvent::gpu, LenientRecord<TuneLoadTarget>>("gpu"),
      field<&TuneLoadEvent::why, TextOrEmpty>("why"),
  });
  return record;
}

// A missing reading is not 0 watts: {"cpuW":0,"gpuW":null} gives cpu_w 0 and gpu_w nullopt.
const Record<TunePowerEvent>& TunePowerEvent::schema() {
  static const Record<TunePowerEvent> record("TunePowerEvent", {
      field<&TunePowerEvent::tune_id, TextOrEmpty>("tuneId"),
      field<&TunePowerEvent::cpu_w, NumberOrAbsent>("cpuW"),
      field<&TunePowerEvent::gpu_w, NumberOrAbsent>("gpuW"),
      field<&TunePowerEvent::at_ms, Counter<std::uint64_t>>("atMs"),
  });
  return record;
}

// A null limit stays nullopt and cannot be taken for a limit of 0, but atS and holdMaxS fall to 0
// when they are not numbers.
const Record<TuneEndedEvent>& TuneEndedEvent::schema() {
  static const Record<TuneEndedEvent> record("TuneEndedEvent", {
      field<&TuneEndedEvent::tune_id, TextOrEmpty>("tuneId"),
      field<&TuneEndedEvent::outcome, TextOrEmpty>("outcome"),
      field<&TuneEndedEvent::level, TextOrAbsent>("level"),
      field<&TuneEndedEvent::reason, TextOrAbsent>("reason"),
      field<&TuneEndedEvent::detail, TextOrEmpty>("detail"),
      field<&TuneEndedEvent::value, NumberOrAbsent>("value"),
      field<&TuneEndedEvent::limit, NumberOrAbsent>("limit"),
      field<&TuneEndedEvent::phase, TextOrAbsent>("phase"),
      field<&TuneEndedEvent::at_s, NumberOrZero>("atS"),
      field<&TuneEndedEvent::hold_fans, TrueOnly>("holdFans"),
      field<&TuneEndedEvent::hold_max_s, NumberOrZero>("holdMaxS"),
  });
  return record;
}

const Record<TuneHoldEvent>& TuneHoldEvent::schema() {
  static const Record<TuneHoldEvent> record("TuneHoldEvent", {
      field<&TuneHoldEvent::tune_id, TextOrEmpty>("tuneId"),
      field<&TuneHoldEvent::active, TrueOnly>("active"),
      field<&TuneHoldEvent::why, TextOrEmpty>("why"),
      field<&TuneHoldEvent::held_s, NumberOrZero>("heldS"),
  });
  return record;
}

// accepted and rejectReasons are not checked against each other, so an accepted result can still
// carry reasons. The second argument names the function that restores the confidence default.
const Record<TuneResultEvent>& TuneResultEvent::schema() {
  static const Record<TuneResultEvent> record("TuneResultEvent", {
      field<&TuneResultEvent::reject_reasons, TextList>("rejectReasons"),
      field<&TuneResultEvent::confidence, TextOrEmpty>("confidence"),
      field<&TuneResultEvent::tune_id, TextOrEmpty>("tuneId"),
      field<&TuneResultEvent::accepted, TrueOnly>("accepted"),
      field<&TuneResultEvent::headline, ObjectOrAbsent>("headline"),
  }, &result_defaults);
  return record;
}

// The model is kept whatever its kind; null stands for a payload without one.
const Record<SmartModelEvent>& SmartModelEvent::schema() {
  static const Record<SmartModelEvent> record("SmartModelEvent", {
      field<&SmartModelEvent::model>("model"),
      field<&SmartModelEvent::reason, TextOrEmpty>("reason"),
  });
  return record;
}

// LoadModeWord::write calls this too, so the JSON and other callers share one set of words.
std::string_view tune_load_mode_word(TuneLoadMode mode) { return schema::enum_word(mode); }

TunePhaseEvent read_tune_phase_event(const json::Value& p) { return read_lenient<TunePhaseEvent>(p); }

TuneLoadTarget read_tune_load_target(const json::Value* target) {
  // nullptr and a value that is no object end alike, as mode Off without watts.
  return target ? LenientRecord<TuneLoadTarget>::from_value(*target).value_or(TuneLoadTarget{}) : TuneLoadTarget{};
}

TuneLoadEvent read_tune_load_event(const json::Value& p) { return read_lenient<TuneLoadEvent>(p); }
TunePowerEvent read_tune_power_event(const json::Value& p) { return read_lenient<TunePowerEvent>(p); }
TuneEndedEvent read_tune_ended_event(const json::Value& p) { return read_lenient<TuneEndedEvent>(p); }
TuneHoldEvent read_tune_hold_event(const json::Value& p) { return read_lenient<TuneHoldEvent>(p); }
TuneResultEvent read_tune_result_event(const json::Value& p) { return read_lenient<TuneResultEvent>(p); }
SmartModelEvent read_smart_model_event(const json::Value& p) { return read_lenient<SmartModelEvent>(p); }

// Writes the values as read, not the original payload: a phaseIndex of 2.9 comes out as 2, and
// fans that were not numbers are gone.
json::Value serialize_tune_phase_event(const TunePhaseEvent& e) { return schema::to_value(e); }
json::Value serialize_tune_ended_event(const TuneEndedEvent& e) { return schema::to_value(e); }
std::string serialize_smart_model_event(const SmartModelEvent& e) { return schema::to_compact(e); }

}  // namespace kestrova::pipe
