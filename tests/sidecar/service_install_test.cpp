// The engine service's installer over the recording service manager: the registration and its
// order of steps, what an existing registration gets, which failures stop it and which are only
// logged, the access-list edit, the image path's quoting, removal, and the install log.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log/program_log.h"
#include "platform/env.h"
#include "platform/fake/service_control_fake.h"
#include "platform/fake/service_manager_fake.h"
#include "platform/fake/virtual_clock.h"
#include "platform/command_line.h"
#include "sidecar/service_install.h"
#include "support/temp_folder.h"

namespace kestrova::sidecar {
namespace {

namespace fs = std::filesystem;
using platform::DaclError;
using platform::DaclStep;
using platform::ServiceState;
using platform::SystemError;

// The refusal most failure tests inject. Some steps report it in full as "Access is denied. (os
// error 5)", others only as "IO error in winapi call", so the expected texts differ although the
// injected error is the same.
const SystemError kDenied{5, "Access is denied."};

// Everything an installer run touches, faked and kept in one object. Members are built in the
// order they are declared, and later ones take hold of earlier ones: the logs use the environment,
// the install log also the program log and the line list, and the control fake the manager fake.
// Keep that order when adding a member. Several callbacks capture this, so an instance must stay
// where it was built.
struct Installer {
  // The folders are set after both logs have been built, which works because the logs look them up
  // when they write.
  Installer() {
    env.set("ProgramData", (temp.path() / "ProgramData").string());
    env.set("LOCALAPPDATA", (temp.path() / "local").string());
    program_files = temp.path() / "Program Files";
    // Only a path: the program file is not created on disk, and the exists callback answers for
    // it.
    engine = program_files / "Kestrova" / std::string(engine_exe_name());
  }

  // Builds the dependencies from the fixture's present state. The program folder is taken from
  // engine at this moment, so a test has to change engine before it calls install(). The exists
  // callback reads engine and engine_present each time it is asked.
  ServiceToolDeps deps() {
    return ServiceToolDeps{.control = control,
                           .services = services,
                           .log = install_log,
                           .locations = {.program_dir = engine.parent_path(), .source_dir = std::nullopt},
                           .protected_folders = {program_files},
                           .exists = [this](const fs::path& p) { return engine_present && p == engine; },
                           .sleep = [this](std::chrono::milliseconds d) { slept += d; }};
  }

  Status install() {
    auto d = deps();
    return install_engine_service(d);
  }
  Status uninstall() {
    auto d = deps();
    return uninstall_engine_service(d);
  }

  // The message part of each standard-error line.
  std::vector<std::string> steps() const {
    std::vector<std::string> out;
    for (const auto& line : stderr_lines) {
      // A check that carries on, because the fatal ASSERT form cannot be used in a function that
      // returns a value.
      EXPECT_TRUE(line.starts_with("[kestrova-service] ") && line.ends_with("\n")) << line;
      // The prefix is 19 characters and the newline one more. For "[kestrova-service] install:
      // x\n", 30 characters long, this takes 10 characters from position 19: "install: x".
      out.push_back(line.substr(19, line.size() - 20));
    }
    return out;
  }
  // Looks for a whole message, not a part of one, so an expected text must be complete.
  bool logged(std::string_view step) const {
    auto s = steps();
    return std::ranges::find(s, std::string(step)) != s.end();
  }

  // Declared first so that it is destroyed last, after the logs that write below it.
  test_support::TempFolder temp{"kestrova-service-install"};
  platform::FakeEnvironment env;
  platform::VirtualClock clock;
  AppLog log{clock, env};
  std::vector<std::string> stderr_lines;
  // Feeds three outlets: the file under ProgramData, the program log and the captured
  // standard-error lines. The fixed time makes the "[1765000000]" stamp in the file predictable.
  InstallLog install_log{env, &log, [this](std::string_view line) { stderr_lines.emplace_back(line); },
                         [] { return std::int64_t{1765000000}; }};
  platform::FakeServiceManager services;
  // Works on the same fake manager as services, so a registration made through one shows in the
  // state read through the other.
  platform::FakeServiceControl control{services};
  fs::path program_files;
  fs::path engine;
  bool engine_present = true;
  // The sleep callback adds up the requested time here and returns at once, so waiting loops can
  // be checked without any delay.
  std::chrono::milliseconds slept{0};
};

TEST(ServiceInstall, RegistersWidensSetsRecoveryAndStarts) {
  Installer t;
  ASSERT_TRUE(t.install());

  EXPECT_EQ(t.services.state_of("KestrovaEngine"), ServiceState::Running);
  auto service = t.control.service("KestrovaEngine");
  ASSERT_TRUE(service);
  EXPECT_EQ(service->registration.display_name, "Kestrova Engine (elevated)");
  EXPECT_EQ(service->registration.type, 0x10u);
  EXPECT_EQ(service->registration.start_type, 2u);
  EXPECT_EQ(service->registration.error_control, 1u);
  // The path contains "Program Files", so it has to be registered in quotes. Without them Windows
  // would try the part before the space as a program first.
  EXPECT_EQ(service->registration.command_line, platform::quote_command_argument(t.engine.string()));
  // The length is pinned apart from the constant. Comparing with kServiceDescription alone would
  // still pass if the constant itself were changed by accident.
  EXPECT_EQ(service->description.size(), 245u);
  EXPECT_EQ(service->description, kServiceDescription);
  // The entry for ordinary users comes first and grants start (RP) and stop (WP). It leaves out
  // DC, the right to change the configuration, with which a user could point the service at
  // another program.
  EXPECT_EQ(service->dacl, "D:(A;;CCLCSWRPWPLORC;;;BU)(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)");
  ASSERT_TRUE(service->failure_actions);
  EXPECT_EQ(service->failure_actions->reset_period_s, 86400u);
  // The delays are in milliseconds and the reset period in seconds: 5000, 5000 and 30000 are the
  // logged 5 s / 5 s / 30 s, and 86400 is 24 × 3600, the logged day.
  EXPECT_EQ(service->failure_actions->actions,
            (std::vector<platform::RecoveryAction>{{1, 5000}, {1, 5000}, {1, 30000}}));
  // With the flag off, Windows runs the recovery actions only when the process ends without having
  // reported that it stopped. A stop reported with an error code does not bring the service back.
  EXPECT_EQ(service->failure_actions_flag, false);
  EXPECT_TRUE(service->dependencies_cleared);

  // The whole list is compared, so a message that is added, dropped, reworded or moved fails here.
  // The access list and the recovery settings are dealt with before the start is requested.
  EXPECT_EQ(t.steps(), (std::vector<std::string>{
                           "install: opening SCM (CREATE_SERVICE) …",
                           "install: registering sidecar as service binary: " + service->registration.command_line,
                           "install: service registered OK",
                           "install: widened service DACL — Users may query/start/stop KestrovaEngine",
                           "install: failure actions set (restart 5 s / 5 s / 30 s, reset 1 day)",
                           "install: no start dependency (the engine waits for a starting PawnIO itself)",
                           "install: service start requested OK",
                       }));
  // The manager is opened to create; the existing-service probe asks only to read the status.
  auto calls = t.control.calls();
  // Guards the three indexed reads below, which would run past the end of a shorter list.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "connect 0x3");
  EXPECT_EQ(calls[1], "open KestrovaEngine 0x4");
  EXPECT_EQ(calls[2], "create KestrovaEngine 0x16");
  // The later steps open the service again, each with its own rights. These are looked up by
  // presence, so their order is left open here.
  EXPECT_NE(std::ranges::find(calls, "open KestrovaEngine 0x60000"), calls.end());
  EXPECT_NE(std::ranges::find(calls, "open KestrovaEngine 0x6"), calls.end());
  EXPECT_NE(std::ranges::find(calls, "open KestrovaEngine 0x2"), calls.end());
  // Every handle opened is closed again.
  const auto opened = std::ranges::count_if(calls, [](const std::string& c) {
    // A successful create hands back an open handle as well, so it counts with the opens.
    return c.starts_with("open KestrovaEngine") || c.starts_with("create ");
  });
  EXPECT_EQ(std::ranges::count(calls, "close service"), opened - 1);  // the failed probe gave no handle
  EXPECT_EQ(std::ranges::count(calls, "close manager"), std::ranges::count_if(calls, [](const std::string& c) {
              return c.starts_with("connect");
            }));

  // Each step also went to the install log and the program log.
  const auto install_log = test_support::read_text(t.temp.path() / "ProgramData" / "Kestrova" / "service-install.log");
  EXPECT_TRUE(install_log.starts_with("[1765000000] install: opening SCM (CREATE_SERVICE) …\n")) << install_log;
  EXPECT_NE(install_log.find("[1765000000] install: service start requested OK\n"), std::string::npos);
  const auto program_log = test_support::read_text(t.temp.path() / "local" / "com.quorel.kestrova" / "logs" /
                                                    "kestrova.log");
  // The program log writes the tab escaped.
  EXPECT_NE(program_log.find("\\tservice: install: service registered OK"), std::string::npos) << program_log;
}

// An existing registration still gets the access list, the recovery settings and the cleared
// dependency, so running the installer again brings an older registration up to date. A start that
// works adds no message here, unlike the one after a fresh registration.
TEST(ServiceInstall, ExistingServiceIsWidenedAndStartedNotRegisteredAgain) {
  Installer t;
  t.services.install("KestrovaEngine", ServiceState::Stopped);
  ASSERT_TRUE(t.install());
  EXPECT_EQ(t.services.state_of("KestrovaEngine"), ServiceState::Running);
  auto calls = t.control.calls();
  EXPECT_EQ(std::ranges::count_if(calls, [](const std::string& c) { return c.starts_with("create"); }), 0);
  EXPECT_EQ(t.steps(), (std::vector<std::string>{
                           "install: opening SCM (CREATE_SERVICE) …",
                           "install: service already registered; re-widening DACL + ensuring started",
                           "install: re-widened service DACL on existing service",
                           "install: failure actions set (restart 5 s / 5 s / 30 s, reset 1 day)",
                           "install: no start dependency (the engine waits for a starting PawnIO itself)",
                       }));
  // Position 2 is directly behind "D:", so the users' entry stands ahead of the others.
  EXPECT_EQ(t.control.service("KestrovaEngine")->dacl.find(kUsersServiceAce), 2u);
}

TEST(ServiceInstall, ExistingServiceThatWillNotStartStillSucceeds) {
  Installer t;
  t.services.install("KestrovaEngine", ServiceState::Stopped);
  // The text is logged word for word behind "ensure_started: ", which is why the expected line
  // repeats it.
  t.services.fail_next_start({platform::ServiceErrorKind::Other, "start failed (driver blocked / bad binary?): IO error in winapi call"});
  ASSERT_TRUE(t.install());
  auto steps = t.steps();
  // Keeps size() - 2 from wrapping around to a huge index when fewer than two lines were logged.
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[steps.size() - 2], "ensure_started: start failed (driver blocked / bad binary?): IO error in winapi call");
  EXPECT_EQ(steps.back(), "install: existing service would not start (see start error above)");
}

// The two kinds differ only in the result: a refused start returns true, a missing service false.
// In both cases the injected text "x" must not reach the log.
TEST(ServiceInstall, AccessDeniedOrMissingServiceOnEnsureLogsNothing) {
  for (auto kind : {platform::ServiceErrorKind::AccessDenied, platform::ServiceErrorKind::NotInstalled}) {
    Installer t;
    t.services.install("KestrovaEngine", ServiceState::Stopped);
    t.services.fail_next_start({kind, "x"});
    EXPECT_EQ(ensure_service_started(t.services, t.install_log), kind == platform::ServiceErrorKind::AccessDenied);
    EXPECT_TRUE(t.steps().empty());
  }
}

TEST(ServiceInstall, FailuresThatStopTheRegistration) {
  struct Case {
    const char* name;
    // Runs on a fresh fixture before the installation, so that no case inherits a failure prepared
    // for another.
    std::function<void(Installer&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"manager refused", [](Installer& t) { t.control.fail_next("connect", kDenied); },
       "open SCM failed (need elevation to create a service): IO error in winapi call"},
      {"engine missing", [](Installer& t) { t.engine_present = false; },
       "bundled sidecar exe (kestrova-engine.exe) not found next to the app — cannot register the service"},
      {"create refused", [](Installer& t) { t.control.fail_next("create", kDenied); },
       "create_service failed: IO error in winapi call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installer t;
    c.arrange(t);
    auto done = t.install();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
    // The error given to the caller is also the last line logged, so both outlets tell the same
    // story.
    EXPECT_EQ(t.steps().back(), c.error);
    EXPECT_EQ(t.services.state_of("KestrovaEngine"), ServiceState::NotInstalled);
  }
}

TEST(ServiceInstall, EngineOutsideProgramFilesIsRefused) {
  Installer t;
  // A folder users can write to: anyone could swap the program that would run as the system.
  t.engine = t.temp.path() / "Downloads" / "Kestrova" / std::string(engine_exe_name());
  auto done = t.install();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("refused: kestrova-engine.exe must be installed under Program Files")) << done.error();
  EXPECT_EQ(t.steps().back(), done.error());
  EXPECT_EQ(t.services.state_of("KestrovaEngine"), ServiceState::NotInstalled);
  auto calls = t.control.calls();
  // The refusal must come before the registration, not be followed by a clean-up of one.
  EXPECT_EQ(std::ranges::count_if(calls, [](const std::string& c) { return c.starts_with("create"); }), 0);
}

TEST(ServiceInstall, LaterStepFailuresAreOnlyLogged) {
  // Local to this test, so the lambda that injects it has to capture it. kDenied has namespace
  // scope and needs no capture.
  const SystemError kGone{1072, "The specified service has been marked for deletion."};
  struct Case {
    const char* name;
    std::function<void(Installer&)> arrange;
    std::string logged;
  };
  // Five cases fail the access-list edit at a different step each, and the logged text names that
  // step. The other four fail the recovery actions, their flag, the dependency and the first
  // start.
  const std::vector<Case> cases = {
      {"dacl size", [](Installer& t) { t.control.fail_next_dacl({DaclStep::ZeroSize, {}}); },
       "install: could not widen service DACL (Users start/stop): QueryServiceObjectSecurity reported a 0-byte DACL"},
      {"dacl query", [&](Installer& t) { t.control.fail_next_dacl({DaclStep::Query, kDenied}); },
       "install: could not widen service DACL (Users start/stop): QueryServiceObjectSecurity: Access is denied. (os error 5)"},
      {"dacl to text", [&](Installer& t) { t.control.fail_next_dacl({DaclStep::ToText, kDenied}); },
       "install: could not widen service DACL (Users start/stop): SD→SDDL: Access is denied. (os error 5)"},
      {"dacl from text", [&](Installer& t) { t.control.fail_next_dacl({DaclStep::FromText, kDenied}); },
       "install: could not widen service DACL (Users start/stop): SDDL→SD: Access is denied. (os error 5)"},
      {"dacl apply", [&](Installer& t) { t.control.fail_next_dacl({DaclStep::Apply, kDenied}); },
       "install: could not widen service DACL (Users start/stop): SetServiceObjectSecurity: Access is denied. (os error 5)"},
      {"actions", [](Installer& t) { t.control.fail_next("actions", kDenied); },
       "install: could not set the failure actions: IO error in winapi call"},
      {"flag", [](Installer& t) { t.control.fail_next("flag", kDenied); },
       "install: could not set the failure-actions flag: IO error in winapi call"},
      {"dependencies", [&](Installer& t) { t.control.fail_next("dependencies", kGone); },
       "install: could not clear the start dependency: ChangeServiceConfig: The specified service has been marked for "
       "deletion. (os error 1072)"},
      {"first start", [](Installer& t) { t.control.fail_next("start", kDenied); },
       "install: registered but immediate start failed: IO error in winapi call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installer t;
    c.arrange(t);
    EXPECT_TRUE(t.install());
    EXPECT_TRUE(t.logged(c.logged)) << ::testing::PrintToString(t.steps());
    // Only the registration is required, not a running service, because in the last case the start
    // itself fails.
    EXPECT_NE(t.services.state_of("KestrovaEngine"), ServiceState::NotInstalled);
  }
}

TEST(ServiceInstall, WidenDaclErrorsAndOpenRights) {
  Installer t;
  // The prepared failure is used up by the first call. The second call therefore gets past the
  // manager and fails on the service, which was not registered in this test.
  t.control.fail_next("connect", kDenied);
  auto no_manager = widen_service_dacl(t.control);
  ASSERT_FALSE(no_manager);
  EXPECT_EQ(no_manager.error(), "OpenSCManager: Access is denied. (os error 5)");
  auto no_service = widen_service_dacl(t.control);
  ASSERT_FALSE(no_service);
  EXPECT_EQ(no_service.error(),
            "OpenService(WRITE_DAC): The specified service does not exist as an installed service. (os error 1060)");
}

TEST(ServiceInstall, UsersEntryGoesFirstAfterTheFlags) {
  struct Case {
    std::string in;
    // No value means that the list is to be left as it is.
    std::optional<std::string> out;
  };
  // Flags such as P or AI stand between "D:" and the first bracket, and the new entry goes in just
  // before that bracket: "D:P(A" becomes "D:P(users' entry)(A". Nothing changes when the users'
  // entry is already there, even in last place, when the list has no entries, or when there is no
  // "D:" part.
  const std::vector<Case> cases = {
      {"D:(A;;CC;;;SY)", "D:(A;;CCLCSWRPWPLORC;;;BU)(A;;CC;;;SY)"},
      {"D:P(A;;CC;;;SY)(A;;RP;;;BA)", "D:P(A;;CCLCSWRPWPLORC;;;BU)(A;;CC;;;SY)(A;;RP;;;BA)"},
      {"O:SYG:SYD:AI(A;;CC;;;SY)", "O:SYG:SYD:AI(A;;CCLCSWRPWPLORC;;;BU)(A;;CC;;;SY)"},
      {"D:(A;;CC;;;SY)(A;;CCLCSWRPWPLORC;;;BU)", std::nullopt},
      {"D:P", std::nullopt},
      {"", std::nullopt},
      {"O:SY(A;;CC;;;SY)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(widened_dacl(c.in), c.out) << c.in;
}

TEST(ServiceInstall, ImagePathQuoting) {
  // Blanks, tabs, vertical tabs and quotes bring on quoting, and an empty argument becomes "" so
  // that it does not vanish. Backslashes are doubled only ahead of a quote: a trailing one would
  // otherwise escape the closing quote, and two before an inner quote become four, plus one for
  // the quote itself, five in all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(C:\Kestrova\kestrova-engine.exe)", R"(C:\Kestrova\kestrova-engine.exe)"},
      {R"(C:\Program Files\Kestrova\kestrova-engine.exe)", R"("C:\Program Files\Kestrova\kestrova-engine.exe")"},
      {"", R"("")"},
      {R"(C:\odd"name\x.exe)", R"("C:\odd\"name\x.exe")"},
      {R"(C:\a b\)", R"("C:\a b\\")"},
      {R"(C:\a b\\"c)", R"("C:\a b\\\\\"c")"},
      {"a\tb", "\"a\tb\""},
      {"a\vb", "\"a\vb\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::quote_command_argument(in), out) << in;
}

TEST(ServiceInstall, ProtectedFolderCheck) {
  // One folder ends in a slash and one does not, as both spellings have to work.
  const std::vector<fs::path> folders = {"/pf", "/opt/Program Files/"};
  EXPECT_TRUE(is_inside_folder("/pf/Kestrova/kestrova-engine", folders));
  EXPECT_TRUE(is_inside_folder("/PF/k/e", folders));
  EXPECT_TRUE(is_inside_folder("/opt/Program Files/k/e", folders));
  // The folder itself does not lie inside itself.
  EXPECT_FALSE(is_inside_folder("/pf", folders));
  // Shares the letters "/pf" but is a sibling, so a plain text prefix test would be wrong here.
  EXPECT_FALSE(is_inside_folder("/pfx/k/e", folders));
  // The ".." has to be resolved before comparing: this path ends up in /tmp.
  EXPECT_FALSE(is_inside_folder("/pf/../tmp/e", folders));
  EXPECT_FALSE(is_inside_folder("/tmp/e", {}));
  // An empty folder entry must match nothing. Taken as a prefix, it would match every path.
  EXPECT_FALSE(is_inside_folder("/tmp/e", {fs::path()}));
}

TEST(ServiceInstall, RemovalStopsWaitsAndDeletes) {
  Installer t;
  t.services.install("KestrovaEngine", ServiceState::Running);
  t.control.stop_takes_reads(3);
  ASSERT_TRUE(t.uninstall());
  EXPECT_EQ(t.services.state_of("KestrovaEngine"), ServiceState::NotInstalled);
  auto calls = t.control.calls();
  EXPECT_EQ(calls[1], "open KestrovaEngine 0x10024");
  EXPECT_EQ(std::ranges::count(calls, "stop"), 1);
  EXPECT_EQ(std::ranges::count(calls, "delete"), 1);
  // Four reads follow the stop, which works out at 100 ms for each.
  EXPECT_EQ(t.slept, std::chrono::milliseconds(400));  // three "stop pending" reads, then "stopped"
  EXPECT_TRUE(t.steps().empty());
}

TEST(ServiceInstall, RemovalDeletesAServiceThatWillNotStop) {
  Installer t;
  t.services.install("KestrovaEngine", ServiceState::Running);
  // Far more reads than the wait allows, so the wait runs out with the stop still pending.
  t.control.stop_takes_reads(1000);
  ASSERT_TRUE(t.uninstall());
  // One read decides whether a stop is needed, then 20 follow while waiting. At 100 ms each they
  // make the 2000 ms below.
  EXPECT_EQ(std::ranges::count(t.control.calls(), "state"), 21);
  EXPECT_EQ(t.slept, std::chrono::milliseconds(2000));
  // Running out of time is no error. Windows itself accepts the deletion of a running service and
  // completes it once the service has stopped and its handles are closed.
  EXPECT_EQ(t.services.state_of("KestrovaEngine"), ServiceState::NotInstalled);
}

TEST(ServiceInstall, RemovalOutcomes) {
  {
    Installer t;  // nothing to remove
    ASSERT_TRUE(t.uninstall());
    EXPECT_EQ(std::ranges::count(t.control.calls(), "delete"), 0);
  }
  {
    Installer t;  // a service that is there but cannot be opened for removal is not "removed"
    t.services.install("KestrovaEngine", ServiceState::Running);
    t.control.fail_next("open", kDenied);
    auto done = t.uninstall();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "open service: IO error in winapi call");
    EXPECT_EQ(t.services.state_of("KestrovaEngine"), ServiceState::Running);
  }
  {
    Installer t;
    t.control.fail_next("connect", kDenied);
    auto done = t.uninstall();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "open SCM: IO error in winapi call");
  }
  {
    Installer t;
    t.services.install("KestrovaEngine", ServiceState::Stopped);
    t.control.fail_next("delete", kDenied);
    auto done = t.uninstall();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "delete: IO error in winapi call");
    // The service was already stopped, so no stop is sent and the failure is that of the deletion
    // alone.
    EXPECT_EQ(std::ranges::count(t.control.calls(), "stop"), 0);
  }
  {
    Installer t;  // an unreadable state sends no stop but still deletes
    t.services.install("KestrovaEngine", ServiceState::Running);
    t.control.fail_next("state", kDenied);
    ASSERT_TRUE(t.uninstall());
    EXPECT_EQ(std::ranges::count(t.control.calls(), "stop"), 0);
    EXPECT_EQ(t.services.state_of("KestrovaEngine"), ServiceState::NotInstalled);
  }
}

TEST(ServiceInstall, InstallLogNeedsProgramData) {
  Installer t;
  // Takes effect although the log is already built, because the folder is looked up for each
  // write. Without it the file is skipped, while standard error still gets the line.
  t.env.unset("ProgramData");
  t.install_log.step("install: x");
  EXPECT_EQ(t.stderr_lines, (std::vector<std::string>{"[kestrova-service] install: x\n"}));
  EXPECT_FALSE(fs::exists(t.temp.path() / "ProgramData"));
  // The program log and the standard-error outlet may both be left out, which leaves the file
  // alone. A time before 1970 is written as 0, not as -5.
  InstallLog before_1970(t.env, nullptr, {}, [] { return std::int64_t{-5}; });
  t.env.set("ProgramData", (t.temp.path() / "pd").string());
  before_1970.append("early");
  EXPECT_EQ(test_support::read_text(t.temp.path() / "pd" / "Kestrova" / "service-install.log"), "[0] early\n");
}

}  // namespace
}  // namespace kestrova::sidecar
