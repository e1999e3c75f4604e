#include "sidecar/tune_state.h"

#include <cmath>

namespace kestrova::sidecar {

namespace {

void number_or_null(json::Writer& w, const std::optional<double>& v) {
  if (v && std::isfinite(*v)) {
    w.number(*v);
  } else {
    w.null();
  }
}

void text_or_null(json::Writer& w, const std::optional<std::string>& v) {
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

void write_phase(json::Writer& w, const TunePlanPhase& p) {
  w.begin_object();
  w.key("id");
  w.string(p.id);
  w.key("startS");
  number_or_null(w, p.start_s);
  w.key("durS");
  number_or_null(w, p.dur_s);
  w.key("skipped");
  w.boolean(p.skipped);
  w.key("skipWhy");
  text_or_null(w, p.skip_why);
  w.end_object();
}

void write_helper(json::Writer& w, const TuneHelperStatus& h) {
  w.begin_object();
  w.key("pid");
  w.unsigned_integer(h.pid);
  w.key("isa");
  w.string(h.isa);
  w.key("workers");
  w.unsigned_integer(h.workers);
  w.key("gpu");
  text_or_null(w, h.gpu);
  for (auto [key, value] : {std::pair{"cpuDuty", &h.cpu_duty}, std::pair{"gpuDuty", &h.gpu_duty},
                            std::pair{"cpuW", &h.cpu_w}, std::pair{"gpuW", &h.gpu_w},
                            std::pair{"cpuTargetW", &h.cpu_target_w}, std::pair{"gpuTargetW", &h.gpu_target_w}}) {
    w.key(key);
    number_or_null(w, *value);
  }
  w.end_object();
}

}  // namespace

TuneState default_tune_state() { return TuneState{}; }

bool is_tune_state_active(std::string_view state) {
  return state == "starting" || state == "running" || state == "holding" || state == "fitting";
}

void write_tune_state(const TuneState& s, json::Writer& w) {
  w.begin_object();
  w.key("state");
  w.string(s.state);
  w.key("tuneId");
  text_or_null(w, s.tune_id);
  w.key("kind");
  text_or_null(w, s.kind);
  w.key("startedAtMs");
  w.unsigned_integer(s.started_at_ms);
  w.key("phase");
  text_or_null(w, s.phase);
  w.key("phaseIndex");
  w.unsigned_integer(s.phase_index);
  w.key("phaseCount");
  w.unsigned_integer(s.phase_count);
  w.key("tS");
  number_or_null(w, s.t_s);
  w.key("totalS");
  number_or_null(w, s.total_s);
  w.key("phases");
  w.begin_array();
  for (const auto& p : s.phases) write_phase(w, p);
  w.end_array();
  w.key("thresholds");
  w.value(s.thresholds);
  w.key("abort");
  if (s.abort) {
    w.begin_object();
    w.key("level");
    w.string(s.abort->level);
    w.key("reason");
    w.string(s.abort->reason);
    w.key("detail");
    w.string(s.abort->detail);
    w.key("value");
    number_or_null(w, s.abort->value);
    w.key("limit");
    number_or_null(w, s.abort->limit);
    w.end_object();
  } else {
    w.null();
  }
  w.key("hold");
  if (s.hold) {
    w.begin_object();
    w.key("active");
    w.boolean(s.hold->active);
    w.key("maxLeftS");
    number_or_null(w, s.hold->max_left_s);
    w.end_object();
  } else {
    w.null();
  }
  w.key("reportId");
  text_or_null(w, s.report_id);
  w.key("error");
  text_or_null(w, s.error);
  w.key("helper");
  if (s.helper) {
    write_helper(w, *s.helper);
  } else {
    w.null();
  }
  w.key("drill");
  w.boolean(s.drill);
  w.key("uiRequired");
  w.boolean(s.ui_required);
  w.end_object();
}

std::string serialize_tune_state(const TuneState& state) {
  std::string out;
  json::Writer w(out);
  write_tune_state(state, w);
  return out;
}

TuneState TuneContext::state() const {
  std::lock_guard lock(status_mutex_);
  return state_;
}

void TuneContext::set_state(TuneState state) {
  std::lock_guard lock(status_mutex_);
  state_ = std::move(state);
}

std::optional<std::string> TuneContext::text_slot() const {
  std::lock_guard lock(slot_mutex_);
  return text_slot_;
}

void TuneContext::set_text_slot(std::optional<std::string> text) {
  if (text && text->empty()) text.reset();
  std::lock_guard lock(slot_mutex_);
  text_slot_ = std::move(text);
}

std::optional<json::Value> TuneContext::last_engine_section() const {
  std::lock_guard lock(section_mutex_);
  return last_section_;
}

void TuneContext::set_last_engine_section(std::optional<json::Value> section) {
  std::lock_guard lock(section_mutex_);
  last_section_ = std::move(section);
}

bool TuneContext::report_handled(const std::string& id) const {
  std::lock_guard lock(handled_mutex_);
  return handled_.contains(id);
}

void TuneContext::remember_report_id(std::string id) {
  std::lock_guard lock(handled_mutex_);
  handled_.insert(std::move(id));
}

std::shared_ptr<TuneContext> new_tune_context() { return std::make_shared<TuneContext>(); }

bool is_tune_active(const TuneContext* tune) {
  if (!tune) return false;
  return is_tune_state_active(tune->state().state);
}

TuneState tune_state_snapshot(const TuneContext& tune) { return tune.state(); }

void set_tune_text_slot(TuneContext& tune, std::optional<std::string> text) { tune.set_text_slot(std::move(text)); }

std::optional<std::string> tune_text_slot(const TuneContext& tune) { return tune.text_slot(); }

void sync_engine_tune_state(TuneContext& tune, const json::Object& ping_reply) {
  const auto* section = ping_reply.find("tune");
  if (section && section->is_object()) {
    tune.set_last_engine_section(*section);
  } else {
    tune.set_last_engine_section(std::nullopt);
  }
}

void route_engine_tune_event(TuneContext& /*tune*/, const pipe::Event& event, AppLog& log) {
  // No test session runs yet in this program: an end of test is only noted.
  if (const auto* ended = std::get_if<pipe::TuneEndedEvent>(&event))
    log.app_log("tune: tuneEnded " + ended->tune_id + " with no orchestrator (" + ended->outcome + " " +
                ended->reason.value_or("-") + ")");
}

}  // namespace kestrova::sidecar
