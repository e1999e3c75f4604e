#pragma once

// What installing an update asks of the system: fetching the package over HTTPS, and, in the
// elevated copy that installs it, a folder only administrators can write, waiting for and ending
// the program, running the system's package installer and starting the program again as the user.
//
// Windows: WinHTTP (TLS, default settings, GET); the folder %ProgramData%\Kestrova\update created
// or reset with the access list "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)" (the local system and the
// administrators only, nothing inherited); OpenProcess(SYNCHRONIZE) + WaitForSingleObject;
// Toolhelp snapshots with QueryFullProcessImageNameW and TerminateProcess; CreateProcessW of
// %WINDIR%\System32\msiexec.exe with quoted arguments, waited for; %WINDIR%\explorer.exe with the
// program's path in quotes. Linux: packages come from the system's package manager, so every call
// fails with kErrorNotSupported.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_control.h"

namespace kestrova::platform {

struct DownloadError {
  enum class Kind : std::uint8_t {
    // The request could not be made, or the answer's status was 400 to 599.
    Request,
    // The body could not be read.
    Read,
  };
  Kind kind = Kind::Request;
  std::string message;
};

class Downloader {
 public:
  virtual ~Downloader() = default;
  // The body of an HTTPS GET.
  virtual std::expected<std::string, DownloadError> get(std::string_view url) = 0;
};

class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // The folder only administrators (and the system) can write, made or reset for this run.
  virtual SystemResult<std::filesystem::path> protected_folder() = 0;
  virtual SystemStatus copy_file(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // True once the process has ended (or does not exist); false when it still runs after `limit`.
  virtual bool wait_for_exit(std::uint32_t pid, std::chrono::milliseconds limit) = 0;
  // Ends by force every process whose executable is this file; how many.
  virtual std::uint32_t end_processes_of(const std::filesystem::path& executable) = 0;
  // Runs the system's package installer on the package ("/i", the package, "/passive",
  // "/norestart") and waits for it: its exit code.
  virtual SystemResult<std::uint32_t> install_package(const std::filesystem::path& package) = 0;
  // Starts the program as the logged-in user, without raised rights.
  virtual SystemStatus start_as_user(const std::filesystem::path& executable) = 0;
};

std::unique_ptr<Downloader> make_system_downloader();
std::unique_ptr<UpdateHost> make_system_update_host();

}  // namespace kestrova::platform
