#pragma once

// The shell when the interface is shown in a browser tab (no display, or --browser): the browser
// host serves the page and carries the bridge; the tab is the window, which the program can
// neither show nor hide, and the program hears when the last open tab is gone; the tray exists
// only in memory unless the program hands the shell a maker of native tray icons (then their menu
// and clicks reach the program as a window's tray would). An interrupt or termination signal quits
// the program as the tray's quit item would.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/assets/asset_table.h"
#include "host/browser/browser_host.h"
#include "host/shell.h"
#include "log/program_log.h"
#include "rt/runtime.h"

namespace kestrova::host::browser {

// Tray icons with nowhere to show them: they keep what they were given, so the tray code runs
// as it would beside a real tray.
class HeadlessTrayIcons final : public platform::TrayIcons {
 public:
  void add(std::string id);
  bool exists(std::string_view id) const override;
  Status set_icon(std::string_view id, const platform::RgbaImage& image) override;
  Status set_tooltip(std::string_view id, std::string_view text) override;
  Status set_visible(std::string_view id, bool visible) override;
  Status set_menu(std::string_view id, const platform::TrayMenu& menu) override;

 private:
  Status known(std::string_view id) const;
  mutable std::mutex mutex_;
  std::map<std::string, bool, std::less<>> visible_;
};

// Hands every interrupt and termination signal to `handlers.on_quit_signal` on the shell's window
// thread, not only the first: one that comes while a quit waits for the user still means something.
// From its making until it is destroyed; a signal's default action is kept off meanwhile.
struct QuitSignals;
class QuitSignalWatch {
 public:
  QuitSignalWatch(rt::Executor executor, Shell& shell, ShellHandlers& handlers);
  ~QuitSignalWatch();
  QuitSignalWatch(const QuitSignalWatch&) = delete;
  QuitSignalWatch& operator=(const QuitSignalWatch&) = delete;

 private:
  // Shared with the waiting handler, which may run once the watch is gone.
  std::shared_ptr<QuitSignals> signals_;
};

// Makes the native tray icons once the loop runs; their events go to the handlers it is given.
using TrayMaker = std::function<Result<std::unique_ptr<platform::TrayHost>>(platform::TrayEvents events)>;

class BrowserShell final : public Shell {
 public:
  BrowserShell(rt::Runtime& runtime, const host::AssetTable& assets, AppLog& log, host::AppInfo app,
               BrowserHostOptions options = {}, TrayMaker make_trays = {});
  ~BrowserShell() override;

  Status emit(std::string_view event, std::string_view payload_json) override;
  // With a way to open the page (BrowserHostOptions::open_page), showing the window opens the
  // page in the user's browser: at start (unless started minimized), from the tray, and when the
  // program is launched again. Without one the program has no window to show.
  bool has_main_window() override { return static_cast<bool>(open_page_); }
  Result<bool> is_minimized() override;
  Result<bool> is_visible() override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  bool install_power_hook() override { return false; }
  Status create_tray(const TrayIconSpec& spec) override;
  platform::TrayIcons& trays() override;
  int run(ShellHandlers& handlers) override;
  bool request_exit(int code) override;
  void post(std::function<void()> work) override;

 private:
  void make_native_trays(ShellHandlers& handlers);

  rt::Runtime& runtime_;
  const host::AssetTable& assets_;
  AppLog& log_;
  BrowserHostOptions options_;
  std::function<void(std::string_view)> open_page_;
  HeadlessTrayIcons trays_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  std::optional<int> exit_code_;
  std::unique_ptr<BrowserHost> host_;

  TrayMaker make_trays_;
  // Made before the set-up step and kept to the end; last, so that it goes first (its thread
  // posts into the queue above).
  std::unique_ptr<platform::TrayHost> native_trays_;
};

}  // namespace kestrova::host::browser
