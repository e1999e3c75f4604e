#include "app/setup.h"

#include <algorithm>

#include "app/app.h"
#include "app/tray_menu.h"
#include "app/tray_refresh.h"
#include "app/ui_settings_commands.h"
#include "sidecar/auto_switch.h"
#include "sidecar/smart_handoffs.h"
#include "sidecar/tune_state.h"

namespace kestrova::app {

Status setup_app(App& app) {
  app.log().app_log("Kestrova " + app.context().package.version + " starting");

  // The window thread never waits for the state's lock.
  std::string lang = "en";
  if (auto locked = app.state().try_lock()) {
    app.tray_cache().refresh((*locked)->config.smart);
    lang = (*locked)->ui.ui_lang;
  }

  // Whatever changes the stored smart settings refreshes the tray's smart items.
  app.supervision().smart.set_settings_stored([&app](const schema::SmartSettings& smart) {
    if (!app.tray_cache().refresh(smart)) return;
    auto rebuilding = tray_smart_refresh_task(app);
    app.spawn(std::move(rebuilding));
  });

  auto& shell = app.shell();
  auto menu = build_tray_menu(tray_language(lang), false, app.tray_cache());
  TrayIconSpec main{std::string(kMainTrayId), "Kestrova", app.context().default_icon, std::move(menu), false};
  TRY(shell.create_tray(main));
  for (int i = 0; i < kExtraTrayCount; ++i) {
    TrayIconSpec extra{extra_tray_id(i), "Kestrova", app.context().default_icon, std::nullopt, false};
    TRY(shell.create_tray(extra));
    // The refresh task shows the extras the tray settings ask for.
    (void)shell.trays().set_visible(extra.id, false);
  }

  // The guided test is not part of this build: its context stays uninitialised and the test
  // commands answer that they are not available.

  // Suspend, resume and end-of-session reach the program through the main window.
  (void)shell.install_power_hook();

  auto switching = sidecar::profile_auto_switch_task(app.supervision(), app.state(), app.services().desktop);
  app.spawn(std::move(switching));
  auto start = engine_start_task(app);
  app.spawn(std::move(start));
  auto refresh = tray_refresh_task(app);
  app.spawn(std::move(refresh));

  const auto& args = app.options().arguments;
  bool minimized = std::find(args.begin(), args.end(), kMinimizedArgument) != args.end();
  if (!minimized) {
    // The first showing tells the page nothing: it starts out visible.
    (void)shell.show();
    (void)shell.set_focus();
  }
  return {};
}

rt::Async<void> engine_start_task(App& app) {
  auto locked = co_await app.state().lock();
  locked->supervisor.start();
}

rt::Async<void> tray_smart_refresh_task(App& app) {
  std::string lang;
  bool test_active = false;
  {
    auto locked = co_await app.state().lock();
    lang = locked->ui.ui_lang;
    test_active = sidecar::is_tune_active(locked->supervisor.shared().tune);
  }
  if (!app.has_shell()) co_return;
  rebuild_tray_menu(app.shell().trays(), app.tray_cache(), tray_language(lang), test_active);
}

rt::Async<void> tray_refresh_pass(App& app, TrayRefresher& refresher) {
  bool cache_changed = false;
  schema::TraySettings tray;
  std::string lang;
  sidecar::EngineShared shared;
  {
    auto locked = co_await app.state().lock();
    cache_changed = app.tray_cache().refresh(locked->config.smart);
    tray = locked->ui.tray;
    lang = locked->ui.ui_lang;
    shared = locked->supervisor.shared();
  }
  auto reading = tray_sensor_values(shared, tray);
  auto values = co_await std::move(reading);
  auto tune = tray_tune_status(sidecar::tune_state_snapshot(*shared.tune));
  refresher.pass(cache_changed, tray, lang, values, tune);
}

rt::Async<void> tray_refresh_task(App& app) {
  if (!app.has_shell()) co_return;
  TrayRefresher refresher(app.shell().trays(), app.tray_cache(), app.tray_icon_state(), app.context().default_icon);
  auto& timers = app.runtime().timers();
  auto next = timers.now();
  for (;;) {
    auto pass = tray_refresh_pass(app, refresher);
    co_await std::move(pass);
    next += kTrayRefreshPeriod;
    // A pass that overran does not make the following ones run back to back.
    if (next < timers.now()) next = timers.now();
    auto sleep = rt::sleep_until(timers, next);
    co_await std::move(sleep);
  }
}

}  // namespace kestrova::app
