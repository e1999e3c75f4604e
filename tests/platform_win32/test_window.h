#pragma once

// Real windows of the test program for the desktop suites: one visible top-level window of a
// class of its own, served on the test's thread, and brought to the front when asked.

#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/foreground.h"

namespace kestrova::platform::test {

// Serves this thread's windows until the condition holds, with a generous bound.
template <class F>
bool serving_until(F done) {
  using namespace std::chrono_literals;
  auto until = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

inline bool bring_to_front(HWND window) {
  return serving_until([&] {
    ::SetForegroundWindow(window);
    return ::GetForegroundWindow() == window;
  });
}

// Wine without a window manager waits about two seconds for each such window to go when it is
// destroyed: a suite makes few of them.
class TestWindow {
 public:
  TestWindow(const wchar_t* class_name, DWORD style, ScreenRect r) : class_name_(class_name) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = class_name;
    ::RegisterClassW(&wc);
    window_ = ::CreateWindowExW(0, class_name, L"kestrova test", style | WS_VISIBLE, r.left, r.top, r.right - r.left,
                                r.bottom - r.top, nullptr, nullptr, wc.hInstance, nullptr);
  }
  ~TestWindow() {
    ::DestroyWindow(window_);
    ::UnregisterClassW(class_name_, ::GetModuleHandleW(nullptr));
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  HWND get() const { return window_; }

  // Moves the window; the window stays where it was asked to be, unlike a maximised one.
  bool place(ScreenRect r) {
    return ::SetWindowPos(window_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                          SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
  }

  // As the window's maximise button does; a plain ShowWindow is undone by Wine without a window
  // manager once the display answers.
  bool maximise() {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    if (!::GetWindowPlacement(window_, &placement)) return false;
    placement.showCmd = SW_SHOWMAXIMIZED;
    return ::SetWindowPlacement(window_, &placement) != FALSE;
  }

 private:
  const wchar_t* class_name_;
  HWND window_ = nullptr;
};

}  // namespace kestrova::platform::test
