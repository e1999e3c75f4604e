/*
 * Lets the first process that claims a name act as the holder, and has later launches hand it
 * their request. claim() creates a named mutex: whoever creates it becomes Primary and keeps a
 * guard whose message-only window listens, while a process that finds the mutex already there
 * looks that window up by class name and sends its encoded request as WM_COPYDATA. Both names come
 * from options_.name, so two launches meet only when that name is the same.
 */
#include "platform/win32/single_instance.h"

#include <chrono>
#include <thread>

#include "platform/win32/message_window.h"
#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

constexpr ULONG_PTR kLaunchMessage = 0x4B53;  // "KS": the one kind of WM_COPYDATA this window takes
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr UINT kExchangeTimeoutMs = 2000;
constexpr auto kConnectRetryDelay = std::chrono::milliseconds(50);

// Holds the mutex and the window that receives later launches; releasing it closes the window
// and gives the mutex up.
class Win32InstanceGuard final : public InstanceGuard {
 public:
  Win32InstanceGuard(win32::Handle mutex, SecondLaunchHandler handler)
      : mutex_(std::move(mutex)), handler_(std::move(handler)) {}

  Status start(std::wstring class_name) {
    auto made = win32::MessageWindow::start(
        std::move(class_name), win32::MessageWindow::Kind::MessageOnly,
        [this](HWND, UINT message, WPARAM, LPARAM lparam) -> std::optional<LRESULT> {
          if (message != WM_COPYDATA) return std::nullopt;
          const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
          // The tag and size are checked before the payload is read. A FALSE answer makes the
          // sender report Unreachable.
          if (!data || data->dwData != kLaunchMessage || data->cbData > kMaxMessage) return FALSE;
          auto request = decode_launch_request(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
          if (!request) return FALSE;
          // The sender waits in SendMessageTimeoutW until this returns, so the handler has to
          // finish within kExchangeTimeoutMs for the launch to count as Secondary.
          if (handler_) handler_(std::move(*request));
          return TRUE;
        });
    if (!made) return fail("the instance window cannot be made: " + made.error());
    window_ = std::move(*made);
    return {};
  }

 private:
  win32::Handle mutex_;
  SecondLaunchHandler handler_;
  // Last: the window goes before the handler it calls.
  std::unique_ptr<win32::MessageWindow> window_;
};

class Win32SingleInstance final : public SingleInstance {
 public:
  explicit Win32SingleInstance(Win32InstanceOptions options) : options_(std::move(options)) {}

  Result<InstanceClaim> claim(const LaunchRequest& self, SecondLaunchHandler on_second_launch) override {
    const std::wstring mutex_name = L"Local\\" + win32::widen(options_.name) + L"-instance";
    const std::wstring class_name = win32::widen(options_.name) + L"-instance-window";
    win32::Handle mutex(::CreateMutexW(nullptr, TRUE, mutex_name.c_str()));
    if (!mutex) return fail("single instance: " + win32::last_error_text());
    // CreateMutexW returns a valid handle in both cases; only the last error tells them apart, so
    // it is read before another system call can replace it.
    if (::GetLastError() != ERROR_ALREADY_EXISTS) {
      auto guard = std::make_unique<Win32InstanceGuard>(std::move(mutex), std::move(on_second_launch));
      TRY(guard->start(class_name));
      return InstanceClaim{InstanceRole::Primary, std::move(guard)};
    }
    return InstanceClaim{tell_holder(class_name, self), nullptr};
  }

 private:
  InstanceRole tell_holder(const std::wstring& class_name, const LaunchRequest& self) {
    const std::string message = encode_launch_request(self);
    COPYDATASTRUCT data{kLaunchMessage, static_cast<DWORD>(message.size()), const_cast<char*>(message.data())};
    // The holder makes its mutex before its window, so a launch in between finds no window yet and
    // tries again. With 20 attempts that is about 20 x 50 ms = 1 second.
    for (int attempt = 0; attempt < options_.connect_attempts; ++attempt) {
      if (HWND holder = ::FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr)) {
        DWORD_PTR answer = 0;
        if (::SendMessageTimeoutW(holder, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                                  kExchangeTimeoutMs, &answer) &&
            answer == TRUE) {
          return InstanceRole::Secondary;
        }
        // Once a window was found there is no second try: a refusal, a time-out and a hung holder
        // all end here.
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
