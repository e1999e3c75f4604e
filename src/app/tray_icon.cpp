/*
 * Turns one sensor's settings and reading into the pixels of its tray icon. render_tray_icon picks
 * the colour with tray_threshold_colour, draws digits or a pictogram on a fresh Canvas through the
 * blending fill functions, and hands the result to reduce_canvas. tray_icon_key runs the same
 * choices without drawing, so a caller can compare keys and skip a redraw; an input that starts to
 * affect the drawing has to enter the key too. A missing reading and a NaN take the same path in
 * both.
 */
#include "app/tray_icon.h"

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {

// Rounds and clamps before the cast, because converting a double outside 0 to 255 to a byte is
// undefined.
std::uint8_t to_channel(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

// A reading that is not a number draws and compares as no reading at all.
bool has_reading(bool has_value, double value) { return has_value && !std::isnan(value); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// x0, y0 to x1, y1, the second corner excluded.
struct Rect {
  int x0, y0, x1, y1;
};

// Measurements in canvas pixels shared by all characters of one number; the top edge is fixed at
// row 6.
struct NumberFrame {
  int bottom;  // g
  int middle;  // u
  int width;   // W
  int stroke;  // o
  int half;    // t
};

// Fits n characters into the canvas. Untagged, the natural width is 11 * 84 / 20 = 46: one digit
// keeps it, two would need 96 pixels with the gap and so shrink to (88 - 8) / 2 = 40, three shrink
// to 25. n must be at least 1, since it divides.
NumberFrame number_frame(int n, bool tagged) {
  NumberFrame f{};
  // With a tag the digits end at row 80, exactly where draw_tray_number starts the bar.
  f.bottom = tagged ? 80 : 90;
  f.middle = (f.bottom - 6) / 2 + 6;
  int w0 = 11 * (f.bottom - 6) / 20;
  f.width = n * w0 + 4 * (n - 1) <= 84 ? w0 : (88 - 4 * n) / n;
  f.stroke = f.width / 3 >= 5 ? f.width / 3 : 4;
  f.half = f.stroke / 2;
  return f;
}

enum class Segment : std::uint8_t { A, B, C, D, E, F, G };

// Each digit's segments, in the order they are drawn.
const std::array<std::vector<Segment>, 10>& digit_segments() {
  using enum Segment;
  // Indexed by the digit itself, so the order of the rows matters.
  static const std::array<std::vector<Segment>, 10> table = {{
      {A, B, C, D, E, F},
      {B, C},
      {A, B, G, E, D},
      {A, B, G, C, D},
      {F, B, G, C},
      {A, F, G, C, D},
      {A, F, G, E, C, D},
      {A, B, C},
      {A, B, C, D, E, F, G},
      {A, B, C, D, F, G},
  }};
  return table;
}

// The half-stroke insets leave the corners notched, and neighbouring segments overlap where they
// meet. That overlap is invisible only with opaque colours, since fill blends it twice. For two
// untagged digits (w 40, o 13, t 6, u 48, g 90) at x = 6, A covers x 12 to 40 and y 6 to 19, and E
// covers x 6 to 19 and y 48 to 84.
Rect segment_rect(Segment s, int x, const NumberFrame& f) {
  const int w = f.width, o = f.stroke, t = f.half, u = f.middle, g = f.bottom;
  switch (s) {
    case Segment::A: return {x + t, 6, x + w - t, 6 + o};
    case Segment::F: return {x, 6 + t, x + o, u};
    case Segment::B: return {x + w - o, 6 + t, x + w, u};
    case Segment::G: return {x + t, u - t, x + w - t, u - t + o};
    case Segment::E: return {x, u, x + o, g - t};
    case Segment::C: return {x + w - o, u, x + w, g - t};
    case Segment::D: return {x + t, g - o, x + w - t, g};
  }
  // Reached only by a value outside the enum; the empty rectangle paints nothing.
  return {0, 0, 0, 0};
}

void fill(Canvas& canvas, Rect r, Rgba colour) { fill_rect(canvas, r.x0, r.y0, r.x1, r.y1, colour); }

void draw_cpu(Canvas& canvas, Rgba c) {
  fill_rect(canvas, 18, 18, 78, 78, c);
  // Five pins on each side, at 22, 34, 46, 58 and 70.
  for (int k = 22; k <= 70; k += 12) {
    fill_rect(canvas, k, 10, k + 4, 18, c);
    fill_rect(canvas, k, 78, k + 4, 86, c);
    fill_rect(canvas, 10, k, 18, k + 4, c);
    fill_rect(canvas, 78, k, 86, k + 4, c);
  }
  fill_rect(canvas, 33, 33, 63, 63, kShade);
}

// Each fan is built in layers: shade, then a ring, then the hub, so a different order would darken
// the ring or the hub.
void draw_gpu(Canvas& canvas, Rgba c) {
  fill_rect(canvas, 12, 30, 84, 66, c);
  fill_rect(canvas, 6, 30, 12, 66, c);
  const Rgba opaque{c.r, c.g, c.b, 255};
  for (int cx : {30, 66}) {
    const int cy = 48;
    fill_circle(canvas, cx, cy, 16, kShade);
    for (int y = 32; y <= 64; ++y) {
      for (int x = cx - 16; x <= cx + 16; ++x) {
        int d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        // Squared distances 169 to 256 are radii 13 to 16. set replaces the shaded pixel instead
        // of mixing with it, which is why the ring colour carries its own full alpha.
        if (d >= 169 && d <= 256) canvas.set(x, y, opaque);
      }
    }
    fill_circle(canvas, cx, cy, 5, c);
  }
}

void draw_vrm(Canvas& canvas, Rgba c) {
  fill_rect(canvas, 12, 72, 84, 78, c);
  fill_rect(canvas, 18, 24, 24, 72, c);
  fill_rect(canvas, 30, 36, 36, 72, c);
  fill_rect(canvas, 42, 24, 48, 72, c);
  fill_rect(canvas, 54, 36, 60, 72, c);
  fill_rect(canvas, 66, 24, 72, 72, c);
}

void draw_chipset(Canvas& canvas, Rgba c) {
  fill_rect(canvas, 18, 18, 78, 78, c);
  fill_circle(canvas, 33, 33, 6, kShade);
  fill_circle(canvas, 63, 33, 6, kShade);
  fill_circle(canvas, 33, 63, 6, kShade);
  fill_circle(canvas, 63, 63, 6, kShade);
}

void draw_drive(Canvas& canvas, Rgba c) {
  fill_rect(canvas, 12, 24, 84, 72, c);
  fill_rect(canvas, 20, 44, 60, 52, kShade);
  fill_circle(canvas, 75, 63, 5, kShade);
}

void draw_water(Canvas& canvas, Rgba c) {
  fill_circle(canvas, 48, 54, 24, c);
  for (int i = 0; i < 30; ++i) {
    // Integer division widens the tip in steps: rows 0 and 1 have half 0 and paint nothing, row 2
    // is 2 pixels wide and row 29 is 46.
    int half = 24 * i / 30;
    fill_rect(canvas, 48 - half, i, 48 + half, i + 1, c);
  }
  fill_circle(canvas, 40, 46, 6, kHighlight);
}

void draw_thermometer(Canvas& canvas, Rgba c) {
  fill_circle(canvas, 48, 72, 18, c);
  fill_rect(canvas, 39, 18, 57, 72, c);
  fill_circle(canvas, 48, 18, 9, c);
  fill_rect(canvas, 44, 42, 52, 66, kShade);
}

void draw_glyph(Canvas& canvas, std::string_view glyph, Rgba c) {
  if (glyph == "cpu") return draw_cpu(canvas, c);
  if (glyph == "gpu") return draw_gpu(canvas, c);
  if (glyph == "vrm") return draw_vrm(canvas, c);
  if (glyph == "chipset") return draw_chipset(canvas, c);
  if (glyph == "drive") return draw_drive(canvas, c);
  if (glyph == "water") return draw_water(canvas, c);
  // Any other name, the empty one included, draws the thermometer.
  draw_thermometer(canvas, c);
}

}  // namespace

Rgba Canvas::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= kCanvasSize || y >= kCanvasSize) return {};
  const std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * kCanvasSize + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

void Canvas::set(int x, int y, Rgba colour) {
  if (x < 0 || y < 0 || x >= kCanvasSize || y >= kCanvasSize) return;
  std::uint8_t* p = &pixels_[(static_cast<std::size_t>(y) * kCanvasSize + x) * 4];
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
  p[3] = colour.a;
}

// An opaque colour replaces the pixel and a zero alpha leaves it alone. kShade over an opaque 255
// gives 255 * (1 - 95 / 255) = 160, and the alpha stays 255.
void Canvas::blend(int x, int y, Rgba colour) {
  if (colour.a == 0 || x < 0 || y < 0 || x >= kCanvasSize || y >= kCanvasSize) return;
  const double a = colour.a / 255.0;
  const Rgba old = at(x, y);
  auto mix = [a](std::uint8_t o, std::uint8_t n) { return to_channel(o * (1.0 - a) + n * a); };
  set(x, y, {mix(old.r, colour.r), mix(old.g, colour.g), mix(old.b, colour.b),
             to_channel((old.a / 255.0 * (1.0 - a) + a) * 255.0)});
}

void fill_rect(Canvas& canvas, int x0, int y0, int x1, int y1, Rgba colour) {
  // Clipping to the canvas first keeps the loops short for oversized rectangles; one whose corners
  // are equal or reversed paints nothing.
  const int xa = std::max(x0, 0), xb = std::min(x1, kCanvasSize);
  const int ya = std::max(y0, 0), yb = std::min(y1, kCanvasSize);
  for (int y = ya; y < yb; ++y) {
    for (int x = xa; x < xb; ++x) canvas.blend(x, y, colour);
  }
}

void fill_circle(Canvas& canvas, int cx, int cy, int r, Rgba colour) {
  for (int y = cy - r; y <= cy + r; ++y) {
    for (int x = cx - r; x <= cx + r; ++x) {
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) canvas.blend(x, y, colour);
    }
  }
}

std::int32_t tray_icon_number(double value) {
  // No reading (NaN) shows 0; converting it to a whole number would be undefined.
  if (std::isnan(value)) return 0;
  // Halves round away from zero, so 72.5 gives 73. Infinity is clamped to 199 like any large
  // value, which keeps the text within three characters.
  return static_cast<std::int32_t>(std::clamp(std::round(value), 0.0, 199.0));
}

void draw_tray_number(Canvas& canvas, bool has_value, double value, Rgba colour, std::optional<Rgba> tag) {
  const std::string text = has_reading(has_value, value) ? std::to_string(tray_icon_number(value)) : "--";
  const int n = static_cast<int>(text.size());
  const NumberFrame f = number_frame(n, tag.has_value());
  for (int k = 0; k < n; ++k) {
    // Centres the row. The last character's gap of 4 is counted in n * (width + 4), so 100 stands
    // in for the canvas width of 96. Two characters 40 wide start at 6 and 50 and end at 90,
    // leaving 6 pixels on both sides.
    const int x = (100 - n * (f.width + 4)) / 2 + k * (f.width + 4);
    const char ch = text[static_cast<std::size_t>(k)];
    if (ch == '-') {
      fill_rect(canvas, x + f.half, f.middle - f.half, x + f.width - f.half, f.middle + f.half, colour);
    } else if (ch >= '0' && ch <= '9') {
      for (Segment s : digit_segments()[static_cast<std::size_t>(ch - '0')]) fill(canvas, segment_rect(s, x, f), colour);
    }
  }
  if (tag) fill_rect(canvas, 6, 80, 90, 90, *tag);
}

platform::RgbaImage reduce_canvas(const Canvas& canvas) {
  platform::RgbaImage image;
  image.width = kTrayIconSize;
  image.height = kTrayIconSize;
  image.pixels.resize(static_cast<std::size_t>(kTrayIconSize) * kTrayIconSize * 4);
  const auto& src = canvas.pixels();
  for (int j = 0; j < kTrayIconSize; ++j) {
    for (int i = 0; i < kTrayIconSize; ++i) {
      for (int ch = 0; ch < 4; ++ch) {
        unsigned sum = 0;
        for (int dy = 0; dy < 3; ++dy) {
          for (int dx = 0; dx < 3; ++dx) {
            // Each channel is averaged on its own, alpha included. The sum is at most 9 * 255 =
            // 2295, and the division drops the fraction.
            sum += src[(static_cast<std::size_t>(3 * j + dy) * kCanvasSize + static_cast<std::size_t>(3 * i + dx)) * 4 +
                       static_cast<std::size_t>(ch)];
          }
        }
        image.pixels[(static_cast<std::size_t>(j) * kTrayIconSize + static_cast<std::size_t>(i)) * 4 +
                     static_cast<std::size_t>(ch)] = static_cast<std::uint8_t>(sum / 9);
      }
    }
  }
  return image;
}

Rgba parse_hex_color(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 6) return kDefaultBaseColour;
  std::array<std::uint8_t, 3> rgb{};
  for (std::size_t i = 0; i < 3; ++i) {
    int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
    // One bad digit rejects the whole colour, so no half-parsed mix is returned. "#FF9628" gives
    // 255, 150, 40.
    if (hi < 0 || lo < 0) return kDefaultBaseColour;
    rgb[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return {rgb[0], rgb[1], rgb[2], 255};
}

Rgba tray_threshold_colour(const schema::TraySensor& sensor, bool has_value, double value) {
  const Rgba base = parse_hex_color(sensor.base_color);
  if (!has_reading(has_value, value)) return base;
  // The most severe threshold is tested first, because a critical value also passes the lower
  // ones. The unrounded value is compared: 79.6 against a crit of 80 is not critical, although the
  // icon shows 80.
  if (value >= sensor.crit) return kCritColour;
  if (value >= sensor.hot) return kHotColour;
  if (value >= sensor.warn) return kWarnColour;
  return base;
}

std::string tray_sensor_label(const schema::TraySensor& sensor) {
  if (!sensor.label.empty()) return sensor.label;
  auto slash = sensor.sensor_id.rfind('/');
  if (slash == std::string::npos) return sensor.sensor_id;
  // An id that ends in a slash gives an empty label.
  return sensor.sensor_id.substr(slash + 1);
}

SensorIconKey tray_icon_key(const schema::TraySensor& sensor, bool has_value, double value) {
  SensorIconKey key;
  key.render = sensor.render;
  const bool glyph = sensor.render == "glyph";
  if (glyph) key.glyph = sensor.glyph;
  // The number is left empty for "--", which keeps it distinct from a real 0. A glyph key has no
  // number either, so a changed temperature redraws a glyph only when it changes the colour.
  if (!glyph && has_reading(has_value, value)) key.number = tray_icon_number(value);
  key.base_colour = parse_hex_color(sensor.base_color);
  key.colour = tray_threshold_colour(sensor, has_value, value);
  return key;
}

platform::RgbaImage render_tray_icon(const schema::TraySensor& sensor, bool has_value, double value) {
  Canvas canvas;
  const Rgba c = tray_threshold_colour(sensor, has_value, value);
  if (sensor.render == "numberTag") {
    draw_tray_number(canvas, has_value, value, c, parse_hex_color(sensor.base_color));
  } else if (sensor.render == "glyph") {
    draw_glyph(canvas, sensor.glyph, c);
  } else {
    draw_tray_number(canvas, has_value, value, c, std::nullopt);
  }
  return reduce_canvas(canvas);
}

}  // namespace kestrova::app
