#include "pipe/tune_events.h"

#include <cmath>
#include <limits>

#include "json/writer.h"

namespace kestrova::pipe {

namespace {

std::string text_or(const json::Object& o, std::string_view key, std::string fallback = {}) {
  const json::Value* v = o.find(key);
  return v && v->is_string() ? v->as_string() : fallback;
}

std::optional<std::string> optional_text(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

bool flag(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v && v->is_bool() && v->as_bool();
}

std::optional<double> optional_number(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (v && v->is_number()) return v->to_double();
  return std::nullopt;
}

double number(const json::Object& o, std::string_view key) { return optional_number(o, key).value_or(0.0); }

// Counters pass through a float: negative or non-finite gives 0, the rest is truncated and capped.
template <class Uint>
Uint counter(const json::Object& o, std::string_view key) {
  const double d = number(o, key);
  if (!(d > 0) || !std::isfinite(d)) return 0;
  const double whole = std::trunc(d);
  // The maximum plus one is a power of two, exact as a double.
  const double limit = static_cast<double>(std::numeric_limits<Uint>::max() / 2 + 1) * 2.0;
  if (whole >= limit) return std::numeric_limits<Uint>::max();
  return static_cast<Uint>(whole);
}

std::vector<std::string> text_list(const json::Object& o, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* v = o.find(key);
  if (!v || !v->is_array()) return out;
  for (const auto& item : v->as_array())
    if (item.is_string()) out.push_back(item.as_string());
  return out;
}

std::map<std::string, double> number_map(const json::Object& o, std::string_view key) {
  std::map<std::string, double> out;
  const json::Value* v = o.find(key);
  if (!v || !v->is_object()) return out;
  for (const auto& [k, item] : v->as_object())
    if (item.is_number()) out.emplace_hint(out.end(), k, item.to_double());
  return out;
}

json::Value optional_text_value(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }
json::Value optional_number_value(const std::optional<double>& d) {
  return d && std::isfinite(*d) ? json::Value(*d) : json::Value();
}
json::Value number_value(double d) { return std::isfinite(d) ? json::Value(d) : json::Value(); }

}  // namespace

std::string_view tune_load_mode_word(TuneLoadMode mode) {
  switch (mode) {
    case TuneLoadMode::Free: return "free";
    case TuneLoadMode::Target: return "target";
    case TuneLoadMode::Off: break;
  }
  return "off";
}

TunePhaseEvent read_tune_phase_event(const json::Object& p) {
  TunePhaseEvent e;
  e.tune_id = text_or(p, "tuneId");
  e.phase = text_or(p, "phase");
  e.phase_index = counter<std::uint32_t>(p, "phaseIndex");
  e.phase_count = counter<std::uint32_t>(p, "phaseCount");
  e.start_s = number(p, "startS");
  e.until_s = number(p, "untilS");
  e.fans = number_map(p, "fans");
  return e;
}

TuneLoadTarget read_tune_load_target(const json::Value* target) {
  TuneLoadTarget t;
  if (!target || !target->is_object()) return t;
  const json::Object& o = target->as_object();
  const std::string mode = text_or(o, "mode");
  if (mode == "free") t.mode = TuneLoadMode::Free;
  else if (mode == "target") t.mode = TuneLoadMode::Target;
  t.target_w = optional_number(o, "targetW");
  t.cap_w = optional_number(o, "capW");
  return t;
}

TuneLoadEvent read_tune_load_event(const json::Object& p) {
  TuneLoadEvent e;
  e.tune_id = text_or(p, "tuneId");
  e.seq = counter<std::uint64_t>(p, "seq");
  e.cpu = read_tune_load_target(p.find("cpu"));
  e.gpu = read_tune_load_target(p.find("gpu"));
  e.why = text_or(p, "why");
  return e;
}

TunePowerEvent read_tune_power_event(const json::Object& p) {
  TunePowerEvent e;
  e.tune_id = text_or(p, "tuneId");
  e.cpu_w = optional_number(p, "cpuW");
  e.gpu_w = optional_number(p, "gpuW");
  e.at_ms = counter<std::uint64_t>(p, "atMs");
  return e;
}

TuneEndedEvent read_tune_ended_event(const json::Object& p) {
  TuneEndedEvent e;
  e.tune_id = text_or(p, "tuneId");
  e.outcome = text_or(p, "outcome");
  e.level = optional_text(p, "level");
  e.reason = optional_text(p, "reason");
  e.detail = text_or(p, "detail");
  e.value = optional_number(p, "value");
  e.limit = optional_number(p, "limit");
  e.phase = optional_text(p, "phase");
  e.at_s = number(p, "atS");
  e.hold_fans = flag(p, "holdFans");
  e.hold_max_s = number(p, "holdMaxS");
  return e;
}

TuneHoldEvent read_tune_hold_event(const json::Object& p) {
  TuneHoldEvent e;
  e.tune_id = text_or(p, "tuneId");
  e.active = flag(p, "active");
  e.why = text_or(p, "why");
  e.held_s = number(p, "heldS");
  return e;
}

TuneResultEvent read_tune_result_event(const json::Object& p) {
  TuneResultEvent e;
  e.reject_reasons = text_list(p, "rejectReasons");
  e.confidence = text_or(p, "confidence");
  if (e.confidence.empty()) e.confidence = "none";
  e.tune_id = text_or(p, "tuneId");
  e.accepted = flag(p, "accepted");
  if (const json::Value* h = p.find("headline"); h && h->is_object()) e.headline = h->as_object();
  return e;
}

SmartModelEvent read_smart_model_event(const json::Object& p) {
  SmartModelEvent e;
  if (const json::Value* m = p.find("model")) e.model = *m;
  e.reason = text_or(p, "reason");
  return e;
}

json::Value serialize_tune_phase_event(const TunePhaseEvent& e) {
  json::Object fans;
  for (const auto& [id, value] : e.fans) fans.set(id, number_value(value));
  return json::Object{
      {"tuneId", e.tune_id},
      {"phase", e.phase},
      {"phaseIndex", e.phase_index},
      {"phaseCount", e.phase_count},
      {"startS", number_value(e.start_s)},
      {"untilS", number_value(e.until_s)},
      {"fans", std::move(fans)},
  };
}

json::Value serialize_tune_ended_event(const TuneEndedEvent& e) {
  return json::Object{
      {"tuneId", e.tune_id},
      {"outcome", e.outcome},
      {"level", optional_text_value(e.level)},
      {"reason", optional_text_value(e.reason)},
      {"detail", e.detail},
      {"value", optional_number_value(e.value)},
      {"limit", optional_number_value(e.limit)},
      {"phase", optional_text_value(e.phase)},
      {"atS", number_value(e.at_s)},
      {"holdFans", e.hold_fans},
      {"holdMaxS", number_value(e.hold_max_s)},
  };
}

std::string serialize_smart_model_event(const SmartModelEvent& e) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("model");
  w.value(e.model);
  w.key("reason");
  w.string(e.reason);
  w.end_object();
  return out;
}

}  // namespace kestrova::pipe
