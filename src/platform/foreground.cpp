/*
 * Judges from the given rectangles and window properties alone, without asking the system, whether
 * a window fills its monitor. Both full-screen checks let monitor_of pick one monitor and then
 * test covers against it. is_full_screen stops there, while is_full_screen_app first rules out
 * shell windows and then weighs title bar, maximised state and Direct3D.
 */
#include "platform/foreground.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace kestrova::platform {

namespace {

std::int64_t overlap_area(const ScreenRect& a, const ScreenRect& b) {
  // Widened to 64 bits before subtracting, as the distance between two 32-bit edges may not fit in
  // 32. Both sides must be positive: -10 by -10 would otherwise count as an area of 100.
  std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
  std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

// Squared gap between two rectangles that do not overlap.
std::int64_t gap_squared(const ScreenRect& a, const ScreenRect& b) {
  // At most one of the two differences is positive. A window ending at x = 100 beside a monitor
  // starting at 150 has dx = 50, and dy = 0 when their heights overlap, so 2500.
  std::int64_t dx = std::max<std::int64_t>({0, std::int64_t{b.left} - a.right, std::int64_t{a.left} - b.right});
  std::int64_t dy = std::max<std::int64_t>({0, std::int64_t{b.top} - a.bottom, std::int64_t{a.top} - b.bottom});
  return dx * dx + dy * dy;
}

}  // namespace

bool covers(const ScreenRect& window, const ScreenRect& monitor) {
  return window.left <= monitor.left && window.top <= monitor.top && window.right >= monitor.right &&
         window.bottom >= monitor.bottom;
}

std::optional<ScreenRect> monitor_of(const ScreenRect& window, std::span<const ScreenRect> monitors) {
  if (monitors.empty()) return std::nullopt;
  const ScreenRect* best = nullptr;
  std::int64_t best_area = 0;
  for (const auto& m : monitors) {
    auto area = overlap_area(window, m);
    // Strictly greater, so the first of equal overlaps stays, and a monitor that is merely touched
    // (area 0) is not picked.
    if (area > best_area) best = &m, best_area = area;
  }
  if (best) return *best;
  best = &monitors.front();
  std::int64_t best_gap = gap_squared(window, *best);
  for (const auto& m : monitors) {
    auto gap = gap_squared(window, m);
    if (gap < best_gap) best = &m, best_gap = gap;
  }
  return *best;
}

bool is_full_screen(const DesktopWindow& window, std::span<const ScreenRect> monitors) {
  if (!window.bounds) return false;
  auto monitor = monitor_of(*window.bounds, monitors);
  return monitor && covers(*window.bounds, *monitor);
}

bool is_shell_window(const DesktopWindow& window) {
  if (window.shell) return true;
  // The last is the desktop window itself, which the system puts in front when nothing else is
  // (the desktop's icons live in Progman or WorkerW).
  static constexpr std::array<std::string_view, 5> kShellClasses{"Shell_TrayWnd", "Progman", "WorkerW",
                                                                  "Shell_SecondaryTrayWnd", "#32769"};
  return window.class_name && std::ranges::find(kShellClasses, *window.class_name) != kShellClasses.end();
}

bool is_full_screen_app(const DesktopWindow& window, std::span<const ScreenRect> monitors) {
  if (!window.bounds || is_shell_window(window)) return false;
  auto monitor = monitor_of(*window.bounds, monitors);
  if (!monitor) return false;
  const bool direct3d = window.notification == NotificationState::Direct3DFullScreen;
  // A maximised window skips this line even without a title bar, and then counts only while
  // Direct3D holds the screen.
  if (covers(*window.bounds, *monitor) && !window.maximised) return !window.captioned || direct3d;
  return direct3d;
}

}  // namespace kestrova::platform
