// Power and end-of-session messages on Windows: a hidden top-level window of our own, on a thread
// of its own, receives WM_POWERBROADCAST and WM_QUERYENDSESSION (message-only windows get
// neither) and hands each to the handler in the order they arrive.

#include <mutex>

#include "platform/power.h"
#include "platform/win32/message_window.h"

namespace kestrova::platform {

namespace {

constexpr wchar_t kClassName[] = L"KestrovaPowerMessages";

class Win32PowerSubscription final : public PowerSubscription {
 public:
  explicit Win32PowerSubscription(PowerEvents::Handler handler) : handler_(std::move(handler)) {}

  bool start() {
    auto made = win32::MessageWindow::start(
        kClassName, win32::MessageWindow::Kind::HiddenTopLevel,
        [this](HWND, UINT message, WPARAM wparam, LPARAM) -> std::optional<LRESULT> {
          switch (message) {
            case WM_POWERBROADCAST:
              if (wparam == PBT_APMSUSPEND) deliver(PowerEvent::Suspend);
              else if (wparam == PBT_APMRESUMESUSPEND) deliver(PowerEvent::ResumeUser);
              else if (wparam == PBT_APMRESUMEAUTOMATIC) deliver(PowerEvent::ResumeAutomatic);
              return TRUE;
            case WM_QUERYENDSESSION:
              deliver(PowerEvent::QueryEndSession);
              // The answer is never changed: the session may end.
              return TRUE;
            default:
              return std::nullopt;
          }
        });
    if (!made) return false;
    window_ = std::move(*made);
    return true;
  }

 private:
  void deliver(PowerEvent event) {
    std::lock_guard lock(running_);
    if (handler_) handler_(event);
  }

  PowerEvents::Handler handler_;
  std::mutex running_;
  // Last: it goes first, so no message reaches a handler that has gone. Released from inside the
  // handler, it leaves its thread to end by itself.
  std::unique_ptr<win32::MessageWindow> window_;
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
