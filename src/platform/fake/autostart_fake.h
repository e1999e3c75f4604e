#pragma once

// Autostart for tests: keeps the entry in memory, answers a scripted program path and fails on
// demand; every call is recorded.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace kestrova::platform {

class FakeAutostart final : public Autostart {
 public:
  void set_program_path(Result<std::filesystem::path> path);
  // The next write (or remove) fails with this text and changes nothing.
  void fail_next_write(std::string error);
  void fail_next_remove(std::string error);
  void set_entry(std::optional<AutostartCommand> entry);
  std::optional<AutostartCommand> entry() const;

  // "program", "write <run value text>", "remove", "read".
  std::vector<std::string> calls() const;

  Result<std::filesystem::path> program_path() override;
  Status write(const AutostartCommand& command) override;
  Status remove() override;
  Result<std::optional<AutostartCommand>> read() override;

 private:
  mutable std::mutex mutex_;
  Result<std::filesystem::path> program_ = std::filesystem::path("/opt/kestrova/kestrova");
  std::optional<std::string> write_error_;
  std::optional<std::string> remove_error_;
  std::optional<AutostartCommand> entry_;
  std::vector<std::string> calls_;
};

}  // namespace kestrova::platform
