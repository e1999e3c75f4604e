/*
 * Reads the Sentinel section from JSON without ever failing, supplies the tables used to write it,
 * and ranks roles for reporting. Two constexpr tables tie each role name to its JSON key and to a
 * pointer to the struct member, so reading and clamping are loops over data. read_sentinel_config
 * starts from the defaults and lets one helper per member overwrite what it accepts. The limits
 * are clamped straight after they are read, because their helper takes numbers as they come. The
 * keys stand both in these tables and in the schema tables, and the two must agree for a written
 * section to be read back.
 */
#include "schema/sentinel_config.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace kestrova::schema {
namespace {

// Joins a JSON key to the member it fills; a sensor missing from the table below would be written
// by the schema but ignored by read_sensors.
struct SensorRole {
  std::string_view role;
  std::optional<std::string> SentinelSensors::*sensor;
};

// Key order of SentinelSensors.
constexpr std::array<SensorRole, 9> kSensorRoles = {{
    {"coolant", &SentinelSensors::coolant},
    {"tctl", &SentinelSensors::tctl},
    {"gpuCore", &SentinelSensors::gpu_core},
    {"gpuHotspot", &SentinelSensors::gpu_hotspot},
    {"gpuMemory", &SentinelSensors::gpu_memory},
    {"vrm", &SentinelSensors::vrm},
    {"case", &SentinelSensors::case_air},
    {"cpuPower", &SentinelSensors::cpu_power},
    {"gpuPower", &SentinelSensors::gpu_power},
}};

// The role name and the limit's key are separate texts and cannot be derived from each other: role
// "gpuMemory" has the key "gpuMemC". Bottom must not exceed top, as std::clamp requires.
struct LimitRole {
  std::string_view role;
  std::string_view key;
  double SentinelLimits::*limit;
  double bottom;
  double top;
};

// The seven temperature roles; the power roles have no limit.
constexpr std::array<LimitRole, 7> kLimitRoles = {{
    {"coolant", "coolantC", &SentinelLimits::coolant_c, 40.0, 55.0},
    {"tctl", "tctlC", &SentinelLimits::tctl_c, 70.0, 95.0},
    {"gpuCore", "gpuCoreC", &SentinelLimits::gpu_core_c, 70.0, 88.0},
    {"gpuHotspot", "gpuHotspotC", &SentinelLimits::gpu_hotspot_c, 80.0, 100.0},
    {"gpuMemory", "gpuMemC", &SentinelLimits::gpu_mem_c, 80.0, 100.0},
    {"vrm", "vrmC", &SentinelLimits::vrm_c, 80.0, 105.0},
    {"case", "caseC", &SentinelLimits::case_c, 45.0, 70.0},
}};

// The position in this array is the rank that sensor_role_sort_key returns, so moving an entry
// changes the reporting order.
constexpr std::array<std::string_view, 9> kReportingOrder = {
    "coolant", "gpuHotspot", "gpuMemory", "gpuCore", "vrm", "tctl", "case", "cpuPower", "gpuPower",
};

bool is_temperature_role(std::string_view role) {
  return std::ranges::any_of(kLimitRoles, [&](const LimitRole& r) { return r.role == role; });
}

// Gives a version of at least 1 for any input: 7 stays 7, while 0, 2.5, "3" or a missing member
// give 1, and 5000000000 becomes 4294967295.
std::uint32_t read_version(const json::Value* value) {
  std::uint64_t version = 0;
  // An integer literal too long for 64 bits reaches us as a double; it is far above the cap.
  // (The reader keeps no trace of how a number was written, so 1e20 counts the same way.)
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (value && value->kind() == json::Kind::Double && value->as_double() >= kTwoTo64 &&
      std::isfinite(value->as_double()) && std::trunc(value->as_double()) == value->as_double()) {
    return std::numeric_limits<std::uint32_t>::max();
  }
  // Only a positive integer literal counts; a fraction, a text or a negative number keeps 1.
  if (!value || value->kind() != json::Kind::UInt || !value->get_u64(version) || version == 0) return 1;
  // The cap is applied in 64 bits before the cast; casting first would turn 4294967296 into 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(version, std::numeric_limits<std::uint32_t>::max()));
}

// A role stays unset when its key is missing, is not text or starts with "vs:". An empty text
// passes these tests and is stored as a set value.
SentinelSensors read_sensors(const json::Value* value) {
  SentinelSensors sensors;
  if (!value || !value->is_object()) return sensors;
  for (const auto& role : kSensorRoles) {
    const auto* id = value->find(role.role);
    // A virtual sensor never stands for a component: the engine detects the sensor instead.
    if (id && id->is_string() && !id->as_string().starts_with("vs:")) sensors.*role.sensor = id->as_string();
  }
  return sensors;
}

// Numbers are stored unchecked here, so clamp_sentinel_limits has to run on the result before the
// limits are used.
SentinelLimits read_limits(const json::Value* value) {
  SentinelLimits limits;
  if (!value || !value->is_object()) return limits;
  for (const auto& role : kLimitRoles) {
    const auto* number = value->find(role.key);
    if (number && number->is_number()) limits.*role.limit = number->to_double();
  }
  return limits;
}

// A channel whose roles are all refused still gets an entry with an empty list. For example,
// ["vrm", "cpuPower", "vrm"] becomes ["vrm"]: the power role has no limit and the repeat is
// dropped.
std::map<std::string, std::vector<std::string>> read_serves(const json::Value* value) {
  std::map<std::string, std::vector<std::string>> serves;
  if (!value || !value->is_object()) return serves;
  for (const auto& [channel, roles] : value->as_object()) {
    if (channel.empty() || !roles.is_array()) continue;
    std::vector<std::string> list;
    for (const auto& role : roles.as_array()) {
      if (!role.is_string() || !is_temperature_role(role.as_string())) continue;
      if (std::ranges::find(list, role.as_string()) != list.end()) continue;
      list.push_back(role.as_string());
    }
    serves.emplace(channel, std::move(list));
  }
  return serves;
}

}  // namespace

const Record<SentinelSensors>& SentinelSensors::schema() {
  static const Record<SentinelSensors> record("SentinelSensors", {
      field<&SentinelSensors::coolant>("coolant"),
      field<&SentinelSensors::tctl>("tctl"),
      field<&SentinelSensors::gpu_core>("gpuCore"),
      field<&SentinelSensors::gpu_hotspot>("gpuHotspot"),
      field<&SentinelSensors::gpu_memory>("gpuMemory"),
      field<&SentinelSensors::vrm>("vrm"),
      field<&SentinelSensors::case_air>("case"),
      field<&SentinelSensors::cpu_power>("cpuPower"),
      field<&SentinelSensors::gpu_power>("gpuPower"),
  });
  return record;
}

// These keys must match the key column of kLimitRoles, which is what read_limits looks up.
const Record<SentinelLimits>& SentinelLimits::schema() {
  static const Record<SentinelLimits> record("SentinelLimits", {
      float_field<&SentinelLimits::coolant_c>("coolantC"),
      float_field<&SentinelLimits::tctl_c>("tctlC"),
      float_field<&SentinelLimits::gpu_core_c>("gpuCoreC"),
      float_field<&SentinelLimits::gpu_hotspot_c>("gpuHotspotC"),
      float_field<&SentinelLimits::gpu_mem_c>("gpuMemC"),
      float_field<&SentinelLimits::vrm_c>("vrmC"),
      float_field<&SentinelLimits::case_c>("caseC"),
  });
  return record;
}

const Record<SentinelConfig>& SentinelConfig::schema() {
  static const Record<SentinelConfig> record("SentinelConfig", {
      field<&SentinelConfig::version>("version"),
      field<&SentinelConfig::enabled>("enabled"),
      field<&SentinelConfig::sensors>("sensors"),
      field<&SentinelConfig::limits>("limits"),
      field<&SentinelConfig::serves>("serves"),
  });
  return record;
}

SentinelConfig default_sentinel_config() { return SentinelConfig{}; }

// The version is recorded but does not decide how the rest is read, so a section with a higher
// version goes through the same steps.
SentinelConfig read_sentinel_config(const json::Value& value) {
  SentinelConfig config;
  if (!value.is_object()) return config;
  config.version = read_version(value.find("version"));
  if (const auto* enabled = value.find("enabled"); enabled && enabled->is_bool()) config.enabled = enabled->as_bool();
  config.sensors = read_sensors(value.find("sensors"));
  config.limits = read_limits(value.find("limits"));
  clamp_sentinel_limits(config);
  config.serves = read_serves(value.find("serves"));
  return config;
}

// Finiteness is tested first because std::clamp would hand NaN back unchanged. For coolant, 60
// becomes 55, 30 becomes 40, and even minus infinity becomes 55, not 40.
void clamp_sentinel_limits(SentinelConfig& config) {
  for (const auto& role : kLimitRoles) {
    double& limit = config.limits.*role.limit;
    limit = std::isfinite(limit) ? std::clamp(limit, role.bottom, role.top) : role.top;
  }
}

// For an unknown role the search ends at end(), whose distance from the start is 9, so such roles
// sort after all known ones without a separate test.
int sensor_role_sort_key(std::string_view role) {
  auto it = std::ranges::find(kReportingOrder, role);
  return static_cast<int>(it - kReportingOrder.begin());
}

}  // namespace kestrova::schema
