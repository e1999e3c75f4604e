// The kestrova program: the desktop program on this system's own layers. On Linux, with a display
// it shows its own window; with --browser, without a display, or when the window cannot be made,
// the interface is served to a browser instead. On Windows the interface is always served to a
// browser (the host keeps its token and Origin check) and the program lives in the notification
// area; showing its window opens the page in the user's default browser (at start unless started
// minimized, from the tray, on a second launch), unless --browser asks only for the address.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/run_app.h"
#include "host/assets/asset_table.h"
#include "host/browser/browser_shell.h"
#include "log/program_log.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/foreground.h"
#include "platform/memory.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/process_snapshot.h"
#include "platform/service_manager.h"
#include "platform/shell_open.h"
#include "platform/single_instance.h"
#include "platform/test_host.h"
#include "settings/storage.h"

#ifndef _WIN32
#include <dlfcn.h>

#include "app/tray_menu.h"
#include "host/webkit/window_module.h"
#include "platform/posix/autostart_xdg.h"
#include "platform/posix/engine_pipe.h"
#include "platform/posix/shell_open_xdg.h"
#include "platform/posix/single_instance_posix.h"
#else
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include "app/service_commands.h"
#include "app/update_install.h"
#include "platform/elevation.h"
#include "platform/service_control.h"
#include "platform/update_host.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/autostart.h"
#include "platform/win32/engine_pipe.h"
#include "platform/win32/shell_open.h"
#include "platform/win32/single_instance.h"
#include "platform/win32/tray_icons.h"
#endif

namespace {

using namespace kestrova;

constexpr std::string_view kBrowserFlag = "--browser";

bool has_argument(const std::vector<std::string>& arguments, std::string_view flag) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == flag) return true;
  }
  return false;
}

// The layers both systems make alike.
struct SystemSeams {
  platform::SystemClock clock;
  platform::ProcessEnvironment env;
  std::unique_ptr<platform::Files> files = platform::make_system_files();
  std::unique_ptr<platform::Processes> processes = platform::make_system_processes();
  std::unique_ptr<platform::ProcessSnapshots> snapshots = platform::make_system_process_snapshots();
  std::unique_ptr<platform::ServiceManager> services = platform::make_system_service_manager();
  std::unique_ptr<platform::Desktop> desktop = platform::make_system_desktop(env);
  settings::ThreadPause pause;
};

// The layers each system makes its own way.
struct OwnSeams {
  platform::SingleInstance& single_instance;
  platform::EnginePipeConnector& pipe;
  platform::Autostart& autostart;
  platform::ShellOpen& shell_open;
  app::ServiceTool& service_tool;
  sidecar::EngineLocations locations;
};

app::StartupDeps startup_deps(SystemSeams& seams, OwnSeams own) {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return app::StartupDeps{
      .clock = seams.clock,
      .env = seams.env,
      .files = *seams.files,
      .single_instance = own.single_instance,
      .processes = *seams.processes,
      .snapshots = *seams.snapshots,
      .services = *seams.services,
      .pipe = own.pipe,
      .autostart = own.autostart,
      .shell_open = own.shell_open,
      .desktop = *seams.desktop,
      .pause = seams.pause,
      .service_tool = own.service_tool,
      .assets = host::embedded_assets(),
      .build_shell = {},
      .standard_error = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); },
      .exit_process = [](int code) { std::exit(code); },
      .working_folder = ec ? std::string() : cwd.string(),
      .runtime = {},
      .locations = std::move(own.locations),
  };
}

#ifndef _WIN32
bool display_available(const platform::Environment& env) {
  auto set = [&](std::string_view name) {
    auto v = env.get(name);
    return v && !v->empty();
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// The window with one addition: interrupt and terminate (the end of the session, a service
// manager, a terminal) quit as the tray's quit item does, so the settings are saved and the engine
// is stopped as on any other quit; a later one, while that quit waits for the user, still counts.
class QuitOnSignalShell final : public host::Shell {
 public:
  QuitOnSignalShell(rt::Runtime& runtime, std::unique_ptr<host::Shell> inner)
      : runtime_(runtime), inner_(std::move(inner)) {}

  Status emit(std::string_view event, std::string_view payload_json) override { return inner_->emit(event, payload_json); }
  bool has_main_window() override { return inner_->has_main_window(); }
  Result<bool> is_minimized() override { return inner_->is_minimized(); }
  Result<bool> is_visible() override { return inner_->is_visible(); }
  Status show() override { return inner_->show(); }
  Status hide() override { return inner_->hide(); }
  Status unminimize() override { return inner_->unminimize(); }
  Status set_focus() override { return inner_->set_focus(); }
  bool install_power_hook() override { return inner_->install_power_hook(); }
  Status create_tray(const host::TrayIconSpec& spec) override { return inner_->create_tray(spec); }
  platform::TrayIcons& trays() override { return inner_->trays(); }
  bool request_exit(int code) override { return inner_->request_exit(code); }
  void post(std::function<void()> work) override { inner_->post(std::move(work)); }

  int run(host::ShellHandlers& handlers) override {
    host::browser::QuitSignalWatch signals(runtime_.executor(), *inner_, handlers);
    return inner_->run(handlers);
  }

 private:
  rt::Runtime& runtime_;
  std::unique_ptr<host::Shell> inner_;
};

// The window module's maker, loaded on first use (see host/webkit/window_module.h). The module
// stays loaded for the rest of the run: the window's code lives in it.
Result<host::webkit::MakeWindow> load_window_module(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return fail("the program's folder is unknown");
  const auto file = *folder / host::webkit::kWindowModuleFile;
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* why = ::dlerror();
    return fail(why ? std::string(why) : "cannot load " + file.string());
  }
  void* maker = ::dlsym(module, host::webkit::kMakeWindowSymbol);
  if (!maker) return fail(file.string() + " has no " + host::webkit::kMakeWindowSymbol);
  return reinterpret_cast<host::webkit::MakeWindow>(maker);
}

// LOCALAPPDATA joined with the application identifier: the web view keeps its storage and caches
// in folders of its own there, beside the logs.
std::optional<std::filesystem::path> window_data_dir(const platform::Environment& env) {
  auto local = env.get("LOCALAPPDATA");
  if (!local || local->empty()) return std::nullopt;
  return std::filesystem::path(*local) / kAppIdentifier;
}

std::optional<std::filesystem::path> program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

int run(const std::vector<std::string>& arguments) {
  SystemSeams seams;
  const auto& env = seams.env;
  auto single_instance = platform::make_posix_single_instance(platform::single_instance_folder(env));
  platform::UnixEnginePipeConnector pipe(env);
  auto autostart = platform::make_xdg_autostart(env, *seams.files);
  auto shell_open = platform::make_xdg_shell_open();
  auto tokens = platform::make_system_tokens(env);
  auto signers = platform::make_system_signers();
  auto mains = platform::make_system_mains_power();
  auto hardware_errors = platform::make_system_hardware_error_log();
  auto power_events = platform::make_system_power_events(env);
  std::error_code exe_error;
  auto program_file = std::filesystem::read_symlink("/proc/self/exe", exe_error);
  app::TuneServices tune{.tokens = *tokens,
                         .signers = *signers,
                         .power = *mains,
                         .errors = *hardware_errors,
                         .power_events = power_events.get(),
                         .program_file = exe_error ? std::nullopt : std::optional(program_file)};
  app::UnavailableServiceTool service_tool;

  const bool want_window = !has_argument(arguments, kBrowserFlag) && display_available(env);

  auto deps = startup_deps(seams, {.single_instance = *single_instance,
                                   .pipe = pipe,
                                   .autostart = *autostart,
                                   .shell_open = *shell_open,
                                   .service_tool = service_tool,
                                   .locations = {.program_dir = program_dir(), .source_dir = std::nullopt}});
  deps.tune = &tune;
  deps.build_shell = [want_window, &env](const host::AppContext& context, rt::Runtime& runtime,
                                         AppLog& log) -> Result<std::unique_ptr<host::Shell>> {
    if (want_window) {
      Result<std::unique_ptr<host::Shell>> window = fail("not made");
      auto make_window = load_window_module(program_dir());
      if (make_window) (*make_window)(context, window_data_dir(env), log, window);
      else window = fail(std::move(make_window).error());
      if (window) return std::make_unique<QuitOnSignalShell>(runtime, std::move(*window));
      const std::string why = "the window cannot be made (" + window.error() + "); serving the interface to a browser";
      log.app_log(why);
      std::fputs(("kestrova: " + why + "\n").c_str(), stderr);
    }
    return std::make_unique<host::browser::BrowserShell>(runtime, *context.assets, log, context.app);
  };
  return app::run_app(arguments, deps);
}
#else
// The elevated copy that installs an update (started by install_update): its outcome on standard
// error and in the install log, exit code 0 or 1.
int run_apply_update(const std::vector<std::string>& arguments) {
  platform::ProcessEnvironment env;
  sidecar::InstallLog install_log(env, nullptr,
                                  [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  auto elevation = platform::make_system_elevation();
  auto program = elevation->own_executable();
  if (!program) {
    install_log.step("update: " + platform::system_error_text(program.error()));
    return 1;
  }
  auto signers = platform::make_system_signers();
  auto host = platform::make_system_update_host();
  app::ApplyUpdateDeps deps{.signers = *signers, .host = *host, .program = *program, .exit_wait = app::kUpdateExitWait};
  auto done = app::apply_update(deps, std::vector<std::string>(arguments.begin() + 2, arguments.end()));
  install_log.step(done ? std::string("update: installed") : "update FAILED: " + done.error());
  return done ? 0 : 1;
}

int run(const std::vector<std::string>& arguments) {
  if (arguments.size() > 1 && arguments[1] == app::kApplyUpdate) return run_apply_update(arguments);
  SystemSeams seams;
  const auto& env = seams.env;
  auto single_instance = platform::make_win32_single_instance();
  platform::Win32EnginePipeConnector pipe;
  auto autostart = platform::make_run_key_autostart();
  auto shell_open = platform::make_win32_shell_open();
  const bool open_browser = !has_argument(arguments, kBrowserFlag);
  auto program = autostart->program_path();
  const sidecar::EngineLocations locations{
      .program_dir = program ? std::optional(program->parent_path()) : std::nullopt, .source_dir = std::nullopt};

  // The service modes' installer: its steps go to standard error, the install log and the program log.
  auto service_control = platform::make_system_service_control();
  AppLog service_log(seams.clock, env);
  sidecar::InstallLog install_log(env, &service_log,
                                  [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
  app::EngineServiceTool service_tool(sidecar::ServiceToolDeps{.control = *service_control,
                                                               .services = *seams.services,
                                                               .log = install_log,
                                                               .locations = locations,
                                                               .protected_folders = sidecar::program_files_folders(env),
                                                               .exists = {},
                                                               .sleep = {}});

  auto deps = startup_deps(seams, {.single_instance = *single_instance,
                                   .pipe = pipe,
                                   .autostart = *autostart,
                                   .shell_open = *shell_open,
                                   .service_tool = service_tool,
                                   .locations = locations});
  deps.build_shell = [open_browser, &shell_open](const host::AppContext& context, rt::Runtime& runtime,
                                                 AppLog& log) -> Result<std::unique_ptr<host::Shell>> {
    host::browser::BrowserHostOptions options;
    if (open_browser) {
      options.open_page = [&shell_open, &log](std::string_view address) {
        if (auto opened = shell_open->open_url(address); !opened) log.app_log("browser: " + opened.error());
      };
    }
    // The program lives in the notification area: its icons are the shell's own.
    host::browser::TrayMaker make_trays =
        [](platform::TrayEvents events) -> Result<std::unique_ptr<platform::TrayHost>> {
      TRY_ASSIGN(auto trays, platform::make_notify_icon_trays(std::move(events)));
      return std::unique_ptr<platform::TrayHost>(std::move(trays));
    };
    return std::make_unique<host::browser::BrowserShell>(runtime, *context.assets, log, context.app, std::move(options),
                                                         std::move(make_trays));
  };
  return app::run_app(arguments, deps);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  platform::return_large_blocks_when_freed();
  std::vector<std::string> arguments(argv, argv + argc);
#ifdef _WIN32
  // The command line as UTF-16, so that paths outside the ANSI code page arrive whole.
  int count = 0;
  if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    arguments.clear();
    for (int i = 0; i < count; ++i) arguments.push_back(platform::win32::narrow(wide[i]));
    ::LocalFree(wide);
  }
#endif
  return run(arguments);
}
