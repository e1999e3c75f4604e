#pragma once

// Installing a new version: the running program fetches the package from the update host into the
// user's temporary folder, accepts it only when it carries the same signer as the program itself,
// and starts an elevated copy of itself with --apply-update; then it quits. The elevated copy
// copies the package into a folder only administrators can write, checks it again there, waits
// (at most about 12 s) for the program to end, ends any copy still running, runs the system's
// package installer on it and starts the program again as the user. No script is written and no
// outside text reaches a command interpreter.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "platform/elevation.h"
#include "platform/files.h"
#include "platform/test_host.h"
#include "platform/update_host.h"
#include "rt/async.h"
#include "rt/runtime.h"

namespace kestrova::app {

using namespace std::chrono_literals;

inline constexpr std::string_view kApplyUpdate = "--apply-update";
inline constexpr std::string_view kUpdatePackageFile = "Kestrova-update.msi";
inline constexpr std::string_view kUpdateDeclined = "update cancelled (elevation declined)";
inline constexpr auto kUpdateExitWait = 12s;

struct UpdateDeps {
  rt::Runtime& runtime;
  platform::Downloader& downloader;
  platform::Signers& signers;
  platform::Elevation& elevation;
  platform::Files& files;
  // The user's temporary folder.
  std::optional<std::filesystem::path> temp_dir;
  std::string update_host;
  std::uint32_t pid = 0;
  // Once the package is accepted and before the elevated copy starts (which ends the program
  // soon after): whatever the program must still do before it may quit; its failure refuses the
  // update. None: nothing to wait for.
  std::function<rt::Async<Status>()> before_launch = {};
};

// Refused unless it begins with "https://", the host and "/".
Status check_update_url(std::string_view url, std::string_view host);

// Success when both files verify and carry the same signer certificate.
Status check_same_signer(platform::Signers& signers, const std::filesystem::path& package,
                         const std::filesystem::path& program);

// The parameters of the elevated copy: the mode, the package path quoted, the program's process id.
std::string apply_update_parameters(const std::filesystem::path& package, std::uint32_t pid);

// Fetches, writes, checks the package, runs `before_launch` and starts the elevated copy; success
// means the program should now quit.
rt::Async<Status> prepare_update(UpdateDeps deps, std::string url);

struct ApplyUpdateDeps {
  platform::Signers& signers;
  platform::UpdateHost& host;
  // This program's own executable (the package must carry its signer; it is started again after).
  std::filesystem::path program;
  std::chrono::milliseconds exit_wait = kUpdateExitWait;
};

// The elevated copy's work, given the arguments after --apply-update (the package, the process
// id of the program to wait for).
Status apply_update(ApplyUpdateDeps& deps, const std::vector<std::string>& arguments);

}  // namespace kestrova::app
