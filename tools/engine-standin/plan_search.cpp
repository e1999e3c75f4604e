/*
 * Chooses a whole-percent duty for each steerable fan group by minimising noise in dB plus
 * weighted temperature excess, then reports the result as JSON. A scenario is merged with the
 * stored settings into a search input, from which the search derives temperature targets and duty
 * bounds. A trial duty vector first goes through the pressure balance, which gives air flows and
 * noise, then through the thermal model and the cost function. The search settles which targets
 * are out of reach and how loud it may be before it compares trials, because both change the
 * verdict. It then climbs greedily, descends, refines and trades. The planner class keeps flow
 * tables for one configuration and runs searches against them.
 */
#include "plan_search.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "json/fields.h"
#include "plan_reading.h"

namespace kestrova::standin::plan {

using namespace reading;

namespace {

constexpr int kComponents = 6;
constexpr const char* kComponentNames[kComponents] = {"cpu", "coolant", "gpuCore", "gpuHotspot", "gpuMemory", "case"};
// These values index the name and role arrays above, the Temps arrays and the brace lists in
// thermal_eval, so a new or moved component has to change in the same position in each of them.
enum Component { kCpu, kCoolant, kGpuCore, kGpuHotspot, kGpuMemory, kCase };
// The Sentinel role that guards each component.
constexpr const char* kSentinelRole[kComponents] = {"tctl", "coolant", "gpuCore", "gpuHotspot", "gpuMemory", "case"};
using Temps = std::array<double, kComponents>;

// The pressure search is confined to plus or minus this value. Halving the 32 Pa range 48 times
// leaves a width of about 1e-13 Pa, so more steps would gain nothing.
constexpr double kPressureLimitPa = 16;
constexpr int kPressureSteps = 48;
constexpr int kStep = 5;
constexpr int kGreedySteps = 60;
constexpr double kGreedyMinGain = 0.05;
constexpr int kRefinePasses = 20;
// Trade sizes in percent, tried from coarse to fine. The move limit below is shared by the three
// sizes, so a long run of 20 % trades leaves fewer moves for the small ones.
constexpr int kTradeSteps[] = {20, 5, 1};
constexpr int kTradeMoves = 40;
constexpr double kUnreachableWeight = 0.25;
// kTol is the gain a move must exceed in refinement and trading, so rounding noise cannot pass for
// progress. The much smaller kTiny decides whether two values count as equal.
constexpr double kTol = 0.000000001;
constexpr double kTiny = 0.000000000001;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

using json::number_or_null;
json::Value text_or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(nullptr); }

// Characters --------------------------------------------------------------------------------------

struct CharacterRow {
  // lambda prices degrees near or over a target, while mu adds a small price per 10 K above
  // ambient even when the target is held. Both are in dB-equivalent units, because eval's result
  // is added to the noise level.
  double lambda, mu, floor_pct;
  std::optional<double> noise_cap_db;
  const char* cpu_policy;
  double case_delta_k;
};

// An unknown character gets the last row. A row without a noise cap, as for "max", never limits
// the noise by itself.
CharacterRow character_row(std::string_view c) {
  if (c == "silent") return {1.5, 0, 0, 30.0, "quiet", 12};
  if (c == "cool") return {6, 0.15, 35, 42.0, "clocks", 8};
  if (c == "max") return {30, 0.3, 50, std::nullopt, "clocks", 6};
  return {3, 0.05, 25, 36.0, "quiet", 10};
}

// Model bounds: a fitted value outside them makes the model unusable.
std::optional<std::pair<double, double>> param_bounds(std::string_view k) {
  // The limits are inclusive. A name missing from this table yields no bounds, and model_usable
  // then accepts its value unchecked.
  static const std::pair<const char*, std::pair<double, double>> kBounds[] = {
      {"cW", {500, 8000}}, {"uaRef", {5, 400}}, {"m", {0.3, 0.9}},   {"rDw", {0.08, 0.5}},   {"cG", {300, 6000}},
      {"rG0", {0, 0.3}},   {"rGc", {0, 0.3}},   {"dHot", {0, 40}},   {"dMem", {0, 40}},      {"gamma", {0, 1.5}},
      {"alpha", {0.2, 3}}, {"kappaPull", {-1, 1}}, {"tAmbC", {10, 40}}, {"lagW", {0.5, 60}},
  };
  for (const auto& [name, b] : kBounds)
    if (k == name) return b;
  return std::nullopt;
}

double engage_margin_k(const PlannerSettings& s, const PlantMap& map) {
  // model_usable comes first because it is false when there is no model, which protects the
  // dereference after it. A usable model of medium or high confidence needs no margin; otherwise
  // targets are set 5 K lower.
  return model_usable(s, map) && (s.model->confidence == "medium" || s.model->confidence == "high") ? 0 : 5;
}

// Thermal model -----------------------------------------------------------------------------------

struct PlannerState {
  // The t60 powers are those expected for the next minute. When one is missing, the steady power
  // stands in for it. When a current temperature is missing, the 60-second prediction has no
  // starting point and equals its end value.
  double p_cpu_w = 0, p_gpu_w = 0, t_amb_c = 24;
  std::optional<double> coolant_now_c, gpu_core_now_c;
  double trim_coolant_k = 0, trim_gpu_k = 0;
  std::optional<double> p_cpu_t60_w, p_gpu_t60_w;
};

struct Flows {
  double pc_pa = 0, q_in = 0, q_out = 0, q_rad = 0, q_feed = 0, dba = 0, gpu_rpm = 1500;
};

struct ThermalEval {
  double pc_pa = 0, q_in = 0, q_out = 0, balance = 0, dba = 0;
  Temps ss{}, t60{};
};

// Conductance in W/K from an exchanger law: the exponential keeps the result below c, the heat the
// air stream can carry per kelvin, however large the radiator. At the reference flow ua equals
// ua_ref. Without flow or without a reference flow only the natural conductance remains, and it is
// also the lower bound.
double radiator_conductance(const ThermalPriors& p, double q) {
  double g = p.g_nat;
  if (q > 0 && p.q_ref_cfm > 0) {
    const double c = p.air_w_per_k_cfm * p.kappa_q * q;
    const double ua = p.ua_ref * std::pow(q / p.q_ref_cfm, p.m);
    g = c * (1 - std::exp(-ua / c));
  }
  return std::max(g, p.g_nat);
}

// Turns flows and powers into temperatures at steady state and after 60 s. Case air is worked out
// first, since the graphics card, a CPU without a loop and an exhaust radiator take it as their
// inlet temperature.
ThermalEval thermal_eval(const PlantMap& map, const ThermalPriors& p, const Flows& f, const PlannerState& st, bool radiator_intake) {
  const double P = st.p_cpu_w, Pg = st.p_gpu_w, Ta = st.t_amb_c;
  const double H = (1 + p.psi_vrm) * P + p.p_pump_w;
  const double G = radiator_conductance(p, f.q_rad);
  // An intake radiator blows the loop's heat into the case but breathes room air itself. An
  // exhaust radiator adds nothing to the case but is fed with case air. This line and t_in below
  // must therefore agree on the direction.
  const double Q = Pg + p.p_board_w + (radiator_intake ? H : 0);
  // The larger of the two flows carries the heat out, and the floor of 10 keeps the case
  // temperature finite when the fans stand still.
  const double through = std::max({f.q_in, f.q_out, 10.0});
  const double t_case = Ta + (p.alpha_case * Q) / (p.air_w_per_k_cfm * through);
  const double t_in = radiator_intake ? Ta : t_case;
  const double tw = t_in + H / G + p.bias_coolant + st.trim_coolant_k;
  const double tau = p.c_w / G;
  const std::optional<double> cpu60 = st.p_cpu_t60_w;
  const double M = cpu60 ? t_in + ((1 + p.psi_vrm) * *cpu60 + p.p_pump_w) / G + p.bias_coolant + st.trim_coolant_k : tw;
  // The coolant decays exponentially from its present value towards M, the level it would settle
  // at under the 60-second power. With tau at 60 s, coolant at 40 and M at 30, it is at 30 + 10 *
  // 0.37 = 33.7 after a minute.
  const double tw60 = st.coolant_now_c ? M + (*st.coolant_now_c - M) * std::exp(-60 / tau) : M;
  // Without a loop the CPU sits 0.25 K per watt above case air, so the coolant values computed
  // above do not enter its temperature.
  const double cpu_ss = map.no_loop ? t_case + 0.25 * P : tw + p.r_dw * P;
  const double cpu_t60 = map.no_loop ? t_case + 0.25 * cpu60.value_or(P) : tw60 + p.r_dw * cpu60.value_or(P);
  const double n = std::max(f.gpu_rpm, p.gpu_rpm_min);
  // Thermal resistance falls as the graphics fan speeds up, and r_gc counts in full at 1400 rpm.
  // The minimum speed applied above bounds it when the fan is slow or stopped.
  const double rg = p.r_g0 + p.r_gc * std::pow(n / 1400, -0.7);
  const double draw = (p.gpu_draw_cfm * n) / 1500;
  // E is the share of the card's air demand met directly by feeding fans. At 1 the card breathes
  // room air, at 0 case air; the cap stops surplus feed from cooling the inlet below ambient.
  const double E = draw == 0 ? 0 : std::min(1.0, (p.gamma * f.q_feed) / draw);
  const double t_gin = Ta + (1 - E) * (t_case - Ta);
  const double core = t_gin + rg * Pg + p.bias_gpu + st.trim_gpu_k;
  const std::optional<double> gpu60 = st.p_gpu_t60_w;
  const double target60 = gpu60 ? t_gin + rg * *gpu60 + p.bias_gpu + st.trim_gpu_k : core;
  const double core60 = st.gpu_core_now_c ? target60 + (*st.gpu_core_now_c - target60) * std::exp(-60 / (p.c_g * rg)) : target60;
  const double pg60 = gpu60.value_or(Pg);
  ThermalEval ev;
  ev.pc_pa = f.pc_pa;
  ev.q_in = f.q_in;
  ev.q_out = f.q_out;
  // Positive means more intake than exhaust: 60 in and 50 out give 10 / 60, about 0.17. The tiny
  // divisor turns two zero flows into a balance of 0 instead of NaN.
  ev.balance = (f.q_in - f.q_out) / std::max({f.q_in, f.q_out, 0.000001});
  ev.dba = f.dba;
  // Hotspot and memory are offsets on the core that grow with power and reach d_hot and d_mem at
  // gpu_ref_w. The case has no thermal lag here, so both arrays hold the same case value.
  ev.ss = {cpu_ss, tw, core, core + (p.d_hot * Pg) / p.gpu_ref_w, core + (p.d_mem * Pg) / p.gpu_ref_w, t_case};
  ev.t60 = {cpu_t60, tw60, core60, core60 + (p.d_hot * pg60) / p.gpu_ref_w, core60 + (p.d_mem * pg60) / p.gpu_ref_w, t_case};
  return ev;
}

// The three values are flows at -4, 0 and +4 Pa, joined by straight lines that continue beyond
// those points. With 60, 50 and 35, a pressure of 2 gives 50 - 15 * 2 / 4 = 42.5 and 8 gives 20. A
// negative result becomes 0, so a fan is never modelled as blowing backwards.
double lerp3(double a, double b, double c, double p) {
  const double v = p < 0 ? a + ((b - a) * (p + 4)) / 4 : b + ((c - b) * p) / 4;
  return v > 0 ? v : 0;
}

// The air flows and noise of whole-percent group duties at the case pressure where they balance.
Flows solve_flows(const PlanTables& t, const std::vector<int>& x) {
  const auto& gs = t.groups;
  const std::size_t n = gs.size();
  const double leak = t.map.c_leak;
  // The six curve points of each group are gathered once, because net runs about fifty times per
  // solve. A table holds three pressure points per whole percent, hence the factor 3, and duties
  // must be valid table indices.
  std::vector<double> v6(n * 6);
  for (std::size_t i = 0; i < n; ++i) {
    const int k = x[i] * 3;
    for (int j = 0; j < 3; ++j) {
      v6[i * 6 + j] = gs[i].q_in[k + j];
      v6[i * 6 + 3 + j] = gs[i].q_out[k + j];
    }
  }
  // In this order: all intake, less all exhaust, less the leak.
  auto net = [&](double p) {
    double s_in = 0, s_out = 0;
    for (std::size_t o = 0; o < n * 6; o += 6) {
      s_in += lerp3(v6[o], v6[o + 1], v6[o + 2], p);
      s_out += lerp3(v6[o + 3], v6[o + 4], v6[o + 5], p);
    }
    // The leak follows the square root of the pressure and always works against it: overpressure
    // loses air, underpressure draws it in.
    const double sign = p > 0 ? 1 : p < 0 ? -1 : 0;
    return s_in - s_out - leak * sign * std::sqrt(std::abs(p));
  };
  double p;
  // When even an end of the range leaves the balance one-sided, the pressure is pinned to that
  // end. Otherwise the bisection keeps net above zero at lo and at or below zero at hi, which the
  // two checks establish beforehand.
  if (net(-kPressureLimitPa) <= 0) {
    p = -kPressureLimitPa;
  } else if (net(kPressureLimitPa) >= 0) {
    p = kPressureLimitPa;
  } else {
    double lo = -kPressureLimitPa, hi = kPressureLimitPa, v = 0;
    for (int i = 0; i < kPressureSteps; ++i) {
      v = (lo + hi) / 2;
      if (net(v) > 0) lo = v;
      else hi = v;
    }
    p = v;
  }
  // The first midpoint is exactly 0, but when that is the balance the bisection moves on and ends
  // at roughly -1e-13. Snapping restores a true zero.
  if (std::abs(p) < 0.000000001) p = 0;
  Flows f;
  f.pc_pa = p;
  double np = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& g = gs[i];
    const int xi = x[i];
    f.q_in += flow_at(g.q_in, xi, p);
    f.q_out += flow_at(g.q_out, xi, p);
    if (t.in_loop[i]) f.q_rad += flow_at(g.q_rad, xi, p);
    f.q_feed += flow_at(g.q_feed, xi, p);
    np += g.np[xi];
  }
  // Sound powers add, decibels do not: two equally loud groups come out 3 dB above one. Total
  // silence is reported as 0, since the logarithm of zero has no finite value.
  f.dba = np > 0 ? 10 * std::log10(np) : 0;
  f.gpu_rpm = t.gpu_group >= 0 ? gs[t.gpu_group].n_group[x[t.gpu_group]] : 1500;
  return f;
}

// Whether the first loop group breathes in (its radiator then warms the case).
bool radiator_is_intake(const PlanTables& t) {
  // The first loop group settles the question for the whole model, even if a later one has another
  // role.
  for (const auto& g : t.map.groups)
    if (t.map.in_loop(g)) return g.role == "intake";
  return false;
}

ThermalEval solve_steady_state(const PlanTables& t, const std::vector<int>& x, const PlannerState& st) {
  return thermal_eval(t.map, t.priors, solve_flows(t, x), st, radiator_is_intake(t));
}

// Scenario and search input -----------------------------------------------------------------------

struct Fixed {
  // What the scenario says a header is running at. If both are given, Search::start uses the speed
  // and ignores the percentage.
  std::optional<double> pct, rpm;
};

struct SearchInput {
  PlannerSettings settings;
  std::string character;
  double ceiling_c = 80;
  std::string cpu_policy;
  std::string limiter_cpu, limiter_gpu;
  std::optional<double> cap_dba, quiet_cap_dba;
  std::map<std::string, Fixed, std::less<>> fixed;
  bool gpu_available = false, cpu_available = false;
  PlannerState state;
  double margin_k = 5;
  Temps sentinel_start{};
  std::map<std::string, std::optional<std::string>, std::less<>> sentinel_sensors;
};

std::optional<double> noise_cap(const json::Object& config, const PlannerSettings& s) {
  // The stricter of the planner's own cap and the noise budget wins, and an empty result means no
  // limit. The budget counts only if its flag is literally true and a target is present.
  std::optional<double> cap = s.noise_cap_dba;
  const auto& nb = obj(config, "noiseBudget");
  const auto* enabled = nb.find("enabled");
  if (enabled && enabled->is_bool() && enabled->as_bool())
    if (auto target = number(nb, "targetDba")) cap = cap ? std::min(*cap, *target) : *target;
  return cap;
}

SearchInput planner_input(const PlanTables& t, const json::Object& sc) {
  SearchInput in;
  in.settings = PlannerSettings::read(t.config);
  const auto& s = in.settings;
  const auto* character = sc.find("character");
  // Scenario values override stored settings for this one run, and a value of the wrong type is
  // treated as absent.
  in.character = character && character->is_string() ? character->as_string() : s.character;
  const auto sentinel = SentinelView::read(t.config);
  for (int k = 0; k < kComponents; ++k) in.sentinel_start[k] = sentinel.floor_start(kSentinelRole[k]);
  in.sentinel_sensors = sentinel.sensors;
  const auto* ceiling = sc.find("ceilingC");
  in.ceiling_c = ceiling && ceiling->is_number() ? ceiling->to_double() : s.ceiling_c;
  // Only the two known policies are taken from the settings; any other text leaves the choice to
  // the character.
  in.cpu_policy = s.cpu_policy == "quiet" || s.cpu_policy == "clocks" ? s.cpu_policy : character_row(in.character).cpu_policy;
  const auto& limiter = obj(sc, "limiter");
  in.limiter_cpu = str(limiter, "cpu");
  in.limiter_gpu = str(limiter, "gpu");
  in.cap_dba = noise_cap(t.config, s);
  const auto* quiet = sc.find("quiet");
  if (quiet && quiet->is_bool() && quiet->as_bool() && s.quiet_enabled) in.quiet_cap_dba = s.quiet_cap_dba;
  for (const auto& [h, f] : obj(sc, "fixed"))
    if (f.is_object()) in.fixed[h] = {number(f.as_object(), "pct"), number(f.as_object(), "rpm")};
  // A power the scenario does not give is unknown: its component is not steered, its sums are NaN.
  const auto cpu = number(sc, "pCpuW");
  const auto* gpu = sc.find("pGpuW");
  const double gpu_w = gpu && gpu->is_number() ? gpu->to_double() : kNaN;
  const auto* amb = sc.find("tAmbC");
  in.cpu_available = cpu.has_value();
  // NaN compares false, so an unknown graphics power and a power of zero both leave the card's
  // components out of the search.
  in.gpu_available = gpu_w > 0;
  in.state.p_cpu_w = cpu.value_or(kNaN);
  in.state.p_gpu_w = gpu_w;
  in.state.t_amb_c = amb && amb->is_number() ? amb->to_double() : kNaN;
  in.state.coolant_now_c = number(sc, "coolantNowC");
  in.state.gpu_core_now_c = number(sc, "gpuCoreNowC");
  in.state.trim_coolant_k = number(sc, "trimCoolantK").value_or(0);
  in.state.trim_gpu_k = number(sc, "trimGpuK").value_or(0);
  in.state.p_cpu_t60_w = number(sc, "pCpuT60W");
  in.state.p_gpu_t60_w = number(sc, "pGpuT60W");
  in.margin_k = engage_margin_k(s, t.map);
  return in;
}

struct Target {
  // Active means the component is priced by the search; available means its prediction is shown.
  // The two differ for a CPU that is left unsteered on purpose, and why then carries the reason.
  // linked is false where the settings hold an explicit limit for the component.
  std::optional<double> c;
  double weight = 1;
  bool active = false;
  std::optional<std::string> why;
  bool linked = false, available = false;
};
using Targets = std::array<Target, kComponents>;

Targets component_targets(const PlantMap& map, const ThermalPriors& priors, const SearchInput& in) {
  const auto& s = in.settings;
  // The margin is held to 0 to 5 K, and a non-finite one counts as the cautious 5. A ceiling of 80
  // with margin 5 thus becomes a working ceiling of 75.
  const double m = std::min(5.0, std::max(0.0, std::isfinite(in.margin_k) ? in.margin_k : 5));
  const double C = in.ceiling_c - m;
  const double Ta = in.state.t_amb_c;
  const auto& st = in.sentinel_start;
  const bool loop = !map.no_loop;
  const bool cpu_power = std::isfinite(in.state.p_cpu_w);
  Targets out;

  // A power-limited CPU gains nothing from running cooler, so the silent character swaps the
  // working ceiling for 92. The limits from the CPU's maximum temperature and the Sentinel's start
  // still apply in both cases.
  const double cpu_target = in.limiter_cpu == "power" && in.character == "silent"
                                ? std::min({92.0, s.cpu_tjmax_c - 2, st[kCpu]})
                                : std::min({s.cpu_ceiling_c ? *s.cpu_ceiling_c - m : C, s.cpu_tjmax_c - 2, st[kCpu]});
  const bool cpu_avail = loop && cpu_power;
  std::optional<std::string> cpu_why;
  if (!loop) cpu_why = "noLoop";
  else if (!cpu_power) cpu_why = "noPower";
  if (cpu_avail) {
    // A light load, or a CPU that runs into its thermal limit anyway, gets a reason here, and the
    // reason is what makes it inactive below. It stays available, so its prediction is still
    // reported.
    if (in.limiter_cpu == "light") cpu_why = "light";
    else if (in.limiter_cpu == "thermal") cpu_why = in.cpu_policy == "clocks" ? "thermalClocks" : "thermalQuiet";
  }
  out[kCpu] = {cpu_target, s.cpu_weight, cpu_avail && !cpu_why, cpu_why, !s.cpu_ceiling_c, cpu_avail};

  const double hi = std::min(s.coolant_soft_max_c, st[kCoolant] - 2);
  const double lo = Ta + 4;
  // The coolant target is worked back from the CPU ceiling: with C at 75, 0.1 K/W and 150 W it is
  // 75 - 15 - 3 = 57. It is kept between 4 K above ambient and the upper limit, and the upper
  // limit wins when a hot room puts the two in conflict.
  double cool = lo > hi ? hi : std::min(hi, std::max(lo, C - priors.r_dw * in.state.p_cpu_w - 3));
  // When clocks matter and the CPU is thermally limited, cooler water directly buys speed, so the
  // target drops to the lowest one allowed.
  if (in.limiter_cpu == "thermal" && in.cpu_policy == "clocks") cool = std::min(Ta + 4, hi);
  out[kCoolant] = {cool, s.coolant_weight, loop, loop ? std::nullopt : std::optional<std::string>("noLoop"), true, loop};

  const double G = s.gpu_ceiling_c ? *s.gpu_ceiling_c - m : C;
  const bool gpu = in.gpu_available;
  const auto no_sensor = [](bool ok) { return ok ? std::nullopt : std::optional<std::string>("noSensor"); };
  out[kGpuCore] = {std::min({G, 83.0, st[kGpuCore] - 2}), s.gpu_weight, gpu, no_sensor(gpu), !s.gpu_ceiling_c, gpu};
  // Only an explicit empty sensor disables a graphics component; an unassigned one still counts.
  auto sensed = [&](const char* role) {
    auto it = in.sentinel_sensors.find(role);
    return gpu && !(it != in.sentinel_sensors.end() && it->second && it->second->empty());
  };
  const bool hot = sensed("gpuHotspot"), mem = sensed("gpuMemory");
  // Hotspot and memory may run hotter than the core by 12 and 16 K: with G at 75 that allows 87
  // and 91. The fixed 92 and the Sentinel's start less 2 K can lower both.
  out[kGpuHotspot] = {std::min({G + 12, 92.0, st[kGpuHotspot] - 2}), s.gpu_weight, hot, no_sensor(hot), !s.gpu_ceiling_c, hot};
  out[kGpuMemory] = {std::min({G + 16, 92.0, st[kGpuMemory] - 2}), s.gpu_weight, mem, no_sensor(mem), !s.gpu_ceiling_c, mem};
  const double delta = s.case_max_delta_c.value_or(character_row(in.character).case_delta_k);
  // The case target is active in any scenario, so the search has something to cool even without a
  // loop or a graphics load.
  out[kCase] = {std::min(Ta + delta, st[kCase] - 2), s.case_weight, true, std::nullopt, !s.case_max_delta_c, true};
  return out;
}

// Search ------------------------------------------------------------------------------------------

struct Candidate {
  // per_comp splits thermal by component so that reason_for can tell what a move helped. The
  // penalty stays out of thermal because costs decides pair by pair whether it counts.
  std::vector<int> x;
  ThermalEval ev;
  double thermal = 0;
  Temps per_comp{};
  double penalty = 0, dba = 0;
};

// The 60-second value can exceed the steady one, for instance while hot coolant is still cooling
// down, so both are checked.
double worst(const ThermalEval& ev, int k) { return std::max(ev.ss[k], ev.t60[k]); }

class Search {
 public:
  Search(const PlanTables& t, const SearchInput& in) : t_(t), in_(in) {
    const auto& map = t.map;
    n = static_cast<int>(map.groups.size());
    lo.assign(n, 0);
    hi.assign(n, 0);
    reasons.assign(n, "quiet");
    const auto ch = character_row(in.character);
    lambda_ = ch.lambda;
    mu_ = ch.mu;
    band_ = in.settings.engage_band_c;
    targets = component_targets(map, t.priors, in);
    if (!in.cpu_available && !targets[kCpu].why) {
      targets[kCpu].active = false;
      targets[kCpu].why = "noPower";
    }
    for (int i = 0; i < n; ++i) {
      const auto& g = map.groups[i];
      // Bounds round inwards to whole percents, floor 30.2 to 31 and cap 70.8 to 70, and the
      // tolerance keeps 30.0000000001 at 30. If they cross, the cap wins. The 0 to 100 clamp keeps
      // duties usable as table indices.
      int l = static_cast<int>(std::min(100.0, std::max(0.0, std::ceil(g.floor_pct - kTol))));
      const int h = static_cast<int>(std::min(100.0, std::max(0.0, std::floor(g.cap_pct + kTol))));
      if (l > h) l = h;
      lo[i] = l;
      hi[i] = h;
      // The search phases vary only groups in this list, so a fixed group keeps its starting duty
      // to the end while still adding air and noise.
      if (!g.fixed) steered.push_back(i);
    }
    cap = in.cap_dba;
  }

  // Fixed groups at what they run at, steered ones at their floor.
  std::vector<int> start() const {
    const auto& map = t_.map;
    std::vector<int> x(n, 0);
    for (int i = 0; i < n; ++i) {
      const auto& g = map.groups[i];
      if (!g.fixed) {
        x[i] = lo[i];
        continue;
      }
      // The first header with a known speed or percentage speaks for the whole group. With none
      // known, half duty is assumed.
      double u = 50;
      for (const auto& h : g.headers) {
        auto f = in_.fixed.find(h);
        if (f == in_.fixed.end()) continue;
        if (f->second.rpm) {
          const auto* info = map.header(h);
          u = duty_at_rpm(map, h, *f->second.rpm, info ? info->tach_spec_id : "generic:case");
        } else if (f->second.pct) {
          u = *f->second.pct;
        } else {
          continue;
        }
        break;
      }
      x[i] = static_cast<int>(std::min(100.0, std::max(0.0, js_round(u))));
    }
    return x;
  }

  double hinge(double d) const {
    // A soft corner around the target: free below -b, linear above b, a parabola between. With b
    // at 4, a component exactly on target already costs 16 / 16 = 1, and at d = 4 the parabola
    // gives 4 and meets the line. With b at 0 one of the two returns is taken first, so the
    // division is not reached.
    const double b = band_;
    if (d <= -b) return 0;
    if (d >= b) return d;
    return ((d + b) * (d + b)) / (4 * b);
  }

  Candidate eval(std::vector<int> x) {
    // Costs depend on the current content of unreachable, so two candidates can be compared only
    // if that set did not change between their evaluations.
    evals++;
    Candidate c;
    c.ev = solve_steady_state(t_, x, in_.state);
    c.x = std::move(x);
    for (int k = 0; k < kComponents; ++k) {
      const auto& tg = targets[k];
      if (!tg.active || !tg.c) continue;
      // A target that cannot be met keeps a quarter of its weight: cooling still pays, but not at
      // the price of full noise for a hopeless goal.
      const double F = unreachable.contains(k) ? kUnreachableWeight : 1;
      // Steady state and 60 s are both charged. With lambda 3, weight 1 and band 4, being 5 K over
      // in both costs 3 * (5 + 5) = 30; with mu 0.05 and a steady value 56 K above ambient,
      // another 0.28 is added.
      const double cost = lambda_ * tg.weight * F * (hinge(c.ev.ss[k] - *tg.c) + hinge(c.ev.t60[k] - *tg.c)) +
                          (mu_ * tg.weight * (c.ev.ss[k] - in_.state.t_amb_c)) / 10;
      c.per_comp[k] = cost;
      c.thermal += cost;
    }
    const auto& s = in_.settings;
    if (s.pressure_enabled && c.ev.q_out > 0) {
      // The penalty grows with the square of the distance from the allowed band: 0.1 outside costs
      // 0.5, and 0.2 costs 2. Without exhaust flow it is left at 0.
      if (c.ev.balance < s.pressure_lo) c.penalty = 0.5 * std::pow((s.pressure_lo - c.ev.balance) / 0.1, 2);
      else if (c.ev.balance > s.pressure_hi) c.penalty = 0.5 * std::pow((c.ev.balance - s.pressure_hi) / 0.1, 2);
    }
    c.dba = c.ev.dba;
    return c;
  }

  // The pressure penalty counts only to break thermal ties.
  std::pair<double, double> costs(const Candidate& a, const Candidate& b) const {
    // Both costs in a pair carry the penalty or neither does, so the same candidate can have a
    // different cost against another partner. Compare the two returned values with each other.
    const double ja = a.dba + a.thermal, jb = b.dba + b.thermal;
    const bool with_penalty = in_.settings.pressure_enabled && std::abs(a.thermal - b.thermal) <= kTiny;
    return with_penalty ? std::pair{ja + a.penalty, jb + b.penalty} : std::pair{ja, jb};
  }

  bool acceptable(const Candidate& cand, const Candidate& cur) const {
    // A candidate above the cap still passes if it is no louder than the current state. Without
    // that, a search starting above the cap could not make any move through this check.
    return !cap || cand.dba <= *cap + kTol || cand.dba <= cur.dba + kTiny;
  }

  double noise_of(const std::vector<int>& x) const {
    // Uses the same sum as solve_flows but skips the pressure balance, so it is cheap enough for
    // the inner loop of the trades and is not counted as an evaluation.
    double np = 0;
    for (int i = 0; i < n; ++i) np += t_.groups[i].np[x[i]];
    return np > 0 ? 10 * std::log10(np) : 0;
  }

  std::string reason_for(const Candidate& before, const Candidate& after) const {
    // A pure pressure gain is recognised by equal thermal cost. Otherwise the component whose cost
    // fell most is named, and "lean" covers a move that helped none of them.
    if (std::abs(before.thermal - after.thermal) <= kTiny && before.penalty - after.penalty > kTiny) return "pressure";
    int best_k = -1;
    double best_d = kTiny;
    for (int k = 0; k < kComponents; ++k) {
      const double d = before.per_comp[k] - after.per_comp[k];
      if (d > best_d) {
        best_d = d;
        best_k = k;
      }
    }
    return best_k >= 0 ? kComponentNames[best_k] : "lean";
  }

  Candidate refine(Candidate cur) {
    // Moves each group one percent at a time while that pays, and tries downwards only if upwards
    // brought nothing. A move changes the pressure for other groups, so passes repeat until one
    // passes without a move or the limit is reached.
    for (int pass = 0; pass < kRefinePasses; ++pass) {
      bool moved = false;
      for (int i : steered) {
        bool up = false;
        while (cur.x[i] < hi[i]) {
          auto x = cur.x;
          x[i] += 1;
          auto c = eval(std::move(x));
          auto [vc, vn] = costs(cur, c);
          if (!acceptable(c, cur) || !(vc - vn > kTol)) break;
          cur = std::move(c);
          up = true;
          moved = true;
        }
        if (up) continue;
        while (cur.x[i] > lo[i]) {
          auto x = cur.x;
          x[i] -= 1;
          auto c = eval(std::move(x));
          auto [vc, vn] = costs(cur, c);
          if (!(vc - vn > kTol)) break;
          cur = std::move(c);
          moved = true;
        }
      }
      if (!moved) break;
    }
    return cur;
  }

  int n = 0;
  std::vector<int> lo, hi, steered;
  Targets targets;
  // The constructor leaves this set and best empty or zero; plan_scenario fills them before the
  // search proper starts, and assemble_plan reads both.
  std::set<int> unreachable;
  Temps best{};
  std::vector<std::string> reasons;
  std::optional<double> cap;
  int evals = 0;

 private:
  // Both are references, so the tables and the input must outlive the search object.
  const PlanTables& t_;
  const SearchInput& in_;
  double lambda_ = 3, mu_ = 0.05, band_ = 4;
};

json::Object assemble_plan(const PlanTables& t, Search& S, const std::vector<int>& x) {
  const auto& map = t.map;
  // The final duties are evaluated once more to have full details at hand. This and the price
  // probes below raise the evaluation count that is reported.
  const auto fin = S.eval(x);
  const auto& ev = fin.ev;
  json::Object components;
  int critical = -1;
  double crit_gap = -kInf;
  for (int k = 0; k < kComponents; ++k) {
    const auto& tg = S.targets[k];
    const double w = worst(ev, k);
    const char* state;
    // The order matters, since the first match wins. With a target of 75, 74 is "held" and 75.6 is
    // "price"; 79 is "priceCapped" if 77 was reachable and "unreachable" if it was not. An active
    // target has a value, as component_targets sets one for each component.
    if (!tg.active) state = "ignored";
    else if (S.unreachable.contains(k)) state = "unreachable";
    else if (w <= *tg.c) state = "held";
    else if (w <= *tg.c + 1) state = "price";
    else if (S.best[k] < w) state = "priceCapped";
    else state = "unreachable";
    components.set(kComponentNames[k],
                   json::Object{{"available", tg.available},
                                {"pred", tg.available ? number_or_null(w) : json::Value(nullptr)},
                                {"pred60", tg.available ? number_or_null(ev.t60[k]) : json::Value(nullptr)},
                                {"ceilingEff", number_or_null(tg.c)},
                                {"state", state},
                                {"why", tg.active ? json::Value(nullptr) : text_or_null(tg.why)}});
    // The critical component is the active one furthest over its target or, if all hold, the one
    // closest to it. The prices below are measured on it.
    if (tg.active && tg.c && w - *tg.c > crit_gap) {
      crit_gap = w - *tg.c;
      critical = k;
    }
  }
  json::Value cheapest = nullptr;
  double best_price = -kInf;
  json::Array groups;
  for (int i = 0; i < S.n; ++i) {
    const auto& g = map.groups[i];
    const auto& tb = t.groups[i];
    const int xi = x[i];
    json::Object duties, rpm;
    for (const auto& h : g.headers) {
      duties.set(h, tb.duties.at(h)[xi]);
      rpm.set(h, tb.rpm.at(h)[xi]);
    }
    const std::string reason = g.fixed ? g.fixed_why.value_or("excluded") : S.reasons[i];
    json::Object args;
    for (int k = 0; k < kComponents; ++k) {
      // Details are given only when the reason is a component name; "quiet", "pressure" and "lean"
      // leave the object empty. The cap is mentioned only for a group that has reached its upper
      // bound.
      if (g.fixed || reason != kComponentNames[k]) continue;
      args.set("meas", nullptr);
      args.set("target", number_or_null(S.targets[k].c));
      args.set("pred", number_or_null(worst(ev, k)));
      if (xi >= S.hi[i]) args.set("cap", text_or_null(g.cap_by));
    }
    std::optional<double> price;
    if (!g.fixed && xi < S.hi[i] && critical >= 0) {
      auto up = x;
      // Each group is probed one step higher on its own, less if the cap is near. If that cools
      // the critical component by 0.8 K for 0.4 dB, the price is 2 K per dB. The largest value
      // marks the cheapest cooling, and a noise rise of almost zero gives no price, which avoids
      // dividing by it.
      up[i] = std::min(S.hi[i], xi + kStep);
      const auto e2 = S.eval(up).ev;
      const double dk = worst(e2, critical) - worst(ev, critical);
      const double ddb = e2.dba - ev.dba;
      if (ddb > 0.000001) price = -dk / ddb;
      if (price && *price > best_price) {
        best_price = *price;
        cheapest = json::Object{{"group", g.id}, {"stepPct", up[i] - xi}, {"component", kComponentNames[critical]}, {"dK", dk}, {"dDb", ddb}};
      }
    }
    groups.push_back(json::Object{{"id", g.id},
                                  {"kind", g.kind},
                                  {"x", xi},
                                  {"duties", duties},
                                  {"rpm", rpm},
                                  {"dba", tb.np[xi] > 0 ? 10 * std::log10(tb.np[xi]) : 0.0},
                                  {"floorPct", g.fixed ? g.floor_pct : S.lo[i]},
                                  {"capPct", g.fixed ? g.cap_pct : S.hi[i]},
                                  {"capBy", text_or_null(g.cap_by)},
                                  {"fixed", g.fixed},
                                  {"fixedWhy", text_or_null(g.fixed_why)},
                                  {"reason", reason},
                                  {"args", args},
                                  {"priceKPerDb", number_or_null(price)}});
  }
  return json::Object{{"groups", groups},
                      {"components", components},
                      {"dba", number_or_null(ev.dba)},
                      {"capDb", number_or_null(S.cap)},
                      {"pressure", json::Object{{"pcPa", number_or_null(ev.pc_pa)},
                                                {"balance", number_or_null(ev.balance)},
                                                {"intakeCfm", number_or_null(ev.q_in)},
                                                {"exhaustCfm", number_or_null(ev.q_out)}}},
                      {"cheapest", cheapest},
                      {"evals", S.evals},
                      {"overrun", false}};
}

}  // namespace

bool model_usable(const PlannerSettings& s, const PlantMap& map) {
  // The fingerprint ties a model to the plant it was fitted on, so after a change to the plant it
  // no longer applies. A single parameter out of bounds rejects the whole model, not just that
  // value; parameters still at their prior are skipped.
  if (!s.model || s.model->too_new || !s.model->accepted || s.model->fingerprint != map.fingerprint) return false;
  for (const auto& [k, p] : s.model->params) {
    if (p.status == "prior") continue;
    if (auto b = param_bounds(k); b && (p.value < b->first || p.value > b->second)) return false;
  }
  return true;
}

ThermalPriors thermal_priors(const json::Object& config, const PlantMap& map) {
  ThermalPriors p;
  for (const auto& g : map.groups) {
    if (!map.in_loop(g)) continue;
    const Radiator* rad = nullptr;
    // Only the first section with a radiator counts, so a group with several sections adds its
    // radiator once.
    for (const auto& sec : g.sections)
      if (sec.radiator) {
        rad = &*sec.radiator;
        break;
      }
    if (!rad) continue;
    const double size = rad->size > 0 ? rad->size : 360;
    const double fin = rad->fpi == "sparse" ? 0.8 : rad->fpi == "dense" ? 1.15 : 1;
    const double thick = rad->depth == "slim" ? 0.8 : rad->depth == "thick" ? 1.25 : 1;
    // Scaled from a size of 360, which gives 45 and a reference flow of 150. A dense, slim 240
    // adds 45 * 0.667 * 1.15 * 0.8 = 27.6 and a flow of 100. Several loop groups add up.
    p.ua_ref += 45 * (size / 360) * fin * thick;
    p.q_ref_cfm += 150 * (size / 360);
  }
  const auto* smart = config.find("smart");
  if (!smart || !smart->is_object()) return p;
  const auto s = PlannerSettings::read(config);
  if (!model_usable(s, map)) return p;
  static const std::pair<const char*, double ThermalPriors::*> kFields[] = {
      {"cW", &ThermalPriors::c_w},     {"uaRef", &ThermalPriors::ua_ref},    {"m", &ThermalPriors::m},
      {"rDw", &ThermalPriors::r_dw},   {"cG", &ThermalPriors::c_g},          {"rG0", &ThermalPriors::r_g0},
      {"rGc", &ThermalPriors::r_gc},   {"dHot", &ThermalPriors::d_hot},      {"dMem", &ThermalPriors::d_mem},
      {"gamma", &ThermalPriors::gamma}, {"alpha", &ThermalPriors::alpha_case}, {"kappaPull", &ThermalPriors::kappa_pull},
      {"tAmbC", &ThermalPriors::t_amb_c},
  };
  for (const auto& [name, field] : kFields)
    for (const auto& [k, par] : s.model->params) {
      // Learned values replace the estimates, including the radiator figure summed above. A
      // parameter with any other status leaves the estimate in place.
      if (k != name || !(par.status == "fitted" || par.status == "low" || par.status == "measured")) continue;
      p.*field = par.value;
      if (k == "kappaPull") p.kappa_pull_measured = true;
    }
  p.bias_coolant = s.model->bias_coolant;
  p.bias_gpu = s.model->bias_gpu;
  return p;
}

json::Object plan_scenario(const PlanTables& t, const json::Object& scenario) {
  // The search keeps a reference to this input, so it has to be declared first and live as long as
  // the search.
  const auto in = planner_input(t, scenario);
  Search S(t, in);
  const auto& map = t.map;
  const auto x0 = S.start();

  // Best reachable temperatures: all steered at their caps, then the air intakes back at their
  // floors, then the graphics fans too.
  auto all_hi = x0;
  // More duty does not cool everything, because the groups share one case pressure. Best is
  // therefore the lowest value per component over up to three trials, and the values need not
  // occur together.
  for (int i : S.steered) all_hi[i] = S.hi[i];
  const auto best_ev = S.eval(all_hi).ev;
  for (int k = 0; k < kComponents; ++k) S.best[k] = worst(best_ev, k);
  auto try_variant = [&](auto pick, const std::vector<int>& base) {
    auto x = base;
    bool changed = false;
    for (int i : S.steered)
      if (pick(i) && x[i] != S.lo[i]) {
        x[i] = S.lo[i];
        changed = true;
      }
    // An unchanged variant is not evaluated again. The vector is returned either way, so the next
    // variant builds on this one.
    if (!changed) return x;
    const auto ev = S.eval(x).ev;
    for (int k = 0; k < kComponents; ++k) S.best[k] = std::min(S.best[k], worst(ev, k));
    return x;
  };
  const auto v1 = try_variant([&](int i) { return map.groups[i].kind == "air" && map.groups[i].role == "intake"; }, all_hi);
  (void)try_variant([&](int i) { return map.groups[i].kind == "gpu"; }, v1);
  for (int k = 0; k < kComponents; ++k) {
    const auto& tg = S.targets[k];
    // Decided before the first candidate that takes part in a comparison, because eval lowers the
    // weight of whatever is in this set.
    if (tg.active && tg.c && S.best[k] > *tg.c + kTol) S.unreachable.insert(k);
  }

  // The quiet cap never below what the floors make; the character's cap only once something is
  // out of reach.
  if (in.quiet_cap_dba) {
    auto at_lo = x0;
    for (int i : S.steered) at_lo[i] = S.lo[i];
    // If the quiet cap is 24 dB but the floors alone make 26, the cap becomes 26. A lower one
    // could not be met by any permitted move.
    const double q = std::max(*in.quiet_cap_dba, S.noise_of(at_lo));
    S.cap = S.cap ? std::min(*S.cap, q) : q;
  }
  const auto char_cap = character_row(in.character).noise_cap_db;
  if (!S.unreachable.empty() && char_cap) S.cap = S.cap ? std::min(*S.cap, *char_cap) : *char_cap;

  auto cur = S.eval(x0);

  // 1. Greedy ascent in steps of 5 %.
  for (int step = 0; step < kGreedySteps; ++step) {
    std::optional<Candidate> best;
    // Each round takes the single best raise over all groups, and only if it saves more than 0.05.
    // This stops the climb from collecting gains too small to matter; the refinement picks up the
    // rest.
    double best_gain = kGreedyMinGain + kTiny;
    int best_i = -1;
    for (int i : S.steered) {
      if (cur.x[i] >= S.hi[i]) continue;
      auto x = cur.x;
      x[i] = std::min(S.hi[i], x[i] + kStep);
      auto c = S.eval(std::move(x));
      if (!S.acceptable(c, cur)) continue;
      auto [vc, vn] = S.costs(cur, c);
      const double gain = vc - vn;
      if (gain > best_gain) {
        best_gain = gain;
        best = std::move(c);
        best_i = i;
      }
    }
    if (!best) break;
    // The reason compares the state before and after the move, so it must be recorded before cur
    // is replaced.
    S.reasons[best_i] = S.reason_for(cur, *best);
    cur = std::move(*best);
  }

  // 2. Descent, loudest groups first.
  {
    auto order = S.steered;
    // The order is fixed from the noise at the start of the descent and not updated. Ties go to
    // the lower index, which keeps the result repeatable.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const double na = t.groups[a].np[cur.x[a]], nb = t.groups[b].np[cur.x[b]];
      return na != nb ? na > nb : a < b;
    });
    for (int i : order) {
      while (cur.x[i] > S.lo[i]) {
        auto x = cur.x;
        x[i] = std::max(S.lo[i], x[i] - kStep);
        auto c = S.eval(std::move(x));
        auto [vc, vn] = S.costs(cur, c);
        // Unlike the other phases, this one also accepts an equal cost, so a group that
        // contributes nothing sinks to its floor.
        if (!(vn <= vc + kTiny)) break;
        cur = std::move(c);
      }
    }
  }

  // 3. Refinement by single percents.
  cur = S.refine(std::move(cur));

  // 4. Jumps to the ends and trades between pairs of groups.
  if (!S.steered.empty()) {
    // Single-group steps stop where each small change costs more, though a larger or paired change
    // might still pay. This phase tries those and takes the best one per round.
    int moves = 0;
    bool moved_any = false;
    for (int y : kTradeSteps) {
      while (moves < kTradeMoves) {
        std::optional<Candidate> best;
        double best_v = 0;
        int raised = -1;
        auto consider = [&](std::vector<int> x, int up) {
          auto c = S.eval(std::move(x));
          if (!S.acceptable(c, cur)) return;
          auto [vc, vn] = S.costs(cur, c);
          if (!(vc - vn > kTol)) return;
          // Of the moves that improve on the current state, the one with the lowest cost is kept.
          // An index of -1 marks a move that raised no group, which leaves the reasons untouched.
          if (!best || vn < best_v) {
            best = std::move(c);
            best_v = vn;
            raised = up;
          }
        };
        for (int i : S.steered) {
          for (int end : {S.hi[i], S.lo[i]}) {
            if (end == cur.x[i]) continue;
            auto x = cur.x;
            x[i] = end;
            consider(std::move(x), end > cur.x[i] ? i : -1);
          }
        }
        const double cur_noise = cur.dba;
        for (int c : S.steered) {
          if (cur.x[c] + y > S.hi[c]) continue;
          for (int tt : S.steered) {
            if (tt == c || cur.x[tt] <= S.lo[tt]) continue;
            auto x = cur.x;
            x[c] += y;
            bool found = false;
            // After one group is raised by y, the other is lowered just far enough for the noise
            // to fit under the cap or not exceed the present level. If even its floor is not
            // enough, the pair is dropped. When the raise already fits, e stays at 1.
            for (int e = 1; cur.x[tt] - e >= S.lo[tt]; ++e) {
              x[tt] = cur.x[tt] - e;
              const double nz = S.noise_of(x);
              if ((S.cap && nz <= *S.cap + kTol) || nz <= cur_noise + kTiny) {
                found = true;
                break;
              }
            }
            if (found) consider(std::move(x), c);
          }
        }
        if (!best) break;
        if (raised >= 0) S.reasons[raised] = S.reason_for(cur, *best);
        cur = std::move(*best);
        moves++;
        moved_any = true;
      }
      if (moves >= kTradeMoves) break;
    }
    // Jumps and trades move in coarse steps, so single percents may pay again around the new
    // position.
    if (moved_any) cur = S.refine(std::move(cur));
  }

  return assemble_plan(t, S, cur.x);
}

// The planner of the configuration in force ------------------------------------------------------

SmartPlanner::SmartPlanner() { set_config(json::Object{}); }

void SmartPlanner::set_config(const json::Object& config) {
  // Building the tables is skipped for an unchanged configuration. The constructor passes an empty
  // one, so the tables exist before any plan is asked for.
  if (tables_ && config == tables_->config) return;
  auto map = build_plant_map(config, owned_headers(config));
  // The priors read the map and must be computed before it is moved into the tables.
  auto priors = thermal_priors(config, map);
  tables_ = std::make_unique<PlanTables>(build_flow_tables(std::move(map), config, priors));
}

bool SmartPlanner::has_radiator() const {
  const auto& groups = tables_->map.groups;
  return std::any_of(groups.begin(), groups.end(), [](const Group& g) { return g.kind == "radiator"; });
}

json::Object SmartPlanner::plan(const json::Object& scenario) const {
  const auto started = std::chrono::steady_clock::now();
  auto plan = plan_scenario(*tables_, scenario);
  // The time is taken before the scenario is copied into the plan, so it covers the search and the
  // assembly of its result.
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - started;
  plan.set("scenario", scenario);
  plan.set("planMs", took.count());
  return plan;
}

std::optional<double> SmartPlanner::noise_dba(const std::function<std::optional<double>(std::string_view header)>& duty_of) const {
  double np = 0;
  bool any = false;
  for (std::size_t i = 0; i < tables_->map.groups.size(); ++i) {
    for (const auto& h : tables_->map.groups[i].headers) {
      const auto d = duty_of(h);
      // The first header with a known duty stands for its group, and the break keeps a group with
      // several headers from being counted more than once. Groups without a known duty are left
      // out of the sum.
      if (!d) continue;
      const int x = static_cast<int>(std::lround(std::clamp(*d, 0.0, 100.0)));
      np += tables_->groups[i].np[static_cast<std::size_t>(x)];
      any = true;
      break;
    }
  }
  // No known duty at all gives an empty result, which stays distinct from 0.0 for fans that are
  // known to be silent.
  if (!any) return std::nullopt;
  return np > 0 ? 10 * std::log10(np) : 0.0;
}

}  // namespace kestrova::standin::plan
