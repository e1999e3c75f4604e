/*
 * Gets usable settings out of a file that failed to parse. The damaged file is moved aside, then
 * the backup is tried, then a field-by-field salvage of the original bytes, and last the defaults.
 * The salvage starts from defaults and replaces what still reads, so one bad member does not cost
 * the others. The outcome tells the caller whether settings were loaded and which text, if any,
 * was written back.
 */
#include "settings/recovery.h"

#include "json/reader.h"
#include "schema/channel.h"
#include "schema/config.h"
#include "schema/profile.h"
#include "schema/rig.h"
#include "schema/sentinel_config.h"
#include "schema/smart.h"
#include "schema/ui_settings.h"

namespace kestrova::settings {

namespace fs = std::filesystem;

namespace {

// A whole record from the member, or its default when the member is absent or does not read.
template <class T, class Read>
void take_whole(const json::Value& object, std::string_view key, T& out, Read read) {
  const json::Value* member = object.find(key);
  if (!member) return;
  // When the read fails, `out` keeps the default the caller put there and the error is dropped.
  if (auto r = read(*member)) out = std::move(*r);
}

// Every element of an array member that reads; an absent member keeps the default, any other
// kind gives an empty list.
template <class T, class TryRead>
void take_elements(const json::Value& object, std::string_view key, std::vector<T>& out, TryRead try_read) {
  const json::Value* member = object.find(key);
  if (!member) return;
  // Cleared before the kind is checked, so a member that is present but not an array ends as an
  // empty list and not as the default.
  out.clear();
  if (!member->is_array()) return;
  for (const auto& element : member->as_array())
    if (auto item = try_read(element)) out.push_back(std::move(*item));
}

// Turns the Result into the optional that take_elements expects, dropping the error, so a bad rule
// is just left out.
std::optional<schema::ProfileRule> try_read_profile_rule(const json::Value& v) {
  auto r = schema::read_value<schema::ProfileRule>(v);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace

schema::KestrovaConfig salvage_control_config(const json::Value& value) {
  schema::KestrovaConfig config = schema::default_control_config();
  if (!value.is_object()) return config;
  // The version is not read: a configuration rebuilt from pieces is a version-1 configuration.
  take_whole(value, "engine", config.engine, schema::read_value<schema::EngineConfig>);
  take_elements(value, "channels", config.channels, schema::try_read_channel_config);
  take_elements(value, "virtualSensors", config.virtual_sensors, schema::try_read_virtual_sensor);
  take_elements(value, "profileRules", config.profile_rules, try_read_profile_rule);
  take_whole(value, "profiles", config.profiles,
             schema::read_value<std::map<std::string, schema::ProfileConfig>>);
  take_whole(value, "noiseBudget", config.noise_budget, schema::read_value<schema::NoiseBudgetConfig>);
  take_whole(value, "autoTune", config.auto_tune, schema::read_value<schema::AutoTuneConfig>);
  take_whole(value, "calibrations", config.calibrations, schema::read_calibration_map);
  // These last three readers give back a section for whatever value they are handed, so there is
  // no failed read to check for.
  if (const auto* sentinel = value.find("sentinel")) config.sentinel = schema::read_sentinel_config(*sentinel);
  if (const auto* smart = value.find("smart")) config.smart = schema::read_smart_settings(*smart);
  if (const auto* rig = value.find("rig")) config.rig = schema::salvage_rig(*rig);
  return config;
}

schema::Settings salvage_settings(const json::Value& value) {
  schema::Settings settings = schema::default_settings();
  if (!value.is_object()) return settings;
  // Only a plain false turns this off; a value of another kind, such as the text "false", gives
  // true.
  if (const auto* v = value.find("autoReconnect")) settings.auto_reconnect = !v->is_bool() || v->as_bool();
  if (const auto* v = value.find("activeProfile")) settings.active_profile = v->is_string() ? v->as_string() : "";
  take_whole(value, "ui", settings.ui, schema::read_ui_settings);
  if (const auto* v = value.find("config")) {
    // The whole read is tried first because it keeps the configuration as stored; the salvage
    // drops elements that do not read and does not carry the version over.
    if (auto whole = schema::read_control_config(*v)) settings.config = std::move(*whole);
    else settings.config = salvage_control_config(*v);
  }
  return settings;
}

SettingsReadOutcome recover_settings(SettingsIo& io, const fs::path& path, std::string_view bytes,
                                     std::string_view parse_error) {
  const std::string where = path.string();
  const std::string why(parse_error);

  // This must come before any write to `path`, or the backup or salvage would replace the only
  // copy of the user's file. If the move fails, nothing else is tried and the file stays where it
  // is.
  auto moved = move_aside_as_corrupt(io, path);
  if (!moved) {
    io.log.app_log("settings: " + where + " failed to parse (" + why + ") and could not be moved aside (" +
                   moved.error() + "); running on defaults without saving");
    return SettingsFailed{"corrupt settings file kept in place: " + why};
  }
  io.log.app_log("settings: " + where + " failed to parse (" + why + "); kept as " + moved->string());

  const fs::path bak = with_suffix(path, ".bak");
  if (auto backup = io.files.read_file(bak, kMaxSettingsBytes)) {
    // A backup that is missing or does not read as settings falls through to the salvage.
    if (auto restored = schema::read_settings_text(*backup)) {
      // A failed write does not lose the restored settings: they are used, and the empty second
      // member says that no text reached the disk. On success the backup's own bytes are written
      // and returned, not a fresh serialisation.
      if (auto written = write_file_atomic(io, path, *backup, true); !written) {
        io.log.app_log("settings: using " + bak.string() + " (could not restore it: " + written.error() + ")");
        return SettingsLoaded{std::move(*restored), std::nullopt, true};
      }
      io.log.app_log("settings: restored " + where + " from " + bak.string());
      return SettingsLoaded{std::move(*restored), std::move(*backup), true};
    }
  }

  // The bytes may still be valid JSON that broke a rule of the settings, such as a member of the
  // wrong kind, and then most of the content can be kept. They come from memory, so moving the
  // file did not affect them.
  auto parsed = json::parse(bytes);
  if (!parsed) {
    // The user's settings are gone (kept aside, but not in use): that is a repair to report, and
    // settings.json stays absent until the next save writes a fresh one.
    io.log.app_log("settings: not even valid JSON and no usable backup; starting from defaults");
    return SettingsLoaded{schema::default_settings(), std::nullopt, true};
  }

  schema::Settings salvaged = salvage_settings(*parsed);
  // Serialised once, so the text handed back is exactly what was written to the file.
  const std::string text = schema::serialize_settings(salvaged);
  if (auto written = write_file_atomic(io, path, text, true); !written) {
    io.log.app_log("settings: salvaged " + where + " but could not write it back (" + written.error() + ")");
    return SettingsLoaded{std::move(salvaged), std::nullopt, true};
  }
  io.log.app_log("settings: salvaged " + where + " field by field and wrote it back");
  return SettingsLoaded{std::move(salvaged), text, true};
}

}  // namespace kestrova::settings
