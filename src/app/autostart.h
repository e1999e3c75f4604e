#pragma once

// The two small Options commands of the shell: starting the program at log-on (optionally hidden
// in the tray) and opening the folder of the program log.

#include "json/result.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/shell_open.h"

namespace kestrova::app {

inline constexpr std::string_view kMinimizedFlag = "--minimized";

// Writes the log-on entry for this program (with `--minimized` when asked) or removes it.
Status set_autostart(platform::Autostart& autostart, bool enabled, bool minimized);

struct AutostartChoice {
  bool enabled = false;
  bool minimized = false;

  bool operator==(const AutostartChoice&) const = default;
};

// What the log-on entry says now. The interface keeps its own record of the choice; this is for
// the shell to check against it.
Result<AutostartChoice> get_autostart(platform::Autostart& autostart);

// Creates the log folder when needed and opens it in the file manager, without waiting.
Status open_log_folder(const platform::Environment& env, platform::Files& files, platform::ShellOpen& shell);

}  // namespace kestrova::app
