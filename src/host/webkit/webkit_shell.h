#pragma once

// The Linux window: a decoration-less GTK window holding a WebKit web view that shows the page from
// the embedded asset table at app://localhost/, with the command bridge on the script message
// handler `kestrova` and the tray icons as AppIndicator items.
//
// Only the program's own page may speak to the program: every navigation away from
// app://localhost/ is cancelled (links to the web go through the `open_url` command), no other
// window may open, and a message that arrives while the view shows anything else is refused.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "host/app_context.h"
#include "host/assets/asset_table.h"
#include "host/bridge.h"
#include "host/shell.h"
#include "json/result.h"
#include "platform/tray_icons.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace kestrova {
class AppLog;
}

namespace kestrova::host::webkit {

class IndicatorTrays;

#ifdef NDEBUG
inline constexpr bool kDeveloperBuild = false;
#else
inline constexpr bool kDeveloperBuild = true;
#endif

struct WindowSpec {
  std::string title = "Kestrova";
  // Logical pixels: GTK scales them by the monitor's scale factor.
  int width = 1280;
  int height = 820;
  int min_width = 940;
  int min_height = 620;
  bool dark_theme = true;
};

struct WebKitShellOptions {
  WindowSpec window;
  // The window's icon; none when empty.
  platform::RgbaImage icon;
  AppInfo app;
  CapabilitySet capabilities = page_capabilities();
  // Where the page's local storage and the web view's caches are kept; empty: kept for this run only.
  std::filesystem::path data_folder;
  // Where the private folder of tray pictures is made (the runtime directory; a test's folder).
  std::filesystem::path runtime_folder;
  // The web inspector and the page's context menu: in development builds only.
  bool developer_tools = kDeveloperBuild;
};

class WebKitShell final : public Shell {
 public:
  struct Core;

  explicit WebKitShell(std::shared_ptr<Core> core);
  // On the window thread: the window, the web view and the trays go.
  ~WebKitShell() override;
  WebKitShell(const WebKitShell&) = delete;
  WebKitShell& operator=(const WebKitShell&) = delete;

  // Shell. The window operations may be called from any thread; off the window thread they
  // are queued to it and answer success at once. The questions answer what the window last
  // reported.
  Status emit(std::string_view event, std::string_view payload_json) override;
  bool has_main_window() override;
  Result<bool> is_minimized() override;
  Result<bool> is_visible() override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  // This shell has no power or end-of-session messages of its own.
  bool install_power_hook() override { return false; }
  Status create_tray(const TrayIconSpec& spec) override;
  platform::TrayIcons& trays() override;
  int run(ShellHandlers& handlers) override;
  bool request_exit(int code) override;
  void post(std::function<void()> work) override;

  Bridge& bridge();

  // For tests and diagnostics; window thread only.
  GtkWindow* native_window() const;
  WebKitWebView* web_view() const;
  IndicatorTrays& indicator_trays();
  // The page loads once the loop runs; this counts the loads of the page that have finished.
  std::uint64_t pages_loaded() const;

 private:
  std::shared_ptr<Core> core_;
};

// Makes the window, hidden, and starts loading the page; the window shows when the application's
// set-up step shows it (unless the program was started with --minimized). Fails when there is no
// display (the caller then falls back to the browser host) or the assets cannot be read. The page's
// commands go to `sink`, or when it is null to the handlers' `commands()` while `run` runs. `sink`,
// `assets` and `log` must outlive the shell. The calling thread becomes the window thread and must
// be the one that calls `run`.
Result<std::unique_ptr<WebKitShell>> create_webkit_shell(CommandSink* sink, const AssetTable& assets, AppLog& log,
                                                         WebKitShellOptions options = {});

// The window, icon, product and capability set of the application context.
WebKitShellOptions webkit_shell_options(const AppContext& context);

}  // namespace kestrova::host::webkit
