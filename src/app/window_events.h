#pragma once

// The window "main" is shown and hidden, never closed while the program runs. The page hears of
// every change it can see through `window-visibility`, and each change retunes the engine's
// telemetry rate (fast while the window can be seen).

#include <string_view>

#include "host/shell.h"

namespace kestrova::app {

class App;

inline constexpr std::string_view kWindowVisibility = "window-visibility";

void on_main_window_event(App& app, std::string_view window_label, host::WindowEventKind kind);
void emit_window_visibility(App& app, bool visible);
// The last page of the interface in a browser is gone: telemetry slows to the configured interval
// as when the window hides. Nothing is told to the pages: one opening meanwhile asks for itself.
void on_pages_gone(App& app);
// Shows, restores and focuses the window, then tells the page it is visible (even when it was).
void show_main_window(App& app);

}  // namespace kestrova::app
