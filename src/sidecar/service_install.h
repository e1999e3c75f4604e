#pragma once

// The engine service's installer: registering `KestrovaEngine` (access for the Users group,
// description, recovery actions, no start dependency) and starting it, removing it, and the
// install log every registration step writes to. Runs in the elevated copy of the program (the
// service modes) or inside an elevated program; everything here blocks.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "log/program_log.h"
#include "platform/env.h"
#include "platform/service_control.h"
#include "platform/service_manager.h"
#include "sidecar/fallback.h"

namespace kestrova::sidecar {

inline constexpr std::string_view kServiceDisplayName = "Kestrova Engine (elevated)";
inline constexpr std::string_view kServiceDescription =
    "Runs the elevated Kestrova hardware engine (LibreHardwareMonitor + PawnIO) so Kestrova can read sensors and "
    "drive PWM fan channels without a UAC prompt on every launch. Owns the autonomous control loop and the "
    "revert-to-BIOS fail-safe. Optional.";
inline constexpr std::string_view kUsersServiceAce = "(A;;CCLCSWRPWPLORC;;;BU)";
// What every failure of a call through the service-manager wrapper reads as.
inline constexpr std::string_view kServiceManagerError = "IO error in winapi call";
inline constexpr std::string_view kInstallLogFile = "service-install.log";

// The recovery settings: restart after 5 s, 5 s and 30 s; the count resets after a day.
platform::FailureActions engine_failure_actions();

// The service's image path: the engine executable made canonical (without a leading "\\?\"; as
// found when that fails), quoted.
std::string engine_image_command_line(const std::filesystem::path& engine);

// The access list with the Users entry first after the flags of "D:"; nothing when it already
// holds the entry or has no entry to put it before.
std::optional<std::string> widened_dacl(std::string_view sddl);

// Whether `file` lies inside one of the folders (letter case ignored, whole path components).
bool is_inside_folder(const std::filesystem::path& file, const std::vector<std::filesystem::path>& folders);

// The three places every registration step is reported to: standard error, the install log
// (ProgramData\Kestrova\service-install.log) and the program log.
class InstallLog {
 public:
  InstallLog(const platform::Environment& env, AppLog* log, std::function<void(std::string_view)> standard_error,
             std::function<std::int64_t()> unix_seconds = {});

  // Never fails.
  void step(std::string_view message);
  // One "[seconds] message" line appended to the install log; every failure is ignored.
  void append(std::string_view message);

 private:
  const platform::Environment& env_;
  AppLog* log_;
  std::function<void(std::string_view)> standard_error_;
  std::function<std::int64_t()> unix_seconds_;
};

struct ServiceToolDeps {
  platform::ServiceControl& control;
  // Reading and starting without elevation (what `ensure_service_started` does).
  platform::ServiceManager& services;
  InstallLog& log;
  EngineLocations locations;
  // The folders only administrators can write to; the engine is registered to run as the local
  // system account only from inside one of them.
  std::vector<std::filesystem::path> protected_folders;
  FileExists exists = {};
  // The removal's waits for the service to stop.
  std::function<void(std::chrono::milliseconds)> sleep = {};
};

// The folders the engine service may be installed from: Program Files as the environment names it
// (ProgramFiles, ProgramW6432, ProgramFiles(x86)).
std::vector<std::filesystem::path> program_files_folders(const platform::Environment& env);

Status install_engine_service(ServiceToolDeps& deps);
Status uninstall_engine_service(ServiceToolDeps& deps);
Status widen_service_dacl(platform::ServiceControl& control);
void set_service_recovery(ServiceToolDeps& deps, platform::ServiceManagerConnection& manager);
bool ensure_service_started(platform::ServiceManager& services, InstallLog& log);

}  // namespace kestrova::sidecar
