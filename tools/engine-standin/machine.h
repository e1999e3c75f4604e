#pragma once

// The simulated machine behind the stand-in engine.
//
// One processor, one graphics card, a fan-controller chip and a drive, with temperatures that
// follow load and airflow, fan and pump headers whose speed follows their duty with some lag and
// noise, and the engine's own machinery on top: the control loop that turns the configuration's
// channels into duties, manual holds, identification, calibration sweeps, the emergency mode,
// the Sentinel (floors, guard, fan and pump faults, lab injections) and the driver health.
//
// Time moves only through `step`, with the steady time in milliseconds the caller gives it, so
// the same seed and the same steps give the same machine.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "json/result.h"
#include "json/value.h"
#include "platform/clock.h"
#include "plan_search.h"
#include "smart.h"

namespace kestrova::standin {

// Receives every event the machine sends: an object holding `event` and its members.
using EventSink = std::function<void(json::Object)>;
// Receives the end of a calibration job: the reply's members, or the refusal's text.
using CalibrationDone = std::function<void(std::uint64_t job, Result<json::Object>)>;

struct MachineOptions {
  std::uint64_t seed = 1;
  double ambient_c = 24.0;
  bool lab = false;
  bool elevated = false;
  std::vector<std::string> conflictors;  // "name:class"
  SmartLearnOptions smart;
  // The machine's size: at least this many sensors and fans in all (0: the desktop alone). The
  // extra fans sit on fan hubs, the extra sensors on drives and memory modules.
  std::size_t sensors = 0;
  std::size_t fans = 0;
};

// The largest machine the stand-in simulates.
inline constexpr std::size_t kMaxMachineSensors = 1'000'000;
inline constexpr std::size_t kMaxMachineFans = 4096;

struct Sensor {
  std::string id;
  std::string type;  // Temperature, Load, Power, Fan, Control
  std::string name;
  bool controllable = false;
  bool drives_fan = false;
  double value = 0.0;
  double min = 0.0;
  double max = 0.0;
  bool seen = false;
};

struct Hardware {
  std::string id;
  std::string kind;
  std::string name;
  std::vector<std::size_t> sensors;  // indices into the sensor table
};

enum class HeaderRole { Radiator, Pump, Case, Gpu, Empty };

struct Injection {
  std::string sensor_id;
  std::string mode;  // value, stuck, nan, rpm
  std::optional<double> value;
  std::uint64_t until_ms = 0;  // wall clock
};

// A curve channel of the configuration, as the control loop uses it.
struct Channel {
  std::string id;
  bool enabled = true;
  bool pump = false;
  std::string mix_op;
  struct Source {
    std::string sensor_id;
    double weight = 1.0, offset = 0.0, clamp_min = -273.0, clamp_max = 150.0;
  };
  std::vector<Source> sources;
  std::string curve_type = "points";
  std::vector<std::pair<double, double>> points;
  double hyst_up = 0.0, hyst_down = 2.0;
  bool ff_enabled = false;
  std::string ff_source = "gpuPower";
  double ff_gain = 0.0, ff_max = 0.0;
  double up_rate = 1000.0, down_rate = 4.0;
  std::uint64_t steps = 0;
  double min_start = 20.0, stop = 0.0, spinup_boost = 40.0, max_pct = 100.0;
  std::uint64_t spinup_ticks = 4;
  double emergency_c = 90.0, emergency_pct = 100.0, emergency_clear = 5.0;
  double dropout_pct = 60.0;
  std::vector<std::string> serves;  // from the Sentinel configuration; empty: worked out here
  bool serves_auto = true;

  // Loop state.
  std::optional<double> held_c;
  bool in_emergency = false;
  double out = 0.0;
  std::uint64_t spinup_left = 0;
};

struct Header {
  std::string control_id;
  std::string tach_id;
  std::string name;
  HeaderRole role = HeaderRole::Case;
  double max_rpm = 1500.0;
  double start_duty = 20.0;  // needed to start from standstill
  double stop_duty = 10.0;   // below it a running fan stops
  double tau_s = 1.2;

  double duty = 0.0;
  double rpm = 0.0;
  std::string level = "bios";  // what set the duty on the last tick
  std::optional<double> curve_pct, target_pct, tmix_c, smart_pct, ff_pct;
  std::uint32_t sources = 0, fresh_sources = 0;
  double floor_pct = 0.0;
  std::optional<std::string> floor_by;
  bool floor_driving = false;
  bool spinup = false;

  std::optional<double> manual_duty;
  std::int64_t manual_until = 0;  // steady ms; 0: until cleared
  std::int64_t identify_until = -1;
  std::int64_t identify_start = 0;
  std::optional<double> calibration_duty;
  bool stalled = false;  // a fault injected by the control requests
  std::optional<std::string> condition;  // what the speed looks like now, before it counts
  std::int64_t low_since = -1;
  std::optional<std::string> fault;
  std::uint64_t fault_since_ms = 0;
};

class Machine {
 public:
  Machine(MachineOptions options, const platform::Clock& clock, EventSink events);

  // Advances the simulation to `now_ms` (steady milliseconds).
  void step(std::int64_t now_ms);

  // What the engine reports.
  json::Array hardware_list() const;
  json::Object driver_health() const;
  // Every reading, or those named in `only` when it is not empty.
  json::Object telemetry_values(const std::vector<std::string>& only) const;
  // The members of the `ping` reply that describe the machine and its loop.
  void add_ping_members(json::Object& reply, std::int64_t now_ms) const;
  json::Object smart_group(std::string_view id, std::string_view kind, HeaderRole role) const;
  json::Object smart_noise() const;
  json::Object smart_section() const;
  // The smart plan of one scenario for the configuration in force.
  json::Object smart_plan(const json::Object& scenario) const { return planner_.plan(scenario); }
  // The rig fingerprint of the configuration in force: a learned model is only used on its rig.
  const std::string& map_fingerprint() const { return planner_.fingerprint(); }
  // Whether the rig described in the configuration has a radiator the engine steers.
  bool rig_has_radiator() const { return planner_.has_radiator(); }
  json::Array injection_list() const;

  // The configuration pushed with setControlConfig; refused with a text when unusable.
  Status set_config(const json::Object& config);
  const std::optional<json::Object>& config() const { return config_; }
  void set_watchdog(std::uint32_t stale_ms, bool revert_on_disconnect);
  // Called when the last client leaves.
  void all_clients_gone();

  Result<json::Object> set_manual(const std::string& control, double duty, std::uint64_t hold_ms);
  Result<json::Object> clear_manual(const std::string& control);
  Result<json::Object> identify(const std::string& control, std::uint64_t hold_ms);
  Result<json::Object> identify_stop(const std::string& control);
  json::Object set_emergency(bool on);
  Result<json::Object> inject(const std::string& sensor_id, const std::string& mode,
                              std::optional<double> value, std::uint64_t ttl_ms);

  // Starts a calibration sweep of the given controls; `done` is told when it ends.
  Result<std::uint64_t> calibrate(const std::vector<std::string>& controls, bool batch, std::uint32_t steps,
                                  std::uint64_t dwell_ms, CalibrationDone done);
  json::Object calibrate_cancel(const std::string& control);
  bool busy() const;  // a calibration or identification runs
  // The readiness checks the machine answers before a guided test, in the order clients list them.
  json::Array readiness_checks() const;

  // Load of the processor and graphics card, 0 to 1. A tune load replaces the base load.
  void set_base_load(std::optional<double> cpu, std::optional<double> gpu);
  void set_tune_load(std::optional<double> cpu_w, std::optional<double> gpu_w);
  double cpu_power_w() const { return cpu_w_; }
  double gpu_power_w() const { return gpu_w_; }
  // The reading of a Sentinel role's sensor (the configured one, else the default), if any.
  std::optional<double> role_reading(const std::string& role) const;

  // Faults and notices triggered by the `standinFault` control request.
  Result<json::Object> fault(const json::Object& request);

  // The model the engine runs: the program's model in force, or what learning made of it.
  const std::optional<json::Object>& smart_model() const { return learner_.model(); }
  void set_learned_model(json::Object model) {
    learner_.on_tuned(model);
    learned_model_ = std::move(model);
  }
  std::vector<std::string> controllable_ids() const;
  bool has_control(const std::string& id) const;

 private:
  struct CalibrationJob {
    std::uint64_t id = 0;
    bool batch = false;
    std::uint32_t steps = 10;
    std::int64_t dwell_ms = 1500;
    std::vector<std::string> controls;
    std::map<std::string, json::Array> points;
    std::set<std::string> cancelled;
    std::uint32_t step = 0;  // steps done
    std::int64_t next_at = 0;
    CalibrationDone done;
  };
  struct Episode {
    std::uint64_t on_ms = 0, off_ms = 0;
    std::string kind;
    std::optional<std::string> sensor_id;
    double peak = 0.0;
    bool actuated = false;
  };

  void build_hardware();
  void grow_to_size();
  void index_machine();
  std::size_t add_sensor(Hardware& hw, std::string id, std::string type, std::string name, bool controllable = false,
                         bool drives_fan = false);
  Sensor* sensor(const std::string& id);
  const Sensor* sensor(const std::string& id) const;
  Header* header(const std::string& control);
  std::optional<double> reading(const std::string& id, int depth = 0) const;
  void simulate_physics(double dt);
  void run_loop(double dt, std::int64_t now_ms);
  void run_channel(Channel& ch, Header& h, double dt);
  void run_sentinel(std::int64_t now_ms);
  void run_calibration(std::int64_t now_ms);
  void publish_readings();
  // The simulated time requests are stamped with: the last step, or the clock before the first.
  std::int64_t sim_now_ms() const;
  void expire(std::int64_t now_ms);
  std::string role_sensor(const std::string& role) const;
  double role_limit(const std::string& role) const;
  std::vector<std::string> auto_serves(const Header& h) const;
  double bios_duty(const Header& h) const;
  void send(json::Object event);
  void sentinel_event(std::string kind, bool active, json::Object extra);
  std::uint64_t wall_ms() const;
  double noise(double spread);
  json::Object channel_status(const Header& h, const Channel* ch) const;
  json::Object sentinel_runtime() const;
  json::Object loop_stats() const;

  MachineOptions options_;
  const platform::Clock& clock_;
  EventSink events_;
  std::mt19937_64 rng_;

  std::vector<Sensor> sensors_;
  std::vector<Hardware> hardware_;
  std::vector<Header> headers_;
  std::vector<Channel> channels_;
  std::unordered_map<std::string, std::size_t> sensor_index_, header_index_;
  std::size_t base_sensor_count_ = 0;  // the desktop's own; the rest come from the machine's size
  std::optional<json::Object> config_;
  json::Object sentinel_config_;
  std::vector<std::string> gated_;

  // Physical state.
  double base_cpu_load_ = 0.06, base_gpu_load_ = 0.04;
  std::optional<double> tune_cpu_w_, tune_gpu_w_;
  double cpu_load_ = 0.0, gpu_load_ = 0.0;
  double cpu_w_ = 20.0, gpu_w_ = 25.0;
  double case_c_, coolant_c_, tctl_c_, gpu_c_, vrm_c_;

  // Engine state.
  bool released_ = false;
  bool emergency_ = false;
  bool revert_on_disconnect_ = false;
  std::uint32_t stale_ms_ = 5000;
  std::uint32_t tick_hz_ = 4;
  std::int64_t last_step_ms_ = -1;
  std::int64_t last_tick_ms_ = -1;
  std::int64_t loop_stall_until_ = -1;
  std::vector<std::int64_t> tick_times_;
  std::vector<double> tick_costs_ms_;
  std::optional<std::string> failsafe_;
  std::int64_t failsafe_until_ = -1;

  std::vector<Injection> injections_;
  std::map<std::string, double> stuck_values_;
  std::vector<CalibrationJob> calibrations_;
  std::uint64_t next_job_ = 1;

  bool guard_active_ = false;
  bool guard_actuated_ = false;
  std::uint64_t guard_since_ms_ = 0;
  std::int64_t guard_hold_until_ = -1;
  json::Array guard_triggers_;
  std::vector<Episode> history_;
  std::map<std::string, double> role_floor_;  // role -> share of the full floor
  std::set<std::string> floors_driving_;
  std::set<std::string> implausible_;

  struct Fight {
    std::string control;
    double commanded = 0.0, actual = 0.0;
    std::uint64_t since_ms = 0;
    std::vector<std::string> suspects;
  };
  std::vector<Fight> fights_;
  std::optional<std::string> smart_warning_;
  std::optional<std::pair<std::string, std::uint64_t>> smart_fault_;
  std::optional<json::Object> learned_model_;
  std::uint64_t residual_seq_ = 0;
  std::uint64_t started_ms_ = 0;
  SmartLearner learner_;
  plan::SmartPlanner planner_;
  void run_smart_learning(std::int64_t now_ms);
};

}  // namespace kestrova::standin
