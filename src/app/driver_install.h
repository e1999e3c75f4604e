#pragma once

// The driver package's own installer, shipped among the program's resources: found, checked, run
// elevated and silently, waited for, and its outcome worded for the interface. The program installs
// nothing itself and does not restart the engine afterwards.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "platform/elevation.h"
#include "platform/test_host.h"
#include "rt/async.h"
#include "rt/runtime.h"
#include "sidecar/fallback.h"

namespace kestrova::app {

inline constexpr std::string_view kPawnioResource = "resources/pawnio/PawnIO_setup.exe";
inline constexpr std::string_view kPawnioArguments = "-install -silent";
inline constexpr std::string_view kPawnioInstalled =
    "PawnIO installed — restart the engine (re-enable the service or reconnect) so sensors and fan control come up";

struct DriverInstallDeps {
  platform::Elevation& elevation;
  // The installer runs only when its signature verifies here, or when its SHA-256 is on the list.
  platform::Signers& signers;
  std::vector<std::string> trusted_sha256;
  // The shell's resource folder, the source tree recorded at build time, the executable's folder.
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> project_dir;
  std::optional<std::filesystem::path> exe_dir;
  // Whether a path is an existing file (not a folder); none asks the file system.
  sidecar::FileExists is_file = {};
};

// The SHA-256 digests (lower-case hexadecimal) of the driver installers this build accepts
// without a verified signature, as configured when the program was built.
std::vector<std::string> built_in_installer_hashes();

std::optional<std::filesystem::path> pawnio_installer_path(const DriverInstallDeps& deps);

// Success when the installer's signature verifies or its digest is on the list.
Status check_installer(const DriverInstallDeps& deps, const std::filesystem::path& installer);

// The installer's exit code, or the error text.
Result<std::uint32_t> run_pawnio_installer(platform::Elevation& elevation, const std::filesystem::path& installer);

// Resolves with the JSON text of the success message, or rejects with the error text.
rt::Async<Result<std::string>> install_driver(rt::Runtime& runtime, DriverInstallDeps deps);

}  // namespace kestrova::app
