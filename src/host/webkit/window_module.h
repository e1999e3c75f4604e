#pragma once

// The window is a module of its own (kestrova-window.so beside the program): the program loads it,
// and with it GTK, WebKit and AppIndicator, only when it makes a window. A program serving its
// interface to a browser maps none of those libraries.
//
// The module exports one function under kMakeWindowSymbol; the program finds it with the system's
// loader and calls it as a MakeWindow. What the module uses of the program's other parts it finds
// in the program itself, which exports its symbols for it.

#include <filesystem>
#include <memory>
#include <optional>

#include "host/app_context.h"
#include "host/shell.h"
#include "json/result.h"
#include "log/program_log.h"

namespace kestrova::host::webkit {

inline constexpr const char* kWindowModuleFile = "kestrova-window.so";
inline constexpr const char* kMakeWindowSymbol = "kestrova_make_window";

// Makes the window for `context` (see create_webkit_shell), keeping the page's storage under
// `data_folder` when given; the result goes to `out`.
using MakeWindow = void (*)(const AppContext& context, const std::optional<std::filesystem::path>& data_folder,
                            AppLog& log, Result<std::unique_ptr<Shell>>& out);

}  // namespace kestrova::host::webkit
