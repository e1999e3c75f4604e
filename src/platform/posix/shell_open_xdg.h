#pragma once

// Opening addresses and folders on Linux through xdg-open.

#include "platform/shell_open.h"

namespace kestrova::platform {

// `opener` is the program started with the address or folder: a path, or a name looked up in PATH.
std::unique_ptr<ShellOpen> make_xdg_shell_open(std::string opener = "xdg-open");

}  // namespace kestrova::platform
