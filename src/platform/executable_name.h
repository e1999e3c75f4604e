#pragma once

// How program files are named on this system.

#include <string>
#include <string_view>

namespace kestrova::platform {

// The file name of the program `stem`: "kestrova-engine.exe" on Windows, "kestrova-engine" on
// Linux.
std::string executable_name(std::string_view stem);

}  // namespace kestrova::platform
