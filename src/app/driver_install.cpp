/*
 * Finds the PawnIO installer among up to three folders, decides whether it may run, runs it
 * elevated and turns the outcome into reply or error text. install_driver drives the sequence: it
 * locates the file on the caller's side, then checks and runs it in one job on the blocking pool,
 * because hashing and waiting both block. Nothing is launched unless the check succeeded.
 */
#include "app/driver_install.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "json/writer.h"

#ifndef KESTROVA_TRUSTED_INSTALLER_SHA256
#define KESTROVA_TRUSTED_INSTALLER_SHA256 ""
#endif

namespace kestrova::app {

namespace {

bool regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Reads the whole file into memory. A failed open or read gives nullopt, which check_installer
// counts as no match.
std::optional<std::string> file_digest(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return platform::sha256_hex(bytes);
}

// What the installer's run on the blocking pool gives back: the job's own failure stays apart.
struct InstallerRun {
  Status checked;
  // Placeholder error, replaced only once the check has passed, so checked must be looked at
  // first.
  Result<std::uint32_t> exit_code = fail(std::string());
};

}  // namespace

std::vector<std::string> built_in_installer_hashes() {
  std::vector<std::string> out;
  std::string_view list = KESTROVA_TRUSTED_INSTALLER_SHA256;
  while (!list.empty()) {
    const auto end = list.find_first_of(",; ");
    auto item = list.substr(0, end);
    // Drops anything that is not 64 characters long, including the empty item between the comma
    // and space of "a, b".
    if (item.size() == 64) {
      std::string lower(item);
      // Lower case is needed because check_installer compares digests exactly.
      std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; });
      out.push_back(std::move(lower));
    }
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return out;
}

// The first folder holding the file wins and unset folders are skipped. If that file is then
// refused, the later folders are not tried.
std::optional<std::filesystem::path> pawnio_installer_path(const DriverInstallDeps& deps) {
  for (const auto* base : {&deps.resource_dir, &deps.project_dir, &deps.exe_dir}) {
    if (!*base) continue;
    auto candidate = **base / std::filesystem::path(std::string(kPawnioResource));
    const bool found = deps.is_file ? deps.is_file(candidate) : regular_file(candidate);
    if (found) return candidate;
  }
  return std::nullopt;
}

Status check_installer(const DriverInstallDeps& deps, const std::filesystem::path& installer) {
  if (deps.signers.signer_certificate(installer)) return {};
  // The file is hashed only when no signer certificate was found and there is a list to compare
  // with.
  if (!deps.trusted_sha256.empty()) {
    auto digest = file_digest(installer);
    if (digest && std::ranges::find(deps.trusted_sha256, *digest) != deps.trusted_sha256.end()) return {};
  }
  return fail("PawnIO installer refused: its signature does not verify and its SHA-256 is not one this build "
              "trusts (" + installer.string() + ")");
}

Result<std::uint32_t> run_pawnio_installer(platform::Elevation& elevation, const std::filesystem::path& installer) {
  auto ran = elevation.run_and_wait(installer, kPawnioArguments);
  if (!ran) return fail("failed to launch PawnIO installer (UAC cancelled?): " + platform::system_error_text(ran.error()));
  // Two layers: the outer result fails when the launch does, the inner one is empty when no exit
  // code could be read. A nonzero code is still returned as a value, for install_driver to judge.
  if (!*ran) return fail("PawnIO installer finished but its exit code could not be read");
  return **ran;
}

rt::Async<Result<std::string>> install_driver(rt::Runtime& runtime, DriverInstallDeps deps) {
  auto installer = pawnio_installer_path(deps);
  if (!installer)
    co_return fail("PawnIO installer not found — the bundled " + std::string(kPawnioResource) +
                   " is missing from this build");
  auto running = runtime.blocking().run([&deps, path = *installer] {
    InstallerRun run;
    run.checked = check_installer(deps, path);
    if (run.checked) run.exit_code = run_pawnio_installer(deps.elevation, path);
    return run;
  });
  auto ran = co_await std::move(running);
  // Unwrapped from the outside in: the job itself, the check, the launch, then the exit code,
  // where only 0 counts as success.
  if (!ran) co_return fail("install task failed: " + ran.error());
  if (!ran->checked) co_return fail(ran->checked.error());
  if (!ran->exit_code) co_return fail(ran->exit_code.error());
  if (*ran->exit_code != 0)
    co_return fail("PawnIO installer exited with code " + std::to_string(*ran->exit_code) +
                   " — install did not complete (try running PawnIO_setup.exe manually)");
  std::string reply;
  json::append_escaped(reply, kPawnioInstalled);  // quotes included
  co_return reply;
}

}  // namespace kestrova::app
