#include "app/app_context.h"

#include <cmath>
#include <exception>
#include <numbers>
#include <optional>

#include "platform/thread.h"

namespace kestrova::app {

platform::RgbaImage default_window_icon() {
  constexpr std::uint32_t kSize = 32;
  platform::RgbaImage image{kSize, kSize, std::vector<std::uint8_t>(kSize * kSize * 4, 0)};
  const double centre = (kSize - 1) / 2.0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      double dx = x - centre;
      double dy = y - centre;
      double r = std::hypot(dx, dy);
      std::uint8_t* px = &image.pixels[(y * kSize + x) * 4];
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

host::AppContext build_app_context(const host::AssetTable& assets) {
  host::AppContext context;
  context.default_icon = default_window_icon();
  context.assets = &assets;
  return context;
}

host::AppContext context_thread_main(const host::AssetTable& assets) { return build_app_context(assets); }

Result<host::AppContext> build_app_context_on_thread(const host::AssetTable& assets) {
  std::optional<host::AppContext> built;
  std::exception_ptr failure;
  bool ran = platform::run_on_thread(kContextStackBytes, [&] {
    try {
      built = context_thread_main(assets);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (!ran) return fail("unable to create thread with 8MiB stack");
  if (failure || !built) return fail("failed to create the generated application context");
  return std::move(*built);
}

}  // namespace kestrova::app
