/*
 * Plays a tuning test as a state machine driven by repeated step calls: Running through timed
 * phases, then Holding, Fitting and Done, with an abort going from Running straight to Done. begin
 * checks the request and lays out the phases, lease keeps the run alive, and end closes the
 * running stage and drafts the report. finish_full or finish_quick then completes that draft with
 * fixed results. Progress leaves through the event sink, while the machine receives the load and
 * supplies readings, readiness checks and the model in force.
 */
#include "tune.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace kestrova::standin {

namespace {

// Stage lengths in seconds before scaling: the cool-down hold, the longest hold announced to
// clients, and the fitting stage.
constexpr double kHoldS = 10.0;
constexpr double kHoldMaxS = 60.0;
constexpr double kFitS = 3.0;

bool valid_kind(const std::string& k) { return k == "quick" || k == "standard" || k == "precise"; }

// Keeps the member in the event with a default json::Value when there is no text, instead of
// sending an empty string.
json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(); }

}  // namespace

// A scale of zero or below falls back to 1.0, since phase lengths are multiplied by it and must
// stay positive.
Tune::Tune(Machine& machine, const platform::Clock& clock, EventSink events, double time_scale)
    : machine_(machine), clock_(clock), events_(std::move(events)), scale_(time_scale > 0 ? time_scale : 1.0) {}

const char* Tune::word(State s) {
  switch (s) {
    case State::Idle: return "idle";
    case State::Running: return "running";
    case State::Holding: return "holding";
    case State::Fitting: return "fitting";
    case State::Done: return "done";
  }
  return "idle";
}

// Without a sink the events are dropped, but the test still runs through its states.
void Tune::send(json::Object e) {
  if (events_) events_(std::move(e));
}

// Lays the phases end to end, each starting at the sum of the scaled lengths before it. Unscaled,
// quick takes 210 s, standard 495 s and precise 900 s. A kind that is neither quick nor precise
// gets the standard plan, so callers check valid_kind first.
std::vector<Tune::Phase> Tune::plan_for(const std::string& kind) const {
  // id, seconds, processor watts, graphics watts, why
  struct Row {
    const char* id;
    double s, cpu, gpu;
    const char* why;
  };
  std::vector<Row> rows;
  if (kind == "quick")
    rows = {{"Q0", 30, 0, 0, "baseline"}, {"Q1", 60, 200, 0, "cpuStep"}, {"Q2", 60, 0, 280, "gpuStep"},
            {"Q3", 60, 200, 280, "combined"}};
  else if (kind == "precise")
    rows = {{"R0", 60, 0, 0, "baseline"},     {"R1", 120, 120, 0, "cpuLow"},   {"R2", 120, 220, 0, "cpuHigh"},
            {"R3", 120, 0, 160, "gpuLow"},     {"R4", 120, 0, 300, "gpuHigh"},  {"R5", 150, 220, 300, "combined"},
            {"R6", 120, 220, 300, "fanSweep"}, {"R7", 90, 0, 0, "coolDown"}};
  else
    rows = {{"P0", 45, 0, 0, "baseline"},      {"P1", 90, 200, 0, "cpuStep"},  {"P2", 90, 0, 280, "gpuStep"},
            {"P3", 120, 200, 280, "combined"}, {"P4", 90, 200, 280, "fanSweep"}, {"P5", 60, 0, 0, "coolDown"}};
  std::vector<Phase> phases;
  double t = 0;
  for (const auto& r : rows) {
    // With a scale of 0.1 the quick phase Q2 starts at (30 + 60) * 0.1 = 9 s and lasts 6 s.
    Phase p{r.id, t, r.s * scale_, r.cpu, r.gpu, r.why};
    t += p.dur_s;
    phases.push_back(p);
  }
  return phases;
}

// Collects the test's own check, the machine's checks and, for a quick test, the one on the model.
// Failing checks stay in the list with ok false; begin decides which of them refuse a start.
json::Array Tune::checks(const std::string& kind) const {
  const bool testing = state_ == State::Running || state_ == State::Holding || state_ == State::Fitting;
  json::Array checks{json::Object{{"id", "notTuning"},
                                  {"ok", !testing},
                                  {"level", "block"},
                                  {"detail", testing ? "a test is running" : "no test running"},
                                  {"args", json::Object{}}}};
  for (auto& c : machine_.readiness_checks()) checks.push_back(std::move(c));
  if (kind == "quick") {
    // A quick check measures the model the engine runs against this rig: it needs one tuned here.
    const auto& model = machine_.smart_model();
    const json::Value* fp = model ? model->find("fingerprint") : nullptr;
    // Both a missing model and one with another fingerprint fail here, because the offsets would
    // be measured against the wrong rig.
    const bool here = fp && fp->is_string() && fp->as_string() == machine_.map_fingerprint();
    checks.emplace_back(json::Object{{"id", "modelInForce"},
                                     {"ok", here},
                                     {"level", "block"},
                                     {"detail", here ? "a model of this rig is in force" : "no model of this rig"},
                                     {"args", json::Object{}}});
  }
  return checks;
}

// Answers what a start would find without changing state or refusing on a failed check. Only an
// unknown kind is refused.
Outcome Tune::preflight(const std::string& kind) const {
  if (!valid_kind(kind)) return Outcome::refusal("unknown kind " + kind);
  json::Array phases;
  double total = 0;
  for (const auto& p : plan_for(kind)) {
    phases.emplace_back(json::Object{{"id", p.id}, {"startS", p.start_s}, {"durS", p.dur_s}, {"skipped", false},
                                     {"skipWhy", nullptr}});
    // Overwritten on each pass, so it ends as the finish time of the last phase.
    total = p.start_s + p.dur_s;
  }
  return Outcome::success({{"checks", checks(kind)}, {"phases", phases}, {"totalS", total}});
}

// Every refusal returns before a member is written, so a rejected start leaves the previous test's
// id, state and report as they were. The first step call afterwards announces the first phase.
Outcome Tune::begin(const json::Object& request, std::int64_t now_ms) {
  const json::Value* k = request.find("kind");
  std::string kind = k && k->is_string() ? k->as_string() : "";
  if (!valid_kind(kind)) return Outcome::refusal("unknown kind " + kind);
  // Holding and Fitting count as busy too, since a new start would overwrite the id and report
  // that the finishing stages still use. Testing this before the checks gives the plain "busy"
  // answer instead of a preflight list.
  if (state_ == State::Running || state_ == State::Holding || state_ == State::Fitting)
    return Outcome::refusal("busy");
  // The user may start on a machine that is not at rest (the measurements are then less precise);
  // every other blocking check still refuses the start.
  const json::Value* allow = request.find("allowBusy");
  const bool allow_busy = allow && allow->is_bool() && allow->as_bool();
  json::Array failed;
  for (const auto& c : checks(kind)) {
    const auto& o = c.as_object();
    // These lookups are dereferenced directly, so each check, including those from the machine,
    // must carry a boolean ok and text for level and id.
    const bool ok = o.find("ok")->as_bool();
    const bool blocks = o.find("level")->as_string() == "block";
    const bool waived = allow_busy && o.find("id")->as_string() == "idle";
    if (!ok && blocks && !waived) failed.push_back(c);
  }
  if (!failed.empty()) return Outcome::refusal("preflight", {{"preflight", failed}});
  const json::Value* lease = request.find("leaseMs");
  // Used when the request names no lease. As step allows twice the lease, the default tolerates
  // 6000 ms of silence.
  std::uint64_t lease_ms = 3000;
  if (lease) lease->get_u64(lease_ms);
  // Keeps the lease between half a second and ten minutes: a request for 100 ms becomes 500.
  lease_ms_ = static_cast<std::int64_t>(std::clamp<std::uint64_t>(lease_ms, 500, 600'000));
  const json::Value* drill = request.find("drill");
  drill_ = drill && drill->is_object();

  ++tunes_;
  started_at_ms_ = platform::unix_now_ms(clock_);
  // The counter keeps ids distinct even if two tests start in the same wall-clock millisecond.
  tune_id_ = "t" + std::to_string(started_at_ms_) + "-" + std::to_string(tunes_);
  kind_ = kind;
  phases_ = plan_for(kind);
  phase_ = 0;
  phase_sent_ = false;
  started_ = now_ms;
  // The start counts as the first lease, so the client has the full allowance before it must
  // renew.
  last_lease_ = now_ms;
  // Due at once, so the first step already sends power and progress.
  next_report_ = now_ms;
  state_ = State::Running;
  // Drops the previous test's report, so it cannot be returned under the new id.
  report_.reset();

  json::Array phases;
  double total = 0;
  for (const auto& p : phases_) {
    phases.emplace_back(json::Object{{"id", p.id}, {"startS", p.start_s}, {"durS", p.dur_s}, {"skipped", false},
                                     {"skipWhy", nullptr}});
    total = p.start_s + p.dur_s;
  }
  // The stop lines of the test (fans to full speed, load stopped) and, for the A1 ones, where the
  // load is reduced first.
  json::Object thresholds{{"coolantHard", 55.0}, {"gpuCoreHard", 88.0}, {"hotspotHard", 100.0},
                          {"memHard", 100.0},    {"tctlHard", 96.0},    {"tctlThrottle", 95.0},
                          {"coolantA1", 50.0},   {"hotspotA1", 95.0},   {"memA1", 95.0}};
  return Outcome::success({{"tuneId", tune_id_},
                           {"startedAtMs", started_at_ms_},
                           {"phases", phases},
                           {"totalS", total},
                           {"thresholds", thresholds},
                           {"drill", drill_}});
}

// Renews the lease while the test runs, and otherwise just reports the state. The id may be the
// current test's or that of the last ended one; an empty or other id is refused.
Outcome Tune::lease(const std::string& tune_id, const json::Object& helper, std::int64_t now_ms) {
  if (tune_id.empty() || (tune_id != tune_id_ && tune_id != last_id_)) return Outcome::refusal("noSuchTune");
  if (tune_id == tune_id_ && state_ == State::Running) {
    last_lease_ = now_ms;
    const json::Value* alive = helper.find("alive");
    // An explicit false ends the test. A missing or non-boolean alive is taken as no complaint
    // from the helper.
    if (alive && alive->is_bool() && !alive->as_bool())
      end("aborted", "A3", "helperStatusLost", "the load helper reports it is not alive", now_ms);
  }
  // An id that matches only the last ended test is reported as done, whatever the current test is
  // doing.
  State s = tune_id == tune_id_ ? state_ : State::Done;
  return Outcome::success({{"tuneId", tune_id}, {"state", word(s)}});
}

// Stops a test only in the Running state. During the hold or the fit, or on a second call, it
// succeeds with aborted false and changes nothing.
Outcome Tune::abort(const std::string& tune_id, const std::string& reason, const std::string& detail,
                    std::int64_t now_ms) {
  if (tune_id.empty() || (tune_id != tune_id_ && tune_id != last_id_)) return Outcome::refusal("noSuchTune");
  bool running = tune_id == tune_id_ && state_ == State::Running;
  if (running) end("aborted", "A2", reason.empty() ? "user" : reason, detail, now_ms);
  return Outcome::success({{"tuneId", tune_id}, {"aborted", running}});
}

Outcome Tune::report(const std::string& tune_id) const {
  if (tune_id.empty() || (tune_id != tune_id_ && tune_id != last_id_)) return Outcome::refusal("noSuchTune");
  // end drafts the report before the hold begins, so it exists while results are still pending. It
  // is withheld until Done, when the finish step has filled it in.
  if (!report_ || state_ != State::Done) return Outcome::success({{"tuneId", tune_id}, {"state", word(state_)}});
  return Outcome::success({{"tuneId", tune_id}, {"state", "done"}, {"report", *report_}});
}

// Takes the steady time passed to begin and step, not the wall clock used for the report's
// timestamps.
double Tune::elapsed_s(std::int64_t now_ms) const { return static_cast<double>(now_ms - started_) / 1000.0; }

// Closes the Running stage for completion and for both kinds of abort. It releases the load,
// announces the end, drafts the report and picks the next state: Holding after a completed run,
// Done after an abort. Callers must not go on using the current phase afterwards.
void Tune::end(std::string outcome, std::optional<std::string> level, std::optional<std::string> reason,
               std::string detail, std::int64_t now_ms) {
  bool completed = outcome == "completed";
  double at = elapsed_s(now_ms);
  std::optional<std::string> phase;
  // On completion phase_ is already one past the end, so the last phase is named instead.
  if (phase_ < phases_.size()) phase = phases_[phase_].id;
  else if (!phases_.empty()) phase = phases_.back().id;
  // The load is taken off before clients hear that the test has ended, on an abort as well as on
  // completion.
  machine_.set_tune_load(std::nullopt, std::nullopt);
  // An abort asks for no hold, so its limit is 0; a completed test announces 60 s times the scale.
  double hold_max = completed ? kHoldMaxS * scale_ : 0.0;
  send(json::Object{{"event", "tuneEnded"}, {"tuneId", tune_id_},    {"outcome", outcome},
                    {"level", opt_text(level)}, {"reason", opt_text(reason)}, {"detail", detail},
                    {"value", nullptr},       {"limit", nullptr},       {"phase", opt_text(phase)},
                    {"atS", at},              {"holdFans", completed},  {"holdMaxS", hold_max}});
  last_id_ = tune_id_;
  last_outcome_ = outcome;
  stage_started_ = now_ms;
  // For a completed test this is a draft: accepted, confidence, rejectReasons and, for a full
  // test, headline are overwritten after fitting. For an aborted one it is final.
  json::Object rep{{"v", 1},
                   {"tuneId", tune_id_},
                   {"kind", kind_},
                   {"startedAtMs", started_at_ms_},
                   {"endedAtMs", platform::unix_now_ms(clock_)},
                   {"durationS", at},
                   {"fingerprint", machine_.map_fingerprint()},
                   {"outcome", outcome},
                   {"abort", completed ? json::Value()
                                       : json::Value(json::Object{{"level", opt_text(level)},
                                                                  {"reason", opt_text(reason)},
                                                                  {"detail", detail},
                                                                  {"value", nullptr},
                                                                  {"limit", nullptr},
                                                                  {"phase", opt_text(phase)},
                                                                  {"atS", at},
                                                                  {"heldS", nullptr}})},
                   {"drill", drill_},
                   {"accepted", false},
                   {"confidence", "none"},
                   {"rejectReasons", json::Array{json::Value(completed ? "notFitted" : "aborted")}},
                   {"headline", nullptr}};
  json::Array phases;
  for (const auto& p : phases_)
    phases.emplace_back(json::Object{{"id", p.id}, {"startS", p.start_s}, {"durS", p.dur_s}, {"why", p.why}});
  rep.set("phases", phases);
  report_ = rep;
  if (completed) {
    state_ = State::Holding;
    // The floor of half a second keeps the hold visible in fast runs: a scale of 0.01 would give
    // 100 ms but holds for 500.
    hold_until_ = now_ms + static_cast<std::int64_t>(std::max(0.5, kHoldS * scale_) * 1000.0);
    send(json::Object{{"event", "tuneHold"}, {"tuneId", tune_id_}, {"active", true}, {"why", "coolDown"},
                      {"heldS", 0.0}});
  } else {
    state_ = State::Done;
  }
}

// Rounds to one decimal. A role the machine has no reading for is sent as null, so the set of
// members stays the same on every rig.
json::Object Tune::live_readings() const {
  auto tenth = [](double v) { return std::round(v * 10) / 10; };
  json::Object live{{"cpuW", tenth(machine_.cpu_power_w())}, {"gpuW", tenth(machine_.gpu_power_w())}};
  for (const char* role : {"coolant", "tctl", "gpuCore", "gpuHotspot", "gpuMemory", "case"}) {
    const auto v = machine_.role_reading(role);
    live.set(role, v ? json::Value(tenth(*v)) : json::Value(nullptr));
  }
  return live;
}

// What the test has learned by the current phase: each phase measures a few parameters, which are
// pending before it, measuring during it and done after it.
json::Array Tune::learned_so_far() const {
  // Groups are matched by phase index, not phase id. At index 2, tAmb, ppt and rDw are done,
  // gpuMax and rG are being measured and the rest are pending. The values are fixed figures.
  struct Learned {
    const char* p;
    double value;
  };
  static const std::vector<std::vector<Learned>> by_phase = {
      {{"tAmb", 24.0}}, {{"ppt", 142.0}, {"rDw", 0.085}}, {{"gpuMax", 285.0}, {"rG", 0.11}},
      {{"gHi", 21.5}, {"cW", 3400.0}}, {{"gLo", 9.8}, {"kappaPull", 0.07}},
  };
  // The radiator's conductance and its pull ring are measured only on a rig that has one.
  const bool radiator = machine_.rig_has_radiator();
  auto of_radiator = [](std::string_view p) { return p == "gHi" || p == "gLo" || p == "kappaPull"; };
  json::Array out;
  for (std::size_t i = 0; i < by_phase.size(); ++i) {
    const char* status = i < phase_ ? "done" : i == phase_ ? "measuring" : "pending";
    for (const auto& l : by_phase[i]) {
      // Left out entirely rather than shown as pending, since such a parameter would not be
      // measured on this rig.
      if (!radiator && of_radiator(l.p)) continue;
      const bool known = i < phase_;
      out.emplace_back(json::Object{{"p", l.p},
                                    {"value", known ? json::Value(l.value) : json::Value(nullptr)},
                                    {"rel95", known ? json::Value(0.08) : i == phase_ ? json::Value(0.35) : json::Value(nullptr)},
                                    {"status", status}});
    }
  }
  return out;
}

// Makes at most one state change per call, so the caller must keep calling it for the test to move
// on. Within Running the order is lease, phase change, completion, then events for the phase in
// force.
void Tune::step(std::int64_t now_ms) {
  if (state_ == State::Running) {
    // Ends the test only after more than two lease periods: with 3000 ms, a gap of 6000 still
    // passes and 6001 aborts. This is checked first, so a lapsed test does not start another
    // phase.
    if (now_ms - last_lease_ > 2 * lease_ms_) {
      end("aborted", "A3", "leaseLapse", "no lease for " + std::to_string(now_ms - last_lease_) + " ms", now_ms);
      return;
    }
    double t = elapsed_s(now_ms);
    // A late call can pass several phases at once, and those skipped get no events. In an unscaled
    // quick test, going from Q0 to t = 95 s lands in Q2, because Q1 ended at 90.
    while (phase_ < phases_.size() && t >= phases_[phase_].start_s + phases_[phase_].dur_s) {
      ++phase_;
      phase_sent_ = false;
    }
    // Must return here, as phase_ no longer indexes a phase.
    if (phase_ >= phases_.size()) {
      end("completed", std::nullopt, std::nullopt, "all phases done", now_ms);
      return;
    }
    const Phase& p = phases_[phase_];
    // Sent once per phase: begin and each phase change clear the flag. Fan duties and load targets
    // therefore go out when they change, not on every call.
    if (!phase_sent_) {
      phase_sent_ = true;
      json::Object fans;
      for (const auto& id : machine_.controllable_ids()) fans.set(id, p.why == "fanSweep" ? 100.0 : 45.0);
      send(json::Object{{"event", "tunePhase"},
                        {"tuneId", tune_id_},
                        {"phase", p.id},
                        {"phaseIndex", phase_},
                        {"phaseCount", phases_.size()},
                        {"startS", p.start_s},
                        {"untilS", p.start_s + p.dur_s},
                        {"fans", fans}});
      // Zero watts switches the load off. Otherwise the cap sits 10 % above the target, so 200 W
      // is capped at 220 W.
      auto target = [](double w) {
        if (w <= 0) return json::Object{{"mode", "off"}, {"targetW", nullptr}, {"capW", nullptr}};
        return json::Object{{"mode", "target"}, {"targetW", w}, {"capW", w * 1.1}};
      };
      send(json::Object{{"event", "tuneLoad"},
                        {"tuneId", tune_id_},
                        {"seq", ++load_seq_},
                        {"cpu", target(p.cpu_w)},
                        {"gpu", target(p.gpu_w)},
                        {"why", p.why}});
      // Gives the simulated machine the same load that clients were just told about, with nothing
      // set for a side that is off.
      machine_.set_tune_load(p.cpu_w > 0 ? std::optional<double>(p.cpu_w) : std::nullopt,
                             p.gpu_w > 0 ? std::optional<double>(p.gpu_w) : std::nullopt);
    }
    if (now_ms >= next_report_) {
      // Counted from now, so reports are at least a second apart and a delayed call sends one
      // rather than catching up.
      next_report_ = now_ms + 1000;
      send(json::Object{{"event", "tunePower"},
                        {"tuneId", tune_id_},
                        {"cpuW", std::round(machine_.cpu_power_w() * 10) / 10},
                        {"gpuW", std::round(machine_.gpu_power_w() * 10) / 10},
                        {"atMs", static_cast<std::uint64_t>(now_ms - started_)}});
      send(json::Object{{"event", "tuneProgress"},
                        {"tuneId", tune_id_},
                        {"phase", p.id},
                        {"phaseIndex", phase_},
                        {"tS", t},
                        {"totalS", phases_.back().start_s + phases_.back().dur_s},
                        {"live", live_readings()},
                        {"lines", json::Object{{"coolant", 55.0},
                                               {"tctl", 96.0},
                                               {"gpuCore", 88.0},
                                               {"gpuHotspot", 100.0},
                                               {"gpuMemory", 100.0},
                                               {"coolantA1", 50.0},
                                               {"gpuHotspotA1", 95.0},
                                               {"gpuMemoryA1", 95.0}}},
                        {"learned", learned_so_far()}});
    }
  } else if (state_ == State::Holding && now_ms >= hold_until_) {
    // end set stage_started_ when the hold began, so heldS is the real time held and can exceed
    // the planned length if calls come late.
    send(json::Object{{"event", "tuneHold"},
                      {"tuneId", tune_id_},
                      {"active", false},
                      {"why", "cooled"},
                      {"heldS", static_cast<double>(now_ms - stage_started_) / 1000.0}});
    state_ = State::Fitting;
    // Restarts the stage clock, which the fitting branch measures from.
    stage_started_ = now_ms;
  } else if (state_ == State::Fitting && now_ms - stage_started_ >= static_cast<std::int64_t>(kFitS * scale_ * 1000)) {
    // The state turns Done and the report is completed within the same call, so a request handled
    // between steps sees either no report or the finished one.
    state_ = State::Done;
    if (kind_ == "quick") finish_quick();
    else finish_full();
  }
}

// A full test learns a model of its own and offers it.
void Tune::finish_full() {
  // Counts the full tests completed by this object and becomes the revision of the model offered.
  ++model_revision_;
  json::Object headline{{"code", "quieter"}, {"scenario", "gaming"}, {"dDb", -3.5},
                        {"dK", 1.5},         {"component", "gpuCore"}, {"ceilingC", 80.0}};
  send(json::Object{{"event", "tuneResult"},
                    {"rejectReasons", json::Array{}},
                    {"confidence", "medium"},
                    {"tuneId", tune_id_},
                    {"accepted", true},
                    {"headline", headline}});
  std::uint64_t now_wall = platform::unix_now_ms(clock_);
  // Gives a value with a symmetric band: 11.8 with a spread of 0.9 runs from 10.9 to 12.7.
  auto param = [](double v, double spread) {
    return json::Object{{"value", v}, {"lo90", v - spread}, {"hi90", v + spread}, {"status", "fitted"}};
  };
  // The parameter values are constants; the fingerprint, tune id, revision and times belong to
  // this run. The null learn member makes SmartLearner start a new base from these values on its
  // first learned day.
  json::Object model{{"version", 1},
                     {"revision", model_revision_},
                     {"fingerprint", machine_.map_fingerprint()},
                     {"source", "tune"},
                     {"tuneId", tune_id_},
                     {"tunedAt", started_at_ms_},
                     {"updatedAt", now_wall},
                     {"confidence", "medium"},
                     {"accepted", true},
                     {"status", json::Object{{"cpuLoop", "fitted"}, {"gpu", "fitted"}, {"case", "prior"}}},
                     {"params", json::Object{{"uaRef", param(11.8, 0.9)},
                                             {"m", param(0.8, 0.05)},
                                             {"rDw", param(0.16, 0.02)},
                                             {"rGc", param(0.16, 0.02)},
                                             {"tAmbC", param(24.0, 1.0)},
                                             // The package power the processor held under the
                                             // test's load (its limit): measured, not fitted.
                                             {"pptObsW", json::Object{{"value", 142.0}, {"status", "measured"}}}}},
                     {"bias", json::Object{{"coolant", 0.1}, {"gpu", -0.2}}},
                     {"verify", json::Object{{"coolantRmseK", 0.4}, {"gpuCoreRmseK", 0.9},
                                             {"coolantSsErrK", 0.3}, {"gpuCoreSsErrK", 0.7}}},
                     {"epoch", 1},
                     {"learn", nullptr}};
  // Replaces the draft's "notFitted" verdict in place and keeps the id, times and phases that end
  // wrote.
  if (report_) {
    report_->set("accepted", true);
    report_->set("confidence", "medium");
    report_->set("rejectReasons", json::Array{});
    report_->set("headline", headline);
    report_->set("model", model);
    report_->set("verify", json::Object{{"coolantRmseK", 0.4}, {"gpuCoreRmseK", 0.9},
                                        {"coolantSsErrK", 0.3}, {"gpuCoreSsErrK", 0.7}});
    auto values = [](double dba, double cpu, double gpu, double coolant) {
      return json::Object{{"dba", dba}, {"cpu", cpu}, {"gpuCore", gpu}, {"coolant", coolant}};
    };
    report_->set("scenarios",
                 json::Array{json::Object{{"id", "idle"}, {"cpuW", 35.0}, {"gpuW", 25.0}, {"tAmbC", 24.0},
                                          {"before", values(27, 45, 38, 30)}, {"after", values(22, 47, 39, 31)}},
                             json::Object{{"id", "gaming"}, {"cpuW", 90.0}, {"gpuW", 250.0}, {"tAmbC", 24.0},
                                          {"before", values(36, 68, 66, 36)}, {"after", values(32.5, 70, 67, 38)}},
                             json::Object{{"id", "full"}, {"cpuW", 200.0}, {"gpuW", 280.0}, {"tAmbC", 24.0},
                                          {"before", values(41, 84, 74, 41)}, {"after", values(39, 85, 75, 42)}}});
    json::Array learned{json::Object{{"code", "ambient"}, {"args", json::Object{{"c", 24.0}}}}};
    if (machine_.rig_has_radiator())
      learned.emplace_back(
          json::Object{{"code", "radG"}, {"args", json::Object{{"gHi", 21.5}, {"gLo", 9.8}, {"pctLo", 30}}}});
    report_->set("learned", learned);
  }
  // The machine holds the new model before clients are told of it, so a quick test started on that
  // event already finds it.
  machine_.set_learned_model(model);
  send(json::Object{{"event", "smartModel"}, {"model", model}, {"reason", "tune"}});
}

// A quick check learns no model: it measures how far the model the engine runs is off on this
// machine now, and reports the offsets against that model (its test, revision and epoch).
void Tune::finish_quick() {
  // The machine's model is read here and not changed, and no smartModel event follows.
  const auto& model = machine_.smart_model();
  auto text = [&](std::string_view key) {
    const json::Value* v = model ? model->find(key) : nullptr;
    return v && v->is_string() ? v->as_string() : std::string();
  };
  // Compared again although begin required it, since the model in force may have been replaced
  // while the test ran. Without a match the outcome is "needsFull", the offsets are 0 and the
  // result is rejected with "noModel".
  const bool checked = model && text("fingerprint") == machine_.map_fingerprint();
  json::Object quick{{"outcome", checked ? "ok" : "needsFull"}, {"biasCoolantK", checked ? 0.3 : 0.0},
                     {"biasGpuK", checked ? -0.4 : 0.0},       {"tAmbC", 24.0},
                     {"eCoolK", checked ? 0.3 : 0.0},          {"eGpuK", checked ? 0.5 : 0.0}};
  json::Array reasons;
  if (!checked) reasons.emplace_back("noModel");
  // A matching model lends its own confidence to the result; "none" covers both a failed match and
  // a model that states no confidence.
  const std::string confidence = checked && !text("confidence").empty() ? text("confidence") : "none";
  send(json::Object{{"event", "tuneResult"},
                    {"rejectReasons", reasons},
                    {"confidence", confidence},
                    {"tuneId", tune_id_},
                    {"accepted", checked},
                    {"headline", nullptr}});
  if (!report_) return;
  report_->set("accepted", checked);
  report_->set("confidence", confidence);
  report_->set("rejectReasons", reasons);
  report_->set("quick", quick);
  report_->set("model", checked ? json::Value(*model) : json::Value(nullptr));
}

// Summarises the test for a ping reply without advancing it. The id and kind remain after Done,
// until another test replaces them; before the first test they are empty values.
json::Object Tune::ping_section(std::int64_t now_ms) const {
  bool current = state_ != State::Idle;
  // Counts down to the planned end of the hold, so 2500 ms left gives 2.5. It stays at 0 if that
  // time has passed but step has not yet run.
  double max_left = state_ == State::Holding ? std::max(0.0, (hold_until_ - now_ms) / 1000.0) : 0.0;
  json::Object s{{"state", word(state_)},
                 {"tuneId", current ? json::Value(tune_id_) : json::Value()},
                 {"kind", current ? json::Value(kind_) : json::Value()},
                 {"hold", json::Object{{"active", state_ == State::Holding}, {"maxLeftS", max_left}}},
                 {"last", last_id_.empty() ? json::Value()
                                           : json::Value(json::Object{{"tuneId", last_id_}, {"outcome", last_outcome_}})}};
  // Phase and elapsed time are present only while Running, as in the later states no phase is in
  // force.
  if (state_ == State::Running && phase_ < phases_.size()) {
    s.set("phase", phases_[phase_].id);
    s.set("tS", elapsed_s(now_ms));
  }
  return s;
}

}  // namespace kestrova::standin
