#pragma once

// The program's own icon, drawn at any size: the window's icon and the main tray icon (32 × 32),
// and the icons the build makes for packaging (tools/icon-make).

#include <cstdint>

#include "platform/tray_icons.h"

namespace kestrova::app {

// A fan rotor on a dark disc, `size` × `size`, RGBA; drawn in the units of the 32 × 32 icon, so
// that every size shows the same picture.
platform::RgbaImage program_icon(std::uint32_t size);

}  // namespace kestrova::app
