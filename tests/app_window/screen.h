#pragma once

// The private display seen from outside the program: its top-level windows, their mapping, a close
// request as a title bar would send it, and a window's picture. Kept apart from the tests because
// the X headers' macros clash with GoogleTest's names.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>

typedef struct _XDisplay Display;

namespace kestrova::app::testing {

class Screen {
 public:
  using WindowId = unsigned long;

  // On the display named by DISPLAY.
  Screen();
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  bool open() const { return display_ != nullptr; }

  // The window "Kestrova" of process `pid` when it is shown.
  std::optional<WindowId> shown_window(pid_t pid);

  // Waits until `done` answers true, looking again after each change of the windows; gives up after
  // `limit`. A bound against hangs, never a measured wait.
  bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60));

  // Asks the window to close, as a title bar's close button would.
  void request_close(WindowId window);

  // How many different colours a coarse sampling of the window's picture holds: one while nothing
  // has been painted on its background.
  std::size_t colours(WindowId window);

  // The window's picture as a PNG.
  bool screenshot(WindowId window, const std::filesystem::path& path);

 private:
  pid_t window_pid(WindowId window);

  Display* display_;
};

}  // namespace kestrova::app::testing
