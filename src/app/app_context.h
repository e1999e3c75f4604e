#pragma once

// Fills the description of the program a window host is built from (host/app_context.h).

#include <cstddef>

#include "host/app_context.h"
#include "host/assets/asset_table.h"
#include "json/result.h"
#include "platform/tray_icons.h"

namespace kestrova::app {

// The program's own icon: a fan rotor on a dark disc.
platform::RgbaImage default_window_icon();

host::AppContext build_app_context(const host::AssetTable& assets);

// The stack of the thread the context is built on.
inline constexpr std::size_t kContextStackBytes = std::size_t{8} << 20;

// The body of the context-creation thread: the built context is the thread's result.
host::AppContext context_thread_main(const host::AssetTable& assets);

// Builds the context on a thread of its own with a stack of kContextStackBytes and waits for it;
// an error when the thread could not be started or the build failed.
Result<host::AppContext> build_app_context_on_thread(const host::AssetTable& assets);

}  // namespace kestrova::app
