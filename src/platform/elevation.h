#pragma once

// Raised rights: whether this program has them, and starting a program with them through the
// system's consent prompt.
//
// Windows: the token's TokenElevation; ShellExecuteW / ShellExecuteExW with the verb "runas" and
// a hidden window; GetModuleFileNameW for the program's own file. Linux: the engine service and
// the driver package are Windows matters, so nothing is ever started elevated here and the
// program never counts as elevated.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/service_control.h"

namespace kestrova::platform {

class Elevation {
 public:
  virtual ~Elevation() = default;
  // True when this process runs with raised rights; false when it does not or cannot tell.
  virtual bool is_elevated() = 0;
  // The full path of this program's executable.
  virtual SystemResult<std::filesystem::path> own_executable() = 0;
  // Starts `file` elevated and hidden with the parameters text; returns once the prompt was
  // answered and the program started (or not), without waiting for it. A declined prompt fails.
  virtual SystemStatus launch(const std::filesystem::path& file, std::string_view parameters) = 0;
  // Starts `file` elevated and hidden and waits without a limit for it to end: its exit code (0
  // when the system gave no process to wait on; nothing when the code cannot be read). A declined
  // prompt fails.
  virtual SystemResult<std::optional<std::uint32_t>> run_and_wait(const std::filesystem::path& file,
                                                                  std::string_view parameters) = 0;
};

std::unique_ptr<Elevation> make_system_elevation();

}  // namespace kestrova::platform
