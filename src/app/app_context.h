#pragma once

// Fills the description of the program a window host is built from (host/app_context.h).

#include "host/app_context.h"
#include "host/assets/asset_table.h"
#include "json/result.h"
#include "platform/tray_icons.h"

namespace kestrova::app {

// The program's own icon: a fan rotor on a dark disc.
platform::RgbaImage default_window_icon();

host::AppContext build_app_context(const host::AssetTable& assets);

// Builds the context on a thread of its own and waits for it; an error when the thread could not
// be started or the build failed.
Result<host::AppContext> build_app_context_on_thread(const host::AssetTable& assets);

}  // namespace kestrova::app
