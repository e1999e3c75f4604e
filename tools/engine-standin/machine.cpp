#include "machine.h"

#include <algorithm>
#include <cmath>

namespace kestrova::standin {

namespace {

constexpr const char* kVersion = "0.1.0-standin";
constexpr std::int64_t kGuardHoldMs = 10'000;
constexpr std::int64_t kStallAfterMs = 3'000;
constexpr std::size_t kTickWindow = 400;

// The nine Sentinel roles in reporting order, with their limits' clamp ranges.
struct RoleInfo {
  const char* role;
  const char* limit_key;  // empty for the power roles
  double lo, hi;
};
constexpr RoleInfo kRoles[] = {
    {"coolant", "coolantC", 40, 55},  {"gpuHotspot", "gpuHotspotC", 80, 100}, {"gpuMemory", "gpuMemC", 80, 100},
    {"gpuCore", "gpuCoreC", 70, 88},  {"vrm", "vrmC", 80, 105},               {"tctl", "tctlC", 70, 95},
    {"case", "caseC", 45, 70},        {"cpuPower", "", 0, 0},                 {"gpuPower", "", 0, 0},
};

const json::Value* member(const json::Object& o, std::string_view key) { return o.find(key); }

double num(const json::Object& o, std::string_view key, double fallback) {
  const json::Value* v = member(o, key);
  if (!v || !v->is_number()) return fallback;
  double d = v->to_double();
  return std::isfinite(d) ? d : fallback;
}

std::uint64_t count(const json::Object& o, std::string_view key, std::uint64_t fallback) {
  const json::Value* v = member(o, key);
  std::uint64_t n = 0;
  if (!v || !v->get_u64(n)) return fallback;
  return n;
}

std::string text(const json::Object& o, std::string_view key, std::string fallback) {
  const json::Value* v = member(o, key);
  if (!v || !v->is_string()) return fallback;
  return v->as_string();
}

bool flag(const json::Object& o, std::string_view key, bool fallback) {
  const json::Value* v = member(o, key);
  if (!v || !v->is_bool()) return fallback;
  return v->as_bool();
}

const json::Object* object(const json::Object& o, std::string_view key) {
  const json::Value* v = member(o, key);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

const json::Array* array(const json::Object& o, std::string_view key) {
  const json::Value* v = member(o, key);
  return v && v->is_array() ? &v->as_array() : nullptr;
}

json::Value opt(const std::optional<double>& d) {
  if (!d || !std::isfinite(*d)) return nullptr;
  return *d;
}

json::Value opt(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return *s;
}

json::Value texts(const std::vector<std::string>& list) {
  json::Array a;
  for (const auto& s : list) a.emplace_back(s);
  return a;
}

// Dividing by the whole factor keeps the short decimal form (5.3, not 5.300000000000001).
double round_to(double v, double step) {
  double factor = std::round(1.0 / step);
  return std::round(v * factor) / factor;
}

double approach(double current, double target, double dt, double tau) {
  if (tau <= 0) return target;
  return current + (target - current) * (1.0 - std::exp(-dt / tau));
}

bool is_fan_type(const std::string& type) { return type == "Fan"; }

}  // namespace

Machine::Machine(MachineOptions options, const platform::Clock& clock, EventSink events)
    : options_(std::move(options)), clock_(clock), events_(std::move(events)), rng_(options_.seed) {
  case_c_ = options_.ambient_c + 2.0;
  coolant_c_ = case_c_ + 3.0;
  tctl_c_ = coolant_c_ + 6.0;
  gpu_c_ = case_c_ + 8.0;
  vrm_c_ = case_c_ + 6.0;
  started_ms_ = wall_ms();
  build_hardware();
  publish_readings();
}

std::uint64_t Machine::wall_ms() const { return platform::unix_now_ms(clock_); }

double Machine::noise(double spread) {
  std::uniform_real_distribution<double> d(-spread, spread);
  return d(rng_);
}

void Machine::send(json::Object event) {
  if (events_) events_(std::move(event));
}

std::size_t Machine::add_sensor(Hardware& hw, std::string id, std::string type, std::string name, bool controllable,
                                bool drives_fan) {
  Sensor s;
  s.id = hw.id + "/" + id;
  s.type = std::move(type);
  s.name = std::move(name);
  s.controllable = controllable;
  s.drives_fan = drives_fan;
  sensors_.push_back(std::move(s));
  hw.sensors.push_back(sensors_.size() - 1);
  return sensors_.size() - 1;
}

void Machine::build_hardware() {
  Hardware cpu{"/amdcpu/0", "Cpu", "AMD Ryzen 9 7950X (simulated)", {}};
  add_sensor(cpu, "temperature/2", "Temperature", "Core (Tctl/Tdie)");
  add_sensor(cpu, "load/0", "Load", "CPU Total");
  add_sensor(cpu, "power/0", "Power", "Package");

  Hardware gpu{"/gpu-nvidia/0", "GpuNvidia", "NVIDIA GeForce RTX 4080 (simulated)", {}};
  add_sensor(gpu, "temperature/0", "Temperature", "GPU Core");
  add_sensor(gpu, "temperature/2", "Temperature", "GPU Hot Spot");
  add_sensor(gpu, "temperature/3", "Temperature", "GPU Memory Junction");
  add_sensor(gpu, "load/0", "Load", "GPU Core");
  add_sensor(gpu, "power/0", "Power", "GPU Package");
  add_sensor(gpu, "fan/1", "Fan", "GPU Fan 1");
  add_sensor(gpu, "control/1", "Control", "GPU Fan 1", true, true);

  Hardware sio{"/lpc/nct6701d/0", "SuperIO", "Nuvoton NCT6701D (simulated)", {}};
  add_sensor(sio, "temperature/0", "Temperature", "Motherboard");
  add_sensor(sio, "temperature/1", "Temperature", "VRM MOS");
  add_sensor(sio, "temperature/2", "Temperature", "Coolant (T_Sensor)");
  const char* names[] = {"CPU Fan", "CPU Optional", "AIO Pump", "System Fan #1", "System Fan #2", "System Fan #3"};
  for (int i = 0; i < 6; ++i) add_sensor(sio, "fan/" + std::to_string(i), "Fan", names[i]);
  for (int i = 0; i < 6; ++i)
    add_sensor(sio, "control/" + std::to_string(i), "Control", names[i], i < 5, i < 5);

  Hardware nvme{"/nvme/0", "Storage", "Samsung SSD 990 PRO 2TB (simulated)", {}};
  add_sensor(nvme, "temperature/0", "Temperature", "Composite Temperature");

  hardware_ = {cpu, gpu, sio, nvme};

  auto make = [&](std::string control, std::string tach, std::string name, HeaderRole role, double max_rpm,
                  double start, double stop, double tau) {
    Header h;
    h.control_id = std::move(control);
    h.tach_id = std::move(tach);
    h.name = std::move(name);
    h.role = role;
    h.max_rpm = max_rpm;
    h.start_duty = start;
    h.stop_duty = stop;
    h.tau_s = tau;
    h.duty = role == HeaderRole::Pump ? 70.0 : 35.0;
    h.rpm = role == HeaderRole::Empty ? 0.0 : max_rpm * (0.18 + 0.82 * h.duty / 100.0);
    headers_.push_back(std::move(h));
  };
  const std::string s = "/lpc/nct6701d/0/";
  make(s + "control/0", s + "fan/0", names[0], HeaderRole::Radiator, 2000, 22, 12, 1.2);
  make(s + "control/1", s + "fan/1", names[1], HeaderRole::Radiator, 2000, 22, 12, 1.2);
  make(s + "control/2", s + "fan/2", names[2], HeaderRole::Pump, 3600, 18, 10, 2.0);
  make(s + "control/3", s + "fan/3", names[3], HeaderRole::Case, 1500, 25, 15, 1.0);
  make(s + "control/4", s + "fan/4", names[4], HeaderRole::Case, 1500, 25, 15, 1.0);
  make(s + "control/5", s + "fan/5", names[5], HeaderRole::Empty, 0, 0, 0, 1.0);
  make("/gpu-nvidia/0/control/1", "/gpu-nvidia/0/fan/1", "GPU Fan 1", HeaderRole::Gpu, 3000, 30, 25, 1.5);
}

Sensor* Machine::sensor(const std::string& id) {
  for (auto& s : sensors_)
    if (s.id == id) return &s;
  return nullptr;
}

const Sensor* Machine::sensor(const std::string& id) const {
  for (const auto& s : sensors_)
    if (s.id == id) return &s;
  return nullptr;
}

Header* Machine::header(const std::string& control) {
  for (auto& h : headers_)
    if (h.control_id == control) return &h;
  return nullptr;
}

bool Machine::has_control(const std::string& id) const {
  const Sensor* s = sensor(id);
  return s && s->type == "Control" && s->controllable;
}

std::vector<std::string> Machine::controllable_ids() const {
  std::vector<std::string> ids;
  for (const auto& h : headers_)
    if (h.role != HeaderRole::Empty) ids.push_back(h.control_id);
  return ids;
}

// The reading of a hardware sensor or a virtual sensor of the configuration, with the lab
// injections applied; none when the sensor does not report.
std::optional<double> Machine::reading(const std::string& id, int depth) const {
  for (const auto& inj : injections_) {
    if (inj.sensor_id != id) continue;
    if (inj.mode == "nan") return std::nullopt;
    if (inj.mode == "stuck") {
      auto it = stuck_values_.find(id);
      if (it != stuck_values_.end()) return it->second;
    }
    if ((inj.mode == "value" || inj.mode == "rpm") && inj.value) return *inj.value;
  }
  if (const Sensor* s = sensor(id)) return s->value;
  // Virtual sensors may name each other; a cycle simply stops reporting.
  if (depth > 8 || !config_) return std::nullopt;
  const json::Array* vss = array(*config_, "virtualSensors");
  if (!vss) return std::nullopt;
  for (const auto& v : *vss) {
    if (!v.is_object() || text(v.as_object(), "id", "") != id) continue;
    const auto& vs = v.as_object();
    std::vector<std::pair<double, double>> values;  // value, weight
    if (const json::Array* src = array(vs, "sources"); src && !src->empty()) {
      for (const auto& e : *src) {
        if (!e.is_object()) continue;
        auto r = reading(text(e.as_object(), "sensorId", ""), depth + 1);
        if (r) values.emplace_back(*r + num(e.as_object(), "offsetC", 0.0), num(e.as_object(), "weight", 1.0));
      }
    } else if (const json::Array* in = array(vs, "inputs")) {
      for (const auto& e : *in)
        if (e.is_string())
          if (auto r = reading(e.as_string(), depth + 1)) values.emplace_back(*r, 1.0);
    }
    if (values.empty()) return std::nullopt;
    std::string op = text(vs, "op", "max");
    if (op == "delta") return values.size() >= 2 ? values[0].first - values[1].first : 0.0;
    double acc = op == "min" ? values[0].first : (op == "max" ? values[0].first : 0.0);
    double weights = 0.0;
    for (auto [value, weight] : values) {
      if (op == "min") acc = std::min(acc, value);
      else if (op == "max") acc = std::max(acc, value);
      else if (op == "weighted") acc += value * weight, weights += weight;
      else acc += value, weights += 1.0;
    }
    if (op == "avg" || op == "weighted") return weights > 0 ? acc / weights : std::optional<double>();
    return acc;
  }
  return std::nullopt;
}

void Machine::simulate_physics(double dt) {
  if (tune_cpu_w_) cpu_load_ = std::clamp((*tune_cpu_w_ - 18.0) / 212.0, 0.0, 1.0);
  else cpu_load_ = std::clamp(base_cpu_load_ + noise(0.02), 0.0, 1.0);
  if (tune_gpu_w_) gpu_load_ = std::clamp((*tune_gpu_w_ - 22.0) / 298.0, 0.0, 1.0);
  else gpu_load_ = std::clamp(base_gpu_load_ + noise(0.015), 0.0, 1.0);
  cpu_w_ = 18.0 + 212.0 * cpu_load_;
  gpu_w_ = 22.0 + 298.0 * gpu_load_;

  for (auto& h : headers_) {
    double target = 0.0;
    if (h.role != HeaderRole::Empty && !h.stalled) {
      bool running = h.rpm > 1.0;
      bool turns = running ? h.duty >= h.stop_duty : h.duty >= h.start_duty;
      if (turns) target = h.max_rpm * (0.18 + 0.82 * std::clamp(h.duty, 0.0, 100.0) / 100.0);
    }
    h.rpm = approach(h.rpm, target, dt, h.stalled ? 0.6 : h.tau_s);
    if (h.rpm < 5.0 && target == 0.0) h.rpm = 0.0;
  }

  auto flow = [&](HeaderRole role) {
    double sum = 0.0;
    int n = 0;
    for (const auto& h : headers_)
      if (h.role == role && h.max_rpm > 0) sum += h.rpm / h.max_rpm, ++n;
    return n ? sum / n : 0.0;
  };
  double radiator = flow(HeaderRole::Radiator);
  double pump = flow(HeaderRole::Pump);
  double case_air = flow(HeaderRole::Case);
  double gpu_air = flow(HeaderRole::Gpu);

  double amb = options_.ambient_c;
  double case_target = amb + (cpu_w_ * 0.3 + gpu_w_ * 0.6) * 0.05 / (0.3 + case_air);
  case_c_ = approach(case_c_, case_target, dt, 60.0);
  double ua = (2.0 + 14.0 * std::pow(radiator, 0.8)) * (0.3 + 0.7 * pump);
  coolant_c_ += dt * (cpu_w_ - ua * (coolant_c_ - case_c_)) / 1500.0;
  double tctl_target = coolant_c_ + cpu_w_ * 0.16 / (0.3 + 0.7 * pump);
  tctl_c_ = approach(tctl_c_, tctl_target, dt, 2.0);
  double gpu_target = case_c_ + gpu_w_ * 0.16 / (0.25 + 0.75 * gpu_air);
  gpu_c_ = approach(gpu_c_, gpu_target, dt, 8.0);
  double vrm_target = case_c_ + cpu_w_ * 0.15 / (0.5 + 0.5 * case_air);
  vrm_c_ = approach(vrm_c_, vrm_target, dt, 20.0);
}

void Machine::publish_readings() {
  auto set = [&](const std::string& id, double v) {
    if (Sensor* s = sensor(id)) {
      s->value = v;
      if (!s->seen || v < s->min) s->min = v;
      if (!s->seen || v > s->max) s->max = v;
      s->seen = true;
    }
  };
  set("/amdcpu/0/temperature/2", round_to(tctl_c_ + noise(0.25), 0.125));
  set("/amdcpu/0/load/0", round_to(cpu_load_ * 100.0, 0.1));
  set("/amdcpu/0/power/0", round_to(cpu_w_ + noise(0.8), 0.01));
  set("/gpu-nvidia/0/temperature/0", round_to(gpu_c_ + noise(0.2), 1.0));
  set("/gpu-nvidia/0/temperature/2", round_to(gpu_c_ + 4.0 + gpu_w_ * 0.04 + noise(0.3), 0.1));
  set("/gpu-nvidia/0/temperature/3", round_to(gpu_c_ + 6.0 + gpu_w_ * 0.02, 1.0));
  set("/gpu-nvidia/0/load/0", round_to(gpu_load_ * 100.0, 1.0));
  set("/gpu-nvidia/0/power/0", round_to(gpu_w_ + noise(1.0), 0.01));
  set("/lpc/nct6701d/0/temperature/0", round_to(case_c_ + noise(0.2), 0.5));
  set("/lpc/nct6701d/0/temperature/1", round_to(vrm_c_ + noise(0.3), 0.5));
  set("/lpc/nct6701d/0/temperature/2", round_to(coolant_c_ + noise(0.05), 0.1));
  set("/nvme/0/temperature/0", round_to(case_c_ + 10.0 + cpu_load_ * 4.0, 1.0));
  for (const auto& h : headers_) {
    double rpm = h.rpm > 0 ? std::max(0.0, h.rpm * (1.0 + noise(0.006))) : 0.0;
    set(h.tach_id, std::round(rpm));
    set(h.control_id, round_to(h.duty, 0.1));
  }
}

std::int64_t Machine::sim_now_ms() const {
  if (last_step_ms_ >= 0) return last_step_ms_;
  // Before the first step, the server's clock: a hold asked for then still counts from now.
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now().time_since_epoch()).count();
}

void Machine::step(std::int64_t now_ms) {
  if (last_step_ms_ < 0) last_step_ms_ = now_ms;
  double dt = static_cast<double>(now_ms - last_step_ms_) / 1000.0;
  last_step_ms_ = now_ms;
  if (dt > 0) {
    // Large gaps (a suspended process) are simulated in slices so the lags stay stable.
    double left = std::min(dt, 600.0);
    while (left > 0) {
      double slice = std::min(left, 0.25);
      simulate_physics(slice);
      left -= slice;
    }
  }
  expire(now_ms);
  publish_readings();
  residual_seq_ = static_cast<std::uint64_t>(now_ms / 10'000);

  std::int64_t period = 1000 / std::max<std::uint32_t>(1, std::min<std::uint32_t>(tick_hz_, 100));
  bool stalled = loop_stall_until_ >= 0 && now_ms < loop_stall_until_;
  if (!stalled && (last_tick_ms_ < 0 || now_ms - last_tick_ms_ >= period)) {
    auto started = clock_.steady_now();
    double tick_dt = last_tick_ms_ < 0 ? period / 1000.0 : (now_ms - last_tick_ms_) / 1000.0;
    if (loop_stall_until_ >= 0) {
      loop_stall_until_ = -1;
      // A loop that stalled longer than the stale limit has handed the fans back.
      if (last_tick_ms_ >= 0 && now_ms - last_tick_ms_ >= static_cast<std::int64_t>(stale_ms_)) {
        failsafe_ = "loopStale";
        failsafe_until_ = now_ms + 10'000;
        json::Object e{{"event", "failsafe"}, {"reason", "loopStale"}, {"reverted", texts(controllable_ids())},
                       {"partial", false}};
        send(std::move(e));
      }
    }
    last_tick_ms_ = now_ms;
    run_loop(tick_dt, now_ms);
    run_sentinel(now_ms);
    tick_times_.push_back(now_ms);
    double cost = std::chrono::duration<double, std::milli>(clock_.steady_now() - started).count();
    tick_costs_ms_.push_back(cost);
    if (tick_times_.size() > kTickWindow) {
      tick_times_.erase(tick_times_.begin());
      tick_costs_ms_.erase(tick_costs_ms_.begin());
    }
  }
  run_calibration(now_ms);
}

void Machine::expire(std::int64_t now_ms) {
  std::uint64_t wall = wall_ms();
  std::erase_if(injections_, [&](const Injection& i) {
    bool gone = i.until_ms != 0 && wall >= i.until_ms;
    if (gone) stuck_values_.erase(i.sensor_id);
    return gone;
  });
  for (auto& h : headers_) {
    if (h.manual_duty && h.manual_until != 0 && now_ms >= h.manual_until) h.manual_duty.reset();
    if (h.identify_until >= 0 && now_ms >= h.identify_until) h.identify_until = -1;
  }
  if (failsafe_ && failsafe_until_ >= 0 && now_ms >= failsafe_until_) failsafe_.reset();
}

double Machine::bios_duty(const Header& h) const {
  if (h.role == HeaderRole::Pump) return 100.0;
  double t = h.role == HeaderRole::Gpu ? gpu_c_ : tctl_c_;
  double lo = h.role == HeaderRole::Gpu ? 50.0 : 40.0;
  return std::clamp(30.0 + (t - lo) * 70.0 / 40.0, 30.0, 100.0);
}

std::vector<std::string> Machine::auto_serves(const Header& h) const {
  switch (h.role) {
    case HeaderRole::Radiator:
    case HeaderRole::Pump: return {"coolant", "tctl"};
    case HeaderRole::Gpu: return {"gpuCore", "gpuHotspot", "gpuMemory"};
    case HeaderRole::Case: return {"case", "vrm"};
    case HeaderRole::Empty: return {};
  }
  return {};
}

void Machine::run_channel(Channel& ch, Header& h, double dt) {
  std::vector<std::pair<double, double>> values;
  for (const auto& src : ch.sources) {
    auto r = reading(src.sensor_id);
    if (!r) continue;
    values.emplace_back(std::clamp(*r + src.offset, src.clamp_min, src.clamp_max), src.weight);
  }
  h.sources = static_cast<std::uint32_t>(ch.sources.size());
  h.fresh_sources = static_cast<std::uint32_t>(values.size());
  std::optional<double> t;
  if (!values.empty()) {
    double acc = values[0].first, weights = 0.0, sum = 0.0;
    for (auto [v, w] : values) {
      if (ch.mix_op == "min") acc = std::min(acc, v);
      else acc = std::max(acc, v);
      sum += (ch.mix_op == "weighted" ? v * w : v);
      weights += (ch.mix_op == "weighted" ? w : 1.0);
    }
    if (ch.mix_op == "avg" || ch.mix_op == "weighted") t = weights > 0 ? sum / weights : acc;
    else if (ch.mix_op == "sum") t = sum;
    else t = acc;
  }
  h.tmix_c = t;

  double duty = ch.dropout_pct;
  h.level = "dropout";
  if (t) {
    if (!ch.held_c || *t > *ch.held_c + ch.hyst_up || *t < *ch.held_c - ch.hyst_down) ch.held_c = *t;
    double x = *ch.held_c;
    auto pts = ch.points;
    std::stable_sort(pts.begin(), pts.end(), [](auto& a, auto& b) { return a.first < b.first; });
    if (!pts.empty()) {
      h.level = "curve";
      if (x <= pts.front().first) duty = pts.front().second;
      else if (x >= pts.back().first) duty = pts.back().second;
      else
        for (std::size_t i = 1; i < pts.size(); ++i) {
          if (x > pts[i].first) continue;
          auto [x0, y0] = pts[i - 1];
          auto [x1, y1] = pts[i];
          duty = ch.curve_type == "steps" || x1 == x0 ? y0 : y0 + (y1 - y0) * (x - x0) / (x1 - x0);
          break;
        }
    }
    if (ch.in_emergency ? *t > ch.emergency_c - ch.emergency_clear : *t >= ch.emergency_c) {
      ch.in_emergency = true;
      duty = ch.emergency_pct;
      h.level = "emergency";
    } else {
      ch.in_emergency = false;
    }
  }
  h.curve_pct = duty;
  h.ff_pct.reset();
  if (ch.ff_enabled) {
    double signal = ch.ff_source == "cpuPower" ? cpu_w_ : gpu_w_;
    double boost = std::clamp(ch.ff_gain * signal, 0.0, std::max(0.0, ch.ff_max));
    h.ff_pct = boost;
    duty += boost;
  }
  h.target_pct = duty;
  double step_up = ch.up_rate * dt, step_down = ch.down_rate * dt;
  double out = ch.out;
  if (duty > out) out = std::min(duty, out + step_up);
  else out = std::max(duty, out - step_down);
  ch.out = out;
  out = std::min(out, ch.max_pct);
  if (out < ch.stop) out = 0.0;
  else if (out > 0 && out < ch.min_start) out = ch.min_start;
  if (ch.steps > 0 && out > 0) out = std::ceil(out / (100.0 / ch.steps)) * (100.0 / ch.steps);
  h.spinup = false;
  if (out > 0 && h.rpm < 1.0 && ch.spinup_left == 0 && h.role != HeaderRole::Empty) ch.spinup_left = ch.spinup_ticks;
  if (out <= 0) ch.spinup_left = 0;
  if (ch.spinup_left > 0) {
    --ch.spinup_left;
    out = std::max(out, ch.spinup_boost);
    h.spinup = true;
  }
  h.duty = std::clamp(out, 0.0, 100.0);
}

void Machine::run_loop(double dt, std::int64_t now_ms) {
  for (auto& h : headers_) {
    h.curve_pct.reset();
    h.target_pct.reset();
    h.tmix_c.reset();
    h.ff_pct.reset();
    h.sources = h.fresh_sources = 0;
    h.floor_driving = false;
    if (h.role == HeaderRole::Empty) {
      h.duty = bios_duty(h);
      h.level = "bios";
      continue;
    }
    Channel* ch = nullptr;
    for (auto& c : channels_)
      if (c.id == h.control_id && c.enabled) ch = &c;

    bool owned = !released_ && !failsafe_;
    if (h.calibration_duty) {
      h.duty = *h.calibration_duty;
      h.level = "calibrate";
      continue;
    }
    if (h.identify_until >= 0) {
      // Full speed and a low pause in turn, so the fan is easy to pick out by ear and eye.
      bool high = ((now_ms - h.identify_start) / 1500) % 2 == 0;
      h.duty = high ? 100.0 : std::max(h.start_duty + 5.0, 30.0);
      h.level = "identify";
      continue;
    }
    if (h.manual_duty) {
      h.duty = std::clamp(*h.manual_duty, 0.0, 100.0);
      h.level = "manual";
    } else if (!owned) {
      h.duty = bios_duty(h);
      h.level = "bios";
      continue;
    } else if (emergency_) {
      h.duty = 100.0;
      h.level = "emergency";
    } else if (ch) {
      run_channel(*ch, h, dt);
    } else {
      h.duty = bios_duty(h);
      h.level = "bios";
      continue;
    }
    if (h.floor_pct > h.duty) {
      h.duty = h.floor_pct;
      h.floor_driving = true;
    }
    if (guard_active_ && guard_actuated_) {
      h.duty = 100.0;
      h.level = "guard";
    }
  }
}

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
  for (auto& [k, v] : extra) e.set(k, v);
  if (!e.contains("detail")) e.set("detail", "");
  send(std::move(e));
}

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
      if (!implausible_.contains(r.role)) {
        implausible_.insert(r.role);
        sentinel_event("implausible", true,
                       {{"sensorId", id}, {"sensorKind", r.role}, {"quality", value ? "bad" : "missing"},
                        {"reason", value ? "range" : "missing"}, {"value", opt(value)}});
      }
      continue;
    }
    if (implausible_.erase(r.role))
      sentinel_event("implausible", false, {{"sensorId", id}, {"sensorKind", r.role}, {"quality", "good"}});
    if (!*r.limit_key) continue;
    double limit = role_limit(r.role);
    double start = limit - 12.0, full = limit - 4.0;
    double f = std::clamp((*value - start) / (full - start), 0.0, 1.0);
    if (enabled && f > 0) role_floor_[r.role] = f;
    bool was_on = false;
    for (const auto& t : guard_triggers_)
      if (t.is_object() && text(t.as_object(), "kind", "") == r.role) was_on = true;
    if (*value >= limit || (was_on && *value > limit - 5.0))
      triggers.emplace_back(json::Object{{"kind", r.role}, {"sensorId", id}, {"value", *value}, {"onC", limit},
                                         {"offC", limit - 5.0}});
  }
  for (const auto& h : headers_)
    if (h.role == HeaderRole::Pump && h.fault == "pumpFault")
      triggers.emplace_back(json::Object{{"kind", "pump"}, {"sensorId", h.tach_id}, {"value", h.rpm},
                                         {"onC", nullptr}, {"offC", nullptr}});
  if (bad >= 3)
    triggers.emplace_back(json::Object{{"kind", "sensors"}, {"sensorId", nullptr}, {"value", static_cast<double>(bad)},
                                       {"onC", nullptr}, {"offC", nullptr}});

  bool want = !triggers.empty();
  if (want) guard_hold_until_ = now_ms + kGuardHoldMs;
  guard_triggers_ = triggers;
  if (want && !guard_active_) {
    guard_active_ = true;
    guard_since_ms_ = wall_ms();
    guard_actuated_ = !released_;
    const auto& first = triggers.front().as_object();
    Episode ep;
    ep.on_ms = guard_since_ms_;
    ep.kind = text(first, "kind", "");
    if (const json::Value* s = first.find("sensorId"); s && s->is_string()) ep.sensor_id = s->as_string();
    ep.peak = num(first, "value", 0.0);
    ep.actuated = guard_actuated_;
    history_.push_back(ep);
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
    for (const auto& c : channels_)
      if (c.id == h.control_id && !c.serves_auto) serves = c.serves;
    for (const auto& role : serves) {
      auto it = role_floor_.find(role);
      if (it != role_floor_.end() && it->second * 100.0 > h.floor_pct) {
        h.floor_pct = it->second * 100.0;
        h.floor_by = role;
      }
    }
    if (h.floor_driving) driving.insert(h.control_id);

    if (h.role == HeaderRole::Empty) continue;
    double expected = h.duty >= h.stop_duty ? h.max_rpm * (0.18 + 0.82 * h.duty / 100.0) : 0.0;
    // The Sentinel sees the speed sensor, lab injections included.
    double rpm = reading(h.tach_id).value_or(0.0);
    bool low = h.duty >= 25.0 && rpm < 100.0;
    bool degraded = !low && expected > 0 && rpm < expected * 0.6;
    std::optional<std::string> condition;
    if (low) condition = h.role == HeaderRole::Pump ? "pumpFault" : "stall";
    else if (degraded) condition = "fanDegraded";
    // Each condition is timed on its own: a fan spinning up after a stall is not degraded yet.
    if (condition != h.condition) {
      h.condition = condition;
      h.low_since = condition ? now_ms : -1;
    }
    std::optional<std::string> fault = h.fault;
    if (!condition) fault.reset();
    else if (now_ms - h.low_since >= kStallAfterMs) fault = condition;
    if (fault != h.fault) {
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
  floors_driving_ = std::move(driving);
}

void Machine::run_calibration(std::int64_t now_ms) {
  for (auto it = calibrations_.begin(); it != calibrations_.end();) {
    CalibrationJob& job = *it;
    bool all_cancelled = job.cancelled.size() == job.controls.size();
    if (!all_cancelled && now_ms < job.next_at) {
      ++it;
      continue;
    }
    auto duty_at = [&](std::uint32_t step) {
      if (job.steps <= 1) return 100.0;
      return 100.0 - 100.0 * step / (job.steps - 1);
    };
    if (!all_cancelled && job.step > 0) {
      // The dwell of step `job.step` is over: measure it.
      double duty = duty_at(job.step - 1);
      for (const auto& c : job.controls) {
        if (job.cancelled.contains(c)) continue;
        Header* h = header(c);
        double rpm = h ? std::round(std::max(0.0, h->rpm)) : 0.0;
        job.points[c].emplace_back(json::Object{{"dutyPct", static_cast<std::uint64_t>(std::lround(duty))},
                                                {"rpm", static_cast<std::uint64_t>(rpm)}});
        send(json::Object{{"event", "calibrationProgress"}, {"control", c}, {"step", job.step},
                          {"steps", job.steps}, {"dutyPct", duty}, {"rpm", rpm}});
      }
    }
    if (all_cancelled || job.step >= job.steps) {
      for (const auto& c : job.controls)
        if (Header* h = header(c)) h->calibration_duty.reset();
      CalibrationDone done = std::move(job.done);
      std::uint64_t id = job.id;
      Result<json::Object> result = json::Object{};
      auto make = [&](const std::string& c) {
        json::Array pts = job.points[c];
        std::uint64_t start = 0, min = 0, stop = 0;
        bool any = false;
        double lo_rpm = 1e18, hi_rpm = 0;
        for (const auto& p : pts) {
          const auto& o = p.as_object();
          std::uint64_t d = count(o, "dutyPct", 0), r = count(o, "rpm", 0);
          lo_rpm = std::min<double>(lo_rpm, r);
          hi_rpm = std::max<double>(hi_rpm, r);
          if (r > 0) {
            any = true;
            if (min == 0 || d < min) min = d;
          } else if (d > stop) {
            stop = d;
          }
        }
        const Header* h = header(c);
        start = h && any ? static_cast<std::uint64_t>(std::lround(h->start_duty)) : 0;
        return json::Object{{"startDuty", start},        {"minDuty", min},
                            {"stopDuty", stop},          {"rpmCurve", pts},
                            {"controllable", hi_rpm - lo_rpm > 50 || !any}, {"drivesFan", any}};
      };
      if (all_cancelled) {
        result = fail("calibration cancelled");
      } else if (job.batch) {
        json::Object results;
        for (const auto& c : job.controls)
          if (!job.cancelled.contains(c)) results.set(c, make(c));
        result = json::Object{{"results", std::move(results)}};
      } else {
        result = json::Object{{"result", make(job.controls.front())}};
      }
      it = calibrations_.erase(it);
      if (done) done(id, std::move(result));
      continue;
    }
    double duty = duty_at(job.step);
    for (const auto& c : job.controls)
      if (Header* h = header(c); h && !job.cancelled.contains(c)) h->calibration_duty = duty;
    ++job.step;
    job.next_at = now_ms + job.dwell_ms;
    ++it;
  }
}

json::Array Machine::hardware_list() const {
  json::Array list;
  for (const auto& hw : hardware_) {
    json::Array sensors;
    for (std::size_t i : hw.sensors) {
      const Sensor& s = sensors_[i];
      std::string mode;
      if (s.type == "Control") {
        mode = "bios";
        for (const auto& h : headers_)
          if (h.control_id == s.id) mode = h.level;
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
  json::Object values;
  auto add = [&](const std::string& id) {
    if (auto r = reading(id); r && std::isfinite(*r)) values.set(id, *r);
  };
  if (only.empty())
    for (const auto& s : sensors_) add(s.id);
  else
    for (const auto& id : only) add(id);
  return values;
}

json::Object Machine::channel_status(const Header& h, const Channel* ch) const {
  std::vector<std::string> serves = auto_serves(h);
  bool serves_auto = true;
  if (ch && !ch->serves_auto) serves = ch->serves, serves_auto = false;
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

json::Object Machine::loop_stats() const {
  std::vector<double> periods;
  for (std::size_t i = 1; i < tick_times_.size(); ++i)
    periods.push_back(static_cast<double>(tick_times_[i] - tick_times_[i - 1]));
  auto pct = [](std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5))];
  };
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

json::Array Machine::injection_list() const {
  json::Array list;
  for (const auto& i : injections_)
    list.emplace_back(
        json::Object{{"sensorId", i.sensor_id}, {"mode", i.mode}, {"value", opt(i.value)}, {"untilMs", i.until_ms}});
  return list;
}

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
  if (guard_active_) state = guard_actuated_ ? "guard" : "alert";
  else if (!enabled) state = "off";
  else if (!role_floor_.empty()) state = "floor";
  std::uint32_t bad = 0;
  for (const auto& [role, st] : sensors) {
    std::string q = text(st.as_object(), "quality", "");
    if (q == "bad" || q == "missing" || q == "unbound") ++bad;
  }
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

json::Object Machine::smart_section() const {
  const json::Object* smart = config_ ? object(*config_, "smart") : nullptr;
  std::string mode = smart ? text(*smart, "mode", "off") : "off";
  if (mode != "trial" && mode != "active") mode = "off";
  double ceiling = smart ? num(*smart, "ceilingC", 80.0) : 80.0;
  std::string character = smart ? text(*smart, "character", "balanced") : "balanced";
  json::Object model{{"revision", 0}, {"epoch", 0}};
  if (learned_model_) model = *learned_model_;
  else if (smart)
    if (const json::Object* m = object(*smart, "model")) model = *m;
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
                 {"dba", json::Object{{"plan", 28.0}, {"actual", round_to(24.0 + headers_[0].duty * 0.15, 0.1)}}},
                 {"components",
                  json::Object{{"coolant", json::Object{{"available", true},
                                                        {"meas", round_to(coolant_c_, 0.1)},
                                                        {"pred", round_to(coolant_c_ + 0.3, 0.1)},
                                                        {"ceilingEff", role_limit("coolant") - 5.0},
                                                        {"state", "ok"}}},
                               {"gpuCore", json::Object{{"available", true},
                                                        {"meas", round_to(gpu_c_, 0.1)},
                                                        {"pred", round_to(gpu_c_ - 0.4, 0.1)},
                                                        {"ceilingEff", ceiling},
                                                        {"state", "ok"}}}}},
                 {"groups", json::Array{json::Object{{"id", "radiator"}, {"planPct", 40.0},
                                                     {"actualPct", round_to(headers_[0].duty, 0.1)}},
                                        json::Object{{"id", "case"}, {"planPct", 35.0},
                                                     {"actualPct", round_to(headers_[3].duty, 0.1)}}}},
                 {"residual", json::Object{{"seq", residual_seq_},
                                           {"coolant", json::Object{{"r60", 0.3}, {"n", residual_seq_}}},
                                           {"gpuCore", json::Object{{"r60", -0.6}, {"n", residual_seq_}}}}},
                 {"stats", json::Object{{"p99Ms", 1.8}}},
                 {"pausedBy", nullptr},
                 {"warning", opt(smart_warning_)},
                 {"fault", nullptr}};
  if (smart_fault_)
    s.set("fault", json::Object{{"reason", smart_fault_->first}, {"sinceMs", smart_fault_->second}});
  return s;
}

void Machine::add_ping_members(json::Object& reply, std::int64_t now_ms) const {
  json::Array owned;
  json::Object manual;
  for (const auto& h : headers_) {
    if (h.role == HeaderRole::Empty) continue;
    if (h.manual_duty) manual.set(h.control_id, *h.manual_duty);
    if (h.level != "bios") owned.emplace_back(h.control_id);
  }
  json::Object channels;
  for (const auto& c : channels_) {
    for (const auto& h : headers_)
      if (h.control_id == c.id) channels.set(c.id, channel_status(h, c.enabled ? &c : nullptr));
  }
  reply.set("driver", driver_health());
  reply.set("staleMs", stale_ms_);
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
  if (failsafe_) reply.set("failsafe", *failsafe_);
}

Status Machine::set_config(const json::Object& config) {
  std::uint64_t schema = count(config, "schemaVersion", 1);
  std::vector<Channel> channels;
  std::vector<std::string> gated;
  if (const json::Array* list = array(config, "channels")) {
    for (const auto& v : *list) {
      if (!v.is_object()) return fail("a channel is not an object");
      const auto& o = v.as_object();
      Channel c;
      c.id = text(o, "channelId", "");
      c.enabled = flag(o, "enabled", true);
      std::string kind = text(o, "kind", "fan");
      std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char ch) { return std::tolower(ch); });
      c.pump = kind == "pump";
      if (const json::Object* mix = object(o, "mix")) {
        c.mix_op = text(*mix, "op", "max");
        if (const json::Array* src = array(*mix, "sources"))
          for (const auto& s : *src) {
            if (!s.is_object()) continue;
            const auto& so = s.as_object();
            c.sources.push_back({text(so, "sensorId", ""), num(so, "weight", 1.0), num(so, "offsetC", 0.0),
                                 num(so, "clampMinC", -273.0), num(so, "clampMaxC", 150.0)});
          }
      }
      if (const json::Object* curve = object(o, "curve")) {
        c.curve_type = text(*curve, "type", "points");
        c.hyst_up = num(*curve, "hystUpC", 0.0);
        c.hyst_down = num(*curve, "hystDownC", 2.0);
        if (const json::Array* pts = array(*curve, "points"))
          for (const auto& p : *pts) {
            if (p.is_object()) c.points.emplace_back(num(p.as_object(), "tempC", 0.0), num(p.as_object(), "pwmPct", 0.0));
            else if (p.is_array() && p.as_array().size() >= 2 && p.as_array()[0].is_number() &&
                     p.as_array()[1].is_number())
              c.points.emplace_back(p.as_array()[0].to_double(), p.as_array()[1].to_double());
          }
      }
      if (const json::Object* ff = object(o, "feedForward")) {
        c.ff_enabled = flag(*ff, "enabled", false);
        c.ff_source = text(*ff, "source", "gpuPower");
        c.ff_gain = num(*ff, "gainPctPerUnit", 0.0);
        c.ff_max = num(*ff, "maxBoostPct", 0.0);
      }
      if (const json::Object* slew = object(o, "slew")) {
        c.up_rate = std::max(0.0, num(*slew, "upRatePctPerSec", 1000.0));
        c.down_rate = std::max(0.0, num(*slew, "downRatePctPerSec", 4.0));
      }
      if (const json::Object* out = object(o, "output")) {
        c.steps = count(*out, "steps", 0);
        c.min_start = num(*out, "minStartPct", 20.0);
        c.stop = num(*out, "stopPct", 0.0);
        c.spinup_boost = num(*out, "spinupBoostPct", 40.0);
        c.spinup_ticks = std::min<std::uint64_t>(count(*out, "spinupTicks", 4), 1000);
        c.max_pct = num(*out, "maxPct", 100.0);
      }
      if (const json::Object* em = object(o, "emergency")) {
        c.emergency_c = num(*em, "tempC", 90.0);
        c.emergency_pct = num(*em, "pwmPct", 100.0);
        c.emergency_clear = num(*em, "clearHystC", 5.0);
      }
      c.dropout_pct = num(o, "dropoutFallbackPct", 60.0);
      if (Header* h = header(c.id)) c.out = h->duty;
      if (!c.enabled || !has_control(c.id)) gated.push_back(c.id);
      channels.push_back(std::move(c));
    }
  }
  if (schema >= 2) {
    // A layout this engine does not know: it keeps its hands off every channel of it.
    std::vector<std::string> reverted;
    for (const auto& c : channels) reverted.push_back(c.id);
    gated_ = reverted;
    channels_.clear();
    send(json::Object{{"event", "failsafe"}, {"reason", "schemaVersion"}, {"reverted", texts(reverted)},
                      {"partial", false}});
    return fail("unsupported schemaVersion " + std::to_string(schema));
  }
  config_ = config;
  sentinel_config_ = json::Object{};
  if (const json::Object* s = object(config, "sentinel")) sentinel_config_ = *s;
  if (const json::Object* serves = object(sentinel_config_, "serves"))
    for (auto& c : channels)
      if (const json::Array* roles = array(*serves, c.id)) {
        c.serves_auto = false;
        for (const auto& r : *roles)
          if (r.is_string()) c.serves.push_back(r.as_string());
      }
  channels_ = std::move(channels);
  gated_ = std::move(gated);
  if (const json::Object* engine = object(config, "engine")) {
    tick_hz_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(count(*engine, "tickRateHz", 4), 1, 100));
    std::uint64_t stale = count(*engine, "staleMs", 5000);
    stale_ms_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(stale == 0 ? 5000 : stale, 1000, 30000));
    released_ = flag(*engine, "released", false);
    revert_on_disconnect_ = flag(*engine, "revertOnDisconnect", false);
  }
  failsafe_.reset();
  return {};
}

void Machine::set_watchdog(std::uint32_t stale_ms, bool revert_on_disconnect) {
  stale_ms_ = std::clamp<std::uint32_t>(stale_ms == 0 ? 5000 : stale_ms, 1000, 30000);
  revert_on_disconnect_ = revert_on_disconnect;
}

void Machine::all_clients_gone() {
  if (!revert_on_disconnect_) return;
  released_ = true;
  for (auto& h : headers_) h.manual_duty.reset();
}

Result<json::Object> Machine::set_manual(const std::string& control, double duty, std::uint64_t hold_ms) {
  Header* h = header(control);
  if (!h || !has_control(control)) return fail("unknown control `" + control + "`");
  if (!std::isfinite(duty)) return fail("duty must be a finite number");
  h->manual_duty = std::clamp(duty, 0.0, 100.0);
  std::int64_t now = sim_now_ms();
  h->manual_until = hold_ms == 0 ? 0 : now + static_cast<std::int64_t>(std::min<std::uint64_t>(hold_ms, 1ull << 40));
  return json::Object{{"control", control}, {"dutyPct", *h->manual_duty}, {"holdMs", hold_ms}};
}

Result<json::Object> Machine::clear_manual(const std::string& control) {
  Header* h = header(control);
  if (!h || !has_control(control)) return fail("unknown control `" + control + "`");
  bool was = h->manual_duty.has_value();
  h->manual_duty.reset();
  return json::Object{{"control", control}, {"cleared", was}};
}

Result<json::Object> Machine::identify(const std::string& control, std::uint64_t hold_ms) {
  Header* h = header(control);
  if (!h || !has_control(control)) return fail("unknown control `" + control + "`");
  std::int64_t now = sim_now_ms();
  std::uint64_t hold = hold_ms == 0 ? 10'000 : std::min<std::uint64_t>(hold_ms, 600'000);
  h->identify_start = now;
  h->identify_until = now + static_cast<std::int64_t>(hold);
  return json::Object{{"control", control}, {"holdMs", hold}};
}

Result<json::Object> Machine::identify_stop(const std::string& control) {
  Header* h = header(control);
  if (!h || !has_control(control)) return fail("unknown control `" + control + "`");
  bool was = h->identify_until >= 0;
  h->identify_until = -1;
  return json::Object{{"control", control}, {"stopped", was}};
}

json::Object Machine::set_emergency(bool on) {
  emergency_ = on;
  return json::Object{{"emergency", on}};
}

Result<json::Object> Machine::inject(const std::string& sensor_id, const std::string& mode,
                                     std::optional<double> value, std::uint64_t ttl_ms) {
  if (!options_.lab) return fail("not a LAB engine");
  if (!sensor(sensor_id)) return fail("unknown sensor `" + sensor_id + "`");
  std::erase_if(injections_, [&](const Injection& i) { return i.sensor_id == sensor_id; });
  stuck_values_.erase(sensor_id);
  if (mode == "clear" || mode == "off") return json::Object{{"injected", injection_list()}};
  if (mode != "value" && mode != "stuck" && mode != "nan" && mode != "rpm")
    return fail("unknown injection mode `" + mode + "`");
  if ((mode == "value" || mode == "rpm") && (!value || !std::isfinite(*value)))
    return fail("mode `" + mode + "` needs a value");
  Injection inj;
  inj.sensor_id = sensor_id;
  inj.mode = mode;
  inj.value = value;
  inj.until_ms = wall_ms() + std::min<std::uint64_t>(ttl_ms, 86'400'000);
  if (mode == "stuck") stuck_values_[sensor_id] = sensor(sensor_id)->value;
  injections_.push_back(std::move(inj));
  return json::Object{{"injected", injection_list()}};
}

bool Machine::busy() const {
  if (!calibrations_.empty()) return true;
  return std::any_of(headers_.begin(), headers_.end(), [](const Header& h) { return h.identify_until >= 0; });
}

Result<std::uint64_t> Machine::calibrate(const std::vector<std::string>& controls, bool batch, std::uint32_t steps,
                                         std::uint64_t dwell_ms, CalibrationDone done) {
  if (controls.empty()) return fail("no control to calibrate");
  for (const auto& c : controls) {
    if (!has_control(c)) return fail("unknown control `" + c + "`");
    for (const auto& job : calibrations_)
      if (std::find(job.controls.begin(), job.controls.end(), c) != job.controls.end())
        return fail("calibration of `" + c + "` already running");
  }
  CalibrationJob job;
  job.id = next_job_++;
  job.batch = batch;
  job.steps = std::clamp<std::uint32_t>(steps == 0 ? 10 : steps, 1, 1000);
  job.dwell_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(dwell_ms == 0 ? 1500 : dwell_ms, 600'000));
  for (const auto& c : controls)
    if (std::find(job.controls.begin(), job.controls.end(), c) == job.controls.end()) job.controls.push_back(c);
  job.done = std::move(done);
  job.next_at = sim_now_ms();
  calibrations_.push_back(std::move(job));
  return calibrations_.back().id;
}

json::Object Machine::calibrate_cancel(const std::string& control) {
  bool cancelled = false;
  for (auto& job : calibrations_)
    if (std::find(job.controls.begin(), job.controls.end(), control) != job.controls.end() &&
        !job.cancelled.contains(control)) {
      job.cancelled.insert(control);
      job.next_at = 0;  // a fully cancelled job ends on the next step
      if (Header* h = header(control)) h->calibration_duty.reset();
      cancelled = true;
    }
  return json::Object{{"control", control}, {"cancelled", cancelled}};
}

void Machine::set_base_load(std::optional<double> cpu, std::optional<double> gpu) {
  if (cpu) base_cpu_load_ = std::clamp(*cpu, 0.0, 1.0);
  if (gpu) base_gpu_load_ = std::clamp(*gpu, 0.0, 1.0);
}

void Machine::set_tune_load(std::optional<double> cpu_w, std::optional<double> gpu_w) {
  tune_cpu_w_ = cpu_w;
  tune_gpu_w_ = gpu_w;
}

Result<json::Object> Machine::fault(const json::Object& request) {
  std::string kind = text(request, "kind", "");
  std::string control = text(request, "control", "");
  bool active = flag(request, "active", true);
  std::uint64_t now = wall_ms();
  if (kind == "stall") {
    Header* h = header(control);
    if (!h || h->role == HeaderRole::Empty) return fail("unknown fan header `" + control + "`");
    h->stalled = active;
  } else if (kind == "failsafe") {
    std::string reason = text(request, "reason", "stale");
    failsafe_ = reason;
    failsafe_until_ = sim_now_ms() + static_cast<std::int64_t>(count(request, "holdMs", 10'000));
    send(json::Object{{"event", "failsafe"}, {"reason", reason}, {"reverted", texts(controllable_ids())},
                      {"partial", flag(request, "partial", false)}});
  } else if (kind == "loopStall") {
    loop_stall_until_ = sim_now_ms() +
                        static_cast<std::int64_t>(std::min<std::uint64_t>(count(request, "ms", 8000), 600'000));
  } else if (kind == "conflict") {
    if (!has_control(control)) return fail("unknown control `" + control + "`");
    std::erase_if(fights_, [&](const Fight& f) { return f.control == control; });
    const Header* h = header(control);
    Fight f{control, h ? h->duty : 0.0, h ? std::max(0.0, h->duty - 25.0) : 0.0, now, {"FanVendorTool.exe"}};
    if (active) fights_.push_back(f);
    send(json::Object{{"event", "conflict"},
                      {"control", control},
                      {"detail", active ? "another program writes this output" : "the other writer has stopped"},
                      {"active", active},
                      {"commandedPct", f.commanded},
                      {"actualPct", f.actual},
                      {"sinceMs", now},
                      {"suspects", texts(f.suspects)}});
  } else if (kind == "smartWarning") {
    smart_warning_ = active ? std::optional<std::string>(text(request, "reason", "residualHigh")) : std::nullopt;
    send(json::Object{{"event", "smart"},
                      {"kind", active ? "warning" : "recovered"},
                      {"reason", text(request, "reason", "residualHigh")},
                      {"detail", active ? "prediction residuals above their band" : "residuals back in band"},
                      {"atMs", now},
                      {"group", "radiator"}});
  } else if (kind == "smartFault") {
    if (active) smart_fault_ = std::make_pair(text(request, "reason", "sensorLost"), now);
    else smart_fault_.reset();
    send(json::Object{{"event", "smart"},
                      {"kind", active ? "fault" : "recovered"},
                      {"reason", text(request, "reason", "sensorLost")},
                      {"detail", active ? "smart mode fell back to the curves" : "smart mode resumed"},
                      {"atMs", now}});
  } else {
    return fail("unknown fault `" + kind + "`");
  }
  return json::Object{{"kind", kind}, {"active", active}};
}

}  // namespace kestrova::standin
