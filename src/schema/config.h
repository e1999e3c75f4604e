#pragma once

// The control configuration: everything the engine needs to run the fans and pumps, in one
// record. Stored as the `config` member of settings.json (pretty), returned by get_config and sent
// with setControlConfig (compact), replaced by set_config and import_config (command argument).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "schema/channel.h"
#include "schema/codec.h"
#include "schema/engine_config.h"
#include "schema/profile.h"
#include "schema/rig.h"
#include "schema/sentinel_config.h"
#include "schema/smart.h"

namespace kestrova::schema {

struct KestrovaConfig {
  // Not checked by any reader; import_config refuses 2 and above.
  std::uint32_t schema_version = 1;
  EngineConfig engine;
  std::vector<ChannelConfig> channels;
  std::vector<VirtualSensor> virtual_sensors;
  // Names are exact, case-sensitive texts; written in key order so that an unchanged
  // configuration always writes the same bytes.
  std::map<std::string, ProfileConfig> profiles;
  std::vector<ProfileRule> profile_rules;
  RigConfig rig = default_rig_config();
  NoiseBudgetConfig noise_budget;
  AutoTuneConfig auto_tune;
  // Calibrations of outputs that have no channel yet, keyed by control id.
  CalibrationMap calibrations;
  SentinelConfig sentinel;
  SmartSettings smart = default_smart_settings();

  bool operator==(const KestrovaConfig&) const = default;
  static const Record<KestrovaConfig>& schema();
};

KestrovaConfig default_control_config();

// From the `config` member of settings.json: document order, a repeated member refused, errors
// with their line and column.
Result<KestrovaConfig> read_control_config_text(std::string_view text);
Result<KestrovaConfig> read_control_config_text(json::TextReader& reader);
// From a parsed value or a command argument (object or positional array): members in key order,
// errors without position; any other kind is refused naming "struct KestrovaConfig".
Result<KestrovaConfig> read_control_config(const json::Value& value);

// Appends the compact text (one line: the engine pipe, command replies).
void serialize_config(const KestrovaConfig& config, std::string& out);
std::string control_config_to_json(const KestrovaConfig& config);
// The same members through a writer of either style (settings.json uses the pretty one).
void serialize_config_pretty(const KestrovaConfig& config, json::Writer& w);

// Every channel's curve points in ascending `tempC` (stable; not-a-number last), enabled or not.
void sort_curve_points(KestrovaConfig& config);

}  // namespace kestrova::schema
