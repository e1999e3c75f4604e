#pragma once

// The engine service as the interface sees it: installing it (in this program when it is elevated,
// else through an elevated copy of itself started with --install-service), removing it (always
// through such a copy), and reading its state. The running program never waits for the copy: it
// polls the service's registration, then refreshes the engine status and the health event.

#include <chrono>
#include <string>
#include <string_view>

#include "app/run_app.h"
#include "json/result.h"
#include "platform/elevation.h"
#include "platform/service_manager.h"
#include "rt/async.h"
#include "rt/runtime.h"
#include "sidecar/engine_state.h"
#include "sidecar/service_install.h"

namespace kestrova::app {

using namespace std::chrono_literals;

inline constexpr auto kServicePollInterval = 150ms;
inline constexpr int kInstallPolls = 30;
inline constexpr int kUninstallPolls = 20;
inline constexpr std::string_view kElevationFailed = "elevation cancelled or failed";

struct ServiceCommandDeps {
  rt::Runtime& runtime;
  sidecar::EngineStateCell& cell;
  platform::ServiceManager& services;
  platform::Elevation& elevation;
  // The registration itself, for a program that is elevated already.
  ServiceTool& tool;
  // Where a failed start is reported; none reports nothing.
  sidecar::InstallLog* install_log = nullptr;
};

// The service modes' installer over the system's service manager.
class EngineServiceTool final : public ServiceTool {
 public:
  explicit EngineServiceTool(sidecar::ServiceToolDeps deps) : deps_(std::move(deps)) {}
  Status install() override { return sidecar::install_engine_service(deps_); }
  Status uninstall() override { return sidecar::uninstall_engine_service(deps_); }

 private:
  sidecar::ServiceToolDeps deps_;
};

// Starts this program's own executable elevated with the one argument; does not wait for it.
Status run_elevated_self(platform::Elevation& elevation, std::string_view argument);

// Refreshes the engine status's service word and makes the next health snapshot go out.
rt::Async<void> announce_service_change(rt::Runtime& runtime, sidecar::EngineStateCell& cell,
                                        platform::ServiceManager& services);

// Each resolves with the state's name ("not_installed", "stopped", "running", "other").
rt::Async<Result<std::string>> install_service(ServiceCommandDeps deps);
rt::Async<Result<std::string>> uninstall_service(ServiceCommandDeps deps);
std::string service_status(platform::ServiceManager& services);

}  // namespace kestrova::app
