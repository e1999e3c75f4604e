/*
 * Runs a window on its own thread and passes its messages to a handler. start() launches the
 * thread and blocks until it reports a window or an error code; the thread then stays in its
 * message loop. The window reaches the handler through a pointer in its user data, which is
 * cleared when the window is destroyed. The destructor posts WM_CLOSE, which leads to WM_DESTROY,
 * the end of the loop and the unregistering of the class.
 */
#include "platform/win32/message_window.h"

#include <future>

#include "platform/win32/win32_text.h"

namespace kestrova::platform::win32 {

// Shared by the owner and the thread, because a detached thread outlives its owner and still needs
// the class name to unregister it.
struct MessageWindow::State {
  std::wstring class_name;
  Kind kind = Kind::MessageOnly;
  Handler handler;
};

namespace {

LRESULT CALLBACK message_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    ::DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ::PostQuitMessage(0);
    return 0;
  }
  // Null while CreateWindowExW is still sending its first messages and again after WM_DESTROY;
  // those messages get the default handling.
  auto* state = reinterpret_cast<MessageWindow::Handler*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state && *state) {
    if (auto answer = (*state)(window, message, wparam, lparam)) return *answer;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

Result<std::unique_ptr<MessageWindow>> MessageWindow::start(std::wstring class_name, Kind kind, Handler handler) {
  std::unique_ptr<MessageWindow> owner(new MessageWindow());
  owner->state_ = std::make_shared<State>(State{std::move(class_name), kind, std::move(handler)});
  std::promise<std::pair<HWND, DWORD>> made;
  auto ready = made.get_future();
  owner->thread_ = std::thread([state = owner->state_, &made] {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = message_window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = state->class_name.c_str();
    const bool registered = ::RegisterClassExW(&wc) != 0;
    HWND window = state->kind == Kind::MessageOnly
                      ? ::CreateWindowExW(0, state->class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          instance, nullptr)
                      : ::CreateWindowExW(WS_EX_TOOLWINDOW, state->class_name.c_str(), L"", WS_POPUP, 0, 0, 0, 0,
                                          nullptr, nullptr, instance, nullptr);
    // The last error is kept per thread, so it has to be read here and handed over; start() could
    // not read it from its own thread.
    const DWORD error = window ? 0 : ::GetLastError();
    // Done before the promise is fulfilled, so the handler is in place by the time start()
    // returns.
    if (window) ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state->handler));
    made.set_value({window, error});
    if (window) {
      MSG msg;
      // WM_QUIT gives 0 and a failure gives -1; comparing with > 0 ends the loop on both.
      while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
    }
    if (registered) ::UnregisterClassW(state->class_name.c_str(), instance);
  });
  auto [window, error] = ready.get();
  if (!window) {
    // Without a window the thread skips its loop and ends by itself. It must be joined before
    // owner goes, since destroying a joinable std::thread terminates the program.
    owner->thread_.join();
    return fail("the window " + narrow(owner->state_->class_name) + " cannot be made: " + error_text(error));
  }
  owner->window_ = window;
  return owner;
}

MessageWindow::~MessageWindow() {
  // Posted because a window can be destroyed only by the thread that made it.
  if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
  if (!thread_.joinable()) return;
  if (on_window_thread()) {
    // The loop ends by itself after this message (the thread keeps the state it needs); the
    // handler, which belongs to the owner going now, is not called again.
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    thread_.detach();
  } else {
    // Waits for a handler call still in progress, so none is running once the destructor returns.
    // Do not hold a lock here that the handler needs.
    thread_.join();
  }
}

}  // namespace kestrova::platform::win32
