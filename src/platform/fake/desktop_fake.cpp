/*
 * Answers questions about windows and monitors from values the test has put in place, with one
 * mutex guarding them and the call log. A setter replaces its whole value and logs nothing; a
 * query logs one word and returns a copy, so later changes by the test do not reach it.
 */
#include "platform/fake/desktop_fake.h"

namespace kestrova::platform {

void FakeDesktop::set_foreground(std::optional<DesktopWindow> window) {
  std::lock_guard lock(mutex_);
  foreground_ = std::move(window);
}

void FakeDesktop::set_visible_windows(std::vector<DesktopWindow> windows) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(windows);
}

void FakeDesktop::set_monitors(std::vector<ScreenRect> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

std::vector<std::string> FakeDesktop::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<DesktopWindow> FakeDesktop::foreground_window() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("foreground");
  return foreground_;
}

std::vector<DesktopWindow> FakeDesktop::visible_windows() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("windows");
  return windows_;
}

std::vector<ScreenRect> FakeDesktop::monitors() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("monitors");
  return monitors_;
}

}  // namespace kestrova::platform
