#pragma once

// The control channel records: one fan or pump output with its mix, curve, feed-forward, slew,
// gust, output shaping, emergency rule and calibration; the computed (virtual) sensors; and the
// calibration results the engine reports.
//
// Every record of the family reads an object or a positional array, refuses a wrong kind naming
// "struct <Name>", never clamps, and writes every field in declaration order. Floats that are not
// finite are written as null and read back as the field's default (see schema::float_field).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "schema/codec.h"

namespace kestrova::schema {

struct MixSource {
  std::string sensor_id;
  double weight = 1.0;
  double offset_c = 0.0;
  double clamp_min_c = -273.0;
  double clamp_max_c = 150.0;
  std::uint32_t stale_after_ms = 2000;

  bool operator==(const MixSource&) const = default;
  static const Record<MixSource>& schema();
};

struct MixConfig {
  // A mix that is given but names no operation takes the maximum; a channel without any mix holds
  // the empty operation (see ChannelConfig::mix).
  std::string op = "max";
  std::vector<MixSource> sources;

  bool operator==(const MixConfig&) const = default;
  static const Record<MixConfig>& schema();
};

struct VirtualSensor {
  std::string id;
  std::string name;
  std::string op = "max";
  // Kept side by side with `sources` and never reconciled here: the interface keeps them in step.
  std::vector<std::string> inputs;
  std::vector<MixSource> sources;

  bool operator==(const VirtualSensor&) const = default;
  static const Record<VirtualSensor>& schema();
};

struct CurvePoint {
  double temp_c = 0.0;
  double pwm_pct = 0.0;

  bool operator==(const CurvePoint&) const = default;
  static const Record<CurvePoint>& schema();
};

struct CurveConfig {
  std::string type = "points";
  // Stored order; only sort_curve_points reorders them.
  std::vector<CurvePoint> points;
  double hyst_up_c = 0.0;
  double hyst_down_c = 2.0;

  bool operator==(const CurveConfig&) const = default;
  static const Record<CurveConfig>& schema();
};

struct OutputConfig {
  std::uint32_t steps = 0;
  double min_start_pct = 20.0;
  double stop_pct = 0.0;
  double spinup_boost_pct = 40.0;
  std::uint32_t spinup_ticks = 4;
  double max_pct = 100.0;

  bool operator==(const OutputConfig&) const = default;
  static const Record<OutputConfig>& schema();
};

struct EmergencyConfig {
  double temp_c = 90.0;
  double pwm_pct = 100.0;
  double clear_hyst_c = 5.0;

  bool operator==(const EmergencyConfig&) const = default;
  static const Record<EmergencyConfig>& schema();
};

struct SlewConfig {
  std::string mode = "expo";
  double tau_attack_sec = 0.2;
  double tau_release_sec = 14.0;
  double up_rate_pct_per_sec = 1000.0;
  double down_rate_pct_per_sec = 4.0;

  bool operator==(const SlewConfig&) const = default;
  static const Record<SlewConfig>& schema();
};

struct GustConfig {
  bool enabled = false;
  std::string waveform = "perlin";
  double amp_pct = 4.0;
  double period_sec = 18.0;
  double jitter = 0.4;
  double fade_band_pct = 8.0;
  std::int64_t seed = 1337;

  bool operator==(const GustConfig&) const = default;
  static const Record<GustConfig>& schema();
};

struct FeedForwardConfig {
  bool enabled = false;
  std::string source = "gpuPower";
  double gain_pct_per_unit = 0.0;
  double lead_sec = 0.0;
  double max_boost_pct = 0.0;

  bool operator==(const FeedForwardConfig&) const = default;
  static const Record<FeedForwardConfig>& schema();
};

struct RpmPoint {
  std::uint32_t duty_pct = 0;
  std::uint32_t rpm = 0;

  bool operator==(const RpmPoint&) const = default;
  static const Record<RpmPoint>& schema();
};

struct CalibrationData {
  std::uint32_t start_duty = 0;
  std::uint32_t min_duty = 0;
  std::uint32_t stop_duty = 0;
  std::vector<RpmPoint> rpm_curve;
  bool controllable = true;

  bool operator==(const CalibrationData&) const = default;
  static const Record<CalibrationData>& schema();
};

// A calibration as the calibration commands return it (compact text only).
struct CalibrationResult {
  std::uint32_t start_duty = 0;
  std::uint32_t min_duty = 0;
  std::uint32_t stop_duty = 0;
  std::vector<RpmPoint> rpm_curve;
  bool controllable = true;
  // A fan turned during the sweep.
  bool drives_fan = false;

  bool operator==(const CalibrationResult&) const = default;
  static const Record<CalibrationResult>& schema();
};

using CalibrationMap = std::map<std::string, CalibrationData>;

struct ChannelConfig {
  std::string channel_id;
  std::string name;
  bool enabled = true;
  // "pump" in any ASCII case gets the pump floors of the effective configuration.
  std::string kind = "fan";
  MixConfig mix{.op = "", .sources = {}};
  CurveConfig curve;
  FeedForwardConfig feed_forward;
  SlewConfig slew;
  GustConfig gust;
  OutputConfig output;
  EmergencyConfig emergency;
  double dropout_fallback_pct = 60.0;
  CalibrationData calibration;

  bool operator==(const ChannelConfig&) const = default;
  static const Record<ChannelConfig>& schema();
};

ChannelConfig default_channel_config();

// An object through the object form, an array through the positional form; any other kind is
// refused naming "struct ChannelConfig". Errors carry no position.
Result<ChannelConfig> read_channel_config(const json::Value& value);
// The same reader, under the name the profile merge and the curve restore use for reading a
// channel back from the JSON object they changed.
Result<ChannelConfig> read_channel_config_value(const json::Value& value);
// Every element in order, or the error of the first that fails.
Result<std::vector<ChannelConfig>> read_channel_config_list(const json::Value& value);
// One element of a damaged `channels` list: the record, or nothing.
std::optional<ChannelConfig> try_read_channel_config(const json::Value& value);
std::string serialize_channel_config(const ChannelConfig& channel, json::Style style);
// An object with the thirteen members of the writer, in the same form as the text.
json::Value channel_config_to_value(const ChannelConfig& channel);
// Stable ascending order of `tempC`; points whose temperature is not a number go last.
void sort_curve_points(CurveConfig& curve);

Result<MixConfig> read_mix_config(const json::Value& value);
Result<MixSource> read_mix_source(const json::Value& value);
Result<VirtualSensor> read_virtual_sensor(const json::Value& value);
Result<std::vector<MixSource>> read_mix_source_list(const json::Value& value);
Result<std::vector<VirtualSensor>> read_virtual_sensor_list(const json::Value& value);
std::optional<VirtualSensor> try_read_virtual_sensor(const json::Value& value);
std::string serialize_mix_config(const MixConfig& mix, json::Style style);
std::string serialize_mix_source(const MixSource& source, json::Style style);
std::string serialize_virtual_sensor(const VirtualSensor& sensor, json::Style style);
json::Value virtual_sensor_to_value(const VirtualSensor& sensor);

// The `calibrations` map: every member read as a CalibrationData, failing with the first that
// does not read; anything but an object is refused.
Result<CalibrationMap> read_calibration_map(const json::Value& value);
// One header's result from the engine: "bad calibration result: " and the reader's text when it
// does not read. `drivesFan` comes from a boolean member or, failing that, from any point turning.
Result<CalibrationResult> read_calibration(const json::Value& value);

}  // namespace kestrova::schema
