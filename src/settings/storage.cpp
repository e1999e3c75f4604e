#include "settings/storage.h"

#include <array>
#include <thread>

namespace kestrova::settings {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The pauses before the second to the seventh rename attempt (1,575 ms in all).
constexpr std::array kRenamePauses{25ms, 50ms, 100ms, 200ms, 400ms, 800ms};

// Far beyond any real number of recoveries in one second; only a file system that claims every
// name exists could reach it.
constexpr unsigned kMaxCorruptCounter = 100'000;

std::string text_of(const platform::FileError& e) { return e.message; }

}  // namespace

void ThreadPause::pause(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

std::optional<fs::path> app_data_dir(const platform::Environment& env) {
  // An empty APPDATA would put the settings in whatever folder the program was started from.
  auto base = platform::env_path(env, "APPDATA");
  if (!base) return std::nullopt;
  return *base / kAppIdentifier;
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

Status write_file_atomic(SettingsIo& io, const fs::path& path, std::string_view bytes, bool sync) {
  if (path.has_parent_path()) {
    if (auto made = io.files.create_directories(path.parent_path()); !made) return fail(text_of(made.error()));
  }

  const fs::path tmp = with_suffix(path, ".tmp");
  if (auto written = platform::write_new_file(io.files, tmp, bytes, sync); !written) {
    (void)io.files.remove(tmp);
    return fail(text_of(written.error()));
  }

  std::string last_error;
  for (std::size_t attempt = 0; attempt <= kRenamePauses.size(); ++attempt) {
    if (attempt > 0) io.pause.pause(kRenamePauses[attempt - 1]);
    auto renamed = io.files.rename_replace(tmp, path);
    if (renamed) return {};
    last_error = text_of(renamed.error());
  }

  // Another program keeps the target open (a virus scanner, a sync client): a file written in
  // place beats a save that never lands.
  (void)io.files.remove(tmp);
  io.log.app_log("settings: atomic rename of " + path.string() + " kept failing (" + last_error +
                 "); writing in place");
  if (auto written = io.files.write_file(path, bytes, sync); !written) return fail(text_of(written.error()));
  return {};
}

Result<fs::path> move_aside(platform::Files& files, const fs::path& path, std::string_view stamp) {
  for (unsigned counter = 0; counter <= kMaxCorruptCounter; ++counter) {
    // Appended piece by piece: g++ 12 at -O3 takes `"-" + std::to_string(n)` for an overlapping copy.
    std::string suffix = ".corrupt-";
    suffix += stamp;
    if (counter != 0) {
      suffix += '-';
      suffix += std::to_string(counter);
    }
    const fs::path target = with_suffix(path, suffix);
    if (files.exists(target)) continue;
    auto moved = files.rename_no_replace(path, target);
    if (moved) return target;
    // Someone took the name between the check and the rename: try the next one.
    if (moved.error().kind == platform::FileErrorKind::AlreadyExists) continue;
    return fail(text_of(moved.error()));
  }
  return fail("no free name for " + path.string() + ".corrupt-" + std::string(stamp));
}

Result<fs::path> move_aside_as_corrupt(SettingsIo& io, const fs::path& path) {
  return move_aside(io.files, path, std::to_string(platform::unix_now_ms(io.clock) / 1000));
}

}  // namespace kestrova::settings
