#include "app/program_icon.h"

#include <cmath>
#include <vector>

namespace kestrova::app {

platform::RgbaImage program_icon(std::uint32_t size) {
  platform::RgbaImage image{size, size, std::vector<std::uint8_t>(std::size_t{size} * size * 4, 0)};
  if (size == 0) return image;
  // Every pixel is measured in the 32 × 32 icon's units.
  const double unit = 32.0 / size;
  const double centre = (size - 1) / 2.0;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      double dx = (x - centre) * unit;
      double dy = (y - centre) * unit;
      double r = std::hypot(dx, dy);
      std::uint8_t* px = &image.pixels[(std::size_t{y} * size + x) * 4];
      if (r > 15.5) continue;
      // Dark disc, a cyan rotor of four blades and a light hub.
      double angle = std::atan2(dy, dx) + r / 9.0;
      bool blade = std::cos(4 * angle) > 0.35 && r > 4 && r < 13.5;
      if (r <= 3.5) {
        px[0] = 230, px[1] = 250, px[2] = 255;
      } else if (blade) {
        px[0] = 34, px[1] = 211, px[2] = 238;
      } else {
        px[0] = 17, px[1] = 24, px[2] = 39;
      }
      px[3] = 255;
    }
  }
  return image;
}

}  // namespace kestrova::app
