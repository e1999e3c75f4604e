/*
 * Turns the rig configuration into a plant map and then into lookup tables of flow, speed and
 * noise. build_plant_map folds zones and slots into sections and rings, gathers their headers into
 * groups that share one duty, and settles each header's floor and cap before the groups take
 * theirs. build_flow_tables takes that map and solves every group at each duty point, using the
 * section solver and, for a split push-pull pair, duo_analysis. flow_at then reads a table row at
 * a given case pressure. The order of groups in the map is also the index order of the tables.
 */
#include "plant_map.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "json/writer.h"
#include "plan_reading.h"
#include "platform/test_host.h"

namespace kestrova::standin::plan {

using namespace reading;

namespace {

// Slack in amperes and in speed fractions, so rounding alone does not trip a header limit or mark
// a pair as capped.
constexpr double kEps = 0.000001;
constexpr double kPaPerMmH2O = 9.80665;
// A fan turning faster than its rating is credited with at most 1.25 times its rated speed in the
// flow solver.
constexpr double kSpeedCap = 1.25;
constexpr int kBisectionSteps = 64;
constexpr int kMaxDoublings = 40;
constexpr double kMinSectionCfm = 0.000001;
constexpr int kDuoBisection = 40;
constexpr int kDuoRefine = 3;
constexpr double kDuoMargin = 1.1;
constexpr double kNoiseFloorDb = 16;
// Case pressures in pascals at which each section is solved. flow_at interpolates with the same 4
// Pa spacing, so the two must change together.
constexpr double kPressureOffsets[] = {-4, 0, 4};
// The position here is the zone's rank, which orders zones, headers and radiator groups. zone_rank
// counts nine entries, so its bound must follow any change to this list.
constexpr const char* kZoneOrder[] = {"front", "top", "bottom", "side-front", "side-rear", "rear", "psu-shroud", "gpu1", "gpu2"};

const FanSpec kGenericCase{"generic:case", 1500, 400, 50, 1.5, 28, std::nullopt, std::nullopt};
const FanSpec kGenericGpu{"generic:gpu", 3000, 0, 38, 2.2, 34, std::nullopt, std::nullopt};

bool is_gpu_zone(std::string_view id) { return id == "gpu1" || id == "gpu2"; }

int zone_rank(std::string_view id) {
  for (int i = 0; i < 9; ++i)
    if (id == kZoneOrder[i]) return i;
  // An unknown zone ranks after the known ones and is not dropped.
  return 9;
}

// True just for an explicit false; a missing flag counts as not switched off.
bool is_false(const json::Object& o, std::string_view key) { return boolean(o, key) == false; }

// The upper bound is applied last, so it wins if the bounds ever cross.
double clamp_to(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }
double clamp_or(const json::Object& o, std::string_view key, double lo, double hi, double fallback) {
  auto v = number(o, key);
  return v ? clamp_to(*v, lo, hi) : fallback;
}
std::optional<double> clamp_or_null(const json::Object& o, std::string_view key, double lo, double hi) {
  auto v = number(o, key);
  return v ? std::optional<double>(clamp_to(*v, lo, hi)) : std::nullopt;
}
// Accepts a JSON string that matches one of the listed words exactly; a missing key, another type
// or an unlisted word gives the fallback.
std::string pick(const json::Object& o, std::string_view key, std::initializer_list<const char*> list, const char* fallback) {
  auto v = str(o, key);
  if (o.find(key) && o.find(key)->is_string())
    for (const char* w : list)
      if (v == w) return v;
  return fallback;
}

// A settings record whose version is an integer above 1 comes from a newer program.
bool version_above_1(const json::Object& o) {
  const auto* v = o.find("version");
  if (!v || !v->is_number()) return false;
  // A fraction such as 1.5 does not count as newer, and neither does a missing version, so such
  // records are still read.
  double d = v->to_double();
  return std::isfinite(d) && d == std::floor(d) && d > 1;
}

// Channels may be an array or an object keyed by name; any other shape gives an empty list. The
// pointers lead into config, which must outlive them.
std::vector<const json::Object*> config_channels(const json::Object& config) {
  const auto* v = config.find("channels");
  std::vector<const json::Object*> out;
  if (v && v->is_array()) return objects(config, "channels");
  if (v && v->is_object())
    for (const auto& [key, c] : v->as_object())
      if (c.is_object()) out.push_back(&c.as_object());
  return out;
}

// Calibration points sorted by duty, with each speed raised to the highest seen so far. Speeds
// 600, 580, 900 at 30, 40, 50 % become 600, 600, 900, which lets duty_at_rpm search the curve
// backwards. Fewer than two usable points give an empty curve, which means uncalibrated.
std::vector<CurvePoint> monotone_curve(const json::Object& cal) {
  std::vector<CurvePoint> pts;
  for (const auto* p : objects(cal, "rpmCurve")) {
    auto d = number(*p, "dutyPct");
    auto r = number(*p, "rpm");
    if (d && r) pts.push_back({*d, *r});
  }
  if (pts.size() < 2) return {};
  std::stable_sort(pts.begin(), pts.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.duty_pct < b.duty_pct; });
  double top = -std::numeric_limits<double>::infinity();
  for (auto& p : pts) {
    top = std::max(top, p.rpm);
    p.rpm = top;
  }
  return pts;
}

// Linear between points and flat beyond both ends. The curve must not be empty; the callers test
// that first.
double rpm_on_curve(const std::vector<CurvePoint>& pts, double duty) {
  const auto& first = pts.front();
  const auto& last = pts.back();
  if (duty <= first.duty_pct) return first.rpm;
  if (duty >= last.duty_pct) return last.rpm;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const auto& b = pts[i];
    if (duty <= b.duty_pct) {
      const auto& a = pts[i - 1];
      // The lower bound on the divisor covers two points measured at the same duty.
      return a.rpm + ((b.rpm - a.rpm) * (duty - a.duty_pct)) / std::max(0.000001, b.duty_pct - a.duty_pct);
    }
  }
  return last.rpm;
}

// How much a zone's noise counts for the listener: it multiplies the sound power in the noise
// table. Glass in front of a fan lowers it.
double listen_weight(std::string_view zone, bool window_glass, bool front_glass) {
  if (zone == "front") return front_glass ? 0.7 : 1;
  if (zone == "top") return 1;
  if (zone == "bottom") return 0.8;
  if (zone == "side-front" || zone == "side-rear") return window_glass ? 0.7 : 1;
  if (zone == "rear") return 0.6;
  if (zone == "psu-shroud") return 0.8;
  if (is_gpu_zone(zone)) return 0.8;
  return 1;
}

// More glass means fewer leaks. With the default flags (window, front and top) three panels give
// 6.
double leak_coefficient(int glass_panels) { return glass_panels <= 0 ? 30 : glass_panels <= 2 ? 15 : 6; }

// Scales a flow to that of a 120 mm fan of equal area: a 140 mm section gets (120/140)^2, about
// 0.73, so the same flow meets less resistance. A missing or bad size counts as 120 mm.
double area_factor(double size_mm) {
  double s = std::isfinite(size_mm) && size_mm > 0 ? size_mm : 120;
  return std::pow(120 / s, 2);
}

double character_floor(std::string_view c) {
  if (c == "silent") return 0;
  if (c == "balanced") return 25;
  if (c == "cool") return 35;
  if (c == "max") return 50;
  return 25;
}

// Section solver --------------------------------------------------------------------------------
//
// Every rated fan curve is a - b q^2 and a grille is k q^2, so a section folds into
// E(q) = A - B q^2 - sum(k q^n over its radiator paths) - back; its flow is where E changes sign.

bool rated(const FanTerm& t) { return std::isfinite(t.p0) && t.p0 > 0 && std::isfinite(t.qf) && t.qf > 0; }
// The comparison also turns NaN into a stopped fan.
double capped(double r) { return r > 0 ? std::min(r, kSpeedCap) : 0; }
// q^n for q > 0 through the logarithm, as the interface computes it.
double pow_pos(double q, double n) { return std::exp(n * std::log(q)); }

}  // namespace

// Flow through one section whose fans sit in series, so their pressures add at a common flow. One
// fan of 1.5 mmH2O and 50 CFM at full speed behind a 120 mm exhaust grille has A = 1.5 and B =
// 0.0006 + 0.00008, which gives about 47 CFM. back is in mmH2O; a positive value works against the
// fans and a negative one helps them.
double section_flow(const std::vector<FanTerm>& fans, const std::vector<FlowPath>& paths, double back) {
  if (fans.empty()) return 0;
  double a = 0, b = 0, hi = 1;
  for (const auto& t : fans) {
    if (!rated(t)) continue;
    double c = capped(t.r);
    a += t.p0 * c * c;
    b += t.p0 / (t.qf * t.qf);
    // With no back pressure the root lies at or below the largest free flow, since the paths only
    // add drag. A negative back can move it higher, which is what the doubling below is for.
    hi = std::max(hi, t.qf * std::max(c, 0.05));
  }
  // Quadratic paths join the fans' own coefficient; the others keep their exponent and are
  // evaluated at each step.
  std::vector<FlowPath> extra;
  for (const auto& p : paths) {
    if (p.n == 2) b += p.k;
    else extra.push_back(p);
  }
  auto excess = [&](double q) {
    double e = a - back - b * q * q;
    if (q > 0)
      for (const auto& p : extra) e -= p.k * pow_pos(q, p.n);
    return e;
  };
  // When the fans cannot overcome the back pressure there is no flow. A fan of 1.5 mmH2O at 20 %
  // speed makes 0.06, less than the 0.41 of a 4 Pa back pressure. Reverse flow is not modelled.
  if (!(excess(0) > 0)) return 0;
  // Records whether excess is known to be non-positive at hi, so that the bisection may reuse that
  // sign without evaluating it again.
  bool hi_negative = false;
  for (int k = 0; k < kMaxDoublings; ++k) {
    if (!(excess(hi) > 0)) {
      hi_negative = true;
      break;
    }
    hi *= 2;
  }
  double lo = 0;
  for (int k = 0; k < kBisectionSteps; ++k) {
    double m = (lo + hi) / 2;
    bool positive;
    // Once lo and hi are neighbouring doubles the midpoint equals one of them, and its sign is
    // already known.
    if (m == lo) positive = true;
    else if (m == hi && hi_negative) positive = false;
    else positive = excess(m) > 0;
    if (positive) {
      lo = m;
    } else {
      hi = m;
      hi_negative = true;
    }
  }
  double q = (lo + hi) / 2;
  return q < kMinSectionCfm ? 0 : q;
}

// Pressure drop of a radiator as k q^n. The factor is scaled so that a plain 120 mm section drops
// 1.1 mmH2O at 50 CFM; a dense, thick one drops 1.1 * 1.4 * 1.35, about 2.08.
FlowPath radiator_path(std::string_view fpi, std::string_view depth, double size_mm) {
  double n = fpi == "sparse" ? 1.6 : 1.7;
  double fin = fpi == "sparse" ? 0.65 : fpi == "dense" ? 1.4 : 1;
  double thick = depth == "slim" ? 0.85 : depth == "thick" ? 1.35 : 1;
  return {1.1 * fin * thick * std::pow(area_factor(size_mm) / 50, n), n};
}

// At 50 CFM through 120 mm an intake loses 0.5 mmH2O and an exhaust 0.2. The exponent of exactly 2
// lets section_flow fold it into its quadratic term.
FlowPath grille_path(bool intake, double size_mm) {
  return {(0.2 + (intake ? 0.3 : 0)) * std::pow(area_factor(size_mm) / 50, 2), 2};
}

// Settings --------------------------------------------------------------------------------------

PlannerSettings PlannerSettings::read(const json::Object& config) {
  // Starts from the defaults and overwrites what the record holds, with every number clamped to
  // its range, so later code need not check ranges again.
  PlannerSettings s;
  if (!has_obj(config, "smart")) return s;
  const auto& v = obj(config, "smart");
  // A record from a newer program is ignored as a whole, because its fields may no longer mean the
  // same.
  if (version_above_1(v)) return s;
  s.character = pick(v, "character", {"silent", "balanced", "cool", "max"}, "balanced");
  // Rounded to a whole degree before clamping; an absent value leaves the default in place.
  if (auto c = number(v, "ceilingC")) s.ceiling_c = clamp_to(js_round(*c), 55, 95);
  s.engage_band_c = clamp_or(v, "engageBandC", 2, 8, 4);
  s.cpu_policy = pick(v, "cpuPolicy", {"auto", "quiet", "clocks"}, "auto");
  const auto& comps = obj(v, "components");
  const auto& cpu = obj(comps, "cpu");
  const auto& gpu = obj(comps, "gpu");
  const auto& coolant = obj(comps, "coolant");
  const auto& kase = obj(comps, "case");
  // Left empty when not set, so that a component without its own ceiling can be told from one set
  // to a number.
  s.cpu_ceiling_c = clamp_or_null(cpu, "ceilingC", 40, 95);
  s.cpu_tjmax_c = clamp_or(cpu, "tjmaxC", 70, 105, 95);
  s.cpu_weight = clamp_or(cpu, "weight", 0, 5, 1.5);
  s.gpu_ceiling_c = clamp_or_null(gpu, "ceilingC", 40, 95);
  s.gpu_weight = clamp_or(gpu, "weight", 0, 5, 1);
  s.coolant_soft_max_c = clamp_or(coolant, "softMaxC", 30, 50, 45);
  s.coolant_weight = clamp_or(coolant, "weight", 0, 5, 1.5);
  s.case_max_delta_c = clamp_or_null(kase, "maxDeltaC", 4, 20);
  s.case_weight = clamp_or(kase, "weight", 0, 5, 0.5);
  for (const auto& [id, a] : obj(v, "actuators")) {
    if (id.empty() || !a.is_object()) continue;
    const auto& ao = a.as_object();
    s.actuators[id] = {boolean(ao, "excluded").value_or(false), clamp_or(ao, "maxPct", 20, 100, 100),
                       clamp_or_null(ao, "listenWeight", 0, 2)};
  }
  const auto& noise = obj(v, "noise");
  s.noise_cap_dba = clamp_or_null(noise, "capDba", 16, 60);
  if (has_obj(noise, "quietHours")) {
    const auto& q = obj(noise, "quietHours");
    s.quiet_enabled = boolean(q, "enabled").value_or(false);
    s.quiet_cap_dba = clamp_or(q, "capDba", 16, 60, 28);
  }
  for (const auto& [id, c] : obj(v, "headerConfirmations")) {
    if (id.empty() || !c.is_object()) continue;
    s.header_confirmations[id] = clamp_or(c.as_object(), "maxCurrentA", 0.5, 5, 3);
  }
  if (has_obj(v, "model")) {
    const auto& m = obj(v, "model");
    Model model;
    // A model that is too new is still read and just flagged; model_usable is the place that
    // decides on its use.
    model.too_new = version_above_1(m);
    model.fingerprint = str(m, "fingerprint");
    model.confidence = pick(m, "confidence", {"none", "low", "medium", "high"}, "none");
    model.accepted = boolean(m, "accepted").value_or(false);
    for (const auto& [key, p] : obj(m, "params")) {
      if (key.empty() || !p.is_object()) continue;
      auto value = number(p.as_object(), "value");
      if (!value) continue;
      // An unknown status counts as a prior, the fallback that claims no fit or measurement.
      model.params.emplace_back(key, Param{*value, pick(p.as_object(), "status", {"fitted", "low", "prior", "measured"}, "prior")});
    }
    const auto& bias = obj(m, "bias");
    model.bias_coolant = clamp_or(bias, "coolant", -5, 5, 0);
    model.bias_gpu = clamp_or(bias, "gpu", -5, 5, 0);
    s.model = std::move(model);
  }
  const auto& pressure = obj(v, "pressure");
  s.pressure_lo = clamp_or(pressure, "lo", -0.2, 0.5, 0.05);
  // Depends on pressure_lo being set first. The band stays at least 0.05 wide: lo 0.5 with hi 0.2
  // gives hi 0.55, and since lo ends at 0.5 the lower bound stays under 0.6.
  s.pressure_hi = clamp_to(number(pressure, "hi").value_or(0.2), s.pressure_lo + 0.05, 0.6);
  s.pressure_enabled = boolean(pressure, "enabled").value_or(true);
  return s;
}

namespace {

// The allowed range of one limit, and how many degrees below the limit floor_start lies. An unset
// coolant limit is 55, so its floor starts at 47.
struct RoleLimit {
  const char* role;
  const char* key;
  double lower, upper, floor_start;
};
constexpr RoleLimit kRoleLimits[] = {
    {"coolant", "coolantC", 40, 55, 8},   {"gpuHotspot", "gpuHotspotC", 80, 100, 6}, {"gpuMemory", "gpuMemC", 80, 100, 6},
    {"gpuCore", "gpuCoreC", 70, 88, 3},   {"vrm", "vrmC", 80, 105, 15},              {"tctl", "tctlC", 70, 95, 2},
    {"case", "caseC", 45, 70, 10},
};

}  // namespace

SentinelView SentinelView::read(const json::Object& config) {
  SentinelView out;
  const auto& s = obj(config, "sentinel");
  const auto& sensors = obj(s, "sensors");
  for (const char* role : kFingerprintRoles) {
    const auto* v = sensors.find(role);
    // A sensor id that begins with vs: is treated as not chosen. Each role gets an entry either
    // way, because the fingerprint looks every one up with at().
    if (v && v->is_string() && !v->as_string().starts_with("vs:")) out.sensors[role] = v->as_string();
    else out.sensors[role] = std::nullopt;
  }
  const auto& limits = obj(s, "limits");
  // A missing limit takes the top of its range.
  for (const auto& r : kRoleLimits) out.limits[r.role] = clamp_or(limits, r.key, r.lower, r.upper, r.upper);
  return out;
}

// Needs limits filled by read, which enters every role of the table; a role outside the table
// gives 0.
double SentinelView::floor_start(std::string_view role) const {
  for (const auto& r : kRoleLimits)
    if (role == r.role) return limits.find(role)->second - r.floor_start;
  return 0;
}

// Plant map -------------------------------------------------------------------------------------

const FanSpec& PlantMap::spec(std::string_view id) const {
  // An unknown id falls back to the generic case fan, so callers can use the result without a
  // check.
  auto it = specs.find(id);
  return it != specs.end() ? it->second : kGenericCase;
}

// Null for a header that is not in the map, which includes pump headers since build_plant_map
// leaves them out.
const HeaderInfo* PlantMap::header(std::string_view id) const {
  auto it = headers.find(id);
  return it != headers.end() ? &it->second : nullptr;
}

bool PlantMap::in_loop(const Group& g) const {
  return std::find(loop_groups.begin(), loop_groups.end(), g.id) != loop_groups.end();
}

// Headers of the channels that are not explicitly disabled. The result is what build_plant_map
// expects as owned.
std::vector<std::string> owned_headers(const json::Object& config) {
  std::vector<std::string> out;
  for (const auto* c : config_channels(config)) {
    const auto* id = c->find("channelId");
    if (!is_false(*c, "enabled") && id && id->is_string()) out.push_back(id->as_string());
  }
  return out;
}

// The curve was measured on the fan that drives the tach, so another fan on the header is scaled
// by the ratio of top speeds: 900 rpm measured with a 1500 rpm fan means 1800 for a 3000 rpm one.
// Without a curve the speed is linear between the fan's limits, so the generic case fan gives 950
// rpm at 50 %.
double rpm_at_duty(const PlantMap& map, std::string_view header, double duty_pct, std::string_view spec_id) {
  double d = std::min(100.0, std::max(0.0, std::isfinite(duty_pct) ? duty_pct : 0));
  const auto& spec = map.spec(spec_id);
  const auto* h = map.header(header);
  if (h && !h->curve.empty()) {
    double tach = map.spec(h->tach_spec_id).max_rpm;
    return std::max(0.0, (rpm_on_curve(h->curve, d) * spec.max_rpm) / (tach == 0 ? 1 : tach));
  }
  return std::max(0.0, spec.min_rpm + (d / 100) * (spec.max_rpm - spec.min_rpm));
}

// The inverse of rpm_at_duty, which first scales the speed back to the tach fan. On a curve of
// 600, 600, 900 rpm at 30, 40, 50 %, 750 rpm gives 45 % and 600 rpm gives 30 %, the lowest duty
// that reaches it. The result stays within 0 to 100.
double duty_at_rpm(const PlantMap& map, std::string_view header, double rpm, std::string_view spec_id) {
  const auto& spec = map.spec(spec_id);
  const auto* h = map.header(header);
  double d;
  if (h && !h->curve.empty()) {
    double tach = map.spec(h->tach_spec_id).max_rpm;
    double r = (rpm * tach) / (spec.max_rpm == 0 ? 1 : spec.max_rpm);
    const auto& c = h->curve;
    // The value for a speed above the top of the curve, kept when the loop finds no segment.
    d = c.back().duty_pct;
    if (r <= c.front().rpm) {
      d = c.front().duty_pct;
    } else {
      for (std::size_t i = 1; i < c.size(); ++i) {
        const auto& a = c[i - 1];
        const auto& b = c[i];
        if (r <= b.rpm) {
          d = b.rpm - a.rpm > 0.000000001 ? a.duty_pct + ((r - a.rpm) / (b.rpm - a.rpm)) * (b.duty_pct - a.duty_pct) : a.duty_pct;
          break;
        }
      }
    }
  } else {
    double span = spec.max_rpm - spec.min_rpm;
    // A fan whose two speeds are equal has no slope to invert, so it gets 0.
    d = span == 0 ? 0 : ((rpm - spec.min_rpm) / span) * 100;
  }
  return std::min(100.0, std::max(0.0, std::isfinite(d) ? d : 0));
}

namespace {

// Missing ratings read as 0; a fan with no static pressure is later treated as moving its free
// flow. Current and rotor count stay empty when absent, so they can be told from 0.
FanSpec read_spec(const json::Object& v) {
  auto n = [&](std::string_view k) { return number(v, k).value_or(0); };
  return {str(v, "id"), n("maxRpm"), n("minRpm"), n("maxCfm"), n("maxStaticPressure"), n("maxNoiseDba"), number(v, "currentA"),
          number(v, "rotors")};
}

// A graphics-card header follows its duty when its curve spans enough speed above 300 rpm.
bool usable_gpu_curve(const HeaderInfo& h) {
  // Needs a real calibration of at least three points. From the first speed at or above 300 rpm
  // the curve must rise by 30 % and by 300 rpm: 1000 to 1350 passes, 1000 to 1250 does not.
  if (!h.calibrated || h.curve.size() < 3) return false;
  auto first = std::find_if(h.curve.begin(), h.curve.end(), [](const CurvePoint& p) { return p.rpm >= 300; });
  if (first == h.curve.end()) return false;
  double last = h.curve.back().rpm;
  return last >= 1.3 * first->rpm && last - first->rpm >= 300;
}

// Compact JSON without spaces. The fingerprint hashes these bytes, so any change of format changes
// every fingerprint.
void append_texts(std::string& out, const std::vector<std::string>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ',';
    json::append_escaped(out, list[i]);
  }
  out += ']';
}

struct DuoPair {
  std::string zone_id, push, pull;
};

bool contains(const std::vector<std::string>& list, std::string_view v) { return std::find(list.begin(), list.end(), v) != list.end(); }

}  // namespace

// Works in stages that build on each other: specs and zones, sections and rings, the group of each
// header, header limits, groups, the cooling loop, the fingerprint, and last the floors and caps
// of the groups. Group limits read map.headers, so the headers must be complete before them.
PlantMap build_plant_map(const json::Object& config, const std::vector<std::string>& owned) {
  const auto s = PlannerSettings::read(config);
  const auto& rig = obj(config, "rig");
  const auto channels = config_channels(config);
  auto channel_of = [&](std::string_view id) -> const json::Object* {
    for (const auto* c : channels)
      if (str(*c, "channelId") == id && c->find("channelId")->is_string() && !is_false(*c, "enabled")) return c;
    return nullptr;
  };
  // Headers known as pumps, from the channels or from the rig's pump list. They get no group and
  // no HeaderInfo, so the planner does not steer them as fans.
  std::vector<std::string> pump_headers;
  auto add_pump = [&](const std::string& h) {
    if (!contains(pump_headers, h)) pump_headers.push_back(h);
  };
  for (const auto* c : channels)
    if (str(*c, "kind") == "pump" && c->find("channelId") && c->find("channelId")->is_string()) add_pump(str(*c, "channelId"));
  for (const auto* p : objects(rig, "pumps"))
    if (!str(*p, "channelId").empty()) add_pump(str(*p, "channelId"));
  const auto& case_rec = obj(rig, "case");
  const auto& g0 = obj(case_rec, "glass");
  // Missing flags count the window, front and top as glass and the tray as solid.
  const bool glass_window = boolean(g0, "window").value_or(true), glass_tray = boolean(g0, "tray").value_or(false),
             glass_front = boolean(g0, "front").value_or(true), glass_top = boolean(g0, "top").value_or(true);

  std::map<std::string, FanSpec, std::less<>> rig_specs;
  for (const auto* f : objects(rig, "fanSpecs"))
    if (!str(*f, "id").empty()) rig_specs[str(*f, "id")] = read_spec(*f);
  PlantMap map;
  // Records the chosen spec under its own id. An unknown id resolves to a generic spec with a
  // different id, so callers store spec.id and not the id they asked for.
  auto use_spec = [&](const std::string& id, std::string_view zone_id) -> const FanSpec& {
    auto it = rig_specs.find(id);
    const FanSpec& spec = it != rig_specs.end() ? it->second : is_gpu_zone(zone_id) ? kGenericGpu : kGenericCase;
    map.specs[spec.id] = spec;
    return map.specs[spec.id];
  };

  struct ZoneAt {
    const json::Object* z;
    std::size_t i;
    int rank;
  };
  std::vector<ZoneAt> zone_list;
  {
    auto all = objects(rig, "zones");
    for (std::size_t i = 0; i < all.size(); ++i) {
      const auto* z = all[i];
      auto fans = number(*z, "fanCount");
      if (is_false(*z, "enabled") || !fans || !(*fans > 0)) continue;
      zone_list.push_back({z, i, zone_rank(str(*z, "id"))});
    }
    // Rank first, then configuration order. This fixes the order in which headers are met, and
    // with it the order of the air groups and the fingerprint text.
    std::stable_sort(zone_list.begin(), zone_list.end(),
                     [](const ZoneAt& a, const ZoneAt& b) { return a.rank != b.rank ? a.rank < b.rank : a.i < b.i; });
  }

  std::vector<Section> sections;
  std::vector<Ring> rings;
  std::vector<std::string> header_order;
  std::vector<DuoPair> duo_pairs;
  for (const auto& za : zone_list) {
    const auto& z = *za.z;
    const auto zone_id = str(z, "id");
    const auto& content = obj(z, "content");
    std::optional<Radiator> radiator;
    if (str(content, "type") == "radiator" && has_obj(content, "radiator")) {
      const auto& rad = obj(content, "radiator");
      radiator = Radiator{str(rad, "fpi"), str(rad, "depth"), str(rad, "config"), str(rad, "loopId"), number(rad, "size").value_or(0)};
    }
    const bool push_pull = radiator && radiator->config == "push-pull";
    // Without a pull header of its own the pull side shares the zone's default header, which later
    // makes the pair single instead of split.
    const auto pull_header = !str(z, "pullChannelId").empty() ? str(z, "pullChannelId") : str(z, "defaultChannelId");
    const auto pull_spec_id = !str(z, "pullSpecId").empty() ? str(z, "pullSpecId") : str(z, "defaultSpecId");
    if (push_pull) duo_pairs.push_back({zone_id, str(z, "defaultChannelId"), pull_header});
    const double fan_size = number(z, "fanSize").value_or(120);
    for (const auto* slot : objects(z, "slots")) {
      const auto header = !str(*slot, "channelId").empty() ? str(*slot, "channelId") : str(z, "defaultChannelId");
      const auto spec_id = !str(*slot, "specId").empty() ? str(*slot, "specId") : str(z, "defaultSpecId");
      const FanSpec spec = use_spec(spec_id, zone_id);
      Section sec;
      sec.zone_id = zone_id;
      sec.intake = str(*slot, "role") == "intake";
      sec.read_only = is_gpu_zone(zone_id);
      sec.radiator = radiator;
      sec.fan_size_mm = fan_size;
      // The push rotor goes in first and the pull rotor second; duo_analysis relies on these
      // positions. An airflow override on the slot applies to the push rotor alone.
      sec.rotors.push_back({false, header, spec.id, number(*slot, "cfmOverride").value_or(spec.max_cfm)});
      if (push_pull) {
        const FanSpec ps = use_spec(pull_spec_id, zone_id);
        sec.rotors.push_back({true, pull_header, ps.id, ps.max_cfm});
      }
      for (const auto& r : sec.rotors) {
        if (!r.header.empty() && !contains(header_order, r.header)) header_order.push_back(r.header);
        if (r.header.empty()) continue;
        // A ring is the set of rotors on one side of one zone that hang on one header. Its spec is
        // that of the first rotor found.
        auto ring = std::find_if(rings.begin(), rings.end(),
                                 [&](const Ring& x) { return x.zone_id == zone_id && x.pull == r.pull && x.header == r.header; });
        if (ring == rings.end()) {
          Ring fresh;
          fresh.zone_id = zone_id;
          fresh.pull = r.pull;
          fresh.header = r.header;
          fresh.spec_id = r.spec_id;
          fresh.radiator = radiator.has_value();
          rings.push_back(fresh);
          // Adding may move the vector's storage, so the iterator has to be taken again.
          ring = rings.end() - 1;
        }
        ring->rotors++;
        if (sec.intake) ring->intake_rotors++;
      }
      sections.push_back(std::move(sec));
    }
  }
  for (auto& ring : rings) {
    // A ring split evenly between intake and exhaust counts as intake.
    ring.intake = ring.intake_rotors * 2 >= ring.rotors;
    // Decibels added to the ring's level in the noise table for what its air passes: most for a
    // radiator, none for a graphics card.
    ring.d_obs = is_gpu_zone(ring.zone_id) ? 0 : ring.radiator ? 3 : ring.intake ? 2 : 1;
    auto a = s.actuators.find(ring.header);
    ring.weight = a != s.actuators.end() && a->second.listen_weight ? *a->second.listen_weight
                                                                      : listen_weight(ring.zone_id, glass_window, glass_front);
  }

  // The group of each header.
  std::map<std::string, std::string, std::less<>> group_of;
  // One group per header. A graphics-card header goes to the shared gpu group even if it also
  // serves a radiator; a header with a radiator takes the first such zone, even if it also drives
  // plain fans elsewhere; any other header forms its own air group. Later code strips the four
  // characters of the rad: prefix.
  for (const auto& h : header_order) {
    if (contains(pump_headers, h)) continue;
    bool gpu = h.find("/gpu-") != std::string::npos;
    const Section* rad_sec = nullptr;
    for (const auto& sec : sections) {
      if (std::none_of(sec.rotors.begin(), sec.rotors.end(), [&](const Rotor& r) { return r.header == h; })) continue;
      if (sec.read_only) gpu = true;
      if (!rad_sec && sec.radiator) rad_sec = &sec;
    }
    group_of[h] = gpu ? "gpu" : rad_sec ? "rad:" + rad_sec->zone_id : "air:" + h;
  }

  // Headers.
  auto rating_of = [&](const std::string& h) {
    // The header's own rating wins over the case-wide one, and 1 A is assumed when neither is
    // given.
    if (auto per = number(obj(case_rec, "headerMaxA"), h)) return *per;
    return number(case_rec, "fanHeaderMaxA").value_or(1);
  };
  for (const auto& h : header_order) {
    if (contains(pump_headers, h)) continue;
    const bool is_gpu = group_of[h] == "gpu";
    const auto* ch = channel_of(h);
    // An enabled channel supplies its own calibration; a header without one uses the calibrations
    // kept by header id in the configuration.
    const auto& cal = ch ? obj(*ch, "calibration") : obj(obj(config, "calibrations"), h);
    auto curve = monotone_curve(cal);
    const auto& out = ch ? obj(*ch, "output") : empty_object();
    // The lowest duty is the higher of the configured start (20 when unset) and the measured one.
    // Graphics cards also respect their minimum duty and at least 30 %.
    double min_run = std::max(ch ? number(out, "minStartPct").value_or(20) : 20, number(cal, "startDuty").value_or(0));
    if (is_gpu) min_run = std::max({min_run, number(cal, "minDuty").value_or(0), 30.0});
    const double floor = std::max(min_run, character_floor(s.character));
    double current = 0;
    std::string tach;
    for (const auto& r : rings) {
      if (r.header != h) continue;
      if (tach.empty()) tach = r.spec_id;
      if (is_gpu) continue;
      auto it = rig_specs.find(r.spec_id);
      const FanSpec* spec = it != rig_specs.end() ? &it->second : nullptr;
      // The current of a spec covers all the rotors it counts, from one to three. Three rotors of
      // a 0.45 A spec with three rotors draw 0.45 A; with no rotor count they would add up to 1.35
      // A. A fan without a known current adds nothing.
      double per = spec && spec->rotors ? std::min(3.0, std::max(1.0, js_round(*spec->rotors))) : 1;
      current += (r.rotors / per) * (spec && spec->current_a ? *spec->current_a : 0);
    }
    const double rating = rating_of(h);
    auto conf = s.header_confirmations.find(h);
    const bool covered = conf != s.header_confirmations.end() && conf->second + kEps >= current;
    // A header loaded beyond its rating is held to 85 % unless the user confirmed enough current.
    // 1.2 A on a 1 A header gives 85, and a confirmation of 1.2 A restores 100.
    const double header_cap = current > rating + kEps && !covered ? 85 : 100;
    auto act = s.actuators.find(h);
    const double user_cap = std::min(number(out, "maxPct").value_or(100), act != s.actuators.end() ? act->second.max_pct : 100);
    const double cap = std::min(user_cap, header_cap);
    HeaderInfo info;
    info.id = h;
    info.owned = contains(owned, h);
    info.calibrated = !curve.empty();
    // A cap below the floor pulls the floor down, so the floor stays at or below the cap.
    info.floor_pct = std::min(floor, cap);
    info.cap_pct = cap;
    // When both limits are equal the header is named as the reason.
    if (cap < 100) info.cap_by = header_cap <= user_cap ? "header" : "maxPct";
    info.current_a = current;
    info.rating_a = rating;
    info.tach_spec_id = tach.empty() ? kGenericCase.id : tach;
    info.curve = std::move(curve);
    map.headers[h] = std::move(info);
  }
  if (!map.specs.contains(kGenericCase.id)) map.specs[kGenericCase.id] = kGenericCase;

  // Groups, first in the order their headers came.
  std::vector<Group> by_id;
  // The reference is valid until the next call, which may grow the vector and move the groups.
  auto ensure_group = [&](const std::string& id) -> Group& {
    for (auto& g : by_id)
      if (g.id == id) return g;
    Group g;
    g.id = id;
    g.kind = id == "gpu" ? "gpu" : id.starts_with("rad:") ? "radiator" : "air";
    by_id.push_back(std::move(g));
    return by_id.back();
  };
  for (const auto& h : header_order)
    if (auto it = group_of.find(h); it != group_of.end()) ensure_group(it->second).headers.push_back(h);
  // Gives each section to one group so its flow is counted once. The first rotor with a grouped
  // header decides, but a radiator group takes precedence when the other rotor belongs elsewhere.
  // Sections whose rotors are all on pumps or on no header are left out.
  for (const auto& sec : sections) {
    std::optional<std::string> gid;
    for (const auto& r : sec.rotors) {
      auto it = group_of.find(r.header);
      if (it == group_of.end()) continue;
      if (!gid) gid = it->second;
      if (it->second.starts_with("rad:")) {
        gid = it->second;
        break;
      }
    }
    if (!gid) continue;
    auto& g = ensure_group(*gid);
    g.sections.push_back(sec);
    if (!contains(g.zones, sec.zone_id)) g.zones.push_back(sec.zone_id);
  }
  for (auto& g : by_id) {
    // Rings are copied, so their intake flag, weight and noise offset must be final by now.
    for (const auto& r : rings)
      if (auto it = group_of.find(r.header); it != group_of.end() && it->second == g.id) g.rings.push_back(r);
    const auto intakes = std::count_if(g.sections.begin(), g.sections.end(), [](const Section& sec) { return sec.intake; });
    const auto others = static_cast<long>(g.sections.size()) - intakes;
    // The majority of sections decides; an even split is mixed, and the graphics card counts as
    // intake.
    g.role = g.kind == "gpu" || intakes > others ? "intake" : others > intakes ? "exhaust" : "mixed";
    g.feeds_gpu = std::any_of(g.sections.begin(), g.sections.end(), [](const Section& sec) { return sec.intake && sec.zone_id == "bottom"; });
    if (g.kind == "radiator") {
      const auto zone_id = g.id.substr(4);
      for (const auto& sec : sections)
        if (sec.zone_id == zone_id && sec.radiator) {
          g.loop_id = sec.radiator->loop_id;
          break;
        }
      auto pair = std::find_if(duo_pairs.begin(), duo_pairs.end(), [&](const DuoPair& p) { return p.zone_id == zone_id; });
      // Split means that two different headers drive the two sides, so they can be given different
      // duties. Otherwise both sides follow the same one.
      if (pair != duo_pairs.end())
        g.duo = !pair->push.empty() && !pair->pull.empty() && pair->push != pair->pull ? "split" : "single";
    }
    auto excluded = [&](const std::string& h) {
      auto a = s.actuators.find(h);
      return a != s.actuators.end() && a->second.excluded;
    };
    // The group moves as a unit, so one header that cannot be steered fixes all of it. Exclusion
    // by the user is reported ahead of missing ownership.
    if (std::any_of(g.headers.begin(), g.headers.end(), excluded)) {
      g.fixed = true;
      g.fixed_why = "excluded";
    } else if (std::any_of(g.headers.begin(), g.headers.end(), [&](const std::string& h) { return !contains(owned, h); })) {
      g.fixed = true;
      g.fixed_why = "notOwned";
    }
  }
  auto zone_index = [&](std::string_view zone_id) {
    for (std::size_t i = 0; i < zone_list.size(); ++i)
      if (str(*zone_list[i].z, "id") == zone_id) return static_cast<long>(i);
    return -1L;
  };
  std::vector<Group> rad_groups;
  for (const auto& g : by_id)
    if (g.kind == "radiator") rad_groups.push_back(g);
  std::stable_sort(rad_groups.begin(), rad_groups.end(), [&](const Group& a, const Group& b) {
    int ra = zone_rank(a.id.substr(4)), rb = zone_rank(b.id.substr(4));
    if (ra != rb) return ra < rb;
    return zone_index(a.id.substr(4)) < zone_index(b.id.substr(4));
  });
  // Final order: radiators by zone rank, air groups by first use of their header, the graphics
  // card last. These are copies, so later steps must change map.groups and not by_id or
  // rad_groups.
  map.groups = rad_groups;
  for (const auto& h : header_order)
    for (const auto& g : by_id)
      if (g.id == "air:" + h && std::none_of(map.groups.begin(), map.groups.end(), [&](const Group& x) { return x.id == g.id; }))
        map.groups.push_back(g);
  for (const auto& g : by_id)
    if (g.id == "gpu") map.groups.push_back(g);

  // The loop.
  const auto pumps = objects(rig, "pumps");
  const auto loops = objects(rig, "loops");
  // The CPU's loop comes from the first pump, else the first listed loop, else the first radiator
  // group. Only radiator groups with that loop id join it; if none does, the rig counts as having
  // no loop.
  std::string cpu_loop = pumps.empty() ? std::string() : str(*pumps[0], "loopId");
  if (cpu_loop.empty() && !loops.empty()) cpu_loop = str(*loops[0], "id");
  if (cpu_loop.empty() && !rad_groups.empty()) cpu_loop = rad_groups[0].loop_id;
  map.cpu_loop_id = cpu_loop;
  if (!cpu_loop.empty())
    for (const auto& g : rad_groups)
      if (g.loop_id == cpu_loop) map.loop_groups.push_back(g.id);
  map.no_loop = map.loop_groups.empty();

  // The fingerprint, taken before the graphics card's control test below so that a lost
  // calibration does not change it.
  const auto sentinel = SentinelView::read(config);
  // The text is nested JSON, one entry per group followed by the sensor ids, such as
  // ["air:h1","air",["h1"],["front"],false,null] for a single front header. Duties, limits and
  // curves are absent, so changing them leaves the fingerprint as it is.
  std::string text = "[[";
  for (std::size_t i = 0; i < map.groups.size(); ++i) {
    const auto& g = map.groups[i];
    if (i) text += ',';
    text += '[';
    json::append_escaped(text, g.id);
    text += ',';
    json::append_escaped(text, g.kind);
    text += ',';
    append_texts(text, g.headers);
    text += ',';
    append_texts(text, g.zones);
    // Just missing ownership is recorded here; a group fixed by exclusion writes false.
    text += g.fixed_why == "notOwned" ? ",true," : ",false,";
    if (g.duo) json::append_escaped(text, *g.duo);
    else text += "null";
    text += ']';
  }
  text += "],[";
  for (std::size_t i = 0; i < kFingerprintRoles.size(); ++i) {
    if (i) text += ',';
    json::append_escaped(text, sentinel.sensors.at(kFingerprintRoles[i]).value_or(""));
  }
  text += "]]";
  map.fingerprint = platform::sha256_hex(text);
  map.c_leak = leak_coefficient(int(glass_window) + int(glass_tray) + int(glass_front) + int(glass_top));

  // One header without a usable curve is enough to make the whole graphics-card group fixed, since
  // its headers share a duty.
  for (auto& g : map.groups) {
    if (g.id != "gpu" || g.fixed) continue;
    if (std::any_of(g.headers.begin(), g.headers.end(), [&](const std::string& h) { return !usable_gpu_curve(map.headers[h]); })) {
      g.fixed = true;
      g.fixed_why = "noControl";
    }
  }

  for (auto& g : map.groups) {
    if (g.duo == "split") {
      // For a split pair the group's duty is a position from 0 to 100 along the pair's own range,
      // which duo_point turns into two header duties. The header limits are already inside that
      // range, so the group spans it fully.
      auto a = duo_analysis(map, g);
      g.floor_pct = 0;
      g.cap_pct = 100;
      if (a && a->capped) g.cap_by = "duo";
      else if (a) g.cap_by = map.headers[a->strong.header].cap_by;
      continue;
    }
    std::vector<const HeaderInfo*> hs;
    for (const auto& h : g.headers)
      if (const auto* info = map.header(h)) hs.push_back(info);
    if (hs.empty()) continue;
    // All headers of the group run at one duty, so the highest floor and the lowest cap apply.
    // Floors 25 and 40 with caps 100 and 85 give 40 to 85; if they cross, the cap wins.
    double floor = -std::numeric_limits<double>::infinity(), cap = std::numeric_limits<double>::infinity();
    for (const auto* h : hs) {
      floor = std::max(floor, h->floor_pct);
      cap = std::min(cap, h->cap_pct);
    }
    g.floor_pct = std::min(floor, cap);
    g.cap_pct = cap;
    if (cap < 100)
      for (const auto* h : hs)
        if (h->cap_pct == cap) {
          g.cap_by = h->cap_by;
          break;
        }
  }
  return map;
}

// Push-pull coordination ------------------------------------------------------------------------

double DuoAnalysis::flow(double r_strong, double r_weak) const {
  std::vector<FanTerm> terms{{p0_strong, strong.qf, r_strong}, {p0_weak, weak.qf, r_weak}};
  return section_flow(terms, paths, 0);
}

// Finds how fast the stronger fan of a split pair may run before the pair's flow exceeds what the
// weaker one can move unloaded. Beyond that point the weaker fan resists the air instead of
// pushing it. Gives none when the group is not split or has no section with two rotors.
std::optional<DuoAnalysis> duo_analysis(const PlantMap& map, const Group& g, double kappa_pull, bool measured) {
  if (g.duo != "split") return std::nullopt;
  const auto own = g.id.substr(4);
  const Section* section = nullptr;
  // The group may also hold sections of other zones, so the one it is named after is preferred.
  for (const auto& sec : g.sections)
    if (sec.zone_id == own && sec.rotors.size() == 2) {
      section = &sec;
      break;
    }
  if (!section)
    for (const auto& sec : g.sections)
      if (sec.rotors.size() == 2) {
        section = &sec;
        break;
      }
  if (!section) return std::nullopt;
  const auto& push = section->rotors[0];
  const auto& pull = section->rotors[1];
  // Strength is rated static pressure; on a tie the push fan counts as the strong one.
  const bool pull_strong = map.spec(pull.spec_id).max_static_pressure > map.spec(push.spec_id).max_static_pressure;
  // Turns the header's floor and cap duties into fractions of the fan's top speed, the unit the
  // solver works in.
  auto side = [&](const Rotor& r) {
    const auto* h = map.header(r.header);
    double max = map.spec(r.spec_id).max_rpm;
    auto frac = [&](double d) { return max > 0 ? rpm_at_duty(map, r.header, d, r.spec_id) / max : 0; };
    return DuoSide{r.pull, r.header, r.spec_id, r.qf, frac(h ? h->floor_pct : 0), frac(h ? h->cap_pct : 100)};
  };
  DuoAnalysis a;
  a.zone_id = section->zone_id;
  a.strong = side(pull_strong ? pull : push);
  a.weak = side(pull_strong ? push : pull);
  a.p0_strong = map.spec(a.strong.spec_id).max_static_pressure;
  a.p0_weak = map.spec(a.weak.spec_id).max_static_pressure;
  if (section->radiator) a.paths.push_back(radiator_path(section->radiator->fpi, section->radiator->depth, section->fan_size_mm));
  a.paths.push_back(grille_path(section->intake, section->fan_size_mm));
  const double most = a.weak.qf * a.weak.r_hi;
  // If the pair stays within the limit at full speed nothing is capped, and if it exceeds it even
  // at the strong fan's floor, the floor is all that remains. Otherwise the bisection below has a
  // sign change to find.
  if (a.flow(a.strong.r_hi, a.weak.r_hi) <= most) {
    a.r_cap = a.strong.r_hi;
  } else if (a.flow(a.strong.r_lo, a.weak.r_hi) > most) {
    a.r_cap = a.strong.r_lo;
  } else {
    double lo = a.strong.r_lo, hi = a.strong.r_hi;
    for (int i = 0; i < kDuoBisection; ++i) {
      double mid = (lo + hi) / 2;
      if (a.flow(mid, a.weak.r_hi) - most <= 0) lo = mid;
      else hi = mid;
    }
    // The lower end is returned because its flow was within the limit, so the cap does not
    // overshoot.
    a.r_cap = lo;
  }
  // A measured pull factor above 0.1 overrides the computed cap and frees the strong fan up to its
  // own limit.
  a.lifted = measured && kappa_pull > 0.1;
  if (a.lifted) a.r_cap = a.strong.r_hi;
  a.capped = a.r_cap < a.strong.r_hi - kEps;
  return a;
}

namespace {

struct DuoPoint {
  double r_strong = 0, r_weak = 0, duty_strong = 0, duty_weak = 0;
};

// The strong fan moves linearly from its floor to its cap: 0.3 to 0.8 at x = 50 gives 0.55. The
// weak fan is set to move 10 % more than the pair's flow, so 30 CFM with a 50 CFM fan needs 0.66.
// That flow depends on the weak fan's speed, hence the repeated refinement, starting from its top
// speed.
DuoPoint duo_point(const PlantMap& map, const DuoAnalysis& a, int x) {
  DuoPoint p;
  p.r_strong = a.strong.r_lo + (x / 100.0) * (a.r_cap - a.strong.r_lo);
  p.r_weak = a.weak.r_hi;
  for (int i = 0; i < kDuoRefine; ++i)
    p.r_weak = a.weak.qf == 0 ? a.weak.r_hi
                              : std::min(a.weak.r_hi, std::max(a.weak.r_lo, (kDuoMargin * a.flow(p.r_strong, p.r_weak)) / a.weak.qf));
  auto duty_of = [&](const DuoSide& d, double r) {
    const auto* h = map.header(d.header);
    double duty = duty_at_rpm(map, d.header, r * map.spec(d.spec_id).max_rpm, d.spec_id);
    // The way back from speed to duty may land slightly outside the header's limits, so they are
    // applied again.
    return std::min(h ? h->cap_pct : 100, std::max(h ? h->floor_pct : 0, duty));
  };
  p.duty_strong = duty_of(a.strong, p.r_strong);
  p.duty_weak = duty_of(a.weak, p.r_weak);
  return p;
}

// The section's flow at each of the three case pressures. ring_rpm runs parallel to g.rings, and a
// rotor without a ring in this group counts as standing still.
std::vector<double> section_flows(const PlantMap& map, const Group& g, const Section& sec, const std::vector<double>& ring_rpm) {
  std::vector<FanTerm> terms;
  double free = 0;
  for (const auto& r : sec.rotors) {
    double rpm = 0;
    for (std::size_t i = 0; i < g.rings.size(); ++i)
      if (g.rings[i].zone_id == sec.zone_id && g.rings[i].pull == r.pull && g.rings[i].header == r.header) {
        rpm = ring_rpm[i];
        break;
      }
    const auto& spec = map.spec(r.spec_id);
    double frac = spec.max_rpm > 0 ? std::min(kSpeedCap, std::max(0.0, rpm / spec.max_rpm)) : 0;
    double p0 = spec.max_static_pressure;
    free += r.qf * frac;
    if (p0 > 0 && r.qf > 0 && std::isfinite(p0) && std::isfinite(r.qf)) terms.push_back({p0, r.qf, frac});
  }
  // With no pressure rating there is no curve to solve, so the free flow stands for every case
  // pressure.
  if (terms.empty()) return {free, free, free};
  std::vector<FlowPath> paths;
  if (sec.radiator) paths.push_back(radiator_path(sec.radiator->fpi, sec.radiator->depth, sec.fan_size_mm));
  paths.push_back(grille_path(sec.intake, sec.fan_size_mm));
  std::vector<double> out;
  // Overpressure in the case holds intake air back and helps exhaust air out, hence the opposite
  // signs. At +4 Pa an intake works against 0.41 mmH2O.
  for (double off : kPressureOffsets) out.push_back(section_flow(terms, paths, (sec.intake ? off : -off) / kPaPerMmH2O));
  return out;
}

}  // namespace

// Fills one table per group over every duty point. Flow rows hold three values per duty at x * 3 +
// k, k being the pressure offset; the other rows hold one. The duties are not limited to the
// group's floor and cap here, so whoever reads the tables must apply them.
PlanTables build_flow_tables(PlantMap map, json::Object config, ThermalPriors priors) {
  PlanTables t;
  t.priors = priors;
  for (auto& g : map.groups) {
    GroupTable tb;
    tb.q_in.assign(kDutyPoints * 3, 0);
    tb.q_out.assign(kDutyPoints * 3, 0);
    tb.q_rad.assign(kDutyPoints * 3, 0);
    tb.q_feed.assign(kDutyPoints * 3, 0);
    tb.np.assign(kDutyPoints, 0);
    tb.n_group.assign(kDutyPoints, 0);
    for (const auto& h : g.headers) {
      tb.duties[h].assign(kDutyPoints, 0);
      tb.rpm[h].assign(kDutyPoints, 0);
    }
    std::optional<DuoAnalysis> a;
    if (g.duo == "split") a = duo_analysis(map, g, priors.kappa_pull, priors.kappa_pull_measured);
    // The map was built without these priors and may name the pair as the limit; once that cap is
    // lifted, the strong header's own reason applies again.
    if (a && a->lifted) g.cap_by = map.headers[a->strong.header].cap_by;
    std::vector<double> ring_rpm(g.rings.size(), 0);
    std::map<std::string, std::vector<double>> solved;
    for (int x = 0; x < kDutyPoints; ++x) {
      std::optional<DuoPoint> dp;
      if (a) dp = duo_point(map, *a, x);
      for (const auto& h : g.headers) {
        double d = x;
        // The weak ring's duty wins when both rings share a header.
        if (dp && h == a->weak.header) d = dp->duty_weak;
        else if (dp && h == a->strong.header) d = dp->duty_strong;
        tb.duties[h][x] = d;
      }
      for (std::size_t i = 0; i < g.rings.size(); ++i) {
        const auto& r = g.rings[i];
        double rpm;
        // In the analysed zone the rings take the speeds of the pair directly. Rings of the same
        // headers in other zones follow the header's duty instead.
        if (dp && r.zone_id == a->zone_id && r.header == a->strong.header && r.pull == a->strong.pull)
          rpm = dp->r_strong * map.spec(r.spec_id).max_rpm;
        else if (dp && r.zone_id == a->zone_id && r.header == a->weak.header && r.pull == a->weak.pull)
          rpm = dp->r_weak * map.spec(r.spec_id).max_rpm;
        else
          rpm = rpm_at_duty(map, r.header, tb.duties.contains(r.header) ? tb.duties[r.header][x] : x, r.spec_id);
        ring_rpm[i] = rpm;
      }
      // A header reports one speed, that of its first ring, although its rings may carry different
      // fans.
      for (const auto& h : g.headers) {
        double rpm = 0;
        for (std::size_t i = 0; i < g.rings.size(); ++i)
          if (g.rings[i].header == h) {
            rpm = ring_rpm[i];
            break;
          }
        tb.rpm[h][x] = rpm;
      }
      // Identical sections (same zone, side, fans and paths) are solved once per duty.
      solved.clear();
      for (const auto& sec : g.sections) {
        // The graphics card's own fans stir air inside the case, so they add nothing to the case
        // flows.
        if (sec.read_only) continue;
        // The key must name everything section_flows depends on; a new input left out of it would
        // give one section the flow of another.
        std::string key = sec.zone_id + (sec.intake ? "|i|" : "|o|") + std::to_string(sec.fan_size_mm) + "|" +
                          (sec.radiator ? sec.radiator->fpi + "|" + sec.radiator->depth : std::string("-"));
        for (const auto& r : sec.rotors) key += "|" + std::string(r.pull ? "pull" : "push") + "|" + r.header + "|" + r.spec_id + "|" + std::to_string(r.qf);
        auto it = solved.find(key);
        if (it == solved.end()) it = solved.emplace(key, section_flows(map, g, sec, ring_rpm)).first;
        const auto& flows = it->second;
        for (int k = 0; k < 3; ++k) {
          const int i = x * 3 + k;
          const double q = flows[k];
          if (sec.intake) tb.q_in[i] += q;
          else tb.q_out[i] += q;
          // Radiator flow is counted whichever way the air goes, on top of the intake or exhaust
          // sum.
          if (sec.radiator) tb.q_rad[i] += q;
          if (sec.intake && sec.zone_id == "bottom") tb.q_feed[i] += q;
        }
      }
      double np = 0;
      for (std::size_t i = 0; i < g.rings.size(); ++i) {
        const auto& r = g.rings[i];
        const double rpm = ring_rpm[i];
        const auto& spec = map.spec(r.spec_id);
        // A stopped ring is silent; without this it would still add the noise floor.
        if (!(rpm > 0) || !(spec.max_rpm > 0) || r.rotors <= 0) continue;
        // Noise rises by 50 dB per tenfold speed and 10 dB per tenfold rotors. Three intake rotors
        // rated 28 dBA at half speed give 28 - 15.1 + 4.8 + 2, about 19.7.
        double level = std::max(kNoiseFloorDb, spec.max_noise_dba + 50 * std::log10(rpm / spec.max_rpm) +
                                                   10 * std::log10(static_cast<double>(r.rotors)) + r.d_obs);
        // Decibels do not add, so the rings are summed as weighted sound power. np stays in that
        // unit and needs 10 * log10 to become dBA.
        np += r.weight * std::pow(10.0, level / 10);
      }
      tb.np[x] = np;
      // The graphics card is described by the mean speed of its headers, any other group by its
      // first header.
      if (g.kind == "gpu") {
        double sum = 0;
        for (const auto& h : g.headers) sum += tb.rpm[h][x];
        tb.n_group[x] = g.headers.empty() ? 0 : sum / static_cast<double>(g.headers.size());
      } else {
        tb.n_group[x] = g.headers.empty() ? 0 : tb.rpm[g.headers[0]][x];
      }
    }
    t.groups.push_back(std::move(tb));
  }
  for (std::size_t i = 0; i < map.groups.size(); ++i) {
    t.in_loop.push_back(map.in_loop(map.groups[i]));
    if (t.gpu_group < 0 && map.groups[i].kind == "gpu") t.gpu_group = static_cast<int>(i);
  }
  // Moved last, since the loops above still read the groups and the loop membership.
  t.map = std::move(map);
  t.config = std::move(config);
  return t;
}

// Flow at duty point x and case pressure p in pascals, linear on each side of 0. With 52, 47 and
// 42 at -4, 0 and 4 Pa, p = -2 gives 49.5. Beyond 4 Pa the line is extended, and a flow that would
// turn negative becomes 0.
double flow_at(const std::vector<double>& row, int x, double p) {
  const double a = row[x * 3], b = row[x * 3 + 1], c = row[x * 3 + 2];
  const double v = p < 0 ? a + ((b - a) * (p + 4)) / 4 : b + ((c - b) * p) / 4;
  return v > 0 ? v : 0;
}

}  // namespace kestrova::standin::plan
