#pragma once

// Opening addresses and folders on Windows: ShellExecuteW and explorer.exe.

#include "platform/shell_open.h"

namespace kestrova::platform {

std::unique_ptr<ShellOpen> make_win32_shell_open();

}  // namespace kestrova::platform
