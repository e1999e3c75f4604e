/*
 * Turns messages into timestamped single lines and appends them to one size-limited file. app_log
 * is the path to disk: it formats the line, asks folder_ for the directory, then opens, rotates
 * and writes under file_mutex_. log_rate_limited sits in front of it and keeps its per-key counts
 * under a separate rate_mutex_. The free functions hold no state and do the date arithmetic, the
 * cutting and the escaping.
 */
#include "log/program_log.h"

#include <system_error>

#include "platform/files.h"

namespace kestrova {

namespace fs = std::filesystem;

// Counting years from 1 March puts the leap day last, so month lengths follow one formula. Traced
// for 0: z is 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1 and month 1.
// January and February belong to the March-based year before, so 1969 becomes 1970 at the end.
std::string format_log_timestamp(std::uint64_t unix_ms) {
  // Civil date from the day count (proleptic Gregorian, eras of 400 years from 0000-03-01).
  const std::uint64_t days = unix_ms / 86'400'000;
  const std::uint64_t ms_of_day = unix_ms % 86'400'000;
  const std::uint64_t z = days + 719'468;
  const std::uint64_t era = z / 146'097;
  const std::uint64_t doe = z - era * 146'097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  std::uint64_t year = yoe + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  if (month <= 2) ++year;

  char buf[64];
  std::snprintf(buf, sizeof buf, "%04llu-%02llu-%02llu %02llu:%02llu:%02llu.%03lluZ",
                static_cast<unsigned long long>(year), static_cast<unsigned long long>(month),
                static_cast<unsigned long long>(day),
                static_cast<unsigned long long>(ms_of_day / 3'600'000),
                static_cast<unsigned long long>(ms_of_day / 60'000 % 60),
                static_cast<unsigned long long>(ms_of_day / 1000 % 60),
                static_cast<unsigned long long>(ms_of_day % 1000));
  return buf;
}

std::string escape_log_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // The test needs the unsigned value: where char is signed, UTF-8 bytes from 0x80 up would be
    // negative and get escaped instead of passing through.
    if (u >= 0x20 && u != 0x7F) {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    }
  }
  return out;
}

// Cutting comes before escaping, so the finished text can exceed kLogMessageLimit: one 0x1b byte
// becomes the four characters `\x1b`. message[cut] is the first byte dropped; if it continues a
// character, the cut moves back to that character's first byte.
std::string bounded_log_text(std::string_view message) {
  if (message.size() <= kLogMessageLimit) return escape_log_text(message);
  std::size_t cut = kLogMessageLimit;
  // Back to the start of a character: continuation bytes are 10xxxxxx.
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  return escape_log_text(message.substr(0, cut)) + " … [cut, " + std::to_string(message.size()) + " bytes in all]";
}

std::optional<fs::path> app_log_dir(const platform::Environment& env) {
  auto base = env.get("LOCALAPPDATA");
  if (!base) return std::nullopt;
  return fs::path(*base) / kAppIdentifier / "logs";
}

AppLog::AppLog(const platform::Clock& clock, FolderFn folder) : clock_(clock), folder_(std::move(folder)) {}

// The lambda keeps a reference to env and the log one to clock, so both must outlive it.
AppLog::AppLog(const platform::Clock& clock, const platform::Environment& env)
    : AppLog(clock, [&env] { return app_log_dir(env); }) {}

AppLog::~AppLog() { close_file(); }

bool AppLog::disabled() const {
  std::lock_guard lock(file_mutex_);
  return disabled_;
}

void AppLog::close_file() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

bool AppLog::open_file(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return false;
  // Only a regular file of that name is the log: a pipe planted there would hold the first line
  // (and the whole start) forever, and a link would send the lines elsewhere.
  auto opened = platform::open_append_file(folder / "kestrova.log");
  if (!opened) return false;
  file_ = *opened;
  // Every line goes to the operating system before app_log returns; no buffer of our own.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  // The size is taken from the file's end because lines of earlier runs count towards the rotation
  // limit too. If it can't be read, counting starts at 0.
  const long end = std::fseek(file_, 0, SEEK_END) == 0 ? std::ftell(file_) : -1;
  size_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  return true;
}

void AppLog::app_log(std::string_view message) {
  std::string line = format_log_timestamp(platform::unix_now_ms(clock_));
  line += ' ';
  line += bounded_log_text(message);
  line += '\n';

  auto folder = folder_();
  if (!folder) return;

  // Held from the open to the write, so that lines of different threads can't interleave and size_
  // stays in step with file_.
  std::lock_guard lock(file_mutex_);
  if (disabled_) return;
  if (!file_ && !open_file(*folder)) {
    // Nothing resets this: after one failed open, later lines are dropped without another try.
    disabled_ = true;
    return;
  }
  // Rotation happens before the write: with 1,048,500 bytes in the file, a line of 100 would pass
  // 1,048,576 and goes to the new file.
  if (size_ + line.size() > kLogSizeLimit) {
    // Closed first so that the rename doesn't act on an open file. Errors of remove and rename are
    // ignored; if the log is still in place, open_file appends to it and the next line tries
    // again.
    close_file();
    std::error_code ec;
    fs::remove(*folder / "kestrova.log.1", ec);
    fs::rename(*folder / "kestrova.log", *folder / "kestrova.log.1", ec);
    if (!open_file(*folder)) {
      disabled_ = true;
      return;
    }
  }
  if (std::fwrite(line.data(), 1, line.size(), file_) == line.size()) {
    size_ += line.size();
  } else {
    // The line is given up but logging stays on; clearing the error state lets the next line start
    // afresh.
    std::clearerr(file_);
  }
}

void AppLog::log_rate_limited(std::string_view key, std::chrono::nanoseconds interval, std::string_view message) {
  std::uint64_t held_back = 0;
  {
    std::lock_guard lock(rate_mutex_);
    const auto now = clock_.steady_now();
    auto it = rate_.find(key);
    if (it == rate_.end()) {
      rate_.emplace(std::string(key), RateEntry{now, 0});
    } else {
      // Held-back calls leave `last` alone, so a constantly repeating problem still gets through
      // once per interval. With 60 s and calls at 0, 20, 40 and 60 s, the first is written, two
      // are counted, and the last is written with "(+2 similar suppressed)".
      if (now - it->second.last < interval) {
        ++it->second.suppressed;
        return;
      }
      held_back = it->second.suppressed;
      it->second.last = now;
      it->second.suppressed = 0;
    }
  }
  // rate_mutex_ is already released here, so a slow disk doesn't hold up callers that are only
  // being counted.
  if (held_back == 0) {
    app_log(message);
  } else {
    app_log(std::string(message) + " (+" + std::to_string(held_back) + " similar suppressed)");
  }
}

}  // namespace kestrova
