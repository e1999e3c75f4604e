/*
 * Records requests to open an address or a folder and opens nothing. Both kinds go through record,
 * which notes the call before it checks for the scripted error; that error stays until set_failure
 * clears it.
 */
#include "platform/fake/shell_open_fake.h"

namespace kestrova::platform {

void FakeShellOpen::set_failure(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

std::vector<std::string> FakeShellOpen::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

Status FakeShellOpen::record(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
  if (error_) return fail(*error_);
  return {};
}

Status FakeShellOpen::open_url(std::string_view url) { return record("url " + std::string(url)); }

Status FakeShellOpen::open_folder(const std::filesystem::path& folder) { return record("folder " + folder.string()); }

}  // namespace kestrova::platform
