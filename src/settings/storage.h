#pragma once

// The low layer of the settings file: where it lives, how bytes reach the disk without ever
// leaving a half-written settings.json behind, and how a damaged file is moved aside without
// overwriting anything.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"
#include "log/program_log.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"

namespace kestrova::settings {

inline constexpr std::string_view kSettingsFileName = "settings.json";
// The most of settings.json (and of its .bak) that is read: far beyond any real configuration,
// and a bound on what a file that never ends can cost. A bigger file is left as it is.
inline constexpr std::uint64_t kMaxSettingsBytes = 64 * 1024 * 1024;

// Waits between the attempts of a retry. The real one sleeps; tests move a virtual clock instead.
class Pause {
 public:
  virtual ~Pause() = default;
  virtual void pause(std::chrono::milliseconds d) = 0;
};

class ThreadPause final : public Pause {
 public:
  void pause(std::chrono::milliseconds d) override;
};

// What the file work of the settings needs; start-up makes these once and hands them down.
struct SettingsIo {
  platform::Files& files;
  const platform::Clock& clock;
  Pause& pause;
  AppLog& log;
};

// Held across a whole load or a whole save (read, recovery, merge, write), so that the program's
// reads and writes of settings.json and its siblings never interleave. Blocking: take it only on
// the blocking pool or at start-up.
class SettingsFileLock {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }
  bool try_lock() { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// APPDATA joined with the application identifier; nothing when APPDATA is not set or empty. Not
// created here: the writers create it.
std::optional<std::filesystem::path> app_data_dir(const platform::Environment& env);

// The path with a suffix appended to its whole file name ("settings.json" + ".bak").
std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix);

// Writes `bytes` to `path` through its ".tmp" sibling: created new (a leftover of that name, a
// link included, is removed first, never written through), written whole (flushed to the disk with
// `sync`), then renamed over the target, retried after 25, 50, 100, 200, 400 and 800 ms; when the
// rename keeps failing, the target is written in place. Returns the system's error text.
Status write_file_atomic(SettingsIo& io, const std::filesystem::path& path, std::string_view bytes, bool sync);

// Moves a damaged file aside to "{path}.corrupt-{secs}", or "{path}.corrupt-{secs}-{n}" with the
// first free counter n from 1, never replacing anything. Returns the new name or the system's
// error text.
Result<std::filesystem::path> move_aside_as_corrupt(SettingsIo& io, const std::filesystem::path& path);
// The same with "{path}.corrupt-{stamp}", for files that name their damaged copies by another clock.
Result<std::filesystem::path> move_aside(platform::Files& files, const std::filesystem::path& path,
                                         std::string_view stamp);

}  // namespace kestrova::settings
