#pragma once

// The root of settings.json: the control configuration, the interface settings, the reconnect
// switch and the active profile.

#include <string>
#include <string_view>

#include "schema/codec.h"
#include "schema/config.h"
#include "schema/ui_settings.h"

namespace kestrova::schema {

struct Settings {
  KestrovaConfig config = default_control_config();
  UiSettings ui = default_ui_settings();
  bool auto_reconnect = true;
  // Empty: no profile is active.
  std::string active_profile;

  // Held in memory only, never written, false whenever the record is read from text.
  bool settings_repaired = false;
  bool settings_read_only = false;

  bool operator==(const Settings&) const = default;
  static const Record<Settings>& schema();
};

Settings default_settings();

// The strict reader of settings.json and its backup: any fault refuses the whole text.
Result<Settings> read_settings_text(std::string_view text);
// The file form: pretty, two-space indent, no final line feed.
std::string serialize_settings(const Settings& settings);

}  // namespace kestrova::schema
