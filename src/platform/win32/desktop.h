#pragma once

// One window of the Windows desktop described as the desktop seam reports it, for the layer's
// own suites to look at windows that are not in front.

#include <windows.h>

#include "platform/foreground.h"

namespace kestrova::platform {

// The window's program, bounds, class and style; the notification state is left unknown.
DesktopWindow describe_window(HWND window);

}  // namespace kestrova::platform
