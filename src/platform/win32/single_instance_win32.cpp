#include "platform/win32/single_instance.h"

#include <chrono>
#include <future>
#include <thread>

#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

constexpr ULONG_PTR kLaunchMessage = 0x4B53;  // "KS": the one kind of WM_COPYDATA this window takes
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr UINT kExchangeTimeoutMs = 2000;
constexpr auto kConnectRetryDelay = std::chrono::milliseconds(50);

struct WindowState {
  SecondLaunchHandler handler;
};

LRESULT CALLBACK instance_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    auto* state = reinterpret_cast<WindowState*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    if (!state || !data || data->dwData != kLaunchMessage || data->cbData > kMaxMessage) return FALSE;
    auto request = decode_launch_request(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
    if (!request) return FALSE;
    if (state->handler) state->handler(std::move(*request));
    return TRUE;
  }
  if (message == WM_CLOSE) {
    ::DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    ::PostQuitMessage(0);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Holds the mutex and runs the window's thread; releasing it closes the window, ends the thread
// and gives the mutex up.
class Win32InstanceGuard final : public InstanceGuard {
 public:
  Win32InstanceGuard(win32::Handle mutex, std::wstring class_name, SecondLaunchHandler handler)
      : mutex_(std::move(mutex)), class_name_(std::move(class_name)) {
    state_.handler = std::move(handler);
  }
  ~Win32InstanceGuard() override {
    if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  Status start() {
    std::promise<HWND> made;
    auto ready = made.get_future();
    thread_ = std::thread([this, &made] {
      HINSTANCE instance = ::GetModuleHandleW(nullptr);
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = instance_window_proc;
      wc.hInstance = instance;
      wc.lpszClassName = class_name_.c_str();
      ::RegisterClassExW(&wc);
      HWND window = ::CreateWindowExW(0, class_name_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
      if (window) ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state_));
      made.set_value(window);
      if (!window) return;
      MSG msg;
      while (::GetMessageW(&msg, nullptr, 0, 0) > 0) ::DispatchMessageW(&msg);
      ::UnregisterClassW(class_name_.c_str(), instance);
    });
    window_ = ready.get();
    if (!window_) {
      thread_.join();
      return fail("the instance window cannot be made: " + win32::last_error_text());
    }
    return {};
  }

 private:
  win32::Handle mutex_;
  std::wstring class_name_;
  WindowState state_;
  HWND window_ = nullptr;
  std::thread thread_;
};

class Win32SingleInstance final : public SingleInstance {
 public:
  explicit Win32SingleInstance(Win32InstanceOptions options) : options_(std::move(options)) {}

  Result<InstanceClaim> claim(const LaunchRequest& self, SecondLaunchHandler on_second_launch) override {
    const std::wstring mutex_name = L"Local\\" + win32::widen(options_.name) + L"-instance";
    const std::wstring class_name = win32::widen(options_.name) + L"-instance-window";
    win32::Handle mutex(::CreateMutexW(nullptr, TRUE, mutex_name.c_str()));
    if (!mutex) return fail("single instance: " + win32::last_error_text());
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      auto guard = std::make_unique<Win32InstanceGuard>(std::move(mutex), class_name, std::move(on_second_launch));
      TRY(guard->start());
      return InstanceClaim{InstanceRole::Primary, std::move(guard)};
    }
    return InstanceClaim{tell_holder(class_name, self), nullptr};
  }

 private:
  InstanceRole tell_holder(const std::wstring& class_name, const LaunchRequest& self) {
    const std::string message = encode_launch_request(self);
    COPYDATASTRUCT data{kLaunchMessage, static_cast<DWORD>(message.size()), const_cast<char*>(message.data())};
    for (int attempt = 0; attempt < options_.connect_attempts; ++attempt) {
      if (HWND holder = ::FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr)) {
        DWORD_PTR answer = 0;
        if (::SendMessageTimeoutW(holder, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                  kExchangeTimeoutMs, &answer) &&
            answer == TRUE) {
          return InstanceRole::Secondary;
        }
        return InstanceRole::Unreachable;
      }
      std::this_thread::sleep_for(kConnectRetryDelay);
    }
    return InstanceRole::Unreachable;
  }

  Win32InstanceOptions options_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_win32_single_instance(Win32InstanceOptions options) {
  return std::make_unique<Win32SingleInstance>(std::move(options));
}

}  // namespace kestrova::platform
