// What the machine reports: its hardware, driver health, readings, channel states and the
// members of the ping reply.

#include "machine.h"

#include <algorithm>
#include <cmath>

#include "machine_json.h"

namespace kestrova::standin {

using namespace machine_json;

namespace {

// Builds the JSON the machine answers with, reading its state without changing it.
// add_ping_members assembles the ping reply from driver_health, loop_stats, smart_section and a
// channel_status for channels that match a header; smart_section in turn draws on smart_group and
// smart_noise. hardware_list and telemetry_values are separate answers that the ping does not
// include. Duties and levels are whatever the control loop last wrote to the headers, so a reply
// describes the latest tick and not the moment of the question.
constexpr const char* kVersion = "0.1.0-standin";

bool is_fan_type(const std::string& type) { return type == "Fan"; }

}  // namespace

json::Array Machine::hardware_list() const {
  json::Array list;
  for (const auto& hw : hardware_) {
    json::Array sensors;
    // hw.sensors holds positions in sensors_, so reordering or removing entries there would attach
    // the wrong sensors to the hardware.
    for (std::size_t i : hw.sensors) {
      const Sensor& s = sensors_[i];
      std::string mode;
      if (s.type == "Control") {
        auto h = header_index_.find(s.id);
        // A control takes the level that run_loop last gave its header, or bios when no header
        // belongs to it. One that cannot be controlled is then reported as fixed, whatever its
        // header says. Sensors of other types keep an empty mode.
        mode = h == header_index_.end() ? "bios" : headers_[h->second].level;
        if (!s.controllable) mode = "fixed";
      }
      sensors.emplace_back(json::Object{{"id", s.id},
                                        {"type", s.type},
                                        {"name", s.name},
                                        {"value", s.value},
                                        {"controllable", s.controllable},
                                        {"min", s.min},
                                        {"max", s.type == "Control" ? 100.0 : s.max},
                                        {"drivesFan", s.drives_fan},
                                        {"mode", mode}});
    }
    list.emplace_back(json::Object{{"id", hw.id}, {"kind", hw.kind}, {"name", hw.name}, {"sensors", sensors}});
  }
  return list;
}

// Counts the sensors in one pass, then adds the conflicting programs from the options and the
// recorded fights over controls. controllable is a subset of controls, which is why the summary
// can print them as a fraction such as 4/6.
json::Object Machine::driver_health() const {
  std::uint32_t temps = 0, fans = 0, controls = 0, controllable = 0;
  for (const auto& s : sensors_) {
    if (s.type == "Temperature") ++temps;
    if (is_fan_type(s.type)) ++fans;
    if (s.type == "Control") ++controls;
    if (s.type == "Control" && s.controllable) ++controllable;
  }
  json::Array conflictors, info;
  for (const auto& c : options_.conflictors) {
    // An entry is a name with an optional class after the first colon: "tool:gpu" gives tool and
    // gpu. Without a colon find returns npos, so substr keeps the whole text as the name and the
    // class becomes superio.
    auto colon = c.find(':');
    std::string name = c.substr(0, colon);
    std::string cls = colon == std::string::npos ? "superio" : c.substr(colon + 1);
    conflictors.emplace_back(name);
    info.emplace_back(json::Object{{"name", name}, {"class", cls}});
  }
  json::Array fights;
  for (const auto& f : fights_)
    fights.emplace_back(json::Object{{"control", f.control},
                                     {"commandedPct", f.commanded},
                                     {"actualPct", f.actual},
                                     {"sinceMs", f.since_ms},
                                     {"suspects", texts(f.suspects)}});
  std::string summary = std::to_string(hardware_.size()) + " hardware, " + std::to_string(temps) +
                        " temperatures, " + std::to_string(fans) + " fans, " + std::to_string(controllable) + "/" +
                        std::to_string(controls) + " controls (simulated machine)";
  return json::Object{{"opened", true},
                      {"elevated", options_.elevated},
                      {"lhmVersion", "0.9.4.0"},
                      {"pawnIoInstalled", true},
                      {"pawnIoVersion", "2.0.1.0"},
                      {"hardwareCount", hardware_.size()},
                      {"temperatureCount", temps},
                      {"fanCount", fans},
                      {"controlCount", controls},
                      {"controllableCount", controllable},
                      {"conflictors", conflictors},
                      {"conflictorsInfo", info},
                      {"fights", fights},
                      {"engineVersion", kVersion},
                      {"summary", summary}};
}

json::Object Machine::telemetry_values(const std::vector<std::string>& only) const {
  // Gathered in the machine's order and sorted once: inserting each into its place would move
  // the ones after it every time.
  std::vector<json::Member> values;
  // An upper bound, since ids without a usable reading are skipped.
  values.reserve(only.empty() ? sensors_.size() : only.size());
  auto add = [&](const std::string& id) {
    // JSON has no form for infinity or NaN, so such a reading is left out, just like a sensor that
    // has none. Callers have to treat a missing id as no reading.
    if (auto r = reading(id); r && std::isfinite(*r)) values.emplace_back(id, *r);
  };
  // An empty list asks for every sensor, not for none.
  if (only.empty())
    for (const auto& s : sensors_) add(s.id);
  else
    for (const auto& id : only) add(id);
  return json::Object::from_unsorted(std::move(values));
}

// ch is null for a disabled channel, and the mode then falls back to manual or bios. With an
// enabled channel the mode is curve even while a manual duty is in force; level tells what really
// drives the header.
json::Object Machine::channel_status(const Header& h, const Channel* ch) const {
  std::vector<std::string> serves = auto_serves(h);
  bool serves_auto = true;
  // The served temperatures follow from the header's role unless the channel names its own.
  if (ch && !ch->serves_auto) serves = ch->serves, serves_auto = false;
  // Uses the same line as simulate_physics, so a 2000 rpm fan at 50 % is expected at 1180. It is
  // the settled speed: spinning up, a stall or a duty still below start_duty make the real rpm
  // differ from it.
  double expected = h.duty >= h.stop_duty && h.max_rpm > 0 ? h.max_rpm * (0.18 + 0.82 * h.duty / 100.0) : 0.0;
  return json::Object{{"level", h.level},
                      {"mode", ch ? "curve" : (h.manual_duty ? "manual" : "bios")},
                      {"outPct", h.duty},
                      {"curvePct", opt(h.curve_pct)},
                      {"targetPct", opt(h.target_pct)},
                      {"tmixC", opt(h.tmix_c)},
                      {"sources", h.sources},
                      {"freshSources", h.fresh_sources},
                      {"spinup", h.spinup},
                      {"running", h.rpm > 1.0},
                      {"floorPct", h.floor_pct},
                      {"floorBy", opt(h.floor_by)},
                      {"floorDriving", h.floor_driving},
                      {"serves", texts(serves)},
                      {"servesAuto", serves_auto},
                      {"tachId", h.tach_id},
                      {"rpm", std::round(h.rpm)},
                      {"expectedRpm", std::round(expected)},
                      {"fault", opt(h.fault)},
                      {"smartLevel", nullptr},
                      {"smartWhy", nullptr},
                      {"smartPct", opt(h.smart_pct)},
                      {"riseLimited", false},
                      {"ffBoostPct", opt(h.ff_pct)}};
}

// Works from the tick times kept in tick_times_. With fewer than two of them there is no period,
// and the window, the rate and the period figures are 0.
json::Object Machine::loop_stats() const {
  std::vector<double> periods;
  for (std::size_t i = 1; i < tick_times_.size(); ++i)
    periods.push_back(static_cast<double>(tick_times_[i] - tick_times_[i - 1]));
  // Takes its list by value because it sorts it, leaving the caller's order alone. It picks the
  // nearest rank without interpolating: for 5 values the median is index 2, for 100 values the
  // 99th percentile is index 98. The min keeps the index inside the list.
  auto pct = [](std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
  };
  // N ticks enclose N - 1 periods, hence the subtraction in tickHz: 11 ticks across one second are
  // 10 Hz. Times are in milliseconds, the window in seconds.
  double window = tick_times_.size() > 1 ? (tick_times_.back() - tick_times_.front()) / 1000.0 : 0.0;
  return json::Object{{"windowS", window},
                      {"ticks", tick_times_.size()},
                      {"halUpdates", tick_times_.size()},
                      {"tickHz", window > 0 ? (tick_times_.size() - 1) / window : 0.0},
                      {"periodP50Ms", pct(periods, 0.5)},
                      {"periodP99Ms", pct(periods, 0.99)},
                      {"periodMaxMs", periods.empty() ? 0.0 : *std::max_element(periods.begin(), periods.end())},
                      {"durationP99Ms", pct(tick_costs_ms_, 0.99)}};
}

namespace {

// What the stand-in's smart plan runs the fans of each role at: it plans nothing, the figures are fixed.
std::optional<double> smart_plan_pct(HeaderRole role) {
  if (role == HeaderRole::Radiator) return 40.0;
  if (role == HeaderRole::Case) return 35.0;
  // No value means the plan does not cover this role, which smart_noise passes on to the planner
  // as it is, while smart_group turns it into 0.
  return std::nullopt;
}

}  // namespace

// One of the two groups the stand-in steers: its headers of one role at their planned duty, with
// what they run at now. The engine's own ids are not the interface's: the interface places a
// group by its headers.
json::Object Machine::smart_group(std::string_view id, std::string_view kind, HeaderRole role) const {
  const double plan_pct = smart_plan_pct(role).value_or(0.0);
  json::Array ids;
  json::Object duties, rpm_actual;
  std::optional<double> actual;
  for (const auto& h : headers_) {
    if (h.role != role) continue;
    ids.emplace_back(h.control_id);
    duties.set(h.control_id, plan_pct);
    rpm_actual.set(h.control_id, round_to(h.rpm, 1.0));
    // The first header of the role speaks for the group's actual duty, while rpmActual lists each
    // header. With no header of that role actual stays empty and is written as null.
    if (!actual) actual = round_to(h.duty, 0.1);
  }
  return json::Object{{"id", std::string(id)}, {"kind", std::string(kind)}, {"headers", ids}, {"planPct", plan_pct},
                      {"actualPct", opt(actual)}, {"duties", duties}, {"rpmActual", rpm_actual}};
}

// The noise planned and now, by the planner's own model of the rig (the one the interface's
// previews use): the groups at their planned duties, then at what their headers run at now. A
// configuration without a described rig has no groups to count: its figures stay rough guesses.
json::Object Machine::smart_noise() const {
  // The planner asks by header id, and this answers with the fixed duty of that header's role. An
  // unknown id, or a role without a plan, gives no value instead of 0, which would read as a
  // stopped fan.
  auto planned = [&](std::string_view id) -> std::optional<double> {
    for (const auto& h : headers_)
      if (h.control_id == id) return smart_plan_pct(h.role);
    return std::nullopt;
  };
  // The same lookup with the duty in force now, so the two noise figures differ in duty alone.
  auto live = [&](std::string_view id) -> std::optional<double> {
    for (const auto& h : headers_)
      if (h.control_id == id) return h.duty;
    return std::nullopt;
  };
  const auto plan = planner_.noise_dba(planned);
  const auto actual = planner_.noise_dba(live);
  // The guesses are 28 dBA for the plan and a line over the first header's duty for now: 40 %
  // gives 24 + 6 = 30.
  return json::Object{{"plan", plan ? round_to(*plan, 0.1) : 28.0},
                      {"actual", actual ? round_to(*actual, 0.1) : round_to(24.0 + headers_[0].duty * 0.15, 0.1)}};
}

// Reports the smart state from three sources: settings from config_, live temperatures and powers,
// and fixed figures such as the prediction offsets. Without a configuration, or without its smart
// member, the defaults here apply and the mode is off.
json::Object Machine::smart_section() const {
  const json::Object* smart = config_ ? object(*config_, "smart") : nullptr;
  std::string mode = smart ? text(*smart, "mode", "off") : "off";
  // Only trial and active pass through; any other text in the configuration counts as off.
  if (mode != "trial" && mode != "active") mode = "off";
  double ceiling = smart ? num(*smart, "ceilingC", 80.0) : 80.0;
  std::string character = smart ? text(*smart, "character", "balanced") : "balanced";
  // The water's target never passes the most the settings let it reach, nor 2 °C below where the
  // Sentinel's floor starts (8 °C under its line): the highest target the planner gives the water.
  const double coolant_max = config_ ? plan::PlannerSettings::read(*config_).coolant_soft_max_c : 45.0;
  // With a coolant limit of 50 the second term is 40, so a configured maximum of 45 is lowered to
  // 40.
  const double coolant_ceiling = std::min(coolant_max, role_limit("coolant") - 8.0 - 2.0);
  // The first model found wins: the learner's current one, then learned_model_, then the one saved
  // in the configuration. If none exists the empty model with revision 0 remains, and its
  // confidence reads as none.
  json::Object model{{"revision", 0}, {"epoch", 0}};
  if (learner_.model()) model = *learner_.model();
  else if (learned_model_) model = *learned_model_;
  else if (smart)
    if (const json::Object* m = object(*smart, "model")) model = *m;
  // state repeats mode, and pred is the measured value with a small fixed offset. The CPU is held
  // while that prediction is within the ceiling: at a ceiling of 80, 79.5 is still held and 79.6
  // turns to price.
  json::Object s{{"version", 1},
                 {"mode", mode},
                 {"state", mode},
                 {"confidence", text(model, "confidence", "none")},
                 {"ceilingC", ceiling},
                 {"character", character},
                 {"stale", false},
                 {"model", model},
                 {"power", json::Object{{"cpuFiltW", round_to(cpu_w_, 0.1)}, {"gpuFiltW", round_to(gpu_w_, 0.1)}}},
                 {"ambient", json::Object{{"c", options_.ambient_c}, {"source", "estimate"}}},
                 {"limiter", json::Object{{"cpu", tctl_c_ > 90 ? "thermal" : "none"},
                                          {"gpu", gpu_c_ > 83 ? "thermal" : "none"},
                                          {"pptObsW", 230.0}}},
                 {"dba", smart_noise()},
                 {"components",
                  json::Object{{"cpu", json::Object{{"available", true},
                                                    {"meas", round_to(tctl_c_, 0.1)},
                                                    {"pred", round_to(tctl_c_ + 0.5, 0.1)},
                                                    {"ceilingEff", ceiling},
                                                    {"state", tctl_c_ + 0.5 <= ceiling ? "held" : "price"}}},
                               {"coolant", json::Object{{"available", true},
                                                        {"meas", round_to(coolant_c_, 0.1)},
                                                        {"pred", round_to(coolant_c_ + 0.3, 0.1)},
                                                        {"ceilingEff", coolant_ceiling},
                                                        {"state", "ok"}}},
                               {"gpuCore", json::Object{{"available", true},
                                                        {"meas", round_to(gpu_c_, 0.1)},
                                                        {"pred", round_to(gpu_c_ - 0.4, 0.1)},
                                                        {"ceilingEff", ceiling},
                                                        {"state", "ok"}}}}},
                 {"groups", json::Array{smart_group("radiator", "radiator", HeaderRole::Radiator),
                                        smart_group("case", "air", HeaderRole::Case)}},
                 {"residual", json::Object{{"seq", residual_seq_},
                                           {"coolant", json::Object{{"r60", 0.3}, {"n", residual_seq_}}},
                                           {"gpuCore", json::Object{{"r60", -0.6}, {"n", residual_seq_}}}}},
                 {"stats", json::Object{{"p99Ms", 1.8}}},
                 {"pausedBy", nullptr},
                 {"warning", opt(smart_warning_)},
                 {"fault", nullptr}};
  // Replaces the null written above, so it has to come after the object is built.
  if (smart_fault_)
    s.set("fault", json::Object{{"reason", smart_fault_->first}, {"sinceMs", smart_fault_->second}});
  s.set("mapFingerprint", planner_.fingerprint());
  // The member is present only when the learner has something to report.
  if (auto learn = learner_.learn_section()) s.set("learn", std::move(*learn));
  return s;
}

void Machine::add_ping_members(json::Object& reply, std::int64_t now_ms) const {
  json::Array owned;
  json::Object manual;
  for (const auto& h : headers_) {
    if (h.role == HeaderRole::Empty) continue;
    if (h.manual_duty) manual.set(h.control_id, *h.manual_duty);
    // Owned means any level but bios, so calibration, identification and manual duties count as
    // well as channels. This relies on run_loop having set the level.
    if (h.level != "bios") owned.emplace_back(h.control_id);
  }
  json::Object channels;
  for (const auto& c : channels_) {
    // A channel without a matching header is left out, and a header without a channel gets no
    // entry. A disabled channel is still listed, with null passed so that its status does not
    // claim a curve.
    for (const auto& h : headers_)
      if (h.control_id == c.id) channels.set(c.id, channel_status(h, c.enabled ? &c : nullptr));
  }
  reply.set("driver", driver_health());
  reply.set("staleMs", stale_ms_);
  // A negative last_tick_ms_ means no tick has happened yet and gives 0. The max does the same if
  // now_ms lies before the last tick.
  reply.set("loopAgeMs", last_tick_ms_ < 0 ? 0 : std::max<std::int64_t>(0, now_ms - last_tick_ms_));
  reply.set("tickRateHz", tick_hz_);
  reply.set("controlsOwned", owned);
  reply.set("manual", manual);
  reply.set("released", released_);
  reply.set("emergency", emergency_);
  reply.set("gatedChannels", texts(gated_));
  reply.set("channels", channels);
  reply.set("loopStats", loop_stats());
  reply.set("sentinel", sentinel_runtime());
  reply.set("smart", smart_section());
  // Added only while a fail-safe is in force, so its absence tells the reader there is none.
  if (failsafe_) reply.set("failsafe", *failsafe_);
}

}  // namespace kestrova::standin
