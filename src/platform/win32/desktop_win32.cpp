// The user's desktop on Windows: the foreground window, the visible top-level windows in
// z-order, each with the program behind it, its class and style, and the monitors.

#include <windows.h>

#include <shellapi.h>

#include <filesystem>

#include "platform/foreground.h"
#include "platform/win32/desktop.h"
#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

// Empty when the process cannot be opened or asked; describe_window then reports the window
// without a program name. The limited right is enough for the path query, and the system grants it
// for many processes that refuse fuller access.
std::optional<std::string> program_name_of(DWORD pid) {
  win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  // The longest path the system allows: a program deep in a long folder keeps its name.
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return std::nullopt;
  // The call takes the capacity in size and gives back the length without the terminator, so this
  // cuts the zero padding that would otherwise end up in the file name.
  buffer.resize(size);
  return win32::narrow(std::filesystem::path(buffer).filename().wstring());
}

NotificationState notification_state() {
  QUERY_USER_NOTIFICATION_STATE state{};
  if (FAILED(::SHQueryUserNotificationState(&state))) return NotificationState::Unknown;
  // The cast below carries the system's number over unchanged, so NotificationState has to keep
  // the same numbering as QUNS_NOT_PRESENT to QUNS_APP. A number outside that range becomes
  // Unknown.
  if (state < QUNS_NOT_PRESENT || state > QUNS_APP) return NotificationState::Unknown;
  return static_cast<NotificationState>(state);
}

}  // namespace

DesktopWindow describe_window(HWND window) {
  DesktopWindow out;
  // Stays 0 when the window has gone in the meantime; the name lookup is then skipped and the
  // remaining calls leave their defaults.
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  out.process_id = pid;
  if (pid != 0) out.process_name = program_name_of(pid);
  RECT r{};
  if (::GetWindowRect(window, &r)) out.bounds = ScreenRect{r.left, r.top, r.right, r.bottom};
  // 256 units hold the longest class name there is.
  wchar_t class_name[257];
  int length = ::GetClassNameW(window, class_name, static_cast<int>(std::size(class_name)));
  if (length > 0) out.class_name = win32::narrow(std::wstring_view(class_name, static_cast<std::size_t>(length)));
  auto style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
  out.maximised = ::IsZoomed(window) != FALSE;
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME. A window with a border alone has one of
  // them, so a test for non-zero would wrongly count it as captioned.
  out.captioned = (style & WS_CAPTION) == WS_CAPTION;
  return out;
}

namespace {

class Win32Desktop final : public Desktop {
 public:
  std::optional<DesktopWindow> foreground_window() override {
    HWND window = ::GetForegroundWindow();
    if (!window) return std::nullopt;
    auto out = describe_window(window);
    // The state belongs to the user's session and not to a window, so it is asked here once and
    // not in describe_window.
    out.notification = notification_state();
    return out;
  }

  std::vector<DesktopWindow> visible_windows() override {
    std::vector<HWND> handles;
    ::EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
          // The callback just gathers handles, topmost first, and the describing waits until the
          // enumeration is over. A window may close in between; its description then stays partly
          // empty.
          if (::IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&handles));
    std::vector<DesktopWindow> out;
    out.reserve(handles.size());
    for (HWND h : handles) out.push_back(describe_window(h));
    return out;
  }

  std::vector<ScreenRect> monitors() override {
    std::vector<ScreenRect> out;
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM param) -> BOOL {
          MONITORINFO info{};
          // GetMonitorInfoW fails unless the size is set beforehand.
          info.cbSize = sizeof info;
          if (!::GetMonitorInfoW(monitor, &info)) return TRUE;
          auto& list = *reinterpret_cast<std::vector<ScreenRect>*>(param);
          ScreenRect r{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
          // Puts the primary monitor first whatever order the system reports: left, primary, right
          // comes out as primary, left, right.
          if (info.dwFlags & MONITORINFOF_PRIMARY) list.insert(list.begin(), r);
          else list.push_back(r);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
  }
};

}  // namespace

std::unique_ptr<Desktop> make_system_desktop(const Environment&) { return std::make_unique<Win32Desktop>(); }

}  // namespace kestrova::platform
