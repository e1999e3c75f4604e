/*
 * Ties the interface's settings structs to the JSON member names they are stored under, and sends
 * reading and writing through those tables. Each schema() builds its table on the first call and
 * returns the same object from then on. The read functions return a Result, so one strict field
 * that fails gives the caller an error instead of half-filled settings. Defaults come from the
 * member initialisers in the header, with the last workspace set once more by its own function.
 */
#include "schema/ui_settings.h"

namespace kestrova::schema {

const Record<TraySensor>& TraySensor::schema() {
  // A function-local static is built once, even when several threads call first, and the reference
  // stays good until the program exits. The quoted names are the stored format: renaming one would
  // stop values saved under the old name from being found.
  static const Record<TraySensor> record("TraySensor", {
      field<&TraySensor::sensor_id>("sensorId"),
      field<&TraySensor::label>("label"),
      field<&TraySensor::render>("render"),
      field<&TraySensor::glyph>("glyph"),
      field<&TraySensor::base_color>("baseColor"),
      float_field<&TraySensor::warn>("warn"),
      float_field<&TraySensor::hot>("hot"),
      float_field<&TraySensor::crit>("crit"),
  });
  return record;
}

const Record<MainTray>& MainTray::schema() {
  static const Record<MainTray> record("MainTray", {
      field<&MainTray::mode>("mode"),
      field<&MainTray::sensor>("sensor"),
  });
  return record;
}

const Record<TraySettings>& TraySettings::schema() {
  static const Record<TraySettings> record("TraySettings", {
      field<&TraySettings::main>("main"),
      field<&TraySettings::extras>("extras"),
  });
  return record;
}

const Record<StageViewSettings>& StageViewSettings::schema() {
  static const Record<StageViewSettings> record("StageViewSettings", {
      field<&StageViewSettings::cooling>("cooling"),
      field<&StageViewSettings::control>("control"),
      field<&StageViewSettings::sensors>("sensors"),
      field<&StageViewSettings::smart>("smart"),
  });
  return record;
}

const Record<UserCurvePreset>& UserCurvePreset::schema() {
  static const Record<UserCurvePreset> record("UserCurvePreset", {
      field<&UserCurvePreset::name>("name"),
      field<&UserCurvePreset::curve>("curve"),
  });
  return record;
}

const Record<UiSettings>& UiSettings::schema() {
  // The one table here that is also handed a function making the default record.
  static const Record<UiSettings> record(
      "UiSettings",
      {
          field<&UiSettings::ui_lang>("uiLang"),
          field<&UiSettings::default_view>("defaultView"),
          field<&UiSettings::remember_view>("rememberView"),
          field<&UiSettings::last_view>("lastView"),
          field<&UiSettings::launch_at_startup>("launchAtStartup"),
          field<&UiSettings::launch_minimized>("launchMinimized"),
          field<&UiSettings::tray>("tray"),
          field<&UiSettings::curve_presets>("curvePresets"),
          field<&UiSettings::hidden_sensors>("hiddenSensors"),
          field<&UiSettings::pinned_sensors>("pinnedSensors"),
          field<&UiSettings::channel_labels>("channelLabels"),
          field<&UiSettings::sensor_labels>("sensorLabels"),
          field<&UiSettings::conflict_notes_dismissed>("conflictNotesDismissed"),
          field<&UiSettings::last_workspace>("lastWorkspace"),
          field<&UiSettings::stage_view>("stageView"),
      },
      nullptr, default_ui_settings);
  return record;
}

UiSettings default_ui_settings() {
  UiSettings settings;
  // The header's initialiser holds the same text, so a change to one needs the other, or
  // UiSettings{} and this function would disagree.
  settings.last_workspace = default_last_workspace();
  return settings;
}

TraySensor default_tray_sensor() { return TraySensor{}; }

StageViewSettings default_stage_view_settings() { return StageViewSettings{}; }

std::string default_last_workspace() { return "cooling"; }

Result<UiSettings> read_ui_settings_from_text(std::string_view text) { return read_text<UiSettings>(text); }

Result<UiSettings> read_ui_settings(const json::Value& value) { return read_value<UiSettings>(value); }

Result<UiSettings> read_ui_settings_from_array(const json::Value& value) {
  // The kind is checked first because read_ui_settings would take an object as well. The error is
  // built from the record's own expectation text.
  if (!value.is_array()) return fail(json::invalid_type(value, UiSettings::schema().expecting()));
  return read_ui_settings(value);
}

std::string serialize_ui_settings(const UiSettings& settings) { return to_compact(settings); }

// Shares the field table with the compact form; the layout is decided by the writer the caller
// passes in.
void serialize_ui_settings_pretty(const UiSettings& settings, json::Writer& w) {
  UiSettings::schema().write(settings, w);
}

}  // namespace kestrova::schema
