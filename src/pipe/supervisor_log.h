#pragma once

// The engine supervision's log lines: each goes to the program log after "supervisor: " and to
// standard error after "[kestrova-supervisor] ". Standard error is a sink so that tests read it.

#include <chrono>
#include <functional>
#include <string_view>

#include "log/program_log.h"

namespace kestrova::pipe {

// Receives one whole line, its line feed included.
using LineSink = std::function<void(std::string_view line)>;

// Writes each line to the process's standard error at once.
LineSink standard_error_sink();

inline constexpr std::chrono::seconds kIssueInterval{60};

class SupervisorLog {
 public:
  explicit SupervisorLog(AppLog& log, LineSink standard_error = standard_error_sink());

  void line(std::string_view text);
  // A problem that repeats with every reply: the program log gets one line per key and minute,
  // standard error every one.
  void issue(std::string_view key, std::string_view text);

 private:
  AppLog& log_;
  LineSink standard_error_;
};

}  // namespace kestrova::pipe
