#include "app/run_app.h"

#include <mutex>

#include "app/app.h"
#include "app/window_events.h"
#include "log/program_log.h"
#include "pipe/link.h"
#include "pipe/supervisor_log.h"
#include "settings/settings_file.h"
#include "sidecar/engine_state.h"
#include "sidecar/smart_handoffs.h"
#include "smart/smart_store.h"

namespace kestrova::app {

namespace {

// Later launches reach the running copy on the guard's own thread, possibly before the window
// exists or after the application is gone; only while an application is attached do they show it.
class SecondLaunchRelay {
 public:
  void attach(App* app) {
    std::lock_guard lock(mutex_);
    app_ = app;
  }
  void launched() {
    std::lock_guard lock(mutex_);
    if (!app_ || !app_->has_shell()) return;
    App* app = app_;
    // What the later launch asked for does not matter: it only brings the window forward.
    app->shell().post([app] { show_main_window(*app); });
  }

 private:
  std::mutex mutex_;
  App* app_ = nullptr;
};

struct RelayDetach {
  SecondLaunchRelay& relay;
  ~RelayDetach() { relay.attach(nullptr); }
};

int run_service_mode(std::string_view mode, StartupDeps& deps) {
  if (mode == kUninstallService) {
    auto done = deps.service_tool.uninstall();
    if (done) return 0;
    deps.standard_error("[kestrova-service] --uninstall-service FAILED: " + done.error() + "\n");
    return 1;
  }
  auto done = deps.service_tool.install();
  if (!done) {
    deps.standard_error("[kestrova-service] --install-service FAILED: " + done.error() + "\n");
    return 1;
  }
  deps.standard_error("[kestrova-service] --install-service: OK\n");
  return 0;
}

}  // namespace

void apply_pending_answer_at_startup(schema::Settings& loaded, settings::SettingsIo& io, settings::SettingsStore& store,
                                     sidecar::SmartHandoffs& smart, std::uint64_t now_ms) {
  auto outcome = schema::apply_pending_smart_answer(loaded.config.smart, now_ms);
  if (outcome == schema::PendingAnswerOutcome::NothingDone) return;
  if (!loaded.settings_read_only) {
    if (auto saved = settings::save_smart_settings(store, loaded.config.smart); !saved)
      io.log.app_log("supervisor: smart: migration not saved (" + saved.error() + "); applied for this session");
  }
  if (outcome == schema::PendingAnswerOutcome::TurnedActive) {
    smart.save_curves_snapshot(loaded.config, now_ms);
    io.log.app_log("supervisor: smart: S3 \"Appliquer\" honoured — Active, prudent for 24 h");
  } else {
    io.log.app_log("supervisor: smart: S3 \"Appliquer\" honoured — Smart stays off (turned off since)");
  }
}

std::optional<std::string_view> service_mode(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == kUninstallService) return kUninstallService;
    if (arguments[i] == kInstallService) return kInstallService;
  }
  return std::nullopt;
}

int run_app(const std::vector<std::string>& arguments, StartupDeps& deps) {
  // 1. The service tool: nothing else of the program starts.
  if (auto mode = service_mode(arguments)) return run_service_mode(*mode, deps);

  // 2. One running copy. The guard is taken before anything is read or written, so a later launch
  // leaves the settings and the log as they are.
  SecondLaunchRelay relay;
  RelayDetach detach_relay{relay};
  platform::LaunchRequest self{arguments, deps.working_folder};
  auto claim = deps.single_instance.claim(self, [&relay](platform::LaunchRequest) { relay.launched(); });
  if (!claim) {
    // Without the guard this copy cannot know whether another one runs, and two copies would
    // share (and fight over) the settings and the engine. It stops before touching either.
    deps.standard_error(std::string(kNoInstanceGuard) + " (" + claim.error() + ")\n");
    return kExitNoInstanceGuard;
  }
  if (claim->role == platform::InstanceRole::Secondary) return 0;

  auto runtime = std::make_unique<rt::Runtime>(deps.clock, deps.runtime);
  AppLog log(deps.clock, deps.env);
  pipe::SupervisorLog supervisor_log(log, [&deps](std::string_view line) { deps.standard_error(line); });

  // 4. Settings: always a record, possibly the defaults in read-only mode.
  settings::SettingsIo io{deps.files, deps.clock, deps.pause, log};
  settings::SettingsStore store(io, deps.env);
  schema::Settings loaded = settings::load_settings_at_startup(store);

  // 6. A pending "apply" answer on a finished test is honoured before anything reads the settings.
  smart::SmartStore smart(io, deps.env);
  apply_pending_answer_at_startup(loaded, io, store, smart, platform::unix_now_ms(deps.clock));

  // 7. to 9. Supervision, the effective configuration in the pending slot, the application state.
  pipe::RequestIds request_ids;
  pipe::LinkContext link{*runtime, deps.pipe, request_ids};
  ShellEventEmitter emitter;
  sidecar::SupervisionContext supervision{
      .runtime = *runtime,
      .link = link,
      .log = log,
      .supervisor_log = supervisor_log,
      .emitter = emitter,
      .processes = deps.processes,
      .snapshots = deps.snapshots,
      .services = deps.services,
      .settings = store,
      .smart = smart,
      .locations = deps.locations,
      .fallback_launch = deps.fallback_launch,
      .timings = deps.timings,
      .app_version = std::string(host::kAppVersion),
  };
  sidecar::EngineStateInit init{
      .config = std::move(loaded.config),
      .ui = std::move(loaded.ui),
      .active_profile = std::move(loaded.active_profile),
      .auto_reconnect = loaded.auto_reconnect,
      .settings_repaired = loaded.settings_repaired,
      .settings_read_only = loaded.settings_read_only,
  };
  // Ends before the runtime: its supervisor's task handles belong to the runtime.
  std::optional<sidecar::EngineStateCell> cell;
  cell.emplace(supervision, std::move(init));
  smart.attach(supervision, *cell);
  struct SmartDetach {
    smart::SmartStore& smart;
    ~SmartDetach() { smart.detach(); }
  } detach_smart{smart};

  // 10. The dispatcher, the set-up step and the window handlers come with the application.
  AppServices services{*runtime, log, deps.env, deps.files, deps.autostart, deps.shell_open, deps.desktop, supervision,
                       deps.pause, deps.exit_process, &smart, deps.tune};
  auto own_elevation = deps.elevation ? nullptr : platform::make_system_elevation();
  sidecar::InstallLog install_log(deps.env, &log, deps.standard_error);
  services.elevation = deps.elevation ? deps.elevation : own_elevation.get();
  services.service_tool = &deps.service_tool;
  services.install_log = &install_log;
  auto own_signers = deps.tune ? nullptr : platform::make_system_signers();
  services.signers = deps.tune ? &deps.tune->signers : own_signers.get();
  auto own_downloader = deps.downloader ? nullptr : platform::make_system_downloader();
  services.downloader = deps.downloader ? deps.downloader : own_downloader.get();

  // 11. The application context, on a thread of its own.
  auto built_context = build_app_context_on_thread(deps.assets);
  if (!built_context) {
    deps.standard_error(built_context.error() + "\n");
    return kExitContextFailed;
  }
  App app(services, *cell, std::move(*built_context), AppOptions{arguments});

  // 12. The shell and its loop.
  auto shell = deps.build_shell(app.context(), *runtime, log);
  if (!shell) {
    deps.standard_error("error while building Kestrova: " + shell.error() + "\n");
    return 1;
  }
  app.attach_shell(**shell);
  emitter.attach(shell->get());
  relay.attach(&app);
  int code = (*shell)->run(app);

  // Tear down in dependency order: nothing reaches the shell any more, every task of the
  // application ends, the shell goes, then whatever still runs on the runtime.
  relay.attach(nullptr);
  emitter.attach(nullptr);
  app.stop_tasks();
  shell->reset();
  cell.reset();
  runtime.reset();
  return code;
}

}  // namespace kestrova::app
