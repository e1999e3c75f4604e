#pragma once

// One argument written into a Windows command line so that CommandLineToArgvW and the C runtime
// read it back unchanged: bare unless empty or holding a blank, tab, line feed, vertical tab or
// double quote; else in double quotes, each inner quote escaped, and the backslashes before a
// quote (or before the closing one) doubled.

#include <string>
#include <string_view>

namespace kestrova::platform {

std::string quote_command_argument(std::string_view argument);

}  // namespace kestrova::platform
