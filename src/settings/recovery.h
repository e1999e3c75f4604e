#pragma once

// What happens to a settings.json that does not parse: it is moved aside (never deleted, never
// overwritten), the previous content comes back from ".bak" when that parses, and otherwise every
// section and list element that still reads is salvaged and written back.

#include <filesystem>
#include <string_view>

#include "json/value.h"
#include "schema/settings.h"
#include "settings/settings_file.h"
#include "settings/storage.h"

namespace kestrova::settings {

// The caller holds the settings file lock. `bytes` are what was read, `parse_error` why they did
// not parse.
SettingsReadOutcome recover_settings(SettingsIo& io, const std::filesystem::path& path, std::string_view bytes,
                                     std::string_view parse_error);

// The settings rebuilt from a parsed damaged file: each member, each section of `config` and each
// element of its lists that reads is kept; everything else takes its default.
schema::Settings salvage_settings(const json::Value& value);

// The configuration rebuilt section by section from an object that does not read as a whole.
schema::KestrovaConfig salvage_control_config(const json::Value& value);

}  // namespace kestrova::settings
