#pragma once

// Opening for tests: records every call and fails on demand.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell_open.h"

namespace kestrova::platform {

class FakeShellOpen final : public ShellOpen {
 public:
  // While set, every call fails with this text (and still is recorded).
  void set_failure(std::optional<std::string> error);
  // "url <address>", "folder <path>".
  std::vector<std::string> calls() const;

  Status open_url(std::string_view url) override;
  Status open_folder(const std::filesystem::path& folder) override;

 private:
  Status record(std::string line);

  mutable std::mutex mutex_;
  std::optional<std::string> error_;
  std::vector<std::string> calls_;
};

}  // namespace kestrova::platform
