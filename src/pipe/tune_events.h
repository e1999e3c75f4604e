#pragma once

// The auto-tune test's events and the learned-model event. These readers are lenient: a missing
// member or one of another JSON type gives the field's default, so they never refuse a payload.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "schema/codec.h"

namespace kestrova::pipe {

struct TunePhaseEvent {
  std::string tune_id;
  std::string phase;
  std::uint32_t phase_index = 0;
  std::uint32_t phase_count = 0;
  double start_s = 0;
  double until_s = 0;
  std::map<std::string, double> fans;

  bool operator==(const TunePhaseEvent&) const = default;
  static const schema::Record<TunePhaseEvent>& schema();
};

enum class TuneLoadMode : std::uint8_t { Off, Free, Target };

struct TuneLoadTarget {
  TuneLoadMode mode = TuneLoadMode::Off;
  std::optional<double> target_w;
  std::optional<double> cap_w;

  bool operator==(const TuneLoadTarget&) const = default;
  static const schema::Record<TuneLoadTarget>& schema();
};

struct TuneLoadEvent {
  std::string tune_id;
  std::uint64_t seq = 0;
  TuneLoadTarget cpu;
  TuneLoadTarget gpu;
  std::string why;

  bool operator==(const TuneLoadEvent&) const = default;
  static const schema::Record<TuneLoadEvent>& schema();
};

struct TunePowerEvent {
  std::string tune_id;
  std::optional<double> cpu_w;
  std::optional<double> gpu_w;
  std::uint64_t at_ms = 0;

  bool operator==(const TunePowerEvent&) const = default;
  static const schema::Record<TunePowerEvent>& schema();
};

// The payload is handed on unread, as one JSON object.
struct TuneProgressEvent {
  json::Object payload;

  bool operator==(const TuneProgressEvent&) const = default;
};

struct TuneEndedEvent {
  std::string tune_id;
  std::string outcome;
  std::optional<std::string> level;
  std::optional<std::string> reason;
  std::string detail;
  std::optional<double> value;
  std::optional<double> limit;
  std::optional<std::string> phase;
  double at_s = 0;
  bool hold_fans = false;
  double hold_max_s = 0;

  bool operator==(const TuneEndedEvent&) const = default;
  static const schema::Record<TuneEndedEvent>& schema();
};

struct TuneHoldEvent {
  std::string tune_id;
  bool active = false;
  std::string why;
  double held_s = 0;

  bool operator==(const TuneHoldEvent&) const = default;
  static const schema::Record<TuneHoldEvent>& schema();
};

struct TuneResultEvent {
  std::vector<std::string> reject_reasons;
  std::string confidence = "none";
  std::string tune_id;
  bool accepted = false;
  // Always an object when present.
  std::optional<json::Object> headline;

  bool operator==(const TuneResultEvent&) const = default;
  static const schema::Record<TuneResultEvent>& schema();
};

struct SmartModelEvent {
  // The learned model as the engine wrote it; null when the payload had none.
  json::Value model;
  std::string reason;

  bool operator==(const SmartModelEvent&) const = default;
  static const schema::Record<SmartModelEvent>& schema();
};

std::string_view tune_load_mode_word(TuneLoadMode mode);

// The payload is read where it lies (the record tables walk a Value); anything but an object reads
// as the record's defaults.
TunePhaseEvent read_tune_phase_event(const json::Value& payload);
// `target` is the `cpu` or `gpu` member, or nullptr when the payload has none.
TuneLoadTarget read_tune_load_target(const json::Value* target);
TuneLoadEvent read_tune_load_event(const json::Value& payload);
TunePowerEvent read_tune_power_event(const json::Value& payload);
TuneEndedEvent read_tune_ended_event(const json::Value& payload);
TuneHoldEvent read_tune_hold_event(const json::Value& payload);
TuneResultEvent read_tune_result_event(const json::Value& payload);
SmartModelEvent read_smart_model_event(const json::Value& payload);

// JSON object values for the test's interface events `tune-phase` and `tune-ended`.
json::Value serialize_tune_phase_event(const TunePhaseEvent& e);
json::Value serialize_tune_ended_event(const TuneEndedEvent& e);
// Compact text, `model` then `reason`.
std::string serialize_smart_model_event(const SmartModelEvent& e);

}  // namespace kestrova::pipe
