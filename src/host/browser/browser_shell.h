#pragma once

// The shell when the interface is shown in a browser tab (no display, or --browser): the browser
// host serves the page and carries the bridge; the tab is the window, which the program can
// neither show nor hide; the tray exists only in memory. An interrupt or termination signal quits
// the program as the tray's quit item would.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/shell.h"
#include "host/assets/asset_table.h"
#include "host/browser/browser_host.h"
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

class BrowserShell final : public app::Shell {
 public:
  BrowserShell(rt::Runtime& runtime, const host::AssetTable& assets, AppLog& log, host::AppInfo app,
               BrowserHostOptions options = {});
  ~BrowserShell() override;

  Status emit(std::string_view event, std::string_view payload_json) override;
  bool has_main_window() override { return false; }
  Result<bool> is_minimized() override;
  Result<bool> is_visible() override;
  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  bool install_power_hook() override { return false; }
  Status create_tray(const app::TrayIconSpec& spec) override;
  platform::TrayIcons& trays() override { return trays_; }
  int run(app::ShellHandlers& handlers) override;
  bool request_exit(int code) override;
  void post(std::function<void()> work) override;

 private:
  rt::Runtime& runtime_;
  const host::AssetTable& assets_;
  AppLog& log_;
  BrowserHostOptions options_;
  HeadlessTrayIcons trays_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  std::optional<int> exit_code_;
  std::unique_ptr<BrowserHost> host_;
};

}  // namespace kestrova::host::browser
