#pragma once

// The window shell a window host implements: the window "main", the tray, events to the page and
// the event loop. The real shells are the GTK/WebKit window (host/webkit) and the browser host
// (host/browser), which the application composes; tests use the recording fake
// (tests/app_core/fake_shell.h). Everything the shell reports (window events, tray clicks, the
// loop's end) comes back through ShellHandlers, which the application implements.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/bridge.h"
#include "json/result.h"
#include "platform/tray_icons.h"

namespace kestrova::host {

// The two items of the main tray's menu a window host knows itself: showing the window, which a
// host's own activation of the tray stands for, and quitting, which an interrupt asks for. The
// application builds the menu (app/tray_menu.h).
inline constexpr std::string_view kTrayShow = "tray_show";
inline constexpr std::string_view kTrayQuit = "tray_quit";


struct TrayIconSpec {
  std::string id;
  std::string tooltip;
  platform::RgbaImage icon;
  // The main tray's menu; the extra trays have none.
  std::optional<platform::TrayMenu> menu;
  // The menu opens on a right click only.
  bool menu_on_left_click = false;
};

enum class WindowEventKind : std::uint8_t {
  Resized,
  CloseRequested,
  Destroyed,
  // Moved, focus, scale factor, theme, file drop: nothing the program acts on.
  Other,
};

// The hooks the shell calls; the application implements them.
class ShellHandlers {
 public:
  virtual ~ShellHandlers() = default;
  // Once, on the window thread, when the event loop is ready; an error stops the program.
  virtual Status on_ready() = 0;
  // On the window thread. The shell closes nothing itself: a close request only reaches here.
  virtual void on_window_event(std::string_view window_label, WindowEventKind kind) = 0;
  virtual void on_tray_menu_event(std::string_view id) = 0;
  virtual void on_tray_icon_event(std::string_view tray_id, const platform::TrayMouseEvent& event) = 0;
  // On the window thread, when the last page showing the interface in a browser has gone (its
  // tab closed or its bridge dropped): nobody watches what only a page shows. A window shell tells
  // the same through its window events and never calls it.
  virtual void on_pages_gone() {}
  // On the window thread, for each interrupt or termination signal (the end of the session, a
  // service manager, a terminal): the first quits as the tray's quit item does; the program decides
  // what a later one means.
  virtual void on_quit_signal() { on_tray_menu_event(kTrayQuit); }
  // The loop is about to end with `code`; runs on the window thread and may block it.
  virtual void on_exit(int code) = 0;
  // The page's command calls.
  virtual CommandSink& commands() = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // An event to the page, its payload as compact JSON text.
  virtual Status emit(std::string_view event, std::string_view payload_json) = 0;

  // The window "main". Each fails when the window does not exist (yet) or the call fails.
  virtual bool has_main_window() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  // Hands the main window's power and end-of-session messages to the program; false when the
  // window has no native handle (or the shell has no such messages).
  virtual bool install_power_hook() = 0;

  virtual Status create_tray(const TrayIconSpec& spec) = 0;
  virtual platform::TrayIcons& trays() = 0;

  // Runs the loop until an exit is requested: `on_ready` first, then every event, then `on_exit`
  // with the requested code, which this returns.
  virtual int run(ShellHandlers& handlers) = 0;
  // Asks the loop to end with `code`; false when the request could not be delivered.
  virtual bool request_exit(int code) = 0;
  // Runs `work` on the window thread.
  virtual void post(std::function<void()> work) = 0;
};

}  // namespace kestrova::host
