/*
 * Takes the program from a ready event loop to a running one: one try at the engine state's lock
 * supplies the language, the smart settings and the shared engine state, then come the trays, the
 * guided test's machinery, the background tasks and the window. Work that has to wait for the lock
 * runs in spawned tasks. The tray cache links the parts: set-up fills it before building the menu,
 * and later both the refresh pass and the stored-settings callback update it.
 */
#include "app/setup.h"

#include <algorithm>
#include <thread>

#include "app/app.h"
#include "app/tray_menu.h"
#include "app/tray_refresh.h"
#include "app/ui_settings_commands.h"
#include "json/writer.h"
#include "platform/process.h"
#include "sidecar/auto_switch.h"
#include "sidecar/smart_handoffs.h"
#include "sidecar/tune_state.h"
#include "smart/tune_reports.h"
#include "tune/host_probe.h"
#include "tune/session.h"

namespace kestrova::app {

namespace {

// The test's interface events go out like every other event of supervision.
class AppTuneEmitter final : public tune::TuneEmitter {
 public:
  explicit AppTuneEmitter(sidecar::EventEmitter& emitter) : emitter_(emitter) {}
  void emit_tune_event(std::string_view name, const json::Value& payload) override {
    (void)emitter_.emit(name, json::to_compact(payload));
  }

 private:
  // Not owned: supervision's emitter must outlive this object, which is handed to the tune
  // context.
  sidecar::EventEmitter& emitter_;
};

// The test machinery: the host probe, the emitter and the reports folder handed to the tune
// context, the protected report of the model in force, and the end of the session as a stop.
void setup_tune(App& app, sidecar::EngineShared shared, std::optional<std::string> model_tune_id) {
  auto* machine = app.services().tune;
  if (!machine) return;
  auto& supervision = app.supervision();
  tune::HostSeams seams{machine->tokens,   machine->signers,  machine->power,
                        machine->errors,   app.services().desktop, supervision.snapshots,
                        machine->program_file, platform::current_process_id()};
  auto probe = tune::make_host_probe(seams, app.context().package.version);
  auto emitter = std::make_shared<AppTuneEmitter>(supervision.emitter);
  tune::TuneDeps deps{app.services().files, supervision.processes, machine->tokens, platform::current_process_id(),
                      std::thread::hardware_concurrency()};
  auto runner = tune::init_tune_context(supervision, shared, deps, std::move(emitter), std::move(probe),
                                        smart::tune_reports_dir(app.services().env));
  sidecar::set_tune_text_slot(*shared.tune, std::move(model_tune_id));
  app.set_tune_runner(runner);
  if (machine->power_events) {
    // The runner is looked up when the event arrives, so an event that finds none does nothing.
    auto hook = std::make_unique<sidecar::PowerHook>(supervision, app.state(), [&app](std::string_view reason) {
      if (auto r = app.tune_runner()) tune::request_abort_from_shell(*r, std::string(reason));
    });
    auto subscription = hook->follow(*machine->power_events);
    // The application keeps both; the hook would otherwise be destroyed at the end of this block.
    app.keep_power_hook(std::move(hook), std::move(subscription));
  }
}

}  // namespace

// A tray that cannot be created returns early, before the test machinery is set up or a background
// task is spawned.
Status setup_app(App& app) {
  app.log().app_log("Kestrova " + app.context().package.version + " starting");

  // The window thread never waits for the state's lock.
  std::string lang = "en";
  // When the lock is held elsewhere these stay empty: the menu is first built in English, and
  // setup_tune is not called.
  std::optional<sidecar::EngineShared> shared;
  std::optional<std::string> model_tune_id;
  if (auto locked = app.state().try_lock()) {
    app.tray_cache().refresh((*locked)->config.smart);
    lang = (*locked)->ui.ui_lang;
    shared = (*locked)->supervisor.shared();
    const auto& smart = (*locked)->config.smart;
    // Smart settings or a model marked too new count as no model here, so no report id is passed
    // on.
    if (!smart.too_new() && smart.model && !smart.model->too_new()) model_tune_id = smart.model->tune_id;
  }

  // Whatever changes the stored smart settings refreshes the tray's smart items.
  app.supervision().smart.set_settings_stored([&app](const schema::SmartSettings& smart) {
    // The menu is rebuilt only when the cache reports a change. The rebuild is a task because it
    // waits for the state's lock to read the language.
    if (!app.tray_cache().refresh(smart)) return;
    auto rebuilding = tray_smart_refresh_task(app);
    app.spawn(std::move(rebuilding));
  });

  auto& shell = app.shell();
  auto menu = build_tray_menu(tray_language(lang), false, app.tray_cache());
  host::TrayIconSpec main{std::string(kMainTrayId), "Kestrova", app.context().default_icon, std::move(menu), false};
  TRY(shell.create_tray(main));
  // The extra trays are all created now, without a menu, and hidden at once, so showing one later
  // needs no creation that could fail.
  for (int i = 0; i < kExtraTrayCount; ++i) {
    host::TrayIconSpec extra{extra_tray_id(i), "Kestrova", app.context().default_icon, std::nullopt, false};
    TRY(shell.create_tray(extra));
    // The refresh task shows the extras the tray settings ask for.
    (void)shell.trays().set_visible(extra.id, false);
  }

  // The test context is in place before the task that starts the engine's supervision is spawned.
  if (shared) setup_tune(app, *shared, std::move(model_tune_id));

  // Suspend, resume and end-of-session reach the program through the main window.
  (void)shell.install_power_hook();

  auto switching = sidecar::profile_auto_switch_task(app.supervision(), app.state(), app.services().desktop);
  app.spawn(std::move(switching));
  auto start = engine_start_task(app);
  app.spawn(std::move(start));
  auto refresh = tray_refresh_task(app);
  app.spawn(std::move(refresh));

  // Only an exact match counts, at whatever position: "--minimized=1" would still show the window.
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
  // Checked after the wait for the lock, since the shell may have gone in the meantime.
  if (!app.has_shell()) co_return;
  rebuild_tray_menu(app.shell().trays(), app.tray_cache(), tray_language(lang), test_active);
}

// Copies what it needs under one lock, then reads the sensors without holding it. The test's state
// and the quit hold are read after that wait, so the refresher gets them as they are when it
// draws. If the stored-settings callback has already brought a change into the cache, that
// callback's own task rebuilds the menu.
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
  refresher.pass(cache_changed, tray, lang, values, tune, app.quit_hold().in_tray());
}

// One refresher serves the whole loop and refers to the shell's trays. The shell is checked only
// once, so this task has to end before the shell is destroyed; run_app stops the tasks first.
rt::Async<void> tray_refresh_task(App& app) {
  if (!app.has_shell()) co_return;
  TrayRefresher refresher(app.shell().trays(), app.tray_cache(), app.tray_icon_state(), app.context().default_icon);
  auto& timers = app.runtime().timers();
  auto next = timers.now();
  for (;;) {
    auto pass = tray_refresh_pass(app, refresher);
    co_await std::move(pass);
    // The deadline advances from the previous deadline, not from the end of the pass, so the work
    // does not stretch the period: a pass of 200 ms is followed by a sleep of 800 ms. After a pass
    // of 1.4 s the deadline is 0.4 s old, so it moves to the present and the next pass starts at
    // once.
    next += kTrayRefreshPeriod;
    // A pass that overran does not make the following ones run back to back.
    if (next < timers.now()) next = timers.now();
    auto sleep = rt::sleep_until(timers, next);
    co_await std::move(sleep);
  }
}

}  // namespace kestrova::app
