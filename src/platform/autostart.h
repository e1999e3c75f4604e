#pragma once

// Starting the program when the user logs on.
//
// Windows: the value `Kestrova` (REG_SZ) under HKCU\Software\Microsoft\Windows\CurrentVersion\Run,
// written with RegCreateKeyExW + RegSetValueExW and deleted with RegDeleteValueW; its text is
// `run_value_text` of the command. Errors read "failed to open Run key (code N)", "failed to write
// Run value (code N)" and "failed to remove Run value (code N)".
// Linux: the XDG autostart entry `kestrova.desktop` in `autostart` of the user's configuration
// folder (XDG_CONFIG_HOME, else ~/.config), written whole beside it and renamed into place.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/result.h"
#include "platform/env.h"
#include "platform/files.h"

namespace kestrova::platform {

// The program and the arguments it is started with at log-on.
struct AutostartCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;

  bool operator==(const AutostartCommand&) const = default;
};

class Autostart {
 public:
  virtual ~Autostart() = default;

  // The file of the running program.
  virtual Result<std::filesystem::path> program_path() = 0;
  // Replaces any earlier entry, in one step: a failure leaves the earlier one as it was.
  virtual Status write(const AutostartCommand& command) = 0;
  // Deletes the entry; no entry is success.
  virtual Status remove() = 0;
  // The entry, or nullopt when there is none (or the desktop has it switched off).
  virtual Result<std::optional<AutostartCommand>> read() = 0;
};

// The Windows Run value: the program between double quotes, then each argument after a space.
std::string run_value_text(const AutostartCommand& command);

}  // namespace kestrova::platform
