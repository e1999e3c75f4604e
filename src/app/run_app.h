#pragma once

// From the process entry to the event loop: the service tool modes, then the desktop program
// assembled in a fixed order (single-instance guard, settings, supervision, the application state,
// the dispatcher and handlers, the application context, the shell and its loop).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"
#include "host/assets/asset_table.h"
#include "host/shell.h"
#include "json/result.h"
#include "log/program_log.h"
#include "platform/autostart.h"
#include "platform/clock.h"
#include "platform/elevation.h"
#include "platform/update_host.h"
#include "platform/engine_pipe.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/foreground.h"
#include "platform/process.h"
#include "platform/process_snapshot.h"
#include "platform/service_manager.h"
#include "platform/shell_open.h"
#include "platform/single_instance.h"
#include "schema/settings.h"
#include "settings/settings_file.h"
#include "sidecar/smart_handoffs.h"
#include "rt/runtime.h"
#include "settings/storage.h"
#include "sidecar/supervisor.h"

namespace kestrova::app {

inline constexpr std::string_view kInstallService = "--install-service";
inline constexpr std::string_view kUninstallService = "--uninstall-service";
inline constexpr int kExitContextFailed = 101;
// The single-instance guard could not be taken: nothing is loaded and no engine starts.
inline constexpr int kExitNoInstanceGuard = 2;
inline constexpr std::string_view kNoInstanceGuard =
    "Kestrova cannot start: it cannot tell whether another copy is running";

// The engine service's installer, run by the two service modes.
class ServiceTool {
 public:
  virtual ~ServiceTool() = default;
  virtual Status install() = 0;
  virtual Status uninstall() = 0;
};

inline constexpr std::string_view kNoEngineService =
    "the engine service exists on Windows only; on Linux Kestrova starts the engine itself";

// Where the engine service cannot exist (Linux): both modes fail.
class UnavailableServiceTool final : public ServiceTool {
 public:
  Status install() override { return fail(std::string(kNoEngineService)); }
  Status uninstall() override { return fail(std::string(kNoEngineService)); }
};

struct TuneServices;

// Builds the shell from the application context, on the runtime and log that start-up made.
using ShellBuilder =
    std::function<Result<std::unique_ptr<host::Shell>>(const host::AppContext&, rt::Runtime&, AppLog&)>;

// Everything start-up reaches the system through; main() passes the real ones, tests fakes.
struct StartupDeps {
  const platform::Clock& clock;
  const platform::Environment& env;
  platform::Files& files;
  platform::SingleInstance& single_instance;
  platform::Processes& processes;
  platform::ProcessSnapshots& snapshots;
  platform::ServiceManager& services;
  platform::EnginePipeConnector& pipe;
  platform::Autostart& autostart;
  platform::ShellOpen& shell_open;
  platform::Desktop& desktop;
  settings::Pause& pause;
  ServiceTool& service_tool;
  // Raised rights for the service commands; none takes the system's own.
  platform::Elevation* elevation = nullptr;
  // Fetches update packages; none takes the system's own.
  platform::Downloader* downloader = nullptr;
  const host::AssetTable& assets;
  ShellBuilder build_shell;
  // One whole line, its line feed included.
  std::function<void(std::string_view)> standard_error;
  // Ends the process at once (an exit request the loop can no longer receive).
  std::function<void(int)> exit_process;
  std::string working_folder;
  rt::RuntimeOptions runtime = {};
  sidecar::EngineLocations locations = {};
  sidecar::FallbackLaunch fallback_launch = {};
  sidecar::SupervisorTimings timings = {};
  // The guided test's machine questions; none leaves the test machinery out.
  TuneServices* tune = nullptr;
};

// The service mode the arguments after the program path ask for: the first argument that names
// one decides.
std::optional<std::string_view> service_mode(const std::vector<std::string>& arguments);

// A pending "apply" answer on a finished test, honoured once at start-up: the loaded settings
// change in memory, are saved unless read-only, and a switch to active writes the curves snapshot.
void apply_pending_answer_at_startup(schema::Settings& loaded, settings::SettingsIo& io, settings::SettingsStore& store,
                                     sidecar::SmartHandoffs& smart, std::uint64_t now_ms);

// The process's exit code.
int run_app(const std::vector<std::string>& arguments, StartupDeps& deps);

}  // namespace kestrova::app
