// The simulated machine: its hardware and readings, stepping, the configuration and the control
// requests. The loop, the Sentinel, calibration and the reports are in machine_*.cpp.

#include "machine.h"

#include <algorithm>
#include <cmath>

#include "machine_json.h"

namespace kestrova::standin {

using namespace machine_json;

namespace {

// How many past ticks the timing lists keep: 400 ticks cover 100 seconds at 4 Hz and 4 seconds at
// 100 Hz.
constexpr std::size_t kTickWindow = 400;

}  // namespace

// The hardware has to be built and indexed before the first readings are published, because
// publishing finds its sensors by id. After that a client can ask for values before any step has
// run.
Machine::Machine(MachineOptions options, const platform::Clock& clock, EventSink events)
    : options_(std::move(options)), clock_(clock), events_(std::move(events)), rng_(options_.seed),
      learner_(options_.smart) {
  // The starting temperatures build on each other from the ambient. With 22 degrees outside, the
  // case starts at 24, the coolant at 27, the processor at 33, the graphics chip at 32 and the
  // regulators at 30.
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

// Each call advances the shared generator, so a seed repeats a run only while the calls stay the
// same in number and order. One more call anywhere shifts all the noise after it.
double Machine::noise(double spread) {
  std::uniform_real_distribution<double> d(-spread, spread);
  return d(rng_);
}

// Without a sink the event is dropped, so a machine can run with nobody listening.
void Machine::send(json::Object event) {
  if (events_) events_(std::move(event));
}

// Appends to the shared sensor list and records the position in the hardware entry. Positions are
// used because the list reallocates as it grows, which would break pointers. The part's id goes in
// front, so the same short id can occur on several parts.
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

// Builds the named parts and then their headers, adds parts up to the size asked for, and indexes
// last. The ids written here are repeated as literals in publish_readings; one changed in just one
// place would stop getting values.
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
  // The sixth output is neither controllable nor driving a fan, which matches its Empty header
  // below. has_control is false for it, so manual and identify requests on it are refused.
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
    // Speed starts where the duty puts it: 18 percent of the maximum plus a share that grows with
    // duty. A 2000 rpm fan at 35 percent starts at 934 rpm, the 3600 rpm pump at 70 percent at
    // about 2714, and full duty gives the maximum.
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
  // This has to be taken between the named parts and the added ones. From this position on,
  // publish_readings makes up values by sensor type instead of looking for named ids.
  base_sensor_count_ = sensors_.size();
  grow_to_size();
  // Indexing comes last because the index holds positions in the finished lists; a sensor added
  // later would not be found.
  index_machine();
}

void Machine::grow_to_size() {
  // Fan hubs of eight headers each (a tachometer, a duty and a probe per header) until the
  // machine has its fans.
  constexpr std::size_t kHubHeaders = 8;
  // The count starts with the seven headers already made, the empty one included. Asking for 20
  // fans adds 13: a full hub of eight and one of five. Seven or fewer add nothing.
  std::size_t fans = headers_.size();
  for (std::size_t hub = 0; fans < options_.fans; ++hub) {
    Hardware hw{"/lpc/fanhub/" + std::to_string(hub), "SuperIO", "Fan hub " + std::to_string(hub + 1) + " (simulated)", {}};
    for (std::size_t i = 0; i < kHubHeaders && fans < options_.fans; ++i, ++fans) {
      std::string n = std::to_string(i);
      std::string name = "Hub " + std::to_string(hub + 1) + " Fan #" + std::to_string(i + 1);
      add_sensor(hw, "fan/" + n, "Fan", name);
      add_sensor(hw, "control/" + n, "Control", name, true, true);
      add_sensor(hw, "temperature/" + n, "Temperature", "Hub " + std::to_string(hub + 1) + " Probe #" + std::to_string(i + 1));
      Header h;
      h.control_id = hw.id + "/control/" + n;
      h.tach_id = hw.id + "/fan/" + n;
      h.name = name;
      h.role = HeaderRole::Case;
      // The top speeds vary from 1200 to 1800 rpm so the fans are not all alike. They depend only
      // on position: the eighth fan of the second hub has (1 + 7) % 7 = 1 and so 1300 rpm.
      h.max_rpm = 1200.0 + 100.0 * static_cast<double>((hub + i) % 7);
      h.start_duty = 25, h.stop_duty = 15, h.tau_s = 1.0;
      h.duty = 35.0;
      h.rpm = h.max_rpm * (0.18 + 0.82 * h.duty / 100.0);
      headers_.push_back(std::move(h));
    }
    hardware_.push_back(std::move(hw));
  }
  // The remaining sensors on drives and memory modules, sixteen a part.
  constexpr std::size_t kPartSensors = 16;
  // The target counts all sensors, hubs included. The named parts have 26, so a target of 50 with
  // no hubs adds 24: a drive bay with sixteen and a memory module with eight.
  for (std::size_t part = 0; sensors_.size() < options_.sensors; ++part) {
    bool drive = part % 2 == 0;
    std::string n = std::to_string(part / 2 + 1);
    Hardware hw = drive ? Hardware{"/hdd/" + n, "Storage", "Drive bay " + n + " (simulated)", {}}
                        : Hardware{"/ram/dimm/" + n, "Memory", "DIMM " + n + " (simulated)", {}};
    for (std::size_t i = 0; i < kPartSensors && sensors_.size() < options_.sensors; ++i) {
      // Sensors come in pairs that share a number: positions 4 and 5 become temperature/2 and
      // load/2.
      std::string k = std::to_string(i / 2);
      if (i % 2 == 0) add_sensor(hw, "temperature/" + k, "Temperature", (drive ? "Drive Temperature " : "DIMM Temperature ") + k);
      else add_sensor(hw, "load/" + k, "Load", (drive ? "Used Space " : "Memory Load ") + k);
    }
    hardware_.push_back(std::move(hw));
  }
}

// The maps hold positions, so they must be rebuilt whenever either list changes. If an id occurs
// twice, emplace keeps the first. Headers are found by their control id, not by their tachometer
// id.
void Machine::index_machine() {
  sensor_index_.clear();
  header_index_.clear();
  sensor_index_.reserve(sensors_.size());
  for (std::size_t i = 0; i < sensors_.size(); ++i) sensor_index_.emplace(sensors_[i].id, i);
  for (std::size_t i = 0; i < headers_.size(); ++i) header_index_.emplace(headers_[i].control_id, i);
}

// Finds hardware sensors only; virtual ones exist just in the configuration and are resolved by
// reading. The pointer is good until the sensor list changes.
Sensor* Machine::sensor(const std::string& id) {
  auto it = sensor_index_.find(id);
  return it == sensor_index_.end() ? nullptr : &sensors_[it->second];
}

const Sensor* Machine::sensor(const std::string& id) const {
  auto it = sensor_index_.find(id);
  return it == sensor_index_.end() ? nullptr : &sensors_[it->second];
}

Header* Machine::header(const std::string& control) {
  auto it = header_index_.find(control);
  return it == header_index_.end() ? nullptr : &headers_[it->second];
}

// Having a header is not enough, since the empty output has one too. Requests that write to a fan
// therefore check both header and has_control.
bool Machine::has_control(const std::string& id) const {
  const Sensor* s = sensor(id);
  return s && s->type == "Control" && s->controllable;
}

// Goes by the headers' role and keeps their order. Failsafe events use this list to name the fans
// handed back.
std::vector<std::string> Machine::controllable_ids() const {
  std::vector<std::string> ids;
  for (const auto& h : headers_)
    if (h.role != HeaderRole::Empty) ids.push_back(h.control_id);
  return ids;
}

// The reading of a hardware sensor or a virtual sensor of the configuration, with the lab
// injections applied; none when the sensor does not report.
std::optional<double> Machine::reading(const std::string& id, int depth) const {
  // Injections are looked at before the sensor itself, and virtual sensors read their sources
  // through this same function, so an injected value also reaches each virtual sensor built on it.
  for (const auto& inj : injections_) {
    if (inj.sensor_id != id) continue;
    if (inj.mode == "nan") return std::nullopt;
    if (inj.mode == "stuck") {
      auto it = stuck_values_.find(id);
      if (it != stuck_values_.end()) return it->second;
    }
    if ((inj.mode == "value" || inj.mode == "rpm") && inj.value) return *inj.value;
  }
  // A hardware sensor wins over a virtual one with the same id. It is also looked up before the
  // depth check below, so the limit stops only chains of virtual sensors and not the real reading
  // at their end.
  if (const Sensor* s = sensor(id)) return s->value;
  // Virtual sensors may name each other; a cycle simply stops reporting.
  if (depth > 8 || !config_) return std::nullopt;
  const json::Array* vss = array(*config_, "virtualSensors");
  if (!vss) return std::nullopt;
  for (const auto& v : *vss) {
    if (!v.is_object() || text(v.as_object(), "id", "") != id) continue;
    const auto& vs = v.as_object();
    std::vector<std::pair<double, double>> values;  // value, weight
    // The weighted "sources" form wins when it has entries. Otherwise the plain "inputs" list is
    // read, with weight 1 and no offset.
    if (const json::Array* src = array(vs, "sources"); src && !src->empty()) {
      for (const auto& e : *src) {
        if (!e.is_object()) continue;
        auto r = reading(text(e.as_object(), "sensorId", ""), depth + 1);
        // A source that does not report is left out, so the virtual sensor keeps working on the
        // rest. It goes silent itself only when none of them reports.
        if (r) values.emplace_back(*r + num(e.as_object(), "offsetC", 0.0), num(e.as_object(), "weight", 1.0));
      }
    } else if (const json::Array* in = array(vs, "inputs")) {
      for (const auto& e : *in)
        if (e.is_string())
          if (auto r = reading(e.as_string(), depth + 1)) values.emplace_back(*r, 1.0);
    }
    if (values.empty()) return std::nullopt;
    std::string op = text(vs, "op", "max");
    // The order of the sources matters here: the result is the first minus the second, and further
    // ones are ignored. With just one value there is nothing to compare, and the result is 0.
    if (op == "delta") return values.size() >= 2 ? values[0].first - values[1].first : 0.0;
    // A minimum or maximum has to start from a real value. Starting at 0 would give a wrong
    // minimum for positive temperatures and a wrong maximum for negative ones.
    double acc = op == "min" ? values[0].first : (op == "max" ? values[0].first : 0.0);
    double weights = 0.0;
    for (auto [value, weight] : values) {
      if (op == "min") acc = std::min(acc, value);
      else if (op == "max") acc = std::max(acc, value);
      else if (op == "weighted") acc += value * weight, weights += weight;
      else acc += value, weights += 1.0;
    }
    // For 40 with weight 3 and 60 with weight 1, the weighted result is (120 + 60) / 4 = 45. If
    // the weights do not add up to more than 0 there is no reading, which avoids a division by
    // zero. Operations not named here return the plain sum.
    if (op == "avg" || op == "weighted") return weights > 0 ? acc / weights : std::optional<double>();
    return acc;
  }
  return std::nullopt;
}

void Machine::publish_readings() {
  // The first value sets both minimum and maximum, whatever they held before; seen marks that this
  // has happened.
  auto note = [](Sensor& s, double v) {
    s.value = v;
    if (!s.seen || v < s.min) s.min = v;
    if (!s.seen || v > s.max) s.max = v;
    s.seen = true;
  };
  // An id that is not in the index is skipped silently, so a misspelt id shows as a sensor that
  // gets no value.
  auto set = [&](const std::string& id, double v) {
    if (Sensor* s = sensor(id)) note(*s, v);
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
    // A stopped fan reports exactly 0, without noise, so it can be told from a slow one. A turning
    // fan varies by up to 0.6 percent, so 1500 rpm shows as 1491 to 1509.
    double rpm = h.rpm > 0 ? std::max(0.0, h.rpm * (1.0 + noise(0.006))) : 0.0;
    set(h.tach_id, std::round(rpm));
    set(h.control_id, round_to(h.duty, 0.1));
  }
  // The sized machine's own parts: probes a little above the case air, drives and modules
  // warming with the processor's load, their loads steady.
  for (std::size_t i = base_sensor_count_; i < sensors_.size(); ++i) {
    Sensor& s = sensors_[i];
    // The values follow from the sensor's position, so they differ between sensors but repeat from
    // run to run. Loads lie between 5 and 94: position 30 gives 1110 % 90 + 5 = 35.
    double v = 0;
    if (s.type == "Temperature") v = round_to(case_c_ + 2.0 + static_cast<double>(i % 11) + cpu_load_ * 3.0, 0.5);
    else if (s.type == "Load") v = static_cast<double>((i * 37) % 90) + 5.0;
    else continue;  // fans and duties come from their headers above
    note(s, v);
  }
}

// Between steps this time stands still at the last step. Holds are set from it and expire compares
// them with the step's time, so both sides use the same clock.
std::int64_t Machine::sim_now_ms() const {
  if (last_step_ms_ >= 0) return last_step_ms_;
  // Before the first step, the server's clock: a hold asked for then still counts from now.
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now().time_since_epoch()).count();
}

// Advances the machine to now_ms. The order matters: physics first, then expired holds and
// injections, then readings, so the control loop works on fresh values and no longer sees a hold
// that has run out. The loop keeps its own rate, whatever the rate of the steps.
void Machine::step(std::int64_t now_ms) {
  // The first call has no earlier time to measure from, so it counts as zero seconds and moves no
  // physics.
  if (last_step_ms_ < 0) last_step_ms_ = now_ms;
  double dt = static_cast<double>(now_ms - last_step_ms_) / 1000.0;
  last_step_ms_ = now_ms;
  if (dt > 0) {
    // Large gaps (a suspended process) are simulated in slices so the lags stay stable.
    double left = std::min(dt, 600.0);
    // A gap of 0.6 seconds runs as 0.25, 0.25 and 0.1. The cap of 600 seconds bounds the work at
    // about 2400 slices, and time beyond it is not simulated.
    while (left > 0) {
      double slice = std::min(left, 0.25);
      simulate_physics(slice);
      left -= slice;
    }
  }
  expire(now_ms);
  publish_readings();
  // The number goes up once every ten seconds of step time: 25000 ms gives 2.
  residual_seq_ = static_cast<std::uint64_t>(now_ms / 10'000);
  run_smart_learning(now_ms);

  // The rate is held to 1 to 100 per second, so there is no division by zero and the period does
  // not fall below 10 ms. 4 Hz gives 250 ms; 30 Hz gives 33, since the division drops the rest.
  std::int64_t period = 1000 / std::max<std::uint32_t>(1, std::min<std::uint32_t>(tick_hz_, 100));
  // A stall holds back only the loop and the Sentinel. Physics, readings and calibration go on, so
  // temperatures keep moving while no new duties are worked out.
  bool stalled = loop_stall_until_ >= 0 && now_ms < loop_stall_until_;
  // One call runs at most one tick, however late it is. Missed ticks are not made up for; the
  // longer gap goes to the loop as tick_dt instead.
  if (!stalled && (last_tick_ms_ < 0 || now_ms - last_tick_ms_ >= period)) {
    auto started = clock_.steady_now();
    // The first tick has no predecessor and is given one full period, so the loop does not get a
    // time step of zero.
    double tick_dt = last_tick_ms_ < 0 ? period / 1000.0 : (now_ms - last_tick_ms_) / 1000.0;
    // This is the first tick after a stall. With a stale limit of 5000 ms, a gap of 8000 ms raises
    // the failsafe for ten seconds, while one of 3000 ms passes without an event.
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
    // The tick time is updated only now because the gap checks above still need the previous one.
    last_tick_ms_ = now_ms;
    run_loop(tick_dt, now_ms);
    run_sentinel(now_ms);
    tick_times_.push_back(now_ms);
    // The cost covers the loop and the Sentinel together, measured on the machine's steady clock.
    double cost = std::chrono::duration<double, std::milli>(clock_.steady_now() - started).count();
    tick_costs_ms_.push_back(cost);
    // Both lists are trimmed together, so the same position in each belongs to the same tick.
    if (tick_times_.size() > kTickWindow) {
      tick_times_.erase(tick_times_.begin());
      tick_costs_ms_.erase(tick_costs_ms_.begin());
    }
  }
  // Calibration runs on each step, outside the tick check, so a slow tick rate or a stalled loop
  // does not hold it up.
  run_calibration(now_ms);
}

// Two clocks are in use: injections end by Unix time, while holds, identify runs and the failsafe
// end by step time. A change of the system clock so affects injections but not the holds on fans.
void Machine::expire(std::int64_t now_ms) {
  std::uint64_t wall = wall_ms();
  std::erase_if(injections_, [&](const Injection& i) {
    bool gone = i.until_ms != 0 && wall >= i.until_ms;
    // The frozen value goes with its injection, so nothing is left behind for a sensor that is no
    // longer injected.
    if (gone) stuck_values_.erase(i.sensor_id);
    return gone;
  });
  for (auto& h : headers_) {
    // The two kinds of hold mark "no end" and "not running" differently: a manual_until of 0 means
    // the duty stays until it is cleared, while an identify_until of -1 means that no run is
    // active.
    if (h.manual_duty && h.manual_until != 0 && now_ms >= h.manual_until) h.manual_duty.reset();
    if (h.identify_until >= 0 && now_ms >= h.identify_until) h.identify_until = -1;
  }
  // A failsafe with a negative end time is not ended here; an accepted configuration still clears
  // it.
  if (failsafe_ && failsafe_until_ >= 0 && now_ms >= failsafe_until_) failsafe_.reset();
}

// Reads all channels into local lists first and changes the machine only afterwards, so a list
// with an entry that is not an object is refused with the running configuration intact. Missing
// fields get defaults and are not errors.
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
      // "Pump" and "PUMP" count as pump too. The lambda takes an unsigned char because tolower is
      // undefined for negative values, which a plain char can hold.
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
            // A point may be an object with tempC and pwmPct or a pair such as [60, 45]. Entries
            // of another shape are skipped without an error, and the points keep the order they
            // came in.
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
        // A negative rate is raised to 0, so the sign of a rate cannot turn a rise into a fall.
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
      // The new channel starts from the duty its header has now, so replacing the configuration
      // carries the output over instead of starting it from a default.
      if (Header* h = header(c.id)) c.out = h->duty;
      // Disabled channels, and those whose output is unknown or cannot be written, are listed as
      // gated. They stay in the channel list as well.
      if (!c.enabled || !has_control(c.id)) gated.push_back(c.id);
      channels.push_back(std::move(c));
    }
  }
  if (schema >= 2) {
    // A layout this engine does not know: it keeps its hands off every channel of it.
    std::vector<std::string> reverted;
    // The version is checked only after parsing because the event has to name the channels. Here
    // the channels are dropped and all of them gated, while the stored configuration stays the
    // earlier one.
    for (const auto& c : channels) reverted.push_back(c.id);
    gated_ = reverted;
    channels_.clear();
    send(json::Object{{"event", "failsafe"}, {"reason", "schemaVersion"}, {"reverted", texts(reverted)},
                      {"partial", false}});
    return fail("unsupported schemaVersion " + std::to_string(schema));
  }
  // From here on nothing can be refused, so the configuration, planner, learner and channels
  // change together and do not end up from different versions.
  config_ = config;
  planner_.set_config(config);
  learner_.on_config(object(config, "smart"), sim_now_ms());
  // Emptied first, so a configuration without this section removes the earlier settings instead of
  // keeping them.
  sentinel_config_ = json::Object{};
  if (const json::Object* s = object(config, "sentinel")) sentinel_config_ = *s;
  if (const json::Object* serves = object(sentinel_config_, "serves"))
    for (auto& c : channels)
      if (const json::Array* roles = array(*serves, c.id)) {
        // A list for the channel switches the automatic choice off, even when the list is empty.
        // Channels that are not listed keep it.
        c.serves_auto = false;
        for (const auto& r : *roles)
          if (r.is_string()) c.serves.push_back(r.as_string());
      }
  channels_ = std::move(channels);
  gated_ = std::move(gated);
  // Without an engine section the earlier rate, stale limit and flags stay. With one, keys left
  // out go back to their defaults, so a section with just tickRateHz also resets staleMs to 5000.
  if (const json::Object* engine = object(config, "engine")) {
    tick_hz_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(count(*engine, "tickRateHz", 4), 1, 100));
    std::uint64_t stale = count(*engine, "staleMs", 5000);
    // Zero stands for the default of 5000 ms; other values are held between 1000 and 30000, so 200
    // becomes 1000.
    stale_ms_ = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(stale == 0 ? 5000 : stale, 1000, 30000));
    released_ = flag(*engine, "released", false);
    revert_on_disconnect_ = flag(*engine, "revertOnDisconnect", false);
  }
  // Accepting a configuration ends a failsafe that is still running; a refused one returns earlier
  // and leaves it in place.
  failsafe_.reset();
  return {};
}

// Uses the same limits as the engine section of the configuration. Whichever of the two came last
// is in force.
void Machine::set_watchdog(std::uint32_t stale_ms, bool revert_on_disconnect) {
  stale_ms_ = std::clamp<std::uint32_t>(stale_ms == 0 ? 5000 : stale_ms, 1000, 30000);
  revert_on_disconnect_ = revert_on_disconnect;
}

// Does nothing unless reverting was asked for. Otherwise it releases control and drops the manual
// duties, so no hold outlives the clients that set it. A later configuration with an engine
// section sets the released flag anew.
void Machine::all_clients_gone() {
  if (!revert_on_disconnect_) return;
  released_ = true;
  for (auto& h : headers_) h.manual_duty.reset();
}

Result<json::Object> Machine::set_manual(const std::string& control, double duty, std::uint64_t hold_ms) {
  Header* h = header(control);
  if (!h || !has_control(control)) return fail("unknown control `" + control + "`");
  // This has to come before the clamp, since clamping NaN gives NaN and it would be stored as a
  // duty.
  if (!std::isfinite(duty)) return fail("duty must be a finite number");
  h->manual_duty = std::clamp(duty, 0.0, 100.0);
  std::int64_t now = sim_now_ms();
  // A hold of 0 means no end. Longer holds are capped at 2 to the 40th ms, about 35 years, which
  // keeps the cast and the sum within the signed range.
  h->manual_until = hold_ms == 0 ? 0 : now + static_cast<std::int64_t>(std::min<std::uint64_t>(hold_ms, 1ull << 40));
  return json::Object{{"control", control}, {"dutyPct", *h->manual_duty}, {"holdMs", hold_ms}};
}

Result<json::Object> Machine::clear_manual(const std::string& control) {
  Header* h = header(control);
  if (!h || !has_control(control)) return fail("unknown control `" + control + "`");
  // Clearing a control without a manual duty succeeds and answers false, so a client may repeat
  // the request.
  bool was = h->manual_duty.has_value();
  h->manual_duty.reset();
  return json::Object{{"control", control}, {"cleared", was}};
}

Result<json::Object> Machine::identify(const std::string& control, std::uint64_t hold_ms) {
  Header* h = header(control);
  if (!h || !has_control(control)) return fail("unknown control `" + control + "`");
  std::int64_t now = sim_now_ms();
  // Zero means ten seconds, and ten minutes is the longest run. The answer gives the hold really
  // used. Asking again during a run starts it over from now.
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

// Works only on a lab machine and only for hardware sensors. The earlier injection of the sensor
// is removed first, so a sensor has at most one and reading cannot meet two that disagree.
Result<json::Object> Machine::inject(const std::string& sensor_id, const std::string& mode,
                                     std::optional<double> value, std::uint64_t ttl_ms) {
  if (!options_.lab) return fail("not a LAB engine");
  if (!sensor(sensor_id)) return fail("unknown sensor `" + sensor_id + "`");
  std::erase_if(injections_, [&](const Injection& i) { return i.sensor_id == sensor_id; });
  stuck_values_.erase(sensor_id);
  if (mode == "clear" || mode == "off") return json::Object{{"injected", injection_list()}};
  if (mode != "value" && mode != "stuck" && mode != "nan" && mode != "rpm")
    return fail("unknown injection mode `" + mode + "`");
  // Only these two modes use the number; "stuck" and "nan" ignore whatever was sent. An infinite
  // or NaN value is refused, because reading would hand it on as a real measurement.
  if ((mode == "value" || mode == "rpm") && (!value || !std::isfinite(*value)))
    return fail("mode `" + mode + "` needs a value");
  Injection inj;
  inj.sensor_id = sensor_id;
  inj.mode = mode;
  inj.value = value;
  // The end is in Unix time, at most one day ahead. A ttl of 0 ends at the next step.
  inj.until_ms = wall_ms() + std::min<std::uint64_t>(ttl_ms, 86'400'000);
  // The value is frozen as it stands at the request. It is taken from the sensor itself, and
  // reading returns it until the injection ends.
  if (mode == "stuck") stuck_values_[sensor_id] = sensor(sensor_id)->value;
  injections_.push_back(std::move(inj));
  return json::Object{{"injected", injection_list()}};
}

// Calibrations and identify runs count as busy; a manual duty does not.
bool Machine::busy() const {
  if (!calibrations_.empty()) return true;
  return std::any_of(headers_.begin(), headers_.end(), [](const Header& h) { return h.identify_until >= 0; });
}


// An empty value leaves that load unchanged, and the rest are clamped to fractions from 0 to 1.
void Machine::set_base_load(std::optional<double> cpu, std::optional<double> gpu) {
  if (cpu) base_cpu_load_ = std::clamp(*cpu, 0.0, 1.0);
  if (gpu) base_gpu_load_ = std::clamp(*gpu, 0.0, 1.0);
}

// Unlike the base load, an empty value here is stored and so removes the earlier one. Passing two
// empty values ends the tune load.
void Machine::set_tune_load(std::optional<double> cpu_w, std::optional<double> gpu_w) {
  tune_cpu_w_ = cpu_w;
  tune_gpu_w_ = gpu_w;
}

// Creates or ends one simulated fault. "active" is true when left out, so a short request starts
// the fault. Kinds that clients would notice also send the matching event.
Result<json::Object> Machine::fault(const json::Object& request) {
  std::string kind = text(request, "kind", "");
  std::string control = text(request, "control", "");
  bool active = flag(request, "active", true);
  std::uint64_t now = wall_ms();
  if (kind == "stall") {
    Header* h = header(control);
    // An empty header has no fan that could stall, so it is refused like an unknown one.
    if (!h || h->role == HeaderRole::Empty) return fail("unknown fan header `" + control + "`");
    h->stalled = active;
  } else if (kind == "failsafe") {
    std::string reason = text(request, "reason", "stale");
    failsafe_ = reason;
    failsafe_until_ = sim_now_ms() + static_cast<std::int64_t>(count(request, "holdMs", 10'000));
    send(json::Object{{"event", "failsafe"}, {"reason", reason}, {"reverted", texts(controllable_ids())},
                      {"partial", flag(request, "partial", false)}});
  } else if (kind == "loopStall") {
    // The default of 8000 ms is longer than the default stale limit of 5000, so a plain request
    // ends in a loopStale failsafe when the loop resumes. A shorter stall, such as 3000 ms, tests
    // a late loop without one.
    loop_stall_until_ = sim_now_ms() +
                        static_cast<std::int64_t>(std::min<std::uint64_t>(count(request, "ms", 8000), 600'000));
  } else if (kind == "conflict") {
    if (!has_control(control)) return fail("unknown control `" + control + "`");
    // The earlier entry for the control goes first, so starting twice does not list it twice, and
    // ending needs no further step than not adding it again.
    std::erase_if(fights_, [&](const Fight& f) { return f.control == control; });
    const Header* h = header(control);
    // The other writer is shown 25 points below the present duty and not below 0: a duty of 60
    // gives 35, one of 20 gives 0.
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
    // A warning keeps just its reason, while the fault below also keeps the time it began. Ending
    // either one empties it and sends "recovered".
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
    // An unknown kind changes nothing and sends no event.
    return fail("unknown fault `" + kind + "`");
  }
  return json::Object{{"kind", kind}, {"active", active}};
}


}  // namespace kestrova::standin
