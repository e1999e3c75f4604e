#pragma once

// The sensor tray icons, drawn by the program itself: the temperature as seven-segment digits
// (optionally over a coloured tag bar) or a pictogram of the component, in the sensor's base colour
// or a threshold colour. Drawing happens on a 96 × 96 canvas which is reduced to the 32 × 32 icon;
// every step is integer pixel work, so the same inputs always give the same bytes.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/tray_icons.h"
#include "schema/ui_settings.h"

namespace kestrova::app {

struct Rgba {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  std::uint8_t a = 0;

  bool operator==(const Rgba&) const = default;
};

inline constexpr Rgba kWarnColour{255, 210, 50, 255};
inline constexpr Rgba kHotColour{255, 150, 40, 255};
inline constexpr Rgba kCritColour{255, 70, 70, 255};
inline constexpr Rgba kDefaultBaseColour{34, 211, 238, 255};
inline constexpr Rgba kShade{0, 0, 0, 95};
inline constexpr Rgba kHighlight{255, 255, 255, 120};

inline constexpr int kCanvasSize = 96;
inline constexpr int kTrayIconSize = 32;

// The drawing surface: RGBA rows top to bottom, transparent black at start.
class Canvas {
 public:
  Canvas() : pixels_(static_cast<std::size_t>(kCanvasSize) * kCanvasSize * 4, 0) {}

  const std::vector<std::uint8_t>& pixels() const { return pixels_; }
  Rgba at(int x, int y) const;
  // Replaces a pixel outright (no blending); outside the canvas nothing happens.
  void set(int x, int y, Rgba colour);
  // Blends `colour` over a pixel; outside the canvas nothing happens.
  void blend(int x, int y, Rgba colour);

 private:
  std::vector<std::uint8_t> pixels_;
};

// Blends into every pixel with x0 <= x < x1 and y0 <= y < y1.
void fill_rect(Canvas& canvas, int x0, int y0, int x1, int y1, Rgba colour);
// Blends into every pixel with (x - cx)² + (y - cy)² <= r².
void fill_circle(Canvas& canvas, int cx, int cy, int r, Rgba colour);

// The value as up to three characters of seven-segment digits ("--" without a value), with the tag
// bar under them when a tag colour is given.
void draw_tray_number(Canvas& canvas, bool has_value, double value, Rgba colour, std::optional<Rgba> tag);

// The 32 × 32 icon: each pixel is the mean of a 3 × 3 block of the canvas.
platform::RgbaImage reduce_canvas(const Canvas& canvas);

// "#RRGGBB" (any number of leading '#', either letter case, anything after six digits ignored);
// the default base colour for anything else.
Rgba parse_hex_color(std::string_view text);

// The colour a sensor is drawn in: crit, hot or warn colour from its thresholds, else its base colour.
Rgba tray_threshold_colour(const schema::TraySensor& sensor, bool has_value, double value);

// The label, or the last part of the sensor id when the label is empty.
std::string tray_sensor_label(const schema::TraySensor& sensor);

// Everything one sensor drawing depends on.
struct SensorIconKey {
  std::string render;
  std::string glyph;
  std::optional<std::int32_t> number;
  Rgba base_colour;
  Rgba colour;

  bool operator==(const SensorIconKey&) const = default;
};

// The main icon in "appIcon" mode: the program's icon, with the alert disc or without.
struct AppIconKey {
  bool alert = false;

  bool operator==(const AppIconKey&) const = default;
};

// What one tray icon shows; an icon is redrawn exactly when its key changes.
using TrayIconKey = std::variant<SensorIconKey, AppIconKey>;

SensorIconKey tray_icon_key(const schema::TraySensor& sensor, bool has_value, double value);
platform::RgbaImage render_tray_icon(const schema::TraySensor& sensor, bool has_value, double value);

// The number an icon shows: the value to the nearest whole number, within 0 … 199 (0 for NaN).
std::int32_t tray_icon_number(double value);

}  // namespace kestrova::app
