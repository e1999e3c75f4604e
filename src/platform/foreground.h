#pragma once

// The user's desktop as profile switching and the test's readiness checks see it: the window in
// the foreground and the program behind it, the visible top-level windows, and the monitors.
//
// Windows: GetForegroundWindow, EnumWindows with IsWindowVisible, GetWindowThreadProcessId and
// QueryFullProcessImageNameW for the program, GetWindowRect, GetClassNameW, the window style and
// IsZoomed, SHQueryUserNotificationState, EnumDisplayMonitors (rcMonitor).
// Linux: the X server named by DISPLAY (the window manager's _NET_ACTIVE_WINDOW and client list,
// the window's _NET_WM_PID, WM_CLASS, _NET_WM_STATE and _NET_WM_WINDOW_TYPE, the RandR
// monitors); without a display there is no foreground window, no window and no monitor.
//
// Every call reads the desktop at that moment and blocks for a few round trips to the system.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/env.h"

namespace kestrova::platform {

// A rectangle in desktop coordinates; right and bottom lie just outside it.
struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  bool operator==(const ScreenRect&) const = default;
};

// What the shell says about the user's attention at the moment (Windows' user notification
// state, with its numbers). Unknown when it was not asked or could not say; Linux never knows.
enum class NotificationState : std::uint8_t {
  Unknown = 0,
  NotPresent = 1,
  Busy = 2,
  // A Direct3D program holds the screen exclusively.
  Direct3DFullScreen = 3,
  PresentationMode = 4,
  AcceptsNotifications = 5,
  QuietTime = 6,
  App = 7,
};

struct DesktopWindow {
  // The process that owns the window; 0 when unknown.
  std::uint32_t process_id = 0;
  // The file name of that process's program (letter case kept); absent when it cannot be read.
  std::optional<std::string> process_name;
  // Where the window lies on the desktop, when it can be read.
  std::optional<ScreenRect> bounds;
  // The window's class: the registered class on Windows, the class half of WM_CLASS on Linux;
  // absent when it cannot be read.
  std::optional<std::string> class_name;
  // Maximised (Windows: WS_MAXIMIZE; Linux: maximised both ways by the window manager and not
  // also declared full screen).
  bool maximised = false;
  // Has a full title bar (both bits of WS_CAPTION). Linux cannot tell a frame of the window
  // manager from none, so it is always false there.
  bool captioned = false;
  // The desktop shell's own desktop or a panel by the window's declared type (Linux:
  // _NET_WM_WINDOW_TYPE_DESKTOP or _DOCK). Windows tells these by their class alone.
  bool shell = false;
  // The notification state when the window was read; read for the foreground window only.
  NotificationState notification = NotificationState::Unknown;

  bool operator==(const DesktopWindow&) const = default;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The window that receives the user's input now; nullopt when there is none.
  virtual std::optional<DesktopWindow> foreground_window() = 0;
  // The visible top-level windows, the topmost first.
  virtual std::vector<DesktopWindow> visible_windows() = 0;
  // Each monitor's whole area (not only its work area), the primary first.
  virtual std::vector<ScreenRect> monitors() = 0;
};

// Whether `window` covers the whole of `monitor`; equal edges count as covering.
bool covers(const ScreenRect& window, const ScreenRect& monitor);

// The monitor a window is on, picked as the system does: the one it overlaps most (the first of
// equals), or when it overlaps none, the nearest. Nullopt only without monitors.
std::optional<ScreenRect> monitor_of(const ScreenRect& window, std::span<const ScreenRect> monitors);

// Whether the window covers the whole of the monitor it is on; false when its bounds or the
// monitors are unknown. Its class and style play no part: this is what profile rules mean by a
// full-screen window.
bool is_full_screen(const DesktopWindow& window, std::span<const ScreenRect> monitors);

// Whether the shell's desktop or one of its taskbars is that window: by class (Progman, WorkerW,
// Shell_TrayWnd, Shell_SecondaryTrayWnd, and the desktop window itself), or by its declared type.
bool is_shell_window(const DesktopWindow& window);

// Whether the window is a program holding the screen, as the guided test waits for: never the
// desktop or a taskbar; a window that covers its monitor without being maximised, when it has no
// full title bar (a borderless game or video); and any window while a Direct3D program holds the
// screen exclusively. A maximised window with a title bar (a browser, an editor) is not, though
// it covers its monitor when no taskbar shows.
bool is_full_screen_app(const DesktopWindow& window, std::span<const ScreenRect> monitors);

// The desktop of this machine; `env` names the display on Linux.
std::unique_ptr<Desktop> make_system_desktop(const Environment& env);

}  // namespace kestrova::platform
