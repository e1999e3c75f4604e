// Power and end-of-session messages on Windows: a hidden top-level window of our own, on a thread
// of its own, receives WM_POWERBROADCAST and WM_QUERYENDSESSION (message-only windows get
// neither) and hands each to the handler in the order they arrive.

#include <future>
#include <mutex>
#include <thread>

#include "platform/power.h"
#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

constexpr wchar_t kClassName[] = L"KestrovaPowerMessages";

struct WindowState {
  PowerEvents::Handler handler;
  std::mutex running;
};

void deliver(WindowState& state, PowerEvent event) {
  std::lock_guard lock(state.running);
  if (state.handler) state.handler(event);
}

LRESULT CALLBACK power_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<WindowState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_POWERBROADCAST:
      if (state) {
        if (wparam == PBT_APMSUSPEND) deliver(*state, PowerEvent::Suspend);
        else if (wparam == PBT_APMRESUMESUSPEND) deliver(*state, PowerEvent::ResumeUser);
        else if (wparam == PBT_APMRESUMEAUTOMATIC) deliver(*state, PowerEvent::ResumeAutomatic);
      }
      return TRUE;
    case WM_QUERYENDSESSION:
      if (state) deliver(*state, PowerEvent::QueryEndSession);
      // The answer is never changed: the session may end.
      return TRUE;
    case WM_CLOSE:
      ::DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

class Win32PowerSubscription final : public PowerSubscription {
 public:
  explicit Win32PowerSubscription(PowerEvents::Handler handler) { state_.handler = std::move(handler); }
  ~Win32PowerSubscription() override {
    if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    // Released from inside the handler: the thread cannot be joined from itself.
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
      else thread_.join();
    }
  }

  bool start() {
    std::promise<HWND> made;
    auto ready = made.get_future();
    thread_ = std::thread([this, &made] {
      HINSTANCE instance = ::GetModuleHandleW(nullptr);
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = power_window_proc;
      wc.hInstance = instance;
      wc.lpszClassName = kClassName;
      ::RegisterClassExW(&wc);
      HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                                      nullptr);
      if (window) ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state_));
      made.set_value(window);
      if (!window) return;
      MSG msg;
      while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
    });
    window_ = ready.get();
    if (!window_) {
      thread_.join();
      return false;
    }
    return true;
  }

  // For tests: the window that receives the messages.
  HWND window() const { return window_; }

 private:
  WindowState state_;
  HWND window_ = nullptr;
  std::thread thread_;
};

// Without a window nothing arrives; the subscription still holds.
class NoPowerSubscription final : public PowerSubscription {};

class Win32PowerEvents final : public PowerEvents {
 public:
  std::unique_ptr<PowerSubscription> subscribe(Handler handler) override {
    auto subscription = std::make_unique<Win32PowerSubscription>(std::move(handler));
    if (!subscription->start()) return std::make_unique<NoPowerSubscription>();
    return subscription;
  }
};

}  // namespace

std::unique_ptr<PowerEvents> make_system_power_events(const Environment&) { return std::make_unique<Win32PowerEvents>(); }

}  // namespace kestrova::platform
