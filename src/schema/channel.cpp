/*
 * Binds each record struct to its JSON member names through one static table per type, which the
 * generic codec walks to read and write it. The public readers and writers are thin wrappers over
 * that codec, so a change to a table changes both directions at once. Two functions hold logic of
 * their own: the curve sort, and the reader of engine calibration results, which works out a flag
 * the input may lack.
 */
#include "schema/channel.h"

#include <algorithm>
#include <cmath>

namespace kestrova::schema {
namespace {

// One element of a damaged list: the record, or nothing (the salvage drops what does not read).
template <class T>
std::optional<T> try_read(const json::Value& value) {
  // The reader's error text is discarded here; a caller that must report why an element failed
  // needs the `Result` readers instead.
  auto record = read_value<T>(value);
  if (!record) return std::nullopt;
  return std::move(*record);
}

template <class T>
std::string serialize(const T& record, json::Style style) {
  // Any style other than `Pretty` is written compact.
  return style == json::Style::Pretty ? to_pretty(record) : to_compact(record);
}

}  // namespace

const Record<MixSource>& MixSource::schema() {
  // Built on the first call and shared afterwards; the language makes that first construction
  // thread-safe. The order of the entries is part of the format, because the positional array form
  // has no names: moving an entry would make existing arrays read into the wrong members.
  static const Record<MixSource> record("MixSource", {
      field<&MixSource::sensor_id>("sensorId"),
      float_field<&MixSource::weight>("weight"),
      float_field<&MixSource::offset_c>("offsetC"),
      float_field<&MixSource::clamp_min_c>("clampMinC"),
      float_field<&MixSource::clamp_max_c>("clampMaxC"),
      field<&MixSource::stale_after_ms>("staleAfterMs"),
  });
  return record;
}

const Record<MixConfig>& MixConfig::schema() {
  // Each element of `sources` is a `MixSource` record, so its own table governs the nested form.
  static const Record<MixConfig> record("MixConfig", {
      field<&MixConfig::op>("op"),
      field<&MixConfig::sources>("sources"),
  });
  return record;
}

const Record<VirtualSensor>& VirtualSensor::schema() {
  static const Record<VirtualSensor> record("VirtualSensor", {
      field<&VirtualSensor::id>("id"),
      field<&VirtualSensor::name>("name"),
      field<&VirtualSensor::op>("op"),
      field<&VirtualSensor::inputs>("inputs"),
      field<&VirtualSensor::sources>("sources"),
  });
  return record;
}

const Record<CurvePoint>& CurvePoint::schema() {
  // In positional form [40, 55] means 40 for `tempC` and 55 for `pwmPct`.
  static const Record<CurvePoint> record("CurvePoint", {
      float_field<&CurvePoint::temp_c>("tempC"),
      float_field<&CurvePoint::pwm_pct>("pwmPct"),
  });
  return record;
}

const Record<CurveConfig>& CurveConfig::schema() {
  // Reading leaves the points in the order given. Code that needs them ascending has to call
  // `sort_curve_points` itself.
  static const Record<CurveConfig> record("CurveConfig", {
      field<&CurveConfig::type>("type"),
      field<&CurveConfig::points>("points"),
      float_field<&CurveConfig::hyst_up_c>("hystUpC"),
      float_field<&CurveConfig::hyst_down_c>("hystDownC"),
  });
  return record;
}

const Record<OutputConfig>& OutputConfig::schema() {
  // The two counts are integers and use `field`; the percentages use `float_field`. An infinite
  // `maxPct` is therefore written as null and comes back as its default, 100.
  static const Record<OutputConfig> record("OutputConfig", {
      field<&OutputConfig::steps>("steps"),
      float_field<&OutputConfig::min_start_pct>("minStartPct"),
      float_field<&OutputConfig::stop_pct>("stopPct"),
      float_field<&OutputConfig::spinup_boost_pct>("spinupBoostPct"),
      field<&OutputConfig::spinup_ticks>("spinupTicks"),
      float_field<&OutputConfig::max_pct>("maxPct"),
  });
  return record;
}

const Record<EmergencyConfig>& EmergencyConfig::schema() {
  static const Record<EmergencyConfig> record("EmergencyConfig", {
      float_field<&EmergencyConfig::temp_c>("tempC"),
      float_field<&EmergencyConfig::pwm_pct>("pwmPct"),
      float_field<&EmergencyConfig::clear_hyst_c>("clearHystC"),
  });
  return record;
}

const Record<SlewConfig>& SlewConfig::schema() {
  // The time constants and the rates are both stored whatever `mode` says, so changing the mode
  // loses no settings. The mode is plain text, and no list of allowed values is given here.
  static const Record<SlewConfig> record("SlewConfig", {
      field<&SlewConfig::mode>("mode"),
      float_field<&SlewConfig::tau_attack_sec>("tauAttackSec"),
      float_field<&SlewConfig::tau_release_sec>("tauReleaseSec"),
      float_field<&SlewConfig::up_rate_pct_per_sec>("upRatePctPerSec"),
      float_field<&SlewConfig::down_rate_pct_per_sec>("downRatePctPerSec"),
  });
  return record;
}

const Record<GustConfig>& GustConfig::schema() {
  // `seed` is a signed 64-bit integer bound with `field`, so unlike the numbers above it, it does
  // not pass through the floating-point form.
  static const Record<GustConfig> record("GustConfig", {
      field<&GustConfig::enabled>("enabled"),
      field<&GustConfig::waveform>("waveform"),
      float_field<&GustConfig::amp_pct>("ampPct"),
      float_field<&GustConfig::period_sec>("periodSec"),
      float_field<&GustConfig::jitter>("jitter"),
      float_field<&GustConfig::fade_band_pct>("fadeBandPct"),
      field<&GustConfig::seed>("seed"),
  });
  return record;
}

const Record<FeedForwardConfig>& FeedForwardConfig::schema() {
  static const Record<FeedForwardConfig> record("FeedForwardConfig", {
      field<&FeedForwardConfig::enabled>("enabled"),
      field<&FeedForwardConfig::source>("source"),
      float_field<&FeedForwardConfig::gain_pct_per_unit>("gainPctPerUnit"),
      float_field<&FeedForwardConfig::lead_sec>("leadSec"),
      float_field<&FeedForwardConfig::max_boost_pct>("maxBoostPct"),
  });
  return record;
}

const Record<RpmPoint>& RpmPoint::schema() {
  static const Record<RpmPoint> record("RpmPoint", {
      field<&RpmPoint::duty_pct>("dutyPct"),
      field<&RpmPoint::rpm>("rpm"),
  });
  return record;
}

const Record<CalibrationData>& CalibrationData::schema() {
  // The form kept inside a channel and in the calibration map. It has no `drivesFan`, so that flag
  // is not kept when a result is stored this way.
  static const Record<CalibrationData> record("CalibrationData", {
      field<&CalibrationData::start_duty>("startDuty"),
      field<&CalibrationData::min_duty>("minDuty"),
      field<&CalibrationData::stop_duty>("stopDuty"),
      field<&CalibrationData::rpm_curve>("rpmCurve"),
      field<&CalibrationData::controllable>("controllable"),
  });
  return record;
}

const Record<CalibrationResult>& CalibrationResult::schema() {
  // Repeats the five entries of `CalibrationData` in the same order and adds `drivesFan` last.
  // `read_calibration` does not read through this table, so a field added here must also be added
  // to the data record and to the copy made there.
  static const Record<CalibrationResult> record("CalibrationResult", {
      field<&CalibrationResult::start_duty>("startDuty"),
      field<&CalibrationResult::min_duty>("minDuty"),
      field<&CalibrationResult::stop_duty>("stopDuty"),
      field<&CalibrationResult::rpm_curve>("rpmCurve"),
      field<&CalibrationResult::controllable>("controllable"),
      field<&CalibrationResult::drives_fan>("drivesFan"),
  });
  return record;
}

const Record<ChannelConfig>& ChannelConfig::schema() {
  // The order follows the struct, with `feedForward` ahead of `slew`. The `mix` entry keeps two
  // cases apart: a channel without the member holds an empty operation, while one with an empty
  // `mix` object gets "max".
  static const Record<ChannelConfig> record("ChannelConfig", {
      field<&ChannelConfig::channel_id>("channelId"),
      field<&ChannelConfig::name>("name"),
      field<&ChannelConfig::enabled>("enabled"),
      field<&ChannelConfig::kind>("kind"),
      field<&ChannelConfig::mix>("mix"),
      field<&ChannelConfig::curve>("curve"),
      field<&ChannelConfig::feed_forward>("feedForward"),
      field<&ChannelConfig::slew>("slew"),
      field<&ChannelConfig::gust>("gust"),
      field<&ChannelConfig::output>("output"),
      field<&ChannelConfig::emergency>("emergency"),
      float_field<&ChannelConfig::dropout_fallback_pct>("dropoutFallbackPct"),
      field<&ChannelConfig::calibration>("calibration"),
  });
  return record;
}

// The values come from the member initialisers in the struct: an enabled "fan" with empty id and
// name, no curve points and an empty mix operation. Changing an initialiser changes this result
// too.
ChannelConfig default_channel_config() { return ChannelConfig{}; }

Result<ChannelConfig> read_channel_config(const json::Value& value) { return read_value<ChannelConfig>(value); }

Result<ChannelConfig> read_channel_config_value(const json::Value& value) { return read_channel_config(value); }

// One bad element fails the whole list. To keep the good ones, pass the elements one at a time to
// `try_read_channel_config`.
Result<std::vector<ChannelConfig>> read_channel_config_list(const json::Value& value) {
  return read_value<std::vector<ChannelConfig>>(value);
}

std::optional<ChannelConfig> try_read_channel_config(const json::Value& value) {
  return try_read<ChannelConfig>(value);
}

std::string serialize_channel_config(const ChannelConfig& channel, json::Style style) {
  return serialize(channel, style);
}

json::Value channel_config_to_value(const ChannelConfig& channel) { return to_value(channel); }

void sort_curve_points(CurveConfig& curve) {
  if (curve.points.size() < 2) return;
  // NaN compares false with everything, so it needs its own rank to keep the order strict weak.
  std::stable_sort(curve.points.begin(), curve.points.end(), [](const CurvePoint& a, const CurvePoint& b) {
    bool a_nan = std::isnan(a.temp_c);
    bool b_nan = std::isnan(b.temp_c);
    // A number ranks before a NaN, and two NaNs count as equal, so they keep their stored order.
    // Temperatures 60, NaN, 40 come out as 40, 60, NaN.
    if (a_nan || b_nan) return !a_nan && b_nan;
    // Equal temperatures compare false both ways, and the stable sort then leaves them as stored:
    // a step from (50, 30) to (50, 80) keeps its direction.
    return a.temp_c < b.temp_c;
  });
}

Result<MixConfig> read_mix_config(const json::Value& value) { return read_value<MixConfig>(value); }

Result<MixSource> read_mix_source(const json::Value& value) { return read_value<MixSource>(value); }

Result<VirtualSensor> read_virtual_sensor(const json::Value& value) { return read_value<VirtualSensor>(value); }

Result<std::vector<MixSource>> read_mix_source_list(const json::Value& value) {
  return read_value<std::vector<MixSource>>(value);
}

Result<std::vector<VirtualSensor>> read_virtual_sensor_list(const json::Value& value) {
  return read_value<std::vector<VirtualSensor>>(value);
}

std::optional<VirtualSensor> try_read_virtual_sensor(const json::Value& value) {
  return try_read<VirtualSensor>(value);
}

std::string serialize_mix_config(const MixConfig& mix, json::Style style) { return serialize(mix, style); }

std::string serialize_mix_source(const MixSource& source, json::Style style) { return serialize(source, style); }

std::string serialize_virtual_sensor(const VirtualSensor& sensor, json::Style style) {
  return serialize(sensor, style);
}

json::Value virtual_sensor_to_value(const VirtualSensor& sensor) { return to_value(sensor); }

// The map is ordered by its string keys, so the order of members in the input is not kept.
Result<CalibrationMap> read_calibration_map(const json::Value& value) { return read_value<CalibrationMap>(value); }

Result<CalibrationResult> read_calibration(const json::Value& value) {
  std::optional<bool> drives_fan;
  // Taken from the raw value because `CalibrationData` has no such field. A member of another
  // kind, such as the number 1, counts as absent and does not fail the read.
  if (const auto* member = value.find("drivesFan"); member && member->is_bool()) drives_fan = member->as_bool();
  auto data = read_value<CalibrationData>(value);
  if (!data) return fail("bad calibration result: " + data.error());
  // A boolean that was given wins, even a false beside a curve with turning points. Otherwise the
  // curve decides: rpm values 0, 0, 900 give true, while all zeros or an empty curve give false.
  if (!drives_fan) {
    drives_fan = std::ranges::any_of(data->rpm_curve, [](const RpmPoint& p) { return p.rpm != 0; });
  }
  // The curve is moved out here, so the check over its points has to come first. A field left out
  // of this list would silently take its default.
  return CalibrationResult{
      .start_duty = data->start_duty,
      .min_duty = data->min_duty,
      .stop_duty = data->stop_duty,
      .rpm_curve = std::move(data->rpm_curve),
      .controllable = data->controllable,
      .drives_fan = *drives_fan,
  };
}

}  // namespace kestrova::schema
