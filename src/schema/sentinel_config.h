#pragma once

// The Sentinel section of the control configuration: which sensor stands for each protected
// component, the hard limit of each temperature role, whether the safety floors are on, and which
// channels cool which component.
//
// The section is read only by read_sentinel_config, which never fails whatever the section holds
// or its version; the field tables below serve the writers. A user may lower a limit, never
// raise it above the top of its range.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "schema/codec.h"

namespace kestrova::schema {

struct SentinelSensors {
  std::optional<std::string> coolant;
  std::optional<std::string> tctl;
  std::optional<std::string> gpu_core;
  std::optional<std::string> gpu_hotspot;
  std::optional<std::string> gpu_memory;
  std::optional<std::string> vrm;
  std::optional<std::string> case_air;
  std::optional<std::string> cpu_power;
  std::optional<std::string> gpu_power;

  bool operator==(const SentinelSensors&) const = default;
  static const Record<SentinelSensors>& schema();
};

// Defaults are the top of each range.
struct SentinelLimits {
  double coolant_c = 55.0;
  double tctl_c = 95.0;
  double gpu_core_c = 88.0;
  double gpu_hotspot_c = 100.0;
  double gpu_mem_c = 100.0;
  double vrm_c = 105.0;
  double case_c = 70.0;

  bool operator==(const SentinelLimits&) const = default;
  static const Record<SentinelLimits>& schema();
};

struct SentinelConfig {
  std::uint32_t version = 1;
  bool enabled = true;
  SentinelSensors sensors;
  SentinelLimits limits;
  // channelId -> the temperature roles that channel cools, each once, in the order given.
  std::map<std::string, std::vector<std::string>> serves;

  bool operator==(const SentinelConfig&) const = default;
  static const Record<SentinelConfig>& schema();
};

SentinelConfig default_sentinel_config();

// Never fails: a section that is not an object gives the defaults, a member of the wrong kind
// keeps its default, limits are clamped into their ranges.
SentinelConfig read_sentinel_config(const json::Value& value);

// Every limit into its range; a limit that is not finite becomes the top of its range.
void clamp_sentinel_limits(SentinelConfig& config);

// Rank in the reporting order coolant, gpuHotspot, gpuMemory, gpuCore, vrm, tctl, case,
// cpuPower, gpuPower (0 to 8); every other text ranks 9. Exact, case-sensitive names.
int sensor_role_sort_key(std::string_view role);

// The `sentinel` member of a configuration: any value through read_sentinel_config.
struct SentinelConfigRule {
  static Result<SentinelConfig> from_value(const json::Value& value) { return read_sentinel_config(value); }
  static void write(const SentinelConfig& config, json::Writer& w) { SentinelConfig::schema().write(config, w); }
};

// Whatever reads a SentinelConfig through the codec reads it leniently.
template <>
struct DefaultRule<SentinelConfig> : SentinelConfigRule {};

}  // namespace kestrova::schema
