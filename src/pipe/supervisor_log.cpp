/*
 * Sends each supervision message to the program log and, if the sink is not empty, to that sink
 * with its own prefix, bounded and closed with a line feed.
 */
#include "pipe/supervisor_log.h"

#include <cstdio>
#include <string>

namespace kestrova::pipe {

namespace {

constexpr std::string_view kLogPrefix = "supervisor: ";
constexpr std::string_view kStderrPrefix = "[kestrova-supervisor] ";

std::string prefixed(std::string_view prefix, std::string_view text) {
  std::string out;
  // The extra byte is room for the line feed that both sink calls append.
  out.reserve(prefix.size() + text.size() + 1);
  out += prefix;
  out += text;
  return out;
}

}  // namespace

LineSink standard_error_sink() {
  return [](std::string_view line) {
    // The length is passed along because a string_view need not end in a null byte.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

SupervisorLog::SupervisorLog(AppLog& log, LineSink standard_error)
    : log_(log), standard_error_(std::move(standard_error)) {}

// Standard error gets the same one physical line per line as the program log.
void SupervisorLog::line(std::string_view text) {
  log_.app_log(prefixed(kLogPrefix, text));
  if (standard_error_) standard_error_(prefixed(kStderrPrefix, bounded_log_text(text)) + '\n');
}

void SupervisorLog::issue(std::string_view key, std::string_view text) {
  log_.log_rate_limited(key, kIssueInterval, prefixed(kLogPrefix, text));
  if (standard_error_) standard_error_(prefixed(kStderrPrefix, bounded_log_text(text)) + '\n');
}

}  // namespace kestrova::pipe
