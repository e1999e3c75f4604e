#pragma once

// A kestrova-engine process of one test's own.
//
// It starts with a fresh temporary folder as KESTROVA_PIPE_DIR and without --socket, so it listens
// exactly where the program looks for the engine when given the same folder. Every line it
// receives is recorded. The destructor stops it by its pid.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace kestrova::pipe::test {

// The bound of every wait on the engine process: generous, and never asserted as a duration.
inline constexpr std::chrono::milliseconds kEngineWait{20'000};

class StandinEngine {
 public:
  explicit StandinEngine(std::vector<std::string> args = {});
  ~StandinEngine();
  StandinEngine(const StandinEngine&) = delete;
  StandinEngine& operator=(const StandinEngine&) = delete;

  bool started() const { return started_; }
  // The socket folder, for the program's KESTROVA_PIPE_DIR.
  const std::filesystem::path& dir() const { return dir_; }
  // The socket path the engine printed once it accepted connections.
  const std::string& listening_on() const { return listening_on_; }
  // Every line the engine received so far, as received.
  std::vector<std::string> received_lines() const;

  // Ends the process (SIGTERM, then SIGKILL past the bound) and waits for it.
  void stop();

 private:
  std::filesystem::path dir_;
  std::string listening_on_;
  test_support::ChildProcess child_;
  bool started_ = false;
};

}  // namespace kestrova::pipe::test
