#pragma once

// The web interface's own settings and the notification-area icons. The program acts on
// `uiLang` and `tray` only; every other field is kept exactly as the interface gave it.
//
// Every field is strict (no null, no conversion, no clamp) except `curve` of a preset, which
// holds any JSON value; a failure anywhere fails the whole UiSettings.

#include <map>
#include <string>
#include <vector>

#include "schema/codec.h"

namespace kestrova::schema {

struct TraySensor {
  std::string sensor_id;
  std::string label;
  std::string render = "number";
  std::string glyph = "temp";
  std::string base_color = "#22D3EE";
  // Not kept in order here; the interface keeps warn <= hot <= crit while the user edits.
  double warn = 60.0;
  double hot = 75.0;
  double crit = 85.0;

  bool operator==(const TraySensor&) const = default;
  static const Record<TraySensor>& schema();
};

struct MainTray {
  std::string mode = "appIcon";
  TraySensor sensor;

  bool operator==(const MainTray&) const = default;
  static const Record<MainTray>& schema();
};

struct TraySettings {
  MainTray main;
  // Kept whole at any length; the tray draws the first four.
  std::vector<TraySensor> extras;

  bool operator==(const TraySettings&) const = default;
  static const Record<TraySettings>& schema();
};

struct StageViewSettings {
  std::string cooling = "3d";
  std::string control = "graph";
  std::string sensors = "graph";
  std::string smart = "3d";

  bool operator==(const StageViewSettings&) const = default;
  static const Record<StageViewSettings>& schema();
};

struct UserCurvePreset {
  std::string name;
  // Never read as a curve record here: stored and returned as given.
  json::Value curve;

  bool operator==(const UserCurvePreset&) const = default;
  static const Record<UserCurvePreset>& schema();
};

struct UiSettings {
  std::string ui_lang = "en";
  std::string default_view = "3d";
  bool remember_view = true;
  std::string last_view = "3d";
  bool launch_at_startup = false;
  bool launch_minimized = false;
  TraySettings tray;
  std::vector<UserCurvePreset> curve_presets;
  std::vector<std::string> hidden_sensors;
  std::vector<std::string> pinned_sensors;
  std::map<std::string, std::string> channel_labels;
  std::map<std::string, std::string> sensor_labels;
  std::vector<std::string> conflict_notes_dismissed;
  std::string last_workspace = "cooling";
  StageViewSettings stage_view;

  bool operator==(const UiSettings&) const = default;
  static const Record<UiSettings>& schema();
};

UiSettings default_ui_settings();
TraySensor default_tray_sensor();
StageViewSettings default_stage_view_settings();
std::string default_last_workspace();

// The `ui` member of settings.json while the file is read as text (errors with positions).
Result<UiSettings> read_ui_settings_from_text(std::string_view text);
// A parsed value in object or array form (the salvage and the set_ui_settings argument).
Result<UiSettings> read_ui_settings(const json::Value& value);
// A parsed value that must be the positional form.
Result<UiSettings> read_ui_settings_from_array(const json::Value& value);

std::string serialize_ui_settings(const UiSettings& settings);
void serialize_ui_settings_pretty(const UiSettings& settings, json::Writer& w);

}  // namespace kestrova::schema
