#pragma once

// The per-launch secret that lets a page open the bridge of the browser host.

#include <string>
#include <string_view>

#include "json/result.h"

namespace kestrova::host::browser {

// 32 bytes from the operating system's random source, as 64 lower-case hex digits.
Result<std::string> make_launch_token();

// Whether two texts are equal, in a time that does not depend on where they differ.
bool same_secret(std::string_view given, std::string_view expected);

}  // namespace kestrova::host::browser
