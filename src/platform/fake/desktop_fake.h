#pragma once

// A desktop that the test arranges: the foreground window, the visible windows and the
// monitors answer as set; every call is counted.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foreground.h"

namespace kestrova::platform {

class FakeDesktop final : public Desktop {
 public:
  void set_foreground(std::optional<DesktopWindow> window);
  void set_visible_windows(std::vector<DesktopWindow> windows);
  void set_monitors(std::vector<ScreenRect> monitors);

  // One line per call: "foreground", "windows", "monitors".
  std::vector<std::string> calls() const;

  std::optional<DesktopWindow> foreground_window() override;
  std::vector<DesktopWindow> visible_windows() override;
  std::vector<ScreenRect> monitors() override;

 private:
  mutable std::mutex mutex_;
  std::optional<DesktopWindow> foreground_;
  std::vector<DesktopWindow> windows_;
  std::vector<ScreenRect> monitors_;
  std::vector<std::string> calls_;
};

}  // namespace kestrova::platform
