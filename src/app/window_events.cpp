/*
 * Turns window events into visibility changes, telling the page and adjusting the telemetry rate
 * together through `emit_window_visibility`. Showing, hiding, minimizing and restoring the window
 * all end there, while the loss of the last browser page changes only the rate.
 */
#include "app/window_events.h"

#include "app/app.h"
#include "host/bridge.h"
#include "sidecar/engine_link.h"

namespace kestrova::app {

void emit_window_visibility(App& app, bool visible) {
  // Without a shell there is no page to tell here, but the telemetry rate is still adjusted.
  if (app.has_shell()) (void)app.shell().emit(kWindowVisibility, visible ? "true" : "false");
  auto retune = sidecar::window_telemetry_rate(app.supervision(), app.state(), visible);
  app.spawn(std::move(retune));
}

void on_pages_gone(App& app) {
  auto retune = sidecar::window_telemetry_rate(app.supervision(), app.state(), false);
  app.spawn(std::move(retune));
}

void show_main_window(App& app) {
  // Does nothing until the shell and its main window exist.
  if (!app.has_shell() || !app.shell().has_main_window()) return;
  auto& shell = app.shell();
  (void)shell.show();
  (void)shell.unminimize();
  (void)shell.set_focus();
  emit_window_visibility(app, true);
}

void on_main_window_event(App& app, std::string_view window_label, host::WindowEventKind kind) {
  if (window_label != host::kMainWindow || !app.has_shell()) return;
  auto& shell = app.shell();
  switch (kind) {
    case host::WindowEventKind::Resized: {
      auto minimized = shell.is_minimized();
      // If the state cannot be read, the remembered one stays as it was and the next resize
      // compares against it.
      if (!minimized) return;
      // Swapped atomically: a change is never reported twice.
      bool previous = app.last_minimized().exchange(*minimized);
      if (previous == *minimized) return;
      if (*minimized) {
        emit_window_visibility(app, false);
        return;
      }
      // A window that is no longer minimized may still be hidden, so visibility is reported only
      // when the shell confirms it.
      auto visible = shell.is_visible();
      if (visible && *visible) emit_window_visibility(app, true);
      return;
    }
    case host::WindowEventKind::CloseRequested:
      // The program lives on in the notification area.
      (void)shell.hide();
      emit_window_visibility(app, false);
      return;
    case host::WindowEventKind::Destroyed:
      // A running test loses its interface.
      if (auto runner = app.tune_runner()) (void)runner->post(tune::WindowDestroyed{});
      return;
    case host::WindowEventKind::Other:
      return;
  }
}

}  // namespace kestrova::app
