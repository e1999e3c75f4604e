#pragma once

// The engine's view of a rig for smart planning: which fans are steered together as groups, the
// headers that drive them with their floors and caps, the liquid loop, the rig fingerprint, and
// per group the flow, noise and speed tables over 101 duty points and three case pressures. The
// interface runs the same steps for its previews; the fingerprint must come out byte for byte the
// same on both sides, and so must the tables, or the two would plan different duties.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace kestrova::standin::plan {

// The smart settings the planner reads, read as the interface reads them (clamps and defaults).
struct PlannerSettings {
  struct Actuator {
    bool excluded = false;
    double max_pct = 100;
    std::optional<double> listen_weight;
  };
  struct Param {
    double value = 0;
    std::string status = "prior";
  };
  struct Model {
    bool too_new = false;
    std::string fingerprint;
    std::string confidence = "none";
    bool accepted = false;
    std::vector<std::pair<std::string, Param>> params;
    double bias_coolant = 0, bias_gpu = 0;
  };
  std::string character = "balanced";
  double ceiling_c = 80;
  double engage_band_c = 4;
  std::string cpu_policy = "auto";
  std::optional<double> cpu_ceiling_c;
  double cpu_tjmax_c = 95, cpu_weight = 1.5;
  std::optional<double> gpu_ceiling_c;
  double gpu_weight = 1;
  double coolant_soft_max_c = 45, coolant_weight = 1.5;
  std::optional<double> case_max_delta_c;
  double case_weight = 0.5;
  std::map<std::string, Actuator, std::less<>> actuators;
  std::optional<double> noise_cap_dba;
  bool quiet_enabled = false;
  double quiet_cap_dba = 28;
  std::map<std::string, double, std::less<>> header_confirmations;
  std::optional<Model> model;
  bool pressure_enabled = true;
  double pressure_lo = 0.05, pressure_hi = 0.2;

  // The `smart` member of a configuration; the defaults when it is missing or from a newer program.
  static PlannerSettings read(const json::Object& config);
};

// The protected roles whose sensors the fingerprint names, in order.
inline constexpr std::array<const char*, 9> kFingerprintRoles = {"coolant", "gpuHotspot", "gpuMemory", "gpuCore", "vrm",
                                                                  "tctl",    "case",       "cpuPower",  "gpuPower"};

// The Sentinel's sensors (null when unassigned) and protected limits, as the planner reads them.
struct SentinelView {
  std::map<std::string, std::optional<std::string>, std::less<>> sensors;
  std::map<std::string, double, std::less<>> limits;
  static SentinelView read(const json::Object& config);
  // Where the safety floor of a protected role starts.
  double floor_start(std::string_view role) const;
};

struct FanSpec {
  std::string id;
  double max_rpm = 0, min_rpm = 0, max_cfm = 0, max_static_pressure = 0, max_noise_dba = 0;
  std::optional<double> current_a, rotors;
};

struct Radiator {
  std::string fpi, depth, config, loop_id;
  double size = 0;
};

struct Rotor {
  bool pull = false;
  std::string header, spec_id;
  double qf = 0;
};

struct Section {
  std::string zone_id;
  bool intake = false, read_only = false;
  std::optional<Radiator> radiator;
  std::vector<Rotor> rotors;
  double fan_size_mm = 120;
};

struct Ring {
  std::string zone_id;
  bool pull = false;
  std::string header, spec_id;
  int rotors = 0, intake_rotors = 0;
  bool intake = false, radiator = false;
  double weight = 1, d_obs = 0;
};

struct CurvePoint {
  double duty_pct = 0, rpm = 0;
};

struct HeaderInfo {
  std::string id;
  bool owned = false, calibrated = false;
  double floor_pct = 0, cap_pct = 100;
  std::optional<std::string> cap_by;
  double current_a = 0, rating_a = 1;
  std::string tach_spec_id;
  std::vector<CurvePoint> curve;
};

struct Group {
  std::string id, kind, role = "mixed";
  std::vector<std::string> zones, headers;
  std::vector<Section> sections;
  std::vector<Ring> rings;
  bool feeds_gpu = false;
  std::string loop_id;
  bool fixed = false;
  std::optional<std::string> fixed_why, duo, cap_by;
  double floor_pct = 0, cap_pct = 100;
};

struct PlantMap {
  std::vector<Group> groups;
  std::map<std::string, HeaderInfo, std::less<>> headers;
  std::vector<std::string> loop_groups;
  bool no_loop = true;
  double c_leak = 30;
  std::string fingerprint;
  std::map<std::string, FanSpec, std::less<>> specs;
  std::string cpu_loop_id;

  const FanSpec& spec(std::string_view id) const;
  const HeaderInfo* header(std::string_view id) const;
  bool in_loop(const Group& g) const;
};

// The headers a planner may steer: every channel that is not disabled.
std::vector<std::string> owned_headers(const json::Object& config);

PlantMap build_plant_map(const json::Object& config, const std::vector<std::string>& owned);

// The speed a header gives a fan of `spec_id` at a duty, and its inverse within 0..100.
double rpm_at_duty(const PlantMap& map, std::string_view header, double duty_pct, std::string_view spec_id);
double duty_at_rpm(const PlantMap& map, std::string_view header, double rpm, std::string_view spec_id);

// The flow through one section of fans in series against a back pressure in mmH2O.
struct FanTerm {
  double p0 = 0, qf = 0, r = 0;
};
struct FlowPath {
  double k = 0, n = 2;
};
double section_flow(const std::vector<FanTerm>& fans, const std::vector<FlowPath>& paths, double back);
FlowPath radiator_path(std::string_view fpi, std::string_view depth, double size_mm);
FlowPath grille_path(bool intake, double size_mm);

// The thermal parameters of the planner.
struct ThermalPriors {
  double t_amb_c = 24, c_w = 2200, ua_ref = 0, q_ref_cfm = 0, m = 0.55, kappa_q = 1, r_dw = 0.26, psi_vrm = 0.08,
         p_pump_w = 4, g_nat = 1.5, c_g = 1500, r_g0 = 0.03, r_gc = 0.06, gpu_rpm_min = 300, d_hot = 12, d_mem = 16,
         gpu_ref_w = 450, gamma = 0.6, gpu_draw_cfm = 150, p_board_w = 30, air_w_per_k_cfm = 0.57, alpha_case = 1,
         kappa_pull = 0;
  bool kappa_pull_measured = false;
  double bias_coolant = 0, bias_gpu = 0;
};

// How far the strong ring of a split push-pull radiator may turn before it pushes more air than the
// weak ring can take, and the two rings' duties at each plan point.
struct DuoSide {
  bool pull = false;
  std::string header, spec_id;
  double qf = 0, r_lo = 0, r_hi = 0;
};
struct DuoAnalysis {
  std::string zone_id;
  DuoSide strong, weak;
  double r_cap = 0;
  bool capped = false, lifted = false;
  std::vector<FlowPath> paths;
  double p0_strong = 0, p0_weak = 0;
  double flow(double r_strong, double r_weak) const;
};
std::optional<DuoAnalysis> duo_analysis(const PlantMap& map, const Group& g, double kappa_pull = 0, bool measured = false);

inline constexpr int kDutyPoints = 101;

// Flow (three case pressures per duty), noise power and speeds of one group at each whole duty.
struct GroupTable {
  std::vector<double> q_in, q_out, q_rad, q_feed, np, n_group;
  std::map<std::string, std::vector<double>, std::less<>> duties, rpm;
};

struct PlanTables {
  PlantMap map;
  json::Object config;
  ThermalPriors priors;
  std::vector<GroupTable> groups;
  std::vector<bool> in_loop;
  int gpu_group = -1;
};

ThermalPriors thermal_priors(const json::Object& config, const PlantMap& map);
PlanTables build_flow_tables(PlantMap map, json::Object config, ThermalPriors priors);

// The value of a flow row at duty x and case pressure p (Pa).
double flow_at(const std::vector<double>& row, int x, double p);

}  // namespace kestrova::standin::plan
