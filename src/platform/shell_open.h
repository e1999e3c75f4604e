#pragma once

// Handing an address to the user's browser, or a folder to the file manager, without waiting for
// either. Callers check what they hand over; this layer only starts the opener.
//
// Windows: a web address goes to ShellExecuteW (no owner window, verb "open", SW_SHOWNORMAL); a
// result of 32 or less is the failure "ShellExecute code N". A folder is `explorer.exe` with the
// folder as its one argument; its process and thread handles are released at once.
// Linux: both go to `xdg-open` with the address or folder as its one argument, started directly
// (no shell reads it) and left to run on its own.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "json/result.h"

namespace kestrova::platform {

class ShellOpen {
 public:
  virtual ~ShellOpen() = default;
  // The error is the system's account of the failure ("ShellExecute code 2", "xdg-open: …").
  virtual Status open_url(std::string_view url) = 0;
  // The error is the system's account of why the file manager could not be started.
  virtual Status open_folder(const std::filesystem::path& folder) = 0;
};

}  // namespace kestrova::platform
