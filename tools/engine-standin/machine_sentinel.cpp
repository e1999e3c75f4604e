// The Sentinel: role floors, the guard, fan and pump faults, and what it reports.

#include "machine.h"

#include <algorithm>
#include <cmath>

#include "machine_json.h"

namespace kestrova::standin {

using namespace machine_json;

namespace {

// Turns the machine's sensor readings into minimum fan duties, a guard state and fan faults, and
// sends events when these change. run_sentinel does the judging: role readings give floors and
// triggers, the triggers settle the guard, then each header gets its floor and has its speed
// checked. What it finds stays in members such as role_floor_, guard_triggers_ and
// floors_driving_, and the next step compares against them to see what changed. sentinel_runtime
// builds a report from the same members and fresh readings without changing anything. Sensors and
// limits per role come from sentinel_config_, with built-in defaults behind it.
constexpr std::int64_t kGuardHoldMs = 10'000;
// Applies to every header condition (stall, pumpFault, fanDegraded), not just stalls: one must
// last this long before it becomes a fault.
constexpr std::int64_t kStallAfterMs = 3'000;

// The nine Sentinel roles in reporting order, with their limits' clamp ranges.
struct RoleInfo {
  const char* role;
  const char* limit_key;  // empty for the power roles
  // hi is also the limit used when the configuration gives none, so raising it loosens both the
  // clamp and the default.
  double lo, hi;
};
constexpr RoleInfo kRoles[] = {
    {"coolant", "coolantC", 40, 55},  {"gpuHotspot", "gpuHotspotC", 80, 100}, {"gpuMemory", "gpuMemC", 80, 100},
    {"gpuCore", "gpuCoreC", 70, 88},  {"vrm", "vrmC", 80, 105},               {"tctl", "tctlC", 70, 95},
    {"case", "caseC", 45, 70},        {"cpuPower", "", 0, 0},                 {"gpuPower", "", 0, 0},
};

}  // namespace

std::optional<double> Machine::role_reading(const std::string& role) const {
  const std::string id = role_sensor(role);
  if (id.empty()) return std::nullopt;
  return reading(id);
}

// A non-empty id in the configuration wins over the default table. A role found in neither gives
// an empty string, which role_reading turns into no reading.
std::string Machine::role_sensor(const std::string& role) const {
  if (const json::Object* s = object(sentinel_config_, "sensors")) {
    std::string id = text(*s, role, "");
    if (!id.empty()) return id;
  }
  static const std::map<std::string, std::string> defaults = {
      {"coolant", "/lpc/nct6701d/0/temperature/2"}, {"tctl", "/amdcpu/0/temperature/2"},
      {"gpuCore", "/gpu-nvidia/0/temperature/0"},   {"gpuHotspot", "/gpu-nvidia/0/temperature/2"},
      {"gpuMemory", "/gpu-nvidia/0/temperature/3"}, {"vrm", "/lpc/nct6701d/0/temperature/1"},
      {"case", "/lpc/nct6701d/0/temperature/0"},    {"cpuPower", "/amdcpu/0/power/0"},
      {"gpuPower", "/gpu-nvidia/0/power/0"},
  };
  auto it = defaults.find(role);
  return it == defaults.end() ? std::string() : it->second;
}

// A configured limit is pulled into the role's range rather than refused: 70 for coolant becomes
// 55, and 30 becomes 40. Power roles and unknown names give 0, so callers check limit_key before
// using the result as a temperature.
double Machine::role_limit(const std::string& role) const {
  for (const auto& r : kRoles) {
    if (role != r.role || !*r.limit_key) continue;
    double v = r.hi;
    if (const json::Object* l = object(sentinel_config_, "limits")) v = num(*l, r.limit_key, r.hi);
    return std::clamp(v, r.lo, r.hi);
  }
  return 0.0;
}

void Machine::sentinel_event(std::string kind, bool active, json::Object extra) {
  json::Object e{{"event", "sentinel"}, {"kind", std::move(kind)}, {"active", active},
                 {"actuated", guard_actuated_ || !released_}, {"atMs", wall_ms()}};
  // Extra members are applied after the defaults, so a caller can replace one, as the guard events
  // do with "actuated". "detail" is filled in last, and only if the caller gave none.
  for (auto& [k, v] : extra) e.set(k, v);
  if (!e.contains("detail")) e.set("detail", "");
  send(std::move(e));
}

// Two clocks are in use. now_ms measures durations (the guard hold, how long a condition has
// lasted), while wall_ms() stamps what is reported. A value from one must not be compared with a
// value from the other.
void Machine::run_sentinel(std::int64_t now_ms) {
  bool enabled = flag(sentinel_config_, "enabled", true);
  // Bad readings and floors per role.
  role_floor_.clear();
  json::Array triggers;
  std::size_t bad = 0;
  for (const auto& r : kRoles) {
    std::string id = role_sensor(r.role);
    auto value = reading(id);
    bool known = sensor(id) != nullptr;
    if (!value || !known || *value < -20.0 || *value > 150.0) {
      ++bad;
      // implausible_ remembers which roles have already been reported, so the event goes out once
      // when a reading turns bad and once when it recovers, not on each step.
      if (!implausible_.contains(r.role)) {
        implausible_.insert(r.role);
        sentinel_event("implausible", true,
                       {{"sensorId", id}, {"sensorKind", r.role}, {"quality", value ? "bad" : "missing"},
                        {"reason", value ? "range" : "missing"}, {"value", opt(value)}});
      }
      // A role with a bad reading gets no floor and no trigger of its own this step; it counts
      // towards the "sensors" trigger instead.
      continue;
    }
    if (implausible_.erase(r.role))
      sentinel_event("implausible", false, {{"sensorId", id}, {"sensorKind", r.role}, {"quality", "good"}});
    if (!*r.limit_key) continue;
    double limit = role_limit(r.role);
    // The floor ramps from 0 at 12 degrees below the limit to 1 at 4 degrees below it. With a
    // coolant limit of 55 the ramp runs from 43 to 51, so a reading of 47 gives (47 - 43) / 8 =
    // 0.5.
    double start = limit - 12.0, full = limit - 4.0;
    double f = std::clamp((*value - start) / (full - start), 0.0, 1.0);
    // Disabling the Sentinel in the configuration drops the floors here; the triggers below do not
    // look at enabled.
    if (enabled && f > 0) role_floor_[r.role] = f;
    bool was_on = false;
    // guard_triggers_ still holds the previous step's list here, which is what gives each role its
    // hysteresis. With a limit of 55 a role triggers at 55 and stays triggered until it falls to
    // 50 or below.
    for (const auto& t : guard_triggers_)
      if (t.is_object() && text(t.as_object(), "kind", "") == r.role) was_on = true;
    if (*value >= limit || (was_on && *value > limit - 5.0))
      triggers.emplace_back(json::Object{{"kind", r.role}, {"sensorId", id}, {"value", *value}, {"onC", limit},
                                         {"offC", limit - 5.0}});
  }
  // Header faults are worked out further down, so a pump fault found in this step becomes a
  // trigger in the next one.
  for (const auto& h : headers_)
    if (h.role == HeaderRole::Pump && h.fault == "pumpFault")
      triggers.emplace_back(json::Object{{"kind", "pump"}, {"sensorId", h.tach_id}, {"value", h.rpm},
                                         {"onC", nullptr}, {"offC", nullptr}});
  if (bad >= 3)
    triggers.emplace_back(json::Object{{"kind", "sensors"}, {"sensorId", nullptr}, {"value", static_cast<double>(bad)},
                                       {"onC", nullptr}, {"offC", nullptr}});

  bool want = !triggers.empty();
  // Each step with a trigger pushes the end of the hold forward, so the guard releases no sooner
  // than 10 seconds after the last such step.
  if (want) guard_hold_until_ = now_ms + kGuardHoldMs;
  // Must stay after the role loop, which reads the old list to decide was_on.
  guard_triggers_ = triggers;
  if (want && !guard_active_) {
    guard_active_ = true;
    guard_since_ms_ = wall_ms();
    // Fixed when the guard comes on: a change of released_ during the episode does not alter it
    // here.
    guard_actuated_ = !released_;
    // The episode is named after the first trigger. Roles come before the pump and the pump before
    // "sensors", so a hot role gives the kind even when a pump has failed too.
    const auto& first = triggers.front().as_object();
    Episode ep;
    ep.on_ms = guard_since_ms_;
    ep.kind = text(first, "kind", "");
    if (const json::Value* s = first.find("sensorId"); s && s->is_string()) ep.sensor_id = s->as_string();
    ep.peak = num(first, "value", 0.0);
    ep.actuated = guard_actuated_;
    history_.push_back(ep);
    // Keeps the ten newest episodes. The newest is at the back, which is where the release time
    // and the peak are written.
    if (history_.size() > 10) history_.erase(history_.begin());
    sentinel_event("guardOn", true,
                   {{"sensorId", opt(ep.sensor_id)}, {"sensorKind", ep.kind}, {"value", ep.peak},
                    {"limit", first.find("onC") ? *first.find("onC") : json::Value()},
                    {"reason", ep.kind}, {"actuated", guard_actuated_},
                    {"channelIds", texts(controllable_ids())}, {"detail", "guard on: " + ep.kind}});
  } else if (guard_active_ && !want && now_ms >= guard_hold_until_) {
    guard_active_ = false;
    if (!history_.empty()) history_.back().off_ms = wall_ms();
    sentinel_event("guardOff", false, {{"detail", "guard released"}, {"actuated", guard_actuated_}});
  }
  if (guard_active_ && !history_.empty() && !triggers.empty())
    history_.back().peak = std::max(history_.back().peak, num(triggers.front().as_object(), "value", 0.0));

  // Floors per header, faults per header.
  std::set<std::string> driving;
  for (auto& h : headers_) {
    h.floor_pct = 0.0;
    h.floor_by.reset();
    std::vector<std::string> serves = auto_serves(h);
    // A channel that does not serve automatically replaces the header's default roles with its own
    // list.
    for (const auto& c : channels_)
      if (c.id == h.control_id && !c.serves_auto) serves = c.serves;
    for (const auto& role : serves) {
      auto it = role_floor_.find(role);
      // The highest floor among the served roles wins: 0.5 for coolant and 0.75 for vrm give 75
      // percent, credited to vrm. The strict comparison keeps the earlier role on a tie and leaves
      // floor_by unset when no role has a floor.
      if (it != role_floor_.end() && it->second * 100.0 > h.floor_pct) {
        h.floor_pct = it->second * 100.0;
        h.floor_by = role;
      }
    }
    if (h.floor_driving) driving.insert(h.control_id);

    if (h.role == HeaderRole::Empty) continue;
    // Speed is modelled as 18 percent of maximum plus a share that grows with duty. A 2000 rpm fan
    // at 50 percent duty is expected at 2000 * 0.59 = 1180 rpm and counts as degraded below 708.
    // Below stop_duty nothing is expected, so the fan cannot be degraded.
    double expected = h.duty >= h.stop_duty ? h.max_rpm * (0.18 + 0.82 * h.duty / 100.0) : 0.0;
    // The Sentinel sees the speed sensor, lab injections included.
    double rpm = reading(h.tach_id).value_or(0.0);
    // A speed sensor without a reading counts as 0 rpm, so at 25 percent duty or more it looks the
    // same as a stopped fan.
    bool low = h.duty >= 25.0 && rpm < 100.0;
    bool degraded = !low && expected > 0 && rpm < expected * 0.6;
    std::optional<std::string> condition;
    if (low) condition = h.role == HeaderRole::Pump ? "pumpFault" : "stall";
    else if (degraded) condition = "fanDegraded";
    // Each condition is timed on its own: a fan spinning up after a stall is not degraded yet.
    if (condition != h.condition) {
      h.condition = condition;
      // Restarts the timer on every change of condition, including from one kind to another; -1
      // marks that none is being timed.
      h.low_since = condition ? now_ms : -1;
    }
    // A fault clears as soon as the condition is gone, but a changed condition leaves the old
    // fault standing until the new one has lasted three seconds.
    std::optional<std::string> fault = h.fault;
    if (!condition) fault.reset();
    else if (now_ms - h.low_since >= kStallAfterMs) fault = condition;
    if (fault != h.fault) {
      // When one fault replaces another, the old one is reported as over before the new one is
      // announced.
      if (h.fault)
        sentinel_event(*h.fault, false, {{"channelIds", texts({h.control_id})}, {"sensorId", h.tach_id},
                                         {"detail", h.name + ": recovered"}});
      if (fault) {
        h.fault_since_ms = wall_ms();
        sentinel_event(*fault, true,
                       {{"channelIds", texts({h.control_id})}, {"sensorId", h.tach_id}, {"sensorKind", "fan"},
                        {"value", std::round(rpm)}, {"limit", std::round(expected * 0.6)},
                        {"detail", h.name + ": " + *fault}});
      }
      h.fault = fault;
    }
  }
  for (const auto& id : driving)
    if (!floors_driving_.contains(id)) {
      const Header* h = header(id);
      sentinel_event("floorActive", true,
                     {{"channelIds", texts({id})}, {"value", h ? h->floor_pct : 0.0},
                      {"reason", h ? opt(h->floor_by) : json::Value()}, {"detail", "safety floor raises the fan"}});
    }
  for (const auto& id : floors_driving_)
    if (!driving.contains(id))
      sentinel_event("floorActive", false, {{"channelIds", texts({id})}, {"detail", "safety floor released"}});
  // Replaced only after both loops, which compare this step's set with the last one to find the
  // floors that began or stopped driving a fan.
  floors_driving_ = std::move(driving);
}

json::Array Machine::injection_list() const {
  json::Array list;
  for (const auto& i : injections_)
    list.emplace_back(
        json::Object{{"sensorId", i.sensor_id}, {"mode", i.mode}, {"value", opt(i.value)}, {"untilMs", i.until_ms}});
  return list;
}

// Quality is worked out afresh from the present readings, so an injection made since the last step
// shows at once, while floors, guard and faults are as the last step left them.
json::Object Machine::sentinel_runtime() const {
  bool enabled = flag(sentinel_config_, "enabled", true);
  json::Object sensors;
  for (const auto& r : kRoles) {
    std::string id = role_sensor(r.role);
    bool configured = false;
    if (const json::Object* s = object(sentinel_config_, "sensors"))
      configured = !text(*s, r.role, "").empty();
    auto value = reading(id);
    bool injected = std::any_of(injections_.begin(), injections_.end(),
                                [&](const Injection& i) { return i.sensor_id == id; });
    std::string quality = "good";
    std::optional<std::string> reason;
    // The order matters: a sensor the machine lacks is "unbound" before its value is looked at,
    // and "suspect" is reached only by an injected, stuck value that is otherwise plausible.
    if (!sensor(id)) quality = "unbound", reason = "missing";
    else if (!value) quality = "missing", reason = "missing";
    else if (*value < -20.0 || *value > 150.0) quality = "bad", reason = "range";
    else if (injected && stuck_values_.contains(id)) quality = "suspect", reason = "frozen";
    json::Object st{{"id", sensor(id) ? json::Value(id) : json::Value()},
                    {"auto", !configured},
                    {"quality", quality},
                    {"reason", opt(reason)},
                    {"value", opt(value)},
                    {"filtered", value ? json::Value(round_to(*value, 0.01)) : json::Value()},
                    {"limitC", nullptr},
                    {"floorStartC", nullptr},
                    {"floorFullC", nullptr},
                    {"floorF", 0.0},
                    {"injected", injected},
                    {"warmup", false}};
    if (*r.limit_key) {
      double limit = role_limit(r.role);
      st.set("limitC", limit);
      st.set("floorStartC", limit - 12.0);
      st.set("floorFullC", limit - 4.0);
      // A role missing from role_floor_ has no floor, which is reported as 0.
      auto it = role_floor_.find(r.role);
      st.set("floorF", it == role_floor_.end() ? 0.0 : it->second);
    }
    sensors.set(r.role, std::move(st));
  }
  json::Array history;
  for (const auto& e : history_)
    history.emplace_back(json::Object{{"onMs", e.on_ms},
                                      {"offMs", e.off_ms},
                                      {"kind", e.kind},
                                      {"sensorId", opt(e.sensor_id)},
                                      {"peak", e.peak},
                                      {"actuated", e.actuated}});
  json::Array faults, pumps;
  for (const auto& h : headers_) {
    if (h.fault)
      faults.emplace_back(json::Object{{"kind", *h.fault},
                                       {"channelId", h.control_id},
                                       {"tachId", h.tach_id},
                                       {"rpm", std::round(h.rpm)},
                                       {"expectedRpm", std::round(h.max_rpm * (0.18 + 0.82 * h.duty / 100.0))},
                                       {"dutyPct", h.duty},
                                       {"sinceMs", h.fault_since_ms}});
    if (h.role == HeaderRole::Pump)
      pumps.emplace_back(json::Object{
          {"channelId", h.control_id}, {"tachId", h.tach_id}, {"watched", true}, {"rpm", std::round(h.rpm)}});
  }
  std::string state = "watch";
  // An active guard outranks the other states, even "off". It shows as "alert" when it came on
  // while the fans were released, and so was not actuated.
  if (guard_active_) state = guard_actuated_ ? "guard" : "alert";
  else if (!enabled) state = "off";
  else if (!role_floor_.empty()) state = "floor";
  std::uint32_t bad = 0;
  for (const auto& [role, st] : sensors) {
    // "suspect" is left out of the count, since a frozen value is still a plausible one.
    std::string q = text(st.as_object(), "quality", "");
    if (q == "bad" || q == "missing" || q == "unbound") ++bad;
  }
  // Measured from the last step, on the clock guard_hold_until_ uses. It stays 0 when no step has
  // run or the hold has already passed.
  std::int64_t hold_left = guard_active_ && last_step_ms_ >= 0 ? std::max<std::int64_t>(0, guard_hold_until_ - last_step_ms_) : 0;
  return json::Object{{"version", 1},
                      {"enabled", enabled},
                      {"lab", options_.lab},
                      {"state", state},
                      {"guard", json::Object{{"active", guard_active_},
                                             {"actuated", guard_active_ && guard_actuated_},
                                             {"sinceMs", guard_active_ ? guard_since_ms_ : 0},
                                             {"holdLeftMs", hold_left},
                                             {"triggers", guard_triggers_},
                                             {"history", history}}},
                      {"sensors", sensors},
                      {"badCount", bad},
                      {"faults", faults},
                      {"pumps", pumps},
                      {"injected", injection_list()}};
}

}  // namespace kestrova::standin
