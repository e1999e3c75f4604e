#include <array>
#include <map>
#include <optional>
#include <string>

#include "log/program_log.h"
#include "fuzz/fuzz_checks.h"
#include "fuzz/memory_files.h"
#include "platform/clock.h"
#include "platform/fake/virtual_clock.h"
#include "platform/files.h"
#include "settings/settings_file.h"
#include "settings/storage.h"

namespace kestrova::fuzz {
namespace {

namespace fs = std::filesystem;

class NoPause final : public settings::Pause {
 public:
  void pause(std::chrono::milliseconds) override {}
};

// Whether `settings` is new among the last few records that came back whole; it joins them (the
// caller then checks it).
bool new_among_recent(const schema::Settings& settings) {
  static std::array<std::optional<schema::Settings>, 8> seen;
  static std::size_t next = 0;
  for (const auto& s : seen)
    if (s && *s == settings) return false;
  seen[next] = settings;
  next = (next + 1) % seen.size();
  return true;
}

}  // namespace

std::optional<std::string> check_settings_load(std::string_view input) {
  static platform::VirtualClock clock;
  static AppLog log(clock, [] { return std::optional<fs::path>(); });
  static NoPause pause;
  MemoryFiles files;
  const fs::path path = "/appdata/com.quorel.kestrova/settings.json";
  files.files[path] = std::string(input);
  settings::SettingsIo io{files, clock, pause, log};

  auto outcome = settings::read_settings_file(io, path);
  if (std::holds_alternative<settings::SettingsMissing>(outcome)) return "a file that exists read as missing";
  // Nothing is lost: the bytes that were there are still there, in the file or moved aside.
  bool kept = false;
  for (const auto& [name, bytes] : files.files) kept = kept || bytes == input;
  if (!kept) return "the file's bytes are gone after the load";
  if (auto* loaded = std::get_if<settings::SettingsLoaded>(&outcome)) {
    // What the load answers is a record that writes and reads back to itself. Writing and reading
    // depend on the record alone, so a record already seen to come back whole is not tried again:
    // most inputs load as one of a few records, and the round trip of a whole record is most of
    // the cost of an input.
    if (!new_among_recent(loaded->settings)) return std::nullopt;
    settings::SettingsIo again_io{files, clock, pause, log};
    auto written = settings::write_settings_file(again_io, path, loaded->settings, std::nullopt);
    if (!written) return "a loaded record cannot be written: " + written.error();
    auto reread = settings::read_settings_file(again_io, path);
    auto* back = std::get_if<settings::SettingsLoaded>(&reread);
    if (!back || back->repaired) return "a written record does not read back whole";
  }
  return std::nullopt;
}

}  // namespace kestrova::fuzz
