// The installers against the real Windows layers (run under Wine here): the engine service
// registered and removed with a stand-in service program; the driver installer
// started and waited for, with the check that must pass first; the update's elevated steps with a
// stand-in program to wait for, end and start again.
//
// Wine has no trusted root for a test certificate, so WinVerifyTrust accepts nothing here: the
// digest list stands in for the driver installer's signature, and a recording signer for the
// update package's (the signer comparison itself is covered by the native suite).

// Asio brings winsock2.h, which must come before windows.h.
#include <asio/io_context.hpp>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/driver_install.h"
#include "app/update_install.h"
#include "log/program_log.h"
#include "platform/clock.h"
#include "platform/elevation.h"
#include "platform/env.h"
#include "platform/fake/test_host_fake.h"
#include "platform/service_control.h"
#include "platform/service_manager.h"
#include "platform/test_host.h"
#include "platform/update_host.h"
#include "sidecar/service_install.h"
#include "sidecar/service_state.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ServiceState;

template <class F>
bool eventually(F done, std::chrono::seconds patience = 30s) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

fs::path own_folder() {
  auto self = platform::make_system_elevation()->own_executable();
  EXPECT_TRUE(self);
  return self ? self->parent_path() : fs::path();
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Folder {
 public:
  explicit Folder(fs::path path) : path_(std::move(path)) {
    std::error_code ec;
    fs::remove_all(path_, ec);
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

fs::path program_files() {
  platform::ProcessEnvironment env;
  auto folders = sidecar::program_files_folders(env);
  EXPECT_FALSE(folders.empty());
  return folders.empty() ? fs::path("C:\\Program Files") : folders.front();
}

// Wine's service manager registers and removes services, but here it does not complete the start
// of the stand-in service (StartService gives up after its wait), answers the access-list query
// with an empty list ("D:") and refuses the failure-actions flag: those steps are checked for what
// they log, and the native suite checks their effects over the recording manager.
TEST(Win32ServiceInstaller, RegistersAndRemovesTheService) {
  // A folder with a blank, under Program Files: the image path goes in quotes.
  Folder install(program_files() / "Kestrova Test");
  fs::copy_file(own_folder() / "win32_service_standin.exe", install.path() / "kestrova-engine.exe");
  platform::ProcessEnvironment env;
  platform::SystemClock clock;
  AppLog log(clock, env);
  std::vector<std::string> lines;
  sidecar::InstallLog install_log(env, &log, [&lines](std::string_view line) { lines.emplace_back(line); });
  auto control = platform::make_system_service_control();
  auto services = platform::make_system_service_manager();
  sidecar::ServiceToolDeps deps{.control = *control,
                                .services = *services,
                                .log = install_log,
                                .locations = {.program_dir = install.path(), .source_dir = std::nullopt},
                                .protected_folders = sidecar::program_files_folders(env),
                                .exists = {},
                                .sleep = {}};
  ASSERT_TRUE(sidecar::uninstall_engine_service(deps));  // nothing left from an earlier run

  auto installed = sidecar::install_engine_service(deps);
  ASSERT_TRUE(installed) << installed.error();
  std::string all;
  for (const auto& l : lines) all += l;
  for (const std::string& step : std::vector<std::string>{"[kestrova-service] install: opening SCM (CREATE_SERVICE) …\n",
                           "[kestrova-service] install: registering sidecar as service binary: \"" +
                               (install.path() / "kestrova-engine.exe").string() + "\"\n",
                           std::string("[kestrova-service] install: service registered OK\n"),
                           std::string("[kestrova-service] install: failure actions set (restart 5 s / 5 s / 30 s, reset 1 day)\n"),
                           std::string("[kestrova-service] install: no start dependency (the engine waits for a starting PawnIO itself)\n")})
    EXPECT_NE(all.find(step), std::string::npos) << step << all;

  // The install log under ProgramData.
  auto data = env.get("ProgramData");
  ASSERT_TRUE(data);
  EXPECT_NE(read_all(fs::path(*data) / "Kestrova" / "service-install.log").find("] install: service registered OK\n"),
            std::string::npos);

  auto removed = sidecar::uninstall_engine_service(deps);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(eventually([&] { return sidecar::query_service_state(*services) == ServiceState::NotInstalled; }));
  EXPECT_TRUE(sidecar::uninstall_engine_service(deps));  // nothing left to remove
}

TEST(Win32ServiceInstaller, AnEngineOutsideProgramFilesIsNotRegistered) {
  Folder outside(fs::temp_directory_path() / "kestrova-outside");
  fs::copy_file(own_folder() / "win32_service_standin.exe", outside.path() / "kestrova-engine.exe");
  platform::ProcessEnvironment env;
  sidecar::InstallLog install_log(env, nullptr, {});
  auto control = platform::make_system_service_control();
  auto services = platform::make_system_service_manager();
  sidecar::ServiceToolDeps deps{.control = *control,
                                .services = *services,
                                .log = install_log,
                                .locations = {.program_dir = outside.path(), .source_dir = std::nullopt},
                                .protected_folders = sidecar::program_files_folders(env),
                                .exists = {},
                                .sleep = {}};
  ASSERT_TRUE(sidecar::uninstall_engine_service(deps));  // nothing left from an earlier run
  auto installed = sidecar::install_engine_service(deps);
  ASSERT_FALSE(installed);
  EXPECT_TRUE(installed.error().starts_with("refused: kestrova-engine.exe must be installed under Program Files"));
  EXPECT_EQ(sidecar::query_service_state(*services), ServiceState::NotInstalled);
}

TEST(Win32DriverInstaller, TheInstallerRunsWithItsArgumentsAndItsExitCodeComesBack) {
  Folder app(fs::temp_directory_path() / "kestrova-driver");
  const auto installer = app.path() / "resources" / "pawnio" / "PawnIO_setup.exe";
  fs::create_directories(installer.parent_path());
  fs::copy_file(own_folder() / "win32_installer_standin.exe", installer);
  auto elevation = platform::make_system_elevation();
  auto signers = platform::make_system_signers();
  app::DriverInstallDeps deps{.elevation = *elevation,
                              .signers = *signers,
                              .trusted_sha256 = {},
                              .resource_dir = app.path(),
                              .project_dir = std::nullopt,
                              .exe_dir = std::nullopt,
                              .is_file = {}};
  ASSERT_EQ(app::pawnio_installer_path(deps), installer);
  // Unsigned and not listed: refused before anything runs.
  EXPECT_FALSE(app::check_installer(deps, installer));
  const std::string bytes = read_all(installer);
  deps.trusted_sha256 = {platform::sha256_hex(bytes)};
  EXPECT_TRUE(app::check_installer(deps, installer));

  auto ran = app::run_pawnio_installer(*elevation, installer);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(*ran, 0u);
  EXPECT_NE(read_all(installer.string() + ".log").find("-install -silent"), std::string::npos);
  std::ofstream(installer.string() + ".exit") << "3221225477";
  auto failed = app::run_pawnio_installer(*elevation, installer);
  ASSERT_TRUE(failed) << failed.error();
  EXPECT_EQ(*failed, 3221225477u);
}

TEST(Win32UpdateInstaller, TheElevatedStepsWaitEndInstallAndRestart) {
  Folder work(fs::temp_directory_path() / "kestrova-update");
  const auto program = work.path() / "Kestrova Program" / "kestrova-standin.exe";
  fs::create_directories(program.parent_path());
  fs::copy_file(own_folder() / "win32_installer_standin.exe", program);
  const auto downloaded = work.path() / "Kestrova-update.msi";
  std::ofstream(downloaded, std::ios::binary) << "not really a package";

  // A running copy of "the program" that will not end by itself.
  std::wstring line = L"\"" + program.wstring() + L"\" --linger";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  ::CloseHandle(info.hThread);
  ASSERT_TRUE(eventually([&] { return read_all(program.string() + ".log").find("--linger") != std::string::npos; }));

  auto host = platform::make_system_update_host();
  platform::FakeSigners signers;
  signers.set(program, "kestrova certificate");
  auto folder = host->protected_folder();
  ASSERT_TRUE(folder) << platform::system_error_text(folder.error());
  signers.set(*folder / "Kestrova-update.msi", "kestrova certificate");
  app::ApplyUpdateDeps deps{.signers = signers, .host = *host, .program = program, .exit_wait = 500ms};
  auto done = app::apply_update(deps, {downloaded.string(), std::to_string(info.dwProcessId)});
  // Windows Installer refuses the stand-in package; the program still comes back.
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("installer exited with code ")) << done.error();
  EXPECT_EQ(::WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0) << "the lingering copy was not ended";
  ::CloseHandle(info.hProcess);
  EXPECT_EQ(read_all(*folder / "Kestrova-update.msi"), "not really a package");
  EXPECT_TRUE(eventually([&] {
    auto log = read_all(program.string() + ".log");
    return log.find("--linger") != log.rfind("kestrova-standin.exe");
  })) << read_all(program.string() + ".log");
}

}  // namespace
}  // namespace kestrova
