#pragma once

// The program log: one text file, `kestrova.log` in `logs` of the application folder under
// LOCALAPPDATA, rotated at 1 MiB into one previous file, and a rate limiter for problems that
// repeat on a timer. Start-up creates one AppLog and hands it to every component.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/env.h"

namespace kestrova {

inline constexpr std::string_view kAppIdentifier = "com.quorel.kestrova";
inline constexpr std::uint64_t kLogSizeLimit = 1024 * 1024;
// The most of a message one line takes, in bytes before escaping; a longer message (an engine's
// reason, a file's contents) is cut there, at a character boundary, and says so.
inline constexpr std::size_t kLogMessageLimit = 4096;

// "YYYY-MM-DD HH:MM:SS.mmmZ" in UTC for Unix milliseconds.
std::string format_log_timestamp(std::uint64_t unix_ms);

// The text as one line of a log: line feeds, carriage returns and the other control characters
// (C0 and DEL) written as escapes (`\n`, `\r`, `\t`, `\x1b`), so that outside text (an engine's
// reason, a page's path) can never start a line that looks like the program's own.
std::string escape_log_text(std::string_view text);

// The message as app_log writes it: at most kLogMessageLimit bytes of it (never half a UTF-8
// character), then " … [cut, N bytes in all]" when it was longer, and escaped.
std::string bounded_log_text(std::string_view message);

// LOCALAPPDATA/com.quorel.kestrova/logs, absent when LOCALAPPDATA is not set.
std::optional<std::filesystem::path> app_log_dir(const platform::Environment& env);

class AppLog {
 public:
  using FolderFn = std::function<std::optional<std::filesystem::path>()>;

  // `folder` is asked for the log folder on every line (absent: the line is dropped).
  AppLog(const platform::Clock& clock, FolderFn folder);
  AppLog(const platform::Clock& clock, const platform::Environment& env);
  ~AppLog();
  AppLog(const AppLog&) = delete;
  AppLog& operator=(const AppLog&) = delete;

  // One line, cut at kLogMessageLimit and with control characters escaped (bounded_log_text);
  // never reports a failure.
  void app_log(std::string_view message);

  // One line per key and interval; the next line let through says how many were held back.
  void log_rate_limited(std::string_view key, std::chrono::nanoseconds interval, std::string_view message);

  bool disabled() const;

 private:
  bool open_file(const std::filesystem::path& folder);
  void close_file();

  const platform::Clock& clock_;
  FolderFn folder_;

  mutable std::mutex file_mutex_;
  bool disabled_ = false;
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;

  struct RateEntry {
    platform::Clock::SteadyTime last;
    std::uint64_t suppressed = 0;
  };
  std::mutex rate_mutex_;
  std::map<std::string, RateEntry, std::less<>> rate_;
};

}  // namespace kestrova
