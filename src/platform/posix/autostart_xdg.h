#pragma once

// Autostart on Linux: the XDG autostart entry and the quoting of its Exec value.

#include "platform/autostart.h"

namespace kestrova::platform {

// The Exec value of a desktop entry for the command: every argument quoted where the format asks
// for it, with its escapes, so the launcher splits it back into exactly these arguments.
std::string desktop_exec_value(const std::vector<std::string>& arguments);
// The arguments of an Exec value; an error for a value that cannot be split.
Result<std::vector<std::string>> split_desktop_exec(std::string_view value);

// The XDG autostart entry, through `files`, under the folders `env` names.
std::unique_ptr<Autostart> make_xdg_autostart(const Environment& env, Files& files);

}  // namespace kestrova::platform
