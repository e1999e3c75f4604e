/*
 * Stores the log-on choice as a command line and reads it back, and opens the log folder after
 * creating it. Whether the program starts hidden is recorded only as the `--minimized` argument of
 * that entry, so writing and reading have to agree on the flag.
 */
#include "app/autostart.h"

#include <algorithm>

#include "log/program_log.h"

namespace kestrova::app {

Status set_autostart(platform::Autostart& autostart, bool enabled, bool minimized) {
  // Switching off needs no program path, and `minimized` plays no part in it.
  if (!enabled) return autostart.remove();
  auto program = autostart.program_path();
  if (!program) return fail("current_exe failed: " + program.error());
  platform::AutostartCommand command{*program, {}};
  if (minimized) command.arguments.emplace_back(kMinimizedFlag);
  return autostart.write(command);
}

Result<AutostartChoice> get_autostart(platform::Autostart& autostart) {
  TRY_ASSIGN(auto entry, autostart.read());
  // A missing entry is a valid answer, off and not minimized; a failed read has already returned
  // its error above.
  if (!entry) return AutostartChoice{};
  const bool minimized = std::ranges::find(entry->arguments, kMinimizedFlag) != entry->arguments.end();
  return AutostartChoice{true, minimized};
}

Status open_log_folder(const platform::Environment& env, platform::Files& files, platform::ShellOpen& shell) {
  auto folder = app_log_dir(env);
  if (!folder) return fail("LOCALAPPDATA is not set");
  if (auto made = files.create_directories(*folder); !made) {
    return fail("create " + folder->string() + ": " + made.error().message);
  }
  if (auto opened = shell.open_folder(*folder); !opened) {
    return fail("could not open " + folder->string() + ": " + opened.error());
  }
  return {};
}

}  // namespace kestrova::app
