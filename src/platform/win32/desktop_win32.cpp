// The user's desktop on Windows: the foreground window, the visible top-level windows in
// z-order, each with the program behind it, and the monitors.

#include <filesystem>

#include "platform/foreground.h"
#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

std::optional<std::string> program_name_of(DWORD pid) {
  win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return std::nullopt;
  buffer.resize(size);
  return win32::narrow(std::filesystem::path(buffer).filename().wstring());
}

DesktopWindow describe(HWND window) {
  DesktopWindow out;
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  out.process_id = pid;
  if (pid != 0) out.process_name = program_name_of(pid);
  RECT r{};
  if (::GetWindowRect(window, &r)) out.bounds = ScreenRect{r.left, r.top, r.right, r.bottom};
  return out;
}

class Win32Desktop final : public Desktop {
 public:
  std::optional<DesktopWindow> foreground_window() override {
    HWND window = ::GetForegroundWindow();
    if (!window) return std::nullopt;
    return describe(window);
  }

  std::vector<DesktopWindow> visible_windows() override {
    std::vector<HWND> handles;
    ::EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
          if (::IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&handles));
    std::vector<DesktopWindow> out;
    out.reserve(handles.size());
    for (HWND h : handles) out.push_back(describe(h));
    return out;
  }

  std::vector<ScreenRect> monitors() override {
    std::vector<ScreenRect> out;
    ::EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM param) -> BOOL {
          MONITORINFO info{};
          info.cbSize = sizeof info;
          if (!::GetMonitorInfoW(monitor, &info)) return TRUE;
          auto& list = *reinterpret_cast<std::vector<ScreenRect>*>(param);
          ScreenRect r{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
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
