#pragma once

// The set-up step the shell runs once the event loop is ready: the start line, the trays, the
// background tasks and the first showing of the window.

#include <string_view>

#include "app/tray_refresh.h"
#include "json/result.h"
#include "rt/async.h"
#include "rt/timers.h"

namespace kestrova::app {

class App;

using namespace std::chrono_literals;

inline constexpr auto kTrayRefreshPeriod = 1s;
inline constexpr std::string_view kMinimizedArgument = "--minimized";

// Errors only from building the trays; they stop the program.
Status setup_app(App& app);

// Starts engine supervision under the state's lock (waiting for it).
rt::Async<void> engine_start_task(App& app);

// One tray pass at once, then one a second, until the program ends.
rt::Async<void> tray_refresh_task(App& app);
// Rebuilds the tray menu from the tray cache, in the interface language, after the stored smart
// settings changed.
rt::Async<void> tray_smart_refresh_task(App& app);
// One pass of it.
rt::Async<void> tray_refresh_pass(App& app, TrayRefresher& refresher);

}  // namespace kestrova::app
