#pragma once

// The page's 63 commands: name, arguments and body. Commands whose subsystem is not part of this
// build are in the table all the same (their arguments are checked) and answer
// "{name}: not available in this build".

#include <span>

#include "app/dispatcher.h"

namespace kestrova::app {

std::span<const CommandEntry> command_table();

}  // namespace kestrova::app
