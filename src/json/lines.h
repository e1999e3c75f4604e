#pragma once

// JSON-lines text, judged one line at a time: a line that is too long or not UTF-8 costs that
// line only (counted, so the caller can say so), blank lines are passed over, and every other
// line is handed on trimmed of ASCII blanks at both ends. Both the user's files (read whole) and
// the pipes of helper programs (read in pieces) go through here.
//
//   auto skipped = json::for_each_json_line(text, kMaxRowBytes, [&](std::string_view line) { ... });
//   if (skipped.total() > 0) log(...);

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::json {

struct SkippedLines {
  std::size_t too_long = 0;
  std::size_t not_utf8 = 0;

  std::size_t total() const { return too_long + not_utf8; }
  SkippedLines& operator+=(const SkippedLines& other);
};

using LineVisitor = std::function<void(std::string_view)>;

// One line without its line feed (at most `max_bytes` long, line ending included): the trimmed
// line, or nothing for a blank line and for one that is not UTF-8 (counted in `skipped`).
std::optional<std::string_view> judge_line(std::string_view raw, SkippedLines& skipped);

// Each line of a whole text, the last one with or without its line feed; a line longer than
// `max_bytes` is skipped. The views point into `text`.
SkippedLines for_each_json_line(std::string_view text, std::size_t max_bytes, const LineVisitor& visit);

// The same over a stream: lines are handed on as their line feed arrives, and a line that grows
// past `max_bytes` is dropped without being held.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  void feed(std::string_view chunk, const LineVisitor& visit);
  const SkippedLines& skipped() const { return skipped_; }

 private:
  std::size_t max_bytes_;
  std::string buffer_;
  bool overflow_ = false;
  SkippedLines skipped_;
};

}  // namespace kestrova::json
