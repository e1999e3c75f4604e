/*
 * Binds the whole control configuration to its JSON keys and offers the ways in and out of it.
 * Text, an open reader and a parsed value all end in the same table, and both writers start from
 * it. Sorting curve points is a separate step that neither reading nor writing here performs.
 */
#include "schema/config.h"

namespace kestrova::schema {

const Record<KestrovaConfig>& KestrovaConfig::schema() {
  // Built once, on the first call. No field is required, so both {} and [] read as the defaults.
  // Entry order is also the written order and the meaning of array positions, so a new entry in
  // the middle shifts those after it.
  static const Record<KestrovaConfig> record(
      "KestrovaConfig",
      {
          field<&KestrovaConfig::schema_version>("schemaVersion"),
          field<&KestrovaConfig::engine>("engine"),
          field<&KestrovaConfig::channels>("channels"),
          field<&KestrovaConfig::virtual_sensors>("virtualSensors"),
          field<&KestrovaConfig::profiles>("profiles"),
          field<&KestrovaConfig::profile_rules>("profileRules"),
          field<&KestrovaConfig::rig>("rig"),
          field<&KestrovaConfig::noise_budget>("noiseBudget"),
          field<&KestrovaConfig::auto_tune>("autoTune"),
          field<&KestrovaConfig::calibrations>("calibrations"),
          // Both sections are taken as whole values and read leniently: they never make the
          // configuration unreadable.
          field<&KestrovaConfig::sentinel, SentinelConfigRule>("sentinel"),
          field<&KestrovaConfig::smart, SmartSettingsRule>("smart"),
      },
      nullptr, default_control_config);
  return record;
}

KestrovaConfig default_control_config() { return KestrovaConfig{}; }

Result<KestrovaConfig> read_control_config_text(std::string_view text) { return read_text<KestrovaConfig>(text); }

// Unlike the text overload, this does not call finish, so the caller can go on reading the
// document around the configuration.
Result<KestrovaConfig> read_control_config_text(json::TextReader& reader) {
  return KestrovaConfig::schema().from_text(reader);
}

Result<KestrovaConfig> read_control_config(const json::Value& value) { return read_value<KestrovaConfig>(value); }

void serialize_config(const KestrovaConfig& config, std::string& out) {
  json::Writer w(out, json::Style::Compact);
  KestrovaConfig::schema().write(config, w);
}

std::string control_config_to_json(const KestrovaConfig& config) {
  std::string out;
  serialize_config(config, out);
  return out;
}

void serialize_config_pretty(const KestrovaConfig& config, json::Writer& w) { KestrovaConfig::schema().write(config, w); }

void sort_curve_points(KestrovaConfig& config) {
  // The inner call picks the overload for a single curve.
  for (auto& channel : config.channels) sort_curve_points(channel.curve);
}

}  // namespace kestrova::schema
