#pragma once

// The application: what start-up built, reachable from every command, task and handler. One per
// process; start-up creates it and the shell holds it (as ShellHandlers) until the loop ends.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/quit.h"
#include "app/tray_menu.h"
#include "app/tray_refresh.h"
#include "host/shell.h"
#include "log/program_log.h"
#include "platform/autostart.h"
#include "platform/elevation.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/foreground.h"
#include "platform/shell_open.h"
#include "rt/runtime.h"
#include "settings/storage.h"
#include "platform/power.h"
#include "platform/test_host.h"
#include "platform/update_host.h"
#include "sidecar/engine_state.h"
#include "sidecar/power.h"
#include "sidecar/service_install.h"
#include "sidecar/supervisor.h"
#include "tune/runner.h"

namespace kestrova::smart {
class SmartStore;
}

namespace kestrova::app {

class CommandDispatcher;
class ServiceTool;

// What the guided test asks of the machine beyond the desktop and the processes, and the end of
// the user's session. Without it the test machinery is not made (the test commands then answer as
// before set-up).
struct TuneServices {
  platform::Tokens& tokens;
  platform::Signers& signers;
  platform::MainsPower& power;
  platform::HardwareErrorLog& errors;
  // Suspend, resume and the end of the session; none where the system offers no such messages.
  platform::PowerEvents* power_events = nullptr;
  // The program's own executable: the load generator lies beside it.
  std::optional<std::filesystem::path> program_file;
};

// The process-wide facilities start-up made, beside the supervision context.
struct AppServices {
  rt::Runtime& runtime;
  AppLog& log;
  const platform::Environment& env;
  platform::Files& files;
  platform::Autostart& autostart;
  platform::ShellOpen& shell_open;
  // The foreground program and the visible windows (profile rules).
  platform::Desktop& desktop;
  sidecar::SupervisionContext& supervision;
  // Waits of the window thread (the exit handler's retries); tests move a virtual clock instead.
  settings::Pause& pause;
  // Ends the process at once with the code, after the shell's clean-up; for an exit request the
  // loop can no longer receive.
  std::function<void(int)> exit_process;
  // The smart model store: its files and the model bookkeeping the smart commands use. Without it
  // they answer "engine state unavailable".
  smart::SmartStore* smart = nullptr;
  TuneServices* tune = nullptr;
  // Raised rights and the engine service's installer; without them the service commands only
  // read the state.
  platform::Elevation* elevation = nullptr;
  ServiceTool* service_tool = nullptr;
  sidecar::InstallLog* install_log = nullptr;
  // Who signed a program file (the driver installer, an update package).
  platform::Signers* signers = nullptr;
  // Fetches an update package.
  platform::Downloader* downloader = nullptr;
};

// Events from supervision reach the page through whatever shell is in place; before the shell
// exists (or after it is gone) they are refused.
class ShellEventEmitter final : public sidecar::EventEmitter {
 public:
  void attach(host::Shell* shell);
  Status emit(std::string_view event, std::string payload) override;

 private:
  std::mutex mutex_;
  host::Shell* shell_ = nullptr;
};

struct AppOptions {
  // The whole command line, the program path first.
  std::vector<std::string> arguments;
};

class App final : public host::ShellHandlers, public TrayShellActions {
 public:
  App(AppServices services, sidecar::EngineStateCell& cell, host::AppContext context, AppOptions options);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The shell is attached once it is built; handlers and tasks reach it through here.
  void attach_shell(host::Shell& shell) { shell_ = &shell; }
  host::Shell& shell() { return *shell_; }
  bool has_shell() const { return shell_ != nullptr; }

  AppServices& services() { return services_; }
  rt::Runtime& runtime() { return services_.runtime; }
  AppLog& log() { return services_.log; }
  sidecar::SupervisionContext& supervision() { return services_.supervision; }
  sidecar::EngineStateCell& state() { return cell_; }
  const host::AppContext& context() const { return context_; }
  const AppOptions& options() const { return options_; }
  QuitFlushWaiter& quit_flush() { return quit_flush_; }
  QuitHold& quit_hold() { return quit_hold_; }
  TrayCache& tray_cache() { return tray_cache_; }
  TrayIconState& tray_icon_state() { return tray_icon_state_; }
  CommandDispatcher& dispatcher() { return *dispatcher_; }

  // Whether the window "main" was minimised at the last resize event.
  std::atomic<bool>& last_minimized() { return last_minimized_; }
  // The test machinery, made by the set-up step; empty before it (and without TuneServices).
  bool tune_context_initialised() const { return tune_initialised_.load(); }
  std::shared_ptr<tune::TuneRunner> tune_runner() const;
  void set_tune_runner(std::shared_ptr<tune::TuneRunner> runner);
  // Keeps the power hook and its subscription for the life of the application.
  void keep_power_hook(std::unique_ptr<sidecar::PowerHook> hook, std::unique_ptr<platform::PowerSubscription> subscription);

  // Starts `body` as a task that ends with the application. A task leaves the application's list
  // as it ends, so spawning costs the same however many calls are under way.
  void spawn(rt::Async<void> body);
  // Tasks started and not yet ended.
  std::size_t live_tasks() const;
  // The list of those tasks (see app.cpp).
  struct KeptTasks;
  // Aborts every task the application started and waits until each has ended. From outside the
  // runtime's threads only.
  void stop_tasks();
  // Asks them to stop without waiting (an owner-driven runtime then runs them to their end).
  void abort_tasks();

  // ShellHandlers
  Status on_ready() override;
  void on_window_event(std::string_view window_label, host::WindowEventKind kind) override;
  void on_tray_menu_event(std::string_view id) override;
  void on_tray_icon_event(std::string_view tray_id, const platform::TrayMouseEvent& event) override;
  void on_pages_gone() override;
  void on_quit_signal() override;
  void on_exit(int code) override;
  host::CommandSink& commands() override;

  // TrayShellActions
  void show_main_window() override;
  void emit_tune_open() override;
  void request_tune_abort(std::string_view reason) override;
  void spawn_tray_smart_action(std::string id) override;
  void spawn_quit_task() override;
  void spawn_quit_anyway_task() override;

 private:
  AppServices services_;
  sidecar::EngineStateCell& cell_;
  host::AppContext context_;
  AppOptions options_;
  host::Shell* shell_ = nullptr;
  QuitFlushWaiter quit_flush_;
  QuitHold quit_hold_;
  TrayCache tray_cache_;
  TrayIconState tray_icon_state_;
  std::atomic<bool> last_minimized_{false};
  std::atomic<bool> tune_initialised_{false};
  std::unique_ptr<CommandDispatcher> dispatcher_;
  mutable std::mutex tune_mutex_;
  std::shared_ptr<tune::TuneRunner> tune_runner_;
  std::unique_ptr<sidecar::PowerHook> power_hook_;
  std::unique_ptr<platform::PowerSubscription> power_subscription_;

  // Shared with each task, which removes itself when it ends, even after the application is gone.
  std::shared_ptr<KeptTasks> tasks_;
};

}  // namespace kestrova::app
