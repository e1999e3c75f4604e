#pragma once

// A hidden window of our own on a thread of its own, for the layers that learn things through
// window messages (power broadcasts, a second launch, the notification area's callbacks). The
// thread makes the window, runs its message loop and hands each message to the owner's handler;
// releasing the owner closes the window and ends the thread.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "json/result.h"

namespace kestrova::platform::win32 {

class MessageWindow {
 public:
  enum class Kind : std::uint8_t {
    // Found with FindWindowEx(HWND_MESSAGE, …); receives no broadcasts.
    MessageOnly,
    // An invisible top-level tool window: receives broadcasts (power, end of session, a restarted
    // taskbar), never shown.
    HiddenTopLevel,
  };
  // On the window's thread. An answer ends the message there; nothing passes it to the default
  // handling (closing and destroying are handled here and never reach the handler).
  using Handler = std::function<std::optional<LRESULT>(HWND window, UINT message, WPARAM wparam, LPARAM lparam)>;

  // Registers `class_name` (unregistered again when the window goes) and makes the window;
  // fails with the system's reason when it cannot be made.
  static Result<std::unique_ptr<MessageWindow>> start(std::wstring class_name, Kind kind, Handler handler);

  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  // May run on the window's own thread (a handler that lets go of its owner): the thread is then
  // left to end by itself.
  ~MessageWindow();

  HWND handle() const { return window_; }
  bool on_window_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  struct State;
  MessageWindow() = default;
  std::shared_ptr<State> state_;
  HWND window_ = nullptr;
  std::thread thread_;
};

}  // namespace kestrova::platform::win32
