/*
 * Cuts text at line feeds and has judge_line trim and check each piece. Length is tested first, on
 * the untrimmed line, so an overlong line counts once, whatever its bytes. LineSplitter carries an
 * unfinished line from one feed to the next.
 */
#include "json/lines.h"

#include "json/reader.h"

namespace kestrova::json {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

}  // namespace

SkippedLines& SkippedLines::operator+=(const SkippedLines& other) {
  too_long += other.too_long;
  not_utf8 += other.not_utf8;
  return *this;
}

std::optional<std::string_view> judge_line(std::string_view raw, SkippedLines& skipped) {
  const auto first = raw.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::nullopt;
  // For "  {} \r" first is 2 and the last non-blank is at 3, so 2 bytes stay.
  const auto line = raw.substr(first, raw.find_last_not_of(kBlanks) - first + 1);
  if (!is_valid_utf8(line)) {
    ++skipped.not_utf8;
    return std::nullopt;
  }
  return line;
}

SkippedLines for_each_json_line(std::string_view text, std::size_t max_bytes, const LineVisitor& visit) {
  SkippedLines skipped;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (raw.size() > max_bytes) {
      ++skipped.too_long;
      continue;
    }
    if (auto line = judge_line(raw, skipped)) visit(*line);
  }
  return skipped;
}

void LineSplitter::feed(std::string_view chunk, const LineVisitor& visit) {
  while (!chunk.empty()) {
    const auto end = chunk.find('\n');
    const auto piece = chunk.substr(0, end);
    chunk = end == std::string_view::npos ? std::string_view() : chunk.substr(end + 1);
    if (!overflow_) {
      // buffer_ never outgrows max_bytes_, so the subtraction cannot wrap: with 8 of 10 bytes
      // held, a piece of 3 overflows.
      if (piece.size() > max_bytes_ - buffer_.size()) {
        overflow_ = true;
        buffer_.clear();
      } else {
        buffer_.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    if (overflow_) {
      ++skipped_.too_long;
    } else if (auto line = judge_line(buffer_, skipped_)) {
      // The view points into buffer_, so it holds only until visit returns.
      visit(*line);
    }
    buffer_.clear();
    overflow_ = false;
  }
}

}  // namespace kestrova::json
