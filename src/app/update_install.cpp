/*
 * Carries out an update in two halves, run by two processes. `prepare_update`, in the running
 * program, checks the URL, downloads and stores the package, compares signers and launches an
 * elevated copy with the package path and its own process id. `apply_update`, in that copy, takes
 * those two arguments, copies the package to a protected folder, repeats the signer check there,
 * then installs and restarts the program. Each half stops at its first failed check, but once the
 * installer has run the restart is attempted before any error is returned.
 */
#include "app/update_install.h"

#include <charconv>

#include "platform/command_line.h"
#include "platform/command_line.h"

namespace kestrova::app {

namespace {

constexpr std::string_view kNotAccepted = "update package not accepted: ";

}  // namespace

Status check_update_url(std::string_view url, std::string_view host) {
  // The slash after the host belongs to the prefix, so a longer host name that merely begins with
  // the allowed one does not match. The comparison is exact, letter case included.
  const std::string prefix = "https://" + std::string(host) + "/";
  if (!url.starts_with(prefix)) return fail("refused: update URL must be on " + std::string(host));
  return {};
}

Status check_same_signer(platform::Signers& signers, const std::filesystem::path& package,
                         const std::filesystem::path& program) {
  auto package_signer = signers.signer_certificate(package);
  if (!package_signer) return fail(std::string(kNotAccepted) + "it is not signed, or its signature does not verify");
  // An unreadable signature on the program itself also refuses the package, since there would be
  // nothing to compare with.
  auto own_signer = signers.signer_certificate(program);
  if (!own_signer) return fail(std::string(kNotAccepted) + "Kestrova's own signature cannot be read");
  if (*package_signer != *own_signer) return fail(std::string(kNotAccepted) + "it is signed by another signer than Kestrova");
  return {};
}

// The order matters: `apply_update` reads the package as its first argument and the process id as
// its second.
std::string apply_update_parameters(const std::filesystem::path& package, std::uint32_t pid) {
  return std::string(kApplyUpdate) + " " + platform::quote_command_argument(package.string()) + " " +
         std::to_string(pid);
}

// Both parameters are taken by value, so they live in the coroutine across its waits. The blocking
// jobs capture them by reference, which holds only because each job is awaited before the function
// goes on.
rt::Async<Status> prepare_update(UpdateDeps deps, std::string url) {
  if (auto checked = check_update_url(url, deps.update_host); !checked) co_return checked;
  auto program = deps.elevation.own_executable();
  if (!program) co_return fail(platform::system_error_text(program.error()));
  if (!deps.temp_dir) co_return fail("write failed: the temporary folder is unknown");
  const auto package = *deps.temp_dir / std::string(kUpdatePackageFile);
  auto fetching = deps.runtime.blocking().run([&deps, &url, &package, program = *program]() -> Status {
    auto body = deps.downloader.get(url);
    if (!body) {
      if (body.error().kind == platform::DownloadError::Kind::Read)
        return fail("download read failed: " + body.error().message);
      return fail("download failed: " + body.error().message);
    }
    if (auto written = deps.files.write_file(package, *body, true); !written)
      return fail("write failed: " + written.error().message);
    // A package the program's signer did not sign never reaches the installer.
    return check_same_signer(deps.signers, package, program);
  });
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return fetched;
  // Runs after the package is accepted and before the launch, so a failure here leaves the program
  // running and no elevated copy started.
  if (deps.before_launch) {
    auto preparing = deps.before_launch();
    auto ready = co_await std::move(preparing);
    if (!ready) co_return ready;
  }
  auto launching = deps.runtime.blocking().run([&deps, &package, program = *program]() -> Status {
    if (!deps.elevation.launch(program, apply_update_parameters(package, deps.pid)))
      return fail(std::string(kUpdateDeclined));
    return {};
  });
  auto launched = co_await std::move(launching);
  co_return launched;
}

Status apply_update(ApplyUpdateDeps& deps, const std::vector<std::string>& arguments) {
  if (arguments.size() != 2) return fail("refused: expected the package and a process id");
  std::uint32_t pid = 0;
  const auto& pid_text = arguments[1];
  auto [end, ec] = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  // The whole text must be a number that fits 32 bits: "4312" passes, "43x" stops at the x and is
  // refused, and so are "-1" and an empty string.
  if (ec != std::errc() || end != pid_text.data() + pid_text.size() || pid_text.empty())
    return fail("refused: bad process id \"" + pid_text + "\"");

  auto folder = deps.host.protected_folder();
  if (!folder) return fail("update folder: " + platform::system_error_text(folder.error()));
  const auto package = *folder / std::string(kUpdatePackageFile);
  if (auto copied = deps.host.copy_file(std::filesystem::path(arguments[0]), package); !copied)
    return fail("copy failed: " + platform::system_error_text(copied.error()));
  // Checked again where nobody but an administrator can replace it before it runs.
  if (auto same = check_same_signer(deps.signers, package, deps.program); !same) return same;

  (void)deps.host.wait_for_exit(pid, deps.exit_wait);
  (void)deps.host.end_processes_of(deps.program);
  // Reached only after waiting for the old program and ending its remaining processes. The results
  // of those two steps are ignored, so neither can stop the installation.
  auto installed = deps.host.install_package(package);
  // The program comes back whatever the installer did: the new version, or the old one.
  auto started = deps.host.start_as_user(deps.program);
  // Installer errors come before a restart error, so when both fail the caller hears of the
  // installer.
  if (!installed) return fail("installer: " + platform::system_error_text(installed.error()));
  // 3010 and 1641: installed, the machine wants (or started) a restart.
  if (*installed != 0 && *installed != 3010 && *installed != 1641) return fail("installer exited with code " + std::to_string(*installed));
  if (!started) return fail("restart: " + platform::system_error_text(started.error()));
  return {};
}

}  // namespace kestrova::app
