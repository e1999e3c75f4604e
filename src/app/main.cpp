// The kestrova program: the desktop program on this system's own layers. Until the window of this
// system exists the interface is served to a browser (always with --browser, and whenever no
// display is available).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/browser_shell.h"
#include "app/run_app.h"
#include "host/assets/asset_table.h"
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/foreground.h"
#include "platform/process.h"
#include "platform/process_snapshot.h"
#include "platform/service_manager.h"
#include "platform/shell_open.h"
#include "platform/single_instance.h"
#include "settings/storage.h"

#ifndef _WIN32
#include "platform/posix/engine_pipe.h"
#endif

namespace {

using namespace kestrova;

constexpr std::string_view kBrowserFlag = "--browser";

#ifndef _WIN32
bool has_argument(const std::vector<std::string>& arguments, std::string_view flag) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == flag) return true;
  }
  return false;
}

bool display_available(const platform::Environment& env) {
  auto set = [&](std::string_view name) {
    auto v = env.get(name);
    return v && !v->empty();
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

std::optional<std::filesystem::path> program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

int run(const std::vector<std::string>& arguments) {
  platform::SystemClock clock;
  platform::ProcessEnvironment env;
  auto files = platform::make_system_files();
  auto single_instance = platform::make_posix_single_instance(platform::single_instance_folder(env));
  auto processes = platform::make_system_processes();
  auto snapshots = platform::make_system_process_snapshots();
  auto services = platform::make_system_service_manager();
  platform::UnixEnginePipeConnector pipe(env);
  auto autostart = platform::make_xdg_autostart(env, *files);
  auto shell_open = platform::make_xdg_shell_open();
  auto desktop = platform::make_system_desktop(env);
  settings::ThreadPause pause;
  app::UnavailableServiceTool service_tool;

  if (!has_argument(arguments, kBrowserFlag) && display_available(env)) {
    std::fputs("kestrova: this build has no window of its own yet; serving the interface to a browser\n", stderr);
  }

  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);

  app::StartupDeps deps{
      .clock = clock,
      .env = env,
      .files = *files,
      .single_instance = *single_instance,
      .processes = *processes,
      .snapshots = *snapshots,
      .services = *services,
      .pipe = pipe,
      .autostart = *autostart,
      .shell_open = *shell_open,
      .desktop = *desktop,
      .pause = pause,
      .service_tool = service_tool,
      .assets = host::embedded_assets(),
      .build_shell = {},
      .standard_error = [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); },
      .exit_process = [](int code) { std::exit(code); },
      .working_folder = ec ? std::string() : cwd.string(),
      .runtime = {},
      .locations = {.program_dir = program_dir(), .source_dir = std::nullopt},
  };
  deps.build_shell = [](const app::AppContext& context, rt::Runtime& runtime,
                        AppLog& log) -> Result<std::unique_ptr<app::Shell>> {
    return std::make_unique<app::BrowserShell>(runtime, *context.assets, log, context.app);
  };
  return app::run_app(arguments, deps);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
#ifdef _WIN32
  (void)arguments;
  std::fputs("kestrova: the Windows window shell is not part of this build\n", stderr);
  return 1;
#else
  return run(arguments);
#endif
}
