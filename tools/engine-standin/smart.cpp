/*
 * Holds the model in force as JSON and moves it forward on two timers, one for learning days and
 * one for the first-day promotion. on_config and on_tuned decide which model is held, and
 * on_config also arms the timers. step stores the latest readings first, then fires whichever
 * timer is due and returns the resulting events. successor and learn_section work from that model
 * and those readings, so their output is as fresh as the last step.
 */
#include "smart.h"

#include <algorithm>
#include <cmath>

namespace kestrova::standin {

namespace {

// Parameters copied into the learn base on the first learned day. Of these, successor later moves
// uaRef and tAmbC.
constexpr std::string_view kWitness[] = {"uaRef", "m", "rDw", "rGc", "tAmbC"};

const json::Object* member_object(const json::Object& o, std::string_view key) {
  const auto* v = o.find(key);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

std::string text_member(const json::Object& o, std::string_view key) {
  const auto* v = o.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

double number_member(const json::Object& o, std::string_view key, double fallback = 0.0) {
  const auto* v = o.find(key);
  return v && v->is_number() ? v->to_double() : fallback;
}

// An absent or non-integer member counts as 0, so a model without a version still passes the
// version test in learnable.
std::uint64_t count_member(const json::Object& o, std::string_view key) {
  const auto* v = o.find(key);
  std::uint64_t n = 0;
  if (v && v->is_integer()) (void)v->get_u64(n);
  return n;
}

bool flag_member(const json::Object& o, std::string_view key, bool fallback) {
  const auto* v = o.find(key);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

// Reads params.<name>.value and gives nothing if a level is absent or of the wrong type, so
// callers choose their own default.
std::optional<double> param_value(const json::Object& model, std::string_view name) {
  const auto* params = member_object(model, "params");
  const auto* p = params ? member_object(*params, name) : nullptr;
  if (!p) return std::nullopt;
  const auto* v = p->find("value");
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_double();
}

// A model the engine can learn from: the program's tuned model of this machine.
bool learnable(const json::Object& model) {
  return !text_member(model, "tuneId").empty() && !text_member(model, "fingerprint").empty() &&
         flag_member(model, "accepted", false) && count_member(model, "version") <= 1;
}

double round_step(double v, double step) { return std::round(v / step) * step; }

}  // namespace

// A null section counts as mode "off" and drops the model as well as stopping learning.
void SmartLearner::on_config(const json::Object* smart, std::int64_t now_ms) {
  const std::string mode = smart ? text_member(*smart, "mode") : "off";
  learning_ = mode == "trial" || mode == "active";
  const json::Object* model = smart ? member_object(*smart, "model") : nullptr;
  if (!model) {
    model_.reset();
  } else {
    // The program's model wins unless it is an older one of the lineage the engine runs.
    bool same_lineage = model_ && text_member(*model_, "tuneId") == text_member(*model, "tuneId") &&
                        count_member(*model_, "epoch") == count_member(*model, "epoch");
    // Within one tuneId and epoch the higher revision stays: with revision 3 held, a pushed
    // revision 1 is ignored, while a pushed 3 or 4 replaces it. Without this, a late configuration
    // would undo learned days.
    if (!same_lineage || count_member(*model, "revision") >= count_member(*model_, "revision")) model_ = *model;
  }
  // Armed once, while still negative, so repeated configurations do not postpone the learning day.
  if (learning_ && next_day_ms_ < 0) next_day_ms_ = now_ms + options_.learn_every_ms;

  // The prudent first day: armed for the model in force, not yet promoted.
  std::optional<std::string> armed;
  if (smart && model && mode == "active" && flag_member(*smart, "firstDayPrudent", true) &&
      count_member(*smart, "prudentUntilMs") != 0 && text_member(*smart, "prudentTuneId") == text_member(*model, "tuneId"))
    armed = text_member(*model, "tuneId");
  // The countdown restarts only when the armed tune changes. With the default 300000 ms, arming at
  // 0 and pushing the same configuration at 100000 still promotes at 300000.
  if (armed != prudent_tune_) {
    prudent_tune_ = armed;
    promote_at_ms_ = armed ? now_ms + options_.prudent_ms : -1;
  }
}

void SmartLearner::on_tuned(const json::Object& model) { model_ = model; }

// Builds the next revision on a copy and leaves model_ alone; step stores the result. model_ must
// hold a value here.
json::Object SmartLearner::successor(std::uint64_t wall_ms) const {
  json::Object next = *model_;
  next.set("revision", count_member(next, "revision") + 1);
  next.set("updatedAt", wall_ms);
  next.set("source", text_member(next, "source").empty() ? "tune" : text_member(next, "source"));

  json::Object learn;
  if (const auto* old = member_object(next, "learn")) learn = *old;
  // Also taken when learn is null, as in the model finish_full produces, because member_object
  // then yields nothing. Later days keep this base, which anchors the limits below.
  if (learn.empty()) {
    // The first learned model starts from exactly the values the test stored.
    json::Object base{{"qLoCfm", 20.0}, {"qHiCfm", 120.0}, {"qRefCfm", 60.0}, {"cAirPerCfm", 0.57}};
    for (auto name : kWitness)
      if (auto v = param_value(next, name)) base.set(std::string(name), *v);
    learn = json::Object{{"version", 1}, {"base", base}, {"day", json::Object{{"startMs", wall_ms}, {"runMs", 0}, {"count", 0}}},
                         {"samples", json::Object{{"cpuLoop", 0}, {"gpu", 0}}}};
  }
  json::Object day = member_object(learn, "day") ? *member_object(learn, "day") : json::Object{};
  day.set("count", count_member(day, "count") + 1);
  day.set("startMs", wall_ms);
  day.set("runMs", static_cast<std::uint64_t>(options_.learn_every_ms));
  learn.set("day", day);
  json::Object samples = member_object(learn, "samples") ? *member_object(learn, "samples") : json::Object{};
  for (auto name : {"cpuLoop", "gpu"}) samples.set(name, count_member(samples, name) + 180);
  learn.set("samples", samples);
  next.set("learn", learn);

  // One day's learning: the ambient estimate follows the room, the conductance eases a little,
  // both well within a day's bound and never far from the test's values.
  const auto* base = member_object(learn, "base");
  if (auto* params = next.find("params"); params && params->is_object()) {
    // Moves one parameter by at most a step per day and aims no further than 20 steps from its
    // base. For tAmbC at 24.0 with a room at 26.0 and a step of 0.05, the goal is cut to 25.0 and
    // the first day gives 24.05.
    auto move = [&](std::string_view name, double target, double step) {
      auto* p = params->as_object().find(name);
      if (!p || !p->is_object()) return;
      double now = number_member(p->as_object(), "value");
      double from = base ? number_member(*base, name, now) : now;
      double goal = std::clamp(target, from - 2.0 * step * 10, from + 2.0 * step * 10);
      double moved = now + std::clamp(goal - now, -step, step);
      p->as_object().set("value", round_step(moved, 0.0001));
    };
    move("tAmbC", last_.ambient_c, 0.05);
    if (auto ua = param_value(next, "uaRef"); ua && base) {
      double from = number_member(*base, "uaRef", *ua);
      // Heads for 97 % of the base in steps of 0.2 % of the current value: from 11.8 the target is
      // 11.446 and the first day gives 11.7764.
      move("uaRef", from * 0.97, std::max(0.0001, *ua * 0.002));
    }
  }
  return next;
}

// Readings are stored before the timers are checked because successor takes the room temperature
// from last_.
std::vector<json::Object> SmartLearner::step(std::int64_t now_ms, std::uint64_t wall_ms, const MachineReadings& readings) {
  last_ = readings;
  std::vector<json::Object> events;
  if (learning_ && model_ && learnable(*model_) && next_day_ms_ >= 0 && now_ms >= next_day_ms_) {
    // Counted from now rather than from the missed due time, so a late call yields one learned day
    // and not a burst.
    next_day_ms_ = now_ms + options_.learn_every_ms;
    model_ = successor(wall_ms);
    events.push_back(json::Object{{"event", "smartModel"}, {"model", *model_}, {"reason", "learned"}});
  }
  // The comparison with promoted_tune_ keeps the tune promoted last from being announced again if
  // it is disarmed and armed once more.
  if (prudent_tune_ && promote_at_ms_ >= 0 && now_ms >= promote_at_ms_ && promoted_tune_ != *prudent_tune_) {
    promoted_tune_ = *prudent_tune_;
    promote_at_ms_ = -1;
    // The tune is named in both members: readers that take the tuneId and readers that take the
    // group find it.
    events.push_back(json::Object{{"event", "smart"},
                                  {"kind", "promoted"},
                                  {"reason", "firstDay"},
                                  {"detail", "prudent first day completed"},
                                  {"atMs", wall_ms},
                                  {"group", promoted_tune_},
                                  {"tuneId", promoted_tune_}});
  }
  return events;
}

// Mixes model parameters, with fixed defaults where one is missing, with the ambient and fan
// speeds of the last step. The pump figures and fan ratios are constants.
std::optional<json::Object> SmartLearner::learn_section() const {
  if (!model_) return std::nullopt;
  const auto ua = param_value(*model_, "uaRef").value_or(10.0);
  const auto r_dw = param_value(*model_, "rDw").value_or(0.16);
  const auto r_gc = param_value(*model_, "rGc").value_or(0.16);
  json::Object fans_rpm, fans_ratio;
  for (const auto& [id, rpm] : last_.fans_at_60) {
    fans_rpm.set(id, round_step(rpm, 1.0));
    fans_ratio.set(id, 1.0);
  }
  json::Object health{{"valid", true},
                      {"gRefWPerK", round_step(ua, 0.01)},
                      {"rDwKPerW", round_step(r_dw, 0.001)},
                      {"rGRefKPerW", round_step(r_gc, 0.001)},
                      {"tAmbC", round_step(last_.ambient_c, 0.1)},
                      {"pumpRatio", 1.0},
                      {"pumpRpmAtDuty", 2400.0},
                      {"fanRpmAt60", fans_rpm},
                      {"fanRatio", fans_ratio}};
  json::Object learn{{"revision", count_member(*model_, "revision")},
                     {"epoch", count_member(*model_, "epoch")},
                     {"state", learning_ ? "learning" : "idle"},
                     {"health", health},
                     {"findings", json::Array{}}};
  if (const auto* l = member_object(*model_, "learn")) {
    // Passed on unchanged, and left out altogether when the model's history has no such object.
    if (const auto* relearn = l->find("relearn"); relearn && relearn->is_object()) learn.set("relearn", *relearn);
  }
  return learn;
}

}  // namespace kestrova::standin
