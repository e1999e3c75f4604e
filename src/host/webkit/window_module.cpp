#include "host/webkit/window_module.h"

#include "host/webkit/webkit_shell.h"

namespace kestrova::host::webkit {
namespace {

void make_window(const AppContext& context, const std::optional<std::filesystem::path>& data_folder, AppLog& log,
                 Result<std::unique_ptr<Shell>>& out) {
  auto options = webkit_shell_options(context);
  // The page's local storage outlives the run; without a data folder it lasts for this run only.
  if (data_folder) options.data_folder = *data_folder;
  auto window = create_webkit_shell(nullptr, *context.assets, log, std::move(options));
  if (!window) {
    out = fail(std::move(window).error());
    return;
  }
  out = std::unique_ptr<Shell>(std::move(*window));
}

// The signature the program calls through.
[[maybe_unused]] constexpr MakeWindow kChecked = &make_window;

}  // namespace
}  // namespace kestrova::host::webkit

extern "C" [[gnu::visibility("default")]] void kestrova_make_window(
    const kestrova::host::AppContext& context, const std::optional<std::filesystem::path>& data_folder,
    kestrova::AppLog& log, kestrova::Result<std::unique_ptr<kestrova::host::Shell>>& out) {
  kestrova::host::webkit::make_window(context, data_folder, log, out);
}
