/*
 * Maps the settings root to and from JSON text through one field table.
 */
#include "schema/settings.h"

namespace kestrova::schema {

const Record<Settings>& Settings::schema() {
  // The two in-memory flags, settings_repaired and settings_read_only, are left out on purpose: a
  // field listed here would reach the file.
  static const Record<Settings> record(
      "Settings",
      {
          field<&Settings::config>("config"),
          field<&Settings::ui>("ui"),
          field<&Settings::auto_reconnect>("autoReconnect"),
          field<&Settings::active_profile>("activeProfile"),
      },
      nullptr, default_settings);
  return record;
}

Settings default_settings() { return Settings{}; }

Result<Settings> read_settings_text(std::string_view text) { return read_text<Settings>(text); }

std::string serialize_settings(const Settings& settings) { return to_pretty(settings); }

}  // namespace kestrova::schema
