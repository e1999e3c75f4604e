// The engine service and driver commands through the dispatcher, over the recording service
// manager and elevation: the elevated copy is played by the fake's launch handler (it runs the
// registration against the same fake manager, or does nothing), the polling runs on the virtual
// clock, and every outcome ends with the status refresh and a forced health event.

#include <gtest/gtest.h>

#include <fstream>

#include "app/driver_install.h"
#include "app/service_commands.h"
#include "app_core/harness.h"
#include "platform/fake/elevation_fake.h"
#include "platform/fake/service_control_fake.h"
#include "platform/fake/test_host_fake.h"

namespace kestrova::app::testing {
namespace {

using platform::ServiceState;

// The installer the elevated copy would run, counting its runs.
class RecordingTool final : public ServiceTool {
 public:
  explicit RecordingTool(std::function<Status()> install) : install_(std::move(install)) {}
  // The count rises before the injected function runs, so a registration that fails is counted as
  // well.
  Status install() override {
    ++installs;
    return install_();
  }
  // Succeeds without being counted. The removal tests expect the work from the elevated copy, not
  // from this tool.
  Status uninstall() override { return {}; }
  int installs = 0;

 private:
  std::function<Status()> install_;
};

// The options carry the addresses of elevation, signers and tool, so these are declared before
// fakes. Members are destroyed in reverse order, and the destructor of fakes still runs the
// runtime, so whatever its tasks reach through those pointers has to outlive it.
struct Installers {
  // The default tool reports success and registers nothing, which is what the "in-process
  // registration that does not show" case relies on. Without a program folder both locations stay
  // empty.
  explicit Installers(std::optional<std::filesystem::path> program_dir = std::nullopt)
      : tool([] { return Status{}; }),
        fakes(HarnessOptions{.elevation = &elevation,
                             .service_tool = &tool,
                             .signers = &signers,
                             .locations = {.program_dir = std::move(program_dir), .source_dir = std::nullopt}}) {}

  // Dispatches and drives the runtime, moving the virtual clock on by poll intervals until the
  // call is answered.
  Result<std::string> call(std::string name) {
    Answer answer;
    EXPECT_TRUE(fakes.call(std::move(name), "{}", answer));
    // The bound ends a call that gets no reply: 400 steps of 150 ms are 60 s of virtual time,
    // after which the result is "no answer".
    for (int step = 0; step < 400 && !answer.answered(); ++step) {
      // The runtime has no threads of its own, so tasks move on only when driven here. The first
      // run takes a task up to its blocking work, wait_idle lets that work finish, and the second
      // run resumes whatever waited for it.
      fakes.runtime.run_until_idle();
      fakes.runtime.blocking().wait_idle();
      fakes.runtime.run_until_idle();
      // Leaving before the clock moves keeps polls equal to the number of intervals the command
      // needed; a call answered at once counts 0.
      if (answer.answered()) break;
      fakes.clock.advance(std::chrono::milliseconds(150));
      ++polls;
    }
    if (!answer.answered()) return fail("no answer");
    return *answer.reply;
  }

  // Returns a copy of the supervisor's shared handles, and the cell is unlocked again on return.
  // The cell has to be free at the call, since try_lock does not wait.
  sidecar::EngineShared shared() {
    auto locked = fakes.cell->try_lock();
    EXPECT_TRUE(locked);
    return (*locked)->supervisor.shared();
  }
  std::string service_word() {
    auto s = shared();
    // Declared after s, so the mutex is released before the copy that leads to it goes away. The
    // word is copied out while the mutex is still held.
    std::lock_guard lock(s.status->mutex);
    return s.status->status.service;
  }
  // Reads the flag without clearing it, so asking twice in a test gives no different answer by
  // itself.
  bool health_forced() { return shared().health_force->load(); }

  platform::FakeElevation elevation;
  platform::FakeSigners signers;
  RecordingTool tool;
  AppOverFakes fakes;
  // Refers to the manager inside fakes and therefore has to be declared after it. It is the same
  // manager the supervision context uses, so a state set here is what the commands read.
  platform::FakeServiceManager& services = fakes.services;
  // Adds up over all calls on one Installers, so a test that checks it makes a single call.
  int polls = 0;
};

TEST(ServiceCommands, StatusNamesEachState) {
  Installers t;
  // Replies are JSON text, hence the quotes inside the expected words.
  const std::vector<std::pair<ServiceState, std::string>> cases = {{ServiceState::NotInstalled, "\"not_installed\""},
                                                                    {ServiceState::Stopped, "\"stopped\""},
                                                                    {ServiceState::Running, "\"running\""},
                                                                    {ServiceState::Other, "\"other\""}};
  for (const auto& [state, name] : cases) {
    // One fake manager serves the whole loop: each install under the same name replaces the state
    // set by the case before.
    t.services.install("KestrovaEngine", state);
    EXPECT_EQ(t.call("service_status"), name);
  }
  EXPECT_TRUE(t.elevation.launches().empty());
}

TEST(ServiceCommands, InstallThroughTheElevatedCopyThatRegistersItStopped) {
  Installers t;
  t.fakes.clock.advance(std::chrono::milliseconds(1));
  // The elevated copy registers the service but does not get it running; the program starts it.
  t.elevation.on_launch([&t](const platform::FakeElevation::Launch&) {
    // The reply is still "running" below, because the command starts the stopped service itself
    // after seeing the registration.
    t.services.install("KestrovaEngine", ServiceState::Stopped);
    return std::optional<std::uint32_t>(0);
  });
  EXPECT_EQ(t.call("install_service"), "\"running\"");
  auto launches = t.elevation.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].file, "/opt/kestrova/kestrova");
  EXPECT_EQ(launches[0].parameters, "--install-service");
  // The copy is launched without waiting for it, so the outcome has to come from polling the
  // service manager.
  EXPECT_FALSE(launches[0].waited);
  // The program is not elevated here, so its own tool stays unused and the registration is the
  // copy's work.
  EXPECT_EQ(t.tool.installs, 0);
  EXPECT_EQ(t.service_word(), "running");
  EXPECT_TRUE(t.health_forced());
}

TEST(ServiceCommands, InstallOutcomes) {
  struct Case {
    const char* name;
    ServiceState before;
    bool elevated;
    // Runs after the service state and the elevated flag are set, so a case can build on both.
    std::function<void(Installers&)> arrange;
    Result<std::string> reply;
    // Elevated copies launched. A declined prompt counts as one; work done in process or ended by
    // an earlier error counts as none.
    std::size_t launches;
  };
  const std::vector<Case> cases = {
      {"declined prompt", ServiceState::NotInstalled, false,
       [](Installers& t) {
         // The system's code and text are dropped for one fixed reply. The next case differs:
         // there the error's text and number reach the caller as "not found (os error 2)".
         t.elevation.on_launch([](const auto&) { return std::unexpected(platform::SystemError{1223, "cancelled"}); });
       },
       fail("elevation cancelled or failed"), 1},
      {"own path unknown", ServiceState::NotInstalled, false,
       [](Installers& t) { t.elevation.set_executable(std::unexpected(platform::SystemError{2, "not found"})); },
       fail("not found (os error 2)"), 0},
      {"copy never registers", ServiceState::NotInstalled, false, [](Installers&) {},
       fail("the elevated installer ran but the service did not register — it may have been blocked (check that "
            "kestrova-engine.exe is present next to Kestrova.exe)"),
       1},
      {"already running", ServiceState::Running, false, [](Installers&) {}, std::string("\"running\""), 0},
      {"stopped, started without elevation", ServiceState::Stopped, false, [](Installers&) {},
       std::string("\"running\""), 0},
      {"start fails", ServiceState::Stopped, false,
       [](Installers& t) {
         // A start error of kind Other ends the command with its text behind a prefix and launches
         // no copy. AccessDenied, in the cases below, is handled differently.
         t.services.fail_next_start({platform::ServiceErrorKind::Other, "start failed (driver blocked / bad binary?): IO error in winapi call"});
       },
       fail("service is installed but won't start: start failed (driver blocked / bad binary?): IO error in winapi call"), 0},
      {"old registration, copy widens and starts", ServiceState::Stopped, false,
       [](Installers& t) {
         // AccessDenied makes an unelevated program launch the copy. With the same refusal an
         // elevated program launches nothing and answers "stopped", as the next case shows.
         t.services.fail_next_start({platform::ServiceErrorKind::AccessDenied, "denied"});
         t.elevation.on_launch([&t](const auto&) {
           t.services.install("KestrovaEngine", ServiceState::Running);
           return std::optional<std::uint32_t>(0);
         });
       },
       std::string("\"running\""), 1},
      {"old registration, elevated program", ServiceState::Stopped, true,
       [](Installers& t) { t.services.fail_next_start({platform::ServiceErrorKind::AccessDenied, "denied"}); },
       std::string("\"stopped\""), 0},
      {"elevated program registers in process", ServiceState::NotInstalled, true,
       [](Installers& t) { t.tool = RecordingTool([&t] {
         // Assigning to t.tool keeps the object's address, so the pointer already given to the
         // application reaches this new function.
         t.services.install("KestrovaEngine", ServiceState::Running);
         return Status{};
       }); },
       std::string("\"running\""), 0},
      {"in-process registration that does not show", ServiceState::NotInstalled, true, [](Installers&) {},
       fail("install reported success but the service is not registered (check the Kestrova console log for the SCM "
            "error)"),
       0},
      {"in-process registration fails", ServiceState::NotInstalled, true,
       [](Installers& t) { t.tool = RecordingTool([] { return Status(fail("create_service failed: IO error in winapi call")); }); },
       fail("create_service failed: IO error in winapi call"), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installers t;
    t.services.install("KestrovaEngine", c.before);
    t.elevation.set_elevated(c.elevated);
    c.arrange(t);
    EXPECT_EQ(t.call("install_service"), c.reply);
    EXPECT_EQ(t.elevation.launches().size(), c.launches);
    // Checked for failures too: a declined prompt or a failed start also forces the health event.
    EXPECT_TRUE(t.health_forced());
  }
}

TEST(ServiceCommands, ElevatedCopyPollsAtMostThirtyTimes) {
  Installers t;
  EXPECT_FALSE(t.call("install_service"));
  // 30 intervals of 150 ms are 4.5 s of virtual time. The count also shows that the command itself
  // gave up, not the 400-step bound in call.
  EXPECT_EQ(t.polls, 30);
}

TEST(ServiceCommands, RemovalOutcomes) {
  {
    Installers t;  // nothing installed: no prompt
    EXPECT_EQ(t.call("uninstall_service"), "\"not_installed\"");
    EXPECT_TRUE(t.elevation.launches().empty());
    EXPECT_TRUE(t.health_forced());
  }
  {
    Installers t;  // always through the elevated copy, also from an elevated program
    t.elevation.set_elevated(true);
    t.services.install("KestrovaEngine", ServiceState::Running);
    t.elevation.on_launch([&t](const auto&) {
      t.services.uninstall("KestrovaEngine");
      return std::optional<std::uint32_t>(0);
    });
    EXPECT_EQ(t.call("uninstall_service"), "\"not_installed\"");
    ASSERT_EQ(t.elevation.launches().size(), 1u);
    EXPECT_EQ(t.elevation.launches()[0].parameters, "--uninstall-service");
    // The shared status uses its own word: "none" where the command replies "not_installed".
    EXPECT_EQ(t.service_word(), "none");
  }
  {
    Installers t;  // the copy takes longer than the polling: the state still read
    t.services.install("KestrovaEngine", ServiceState::Stopped);
    EXPECT_EQ(t.call("uninstall_service"), "\"stopped\"");
    // 20 intervals, 3 s of virtual time, against 30 for an install. Running out of polls is no
    // error here: the reply is the state last read.
    EXPECT_EQ(t.polls, 20);
  }
  {
    Installers t;
    t.services.install("KestrovaEngine", ServiceState::Running);
    t.elevation.on_launch([](const auto&) { return std::unexpected(platform::SystemError{1223, "cancelled"}); });
    EXPECT_EQ(t.call("uninstall_service"), fail("elevation cancelled or failed"));
    EXPECT_TRUE(t.health_forced());
  }
}

TEST(ServiceCommands, RefusedWhileATestRunsWithoutAnnouncing) {
  for (std::string command : {"install_service", "uninstall_service"}) {
    Installers t;
    t.services.install("KestrovaEngine", ServiceState::Running);
    // Takes the test's place in the state shared with the supervisor, so the command finds a test
    // under way.
    ASSERT_TRUE(t.shared().tune->try_begin_start("standard", false));
    EXPECT_EQ(t.call(command), fail("tuning"));
    EXPECT_TRUE(t.elevation.launches().empty());
    // Unlike the failures above, this refusal comes before anything is announced.
    EXPECT_FALSE(t.health_forced());
  }
}

TEST(ServiceCommands, WithoutElevationTheSystemSaysWhy) {
  platform::FakeServiceManager services;
  // Uses the system's elevation in place of the fake, so the result is checked only outside
  // Windows, where the refusal has a fixed text.
  auto elevation = platform::make_system_elevation();
  auto done = run_elevated_self(*elevation, "--install-service");
#ifdef _WIN32
  (void)done;
#else
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "the engine service and the driver installer exist on Windows only; on Linux Kestrova "
                          "starts the engine itself");
#endif
}

struct DriverFolder {
  DriverFolder() {
    std::filesystem::create_directories(installer.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before a check reads them. The digest test hashes this same text.
    std::ofstream(installer, std::ios::binary) << "stand-in installer";
  }
  TempFolder temp;
  // Built from temp, which must be declared first. The part below "app" is where the command looks
  // when "app" is the program folder.
  std::filesystem::path installer = temp.path() / "app" / "resources" / "pawnio" / "PawnIO_setup.exe";
};

TEST(DriverInstall, Outcomes) {
  struct Case {
    const char* name;
    bool present;
    bool signed_ok;
    platform::FakeElevation::Handler run;
    Result<std::string> reply;
    // Whether a launch was recorded, not whether the installer finished: a declined prompt counts.
    bool ran;
  };
  // Makes a launch handler that reports the given exit code; nullopt plays a process whose code
  // cannot be read.
  auto exit_with = [](std::optional<std::uint32_t> code) {
    return [code](const platform::FakeElevation::Launch&) -> platform::SystemResult<std::optional<std::uint32_t>> {
      return code;
    };
  };
  const std::string kInstalled =
      "\"PawnIO installed — restart the engine (re-enable the service or reconnect) so sensors and fan control come "
      "up\"";
  // The code above 2^31 guards the number's type: 3221225477 read as a signed 32-bit value would
  // print as -1073741819.
  const std::vector<Case> cases = {
      {"missing", false, true, exit_with(0),
       fail("PawnIO installer not found — the bundled resources/pawnio/PawnIO_setup.exe is missing from this build"),
       false},
      {"signed, exit 0", true, true, exit_with(0), kInstalled, true},
      {"unsigned", true, false, exit_with(0), fail("refused"), false},
      {"exit 1", true, true, exit_with(1),
       fail("PawnIO installer exited with code 1 — install did not complete (try running PawnIO_setup.exe manually)"),
       true},
      {"exit above 2^31", true, true, exit_with(3221225477u),
       fail("PawnIO installer exited with code 3221225477 — install did not complete (try running PawnIO_setup.exe "
            "manually)"),
       true},
      {"exit code unreadable", true, true, exit_with(std::nullopt),
       fail("PawnIO installer finished but its exit code could not be read"), true},
      {"prompt declined", true, true,
       [](const auto&) -> platform::SystemResult<std::optional<std::uint32_t>> {
         // Here the system's text and number are passed on in the reply, unlike the declined
         // prompt of the service commands.
         return std::unexpected(platform::SystemError{1223, "The operation was canceled by the user."});
       },
       fail("failed to launch PawnIO installer (UAC cancelled?): The operation was canceled by the user. (os error "
            "1223)"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DriverFolder folder;
    if (!c.present) std::filesystem::remove(folder.installer);
    Installers t(folder.temp.path() / "app");
    t.elevation.on_launch(c.run);
    // A file not entered in the fake signers fails the signature check, which is how the
    // "unsigned" case arises.
    if (c.signed_ok) t.signers.set(folder.installer, "maker certificate");
    auto reply = t.call("install_driver");
    // "refused" is a marker, not the expected text: only the start of the real message is
    // compared.
    if (!c.reply && c.reply.error() == "refused") {
      ASSERT_FALSE(reply);
      EXPECT_TRUE(reply.error().starts_with("PawnIO installer refused: its signature does not verify")) << reply.error();
    } else {
      // Compared apart from the text, so an error that reads like the expected success does not
      // pass.
      EXPECT_EQ(reply.has_value(), c.reply.has_value());
      EXPECT_EQ(reply ? *reply : reply.error(), c.reply ? *c.reply : c.reply.error());
    }
    auto launches = t.elevation.launches();
    ASSERT_EQ(launches.size(), c.ran ? 1u : 0u);
    if (c.ran) {
      EXPECT_EQ(launches[0].file.string(), folder.installer.string());
      EXPECT_EQ(launches[0].parameters, "-install -silent");
      // Waited for, unlike the service copy, because the exit code decides the reply.
      EXPECT_TRUE(launches[0].waited);
    }
  }
}

TEST(DriverInstall, AnInstallerOnTheDigestListNeedsNoSignature) {
  DriverFolder folder;
  platform::FakeElevation elevation;
  platform::FakeSigners signers;
  DriverInstallDeps deps{.elevation = elevation,
                         .signers = signers,
                         .trusted_sha256 = {},
                         .resource_dir = std::nullopt,
                         .project_dir = std::nullopt,
                         .exe_dir = std::nullopt,
                         .is_file = {}};
  // With an empty digest list and no signer entered, neither way of accepting the file is open.
  EXPECT_FALSE(check_installer(deps, folder.installer));
  // The matching digest stands second, so a check that looked at the first entry alone would fail
  // here.
  deps.trusted_sha256 = {std::string(64, '0'), platform::sha256_hex("stand-in installer")};
  EXPECT_TRUE(check_installer(deps, folder.installer));
  // The same name with other bytes is refused.
  std::ofstream(folder.installer, std::ios::binary) << "something else";
  // The file is read again at each check, so an earlier acceptance does not carry over to new
  // bytes.
  EXPECT_FALSE(check_installer(deps, folder.installer));
}

TEST(DriverInstall, SearchOrder) {
  platform::FakeElevation elevation;
  platform::FakeSigners signers;
  std::vector<std::filesystem::path> present;
  DriverInstallDeps deps{.elevation = elevation,
                         .signers = signers,
                         .trusted_sha256 = {},
                         .resource_dir = std::filesystem::path("/res"),
                         .project_dir = std::filesystem::path("/src"),
                         .exe_dir = std::filesystem::path("/exe"),
                         .is_file = [&](const std::filesystem::path& p) {
                           // Captures present by reference, so later changes to the list take
                           // effect without rebuilding deps.
                           return std::ranges::find(present, p) != present.end();
                         }};
  EXPECT_EQ(pawnio_installer_path(deps), std::nullopt);
  // The program's folder is listed first, yet the project folder wins: the order comes from the
  // search, not from this list.
  present = {"/exe/resources/pawnio/PawnIO_setup.exe", "/src/resources/pawnio/PawnIO_setup.exe"};
  EXPECT_EQ(pawnio_installer_path(deps), std::filesystem::path("/src/resources/pawnio/PawnIO_setup.exe"));
  // Added last and still found first, since the resource folder goes before the other two.
  present.push_back("/res/resources/pawnio/PawnIO_setup.exe");
  EXPECT_EQ(pawnio_installer_path(deps), std::filesystem::path("/res/resources/pawnio/PawnIO_setup.exe"));
}

}  // namespace
}  // namespace kestrova::app::testing
