// Start-up from the command line to the loop, over fakes: the service modes, the single-instance
// guard before anything touches the disk, the set-up step and its failures.

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "app/run_app.h"
#include "app_core/harness.h"
#include "platform/fake/desktop_fake.h"
#include "platform/fake/single_instance_fake.h"

namespace kestrova::app::testing {
namespace {

// The fake shell stays with the test; the application gets a forwarding front.
class ShellFront final : public host::Shell {
 public:
  // Holds a reference only, so the fake must outlive the front. When the application destroys its
  // front, the calls recorded in the fake stay readable for the checks after the run.
  explicit ShellFront(FakeShell& inner) : inner_(inner) {}
  Status emit(std::string_view e, std::string_view p) override { return inner_.emit(e, p); }
  bool has_main_window() override { return inner_.has_main_window(); }
  Result<bool> is_minimized() override { return inner_.is_minimized(); }
  Result<bool> is_visible() override { return inner_.is_visible(); }
  Status show() override { return inner_.show(); }
  Status hide() override { return inner_.hide(); }
  Status unminimize() override { return inner_.unminimize(); }
  Status set_focus() override { return inner_.set_focus(); }
  bool install_power_hook() override { return inner_.install_power_hook(); }
  Status create_tray(const host::TrayIconSpec& spec) override { return inner_.create_tray(spec); }
  platform::TrayIcons& trays() override { return inner_.trays(); }
  int run(host::ShellHandlers& handlers) override { return inner_.run(handlers); }
  bool request_exit(int code) override { return inner_.request_exit(code); }
  void post(std::function<void()> work) override { inner_.post(std::move(work)); }

 private:
  FakeShell& inner_;
};

// Notes whether anything had touched the disk when the guard was claimed.
class WatchedInstance final : public platform::SingleInstance {
 public:
  // The host is shared so that another guard made over the same host competes with this one, as a
  // second process would. The files are only watched, through their list of calls.
  WatchedInstance(std::shared_ptr<platform::FakeInstanceHost> host, platform::FaultyFiles& files)
      : inner_(std::move(host)), files_(files) {}
  Result<platform::InstanceClaim> claim(const platform::LaunchRequest& self,
                                        platform::SecondLaunchHandler handler) override {
    // Set before the inner claim is tried, so it records the attempt, even one that fails.
    claimed = true;
    // Taken before the claim is passed on. Files touched later do not enter this list, so an empty
    // list proves that the guard came first.
    files_before_claim = files_.calls();
    return inner_.claim(self, std::move(handler));
  }
  void fail_next(std::string error) { inner_.fail_next(std::move(error)); }
  bool claimed = false;
  std::vector<std::string> files_before_claim;

 private:
  platform::FakeSingleInstance inner_;
  platform::FaultyFiles& files_;
};

// Both operations note their name and then give back the same scripted outcome. The default
// outcome stands for success, so a test sets it only when it wants a failure.
class ScriptedServiceTool final : public ServiceTool {
 public:
  Status install() override { return result("install"); }
  Status uninstall() override { return result("uninstall"); }
  Status outcome = {};
  std::vector<std::string> runs;

 private:
  // The name is noted before the outcome is returned, so a failing operation still counts as run.
  Status result(std::string what) {
    runs.push_back(std::move(what));
    return outcome;
  }
};

// Members are initialised in the order they are declared, and that order matters: the files wrap
// the system files, the guard needs the instances and the files, and the dependencies at the end
// use nearly everything above them. A new fake has to be declared before the dependencies that
// name it.
struct StartupFixture : ::testing::Test {
  TempFolder temp;
  platform::VirtualClock clock;
  platform::FakeEnvironment env;
  std::unique_ptr<platform::Files> system_files = platform::make_system_files();
  // Wraps the real file system: a run really writes below the temporary folder, while the
  // wrapper's list of calls shows whether it got as far as touching files.
  platform::FaultyFiles files{*system_files};
  std::shared_ptr<platform::FakeInstanceHost> instances = std::make_shared<platform::FakeInstanceHost>();
  WatchedInstance guard{instances, files};
  platform::FakeProcesses processes;
  platform::FakeProcessSnapshots snapshots;
  platform::FakeServiceManager services;
  platform::FakeEnginePipeConnector pipe;
  platform::FakeAutostart autostart;
  platform::FakeShellOpen shell_open;
  platform::FakeDesktop desktop;
  VirtualPause pause{clock};
  ScriptedServiceTool tool;
  FakeShell shell{&clock};
  bool shell_built = false;
  std::optional<std::string> shell_build_error;
  std::string standard_error;
  std::optional<int> process_exit;

  // Designated initialisers have to follow the order in which StartupDeps declares its fields. The
  // lambdas capture this fixture, so what they note lands in its members.
  StartupDeps deps{
      .clock = clock,
      .env = env,
      .files = files,
      .single_instance = guard,
      .processes = processes,
      .snapshots = snapshots,
      .services = services,
      .pipe = pipe,
      .autostart = autostart,
      .shell_open = shell_open,
      .desktop = desktop,
      .pause = pause,
      .service_tool = tool,
      .assets = host::embedded_assets(),
      .build_shell = [this](const host::AppContext&, rt::Runtime&, AppLog&) -> Result<std::unique_ptr<host::Shell>> {
        // Set before the scripted error is looked at, so it says that start-up reached the
        // building of the shell, not that a shell came out of it.
        shell_built = true;
        if (shell_build_error) return fail(*shell_build_error);
        return std::make_unique<ShellFront>(shell);
      },
      .standard_error = [this](std::string_view line) { standard_error += line; },
      .exit_process = [this](int code) { process_exit = code; },
      .working_folder = "/home/user",
  };

  StartupFixture() {
    // The two folders are only named here and not created. Tests that check they do not exist
    // after a run rely on that.
    env.set("APPDATA", (temp.path() / "roaming").string());
    env.set("LOCALAPPDATA", (temp.path() / "local").string());
  }
  int run(std::vector<std::string> arguments) { return run_app(arguments, deps); }
  std::string log_text() const {
    return read_text(temp.path() / "local" / "com.quorel.kestrova" / "logs" / "kestrova.log");
  }
};

// One command line and what must follow from it: whether the scripted tool succeeds, the exit
// code, the one operation expected and the exact error text, which is empty when nothing may be
// printed.
struct ServiceCase {
  const char* name;
  std::vector<std::string> arguments;
  bool succeeds;
  int code;
  const char* runs;
  const char* standard_error;
};

class ServiceModes : public StartupFixture, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ServiceModes, RunTheToolAndNothingElse) {
  const auto& c = GetParam();
  if (!c.succeeds) tool.outcome = fail(std::string("not available on this system"));
  EXPECT_EQ(run(c.arguments), c.code);
  // An assertion that ends the test, because the next line reads the first element.
  ASSERT_EQ(tool.runs.size(), 1u);
  EXPECT_EQ(tool.runs[0], c.runs);
  EXPECT_EQ(standard_error, c.standard_error);
  EXPECT_FALSE(guard.claimed);
  EXPECT_FALSE(shell_built);
  EXPECT_TRUE(files.calls().empty());
}

// The last two cases fix how arguments are read: a leading --minimized does not hide the mode
// after it, and with both modes given only the earlier one runs. The lambda turns each case's name
// into the test's name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceModes,
    ::testing::Values(
        ServiceCase{"InstallFails", {"kestrova", "--install-service"}, false, 1, "install",
                    "[kestrova-service] --install-service FAILED: not available on this system\n"},
        ServiceCase{"InstallSucceeds", {"kestrova", "--install-service"}, true, 0, "install",
                    "[kestrova-service] --install-service: OK\n"},
        ServiceCase{"UninstallFails", {"kestrova", "--uninstall-service"}, false, 1, "uninstall",
                    "[kestrova-service] --uninstall-service FAILED: not available on this system\n"},
        ServiceCase{"UninstallSucceedsSilently", {"kestrova", "--uninstall-service"}, true, 0, "uninstall", ""},
        ServiceCase{"MinimizedIsNotAMode", {"kestrova", "--minimized", "--install-service"}, true, 0, "install",
                    "[kestrova-service] --install-service: OK\n"},
        ServiceCase{"FirstModeDecides", {"kestrova", "--install-service", "--uninstall-service"}, true, 0, "install",
                    "[kestrova-service] --install-service: OK\n"}),
    [](const ::testing::TestParamInfo<ServiceCase>& info) { return std::string(info.param.name); });

// Modes are matched with exact case. The upper-case word selects none, so the start goes on to
// build the shell and ends with the loop's 0.
TEST_F(StartupFixture, ModeWordsInOtherCaseStartTheProgram) {
  EXPECT_EQ(run({"kestrova", "--INSTALL-SERVICE"}), 0);
  EXPECT_TRUE(tool.runs.empty());
  EXPECT_TRUE(shell_built);
}

TEST_F(StartupFixture, ASecondLaunchShowsTheFirstAndTouchesNothing) {
  platform::FakeSingleInstance first(instances);
  std::vector<platform::LaunchRequest> heard;
  // The claim stays in scope until the test ends, so the first copy still holds its role while the
  // second launch runs.
  auto held = first.claim({{"kestrova"}, "/"}, [&](platform::LaunchRequest r) { heard.push_back(std::move(r)); });
  ASSERT_TRUE(held && held->role == platform::InstanceRole::Primary);

  EXPECT_EQ(run({"kestrova", "--minimized"}), 0);
  ASSERT_EQ(heard.size(), 1u);
  // The first copy hears the second launch's own arguments and working folder, not the "/" it was
  // claimed with itself.
  EXPECT_EQ(heard[0], (platform::LaunchRequest{{"kestrova", "--minimized"}, "/home/user"}));
  EXPECT_FALSE(shell_built);
  EXPECT_TRUE(files.calls().empty());
  // Looks at the disk itself as well, since the list of calls shows only what went through the
  // wrapper.
  EXPECT_FALSE(fs::exists(temp.path() / "roaming"));
  EXPECT_FALSE(fs::exists(temp.path() / "local"));
}

// A guard that cannot be taken (its folder unusable) may hide a running copy: this launch says so
// and ends without reading or writing the settings and without starting an engine.
TEST_F(StartupFixture, AGuardThatCannotBeTakenStopsTheLaunchBeforeAnything) {
  // Prepared directly on the disk and not through the watched files, so their list of calls is
  // still empty when the run begins.
  fs::create_directories(temp.path() / "roaming" / "com.quorel.kestrova");
  const fs::path settings = temp.path() / "roaming" / "com.quorel.kestrova" / "settings.json";
  std::ofstream(settings, std::ios::binary) << "{ damaged";
  guard.fail_next("the folder /run/user/1000 is not usable");

  EXPECT_EQ(run({"kestrova"}), kExitNoInstanceGuard);
  EXPECT_EQ(standard_error, std::string(kNoInstanceGuard) + " (the folder /run/user/1000 is not usable)\n");
  EXPECT_TRUE(files.calls().empty());
  EXPECT_EQ(read_text(settings), "{ damaged");
  // Exactly one entry means that settings.json is still alone: no backup or temporary file was put
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(settings.parent_path()), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(temp.path() / "local"));
  EXPECT_FALSE(shell_built);
  EXPECT_TRUE(pipe.opened_names().empty());
  EXPECT_TRUE(processes.started().empty());
}

TEST_F(StartupFixture, StartsInOrderAndShowsTheWindowWithoutTellingThePage) {
  std::optional<Result<std::string>> ui;
  // Stands in for the shell's loop, and its result becomes the exit code, seen below as "exit 0".
  shell.loop = [&](host::ShellHandlers& handlers) {
    // The loop answers one command of the page before it ends.
    std::promise<Result<std::string>> answered;
    host::Responder responder([&](Result<std::string> r) { answered.set_value(std::move(r)); });
    handlers.commands().dispatch(host::CommandCall{"get_ui_settings", json::Value(json::Object{})}, std::move(responder));
    // Blocks until the command is answered, whichever thread answers. It also keeps the promise,
    // which the responder captures by reference, alive until then.
    ui = answered.get_future().get();
    return 0;
  };
  EXPECT_EQ(run({"kestrova"}), 0);

  // The guard came before the settings were read, which came before the shell.
  EXPECT_TRUE(guard.claimed);
  EXPECT_TRUE(guard.files_before_claim.empty());
  // Shows that the run does use the watched files. Without this, the empty list above would prove
  // nothing.
  EXPECT_FALSE(files.calls().empty());
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"ready", "tray main-tray", "tray kestrova-extra-0",
                                                     "tray kestrova-extra-1", "tray kestrova-extra-2",
                                                     "tray kestrova-extra-3", "power-hook", "show", "focus",
                                                     "exit 0"}));
  // Nothing is said to the page of the start. The engine's health, told whenever it changes, may
  // come before the loop ends when the machine is busy.
  for (const auto& said : shell.emitted()) EXPECT_EQ(said.event, "engine-health") << said.payload;
  // The four extra icons are created at the start but stay hidden.
  for (int i = 0; i < 4; ++i) {
    auto extra = shell.fake_trays().icon("kestrova-extra-" + std::to_string(i));
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->visible, false);
  }
  auto main = shell.fake_trays().icon("main-tray");
  ASSERT_TRUE(main && main->menu);
  EXPECT_EQ(main->menu->back().id, "tray_quit");
  ASSERT_TRUE(ui && *ui);
  // The temporary folder holds no settings yet, so the page must get the defaults. The first star
  // opens the optional and the second the result.
  EXPECT_EQ(**ui, schema::serialize_ui_settings(schema::default_ui_settings()));
  EXPECT_NE(log_text().find("Kestrova 0.1.49 starting"), std::string::npos);
}

TEST_F(StartupFixture, MinimizedLeavesTheWindowHidden) {
  EXPECT_EQ(run({"kestrova", "--minimized"}), 0);
  auto calls = shell.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "show"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "focus"), 0);
}

TEST_F(StartupFixture, ATrayThatCannotBeBuiltStopsTheProgramBeforeAnyEngineConnection) {
  // Fails the third extra icon, so the main icon and two extras are already made when set-up
  // stops.
  shell.tray_fails = "kestrova-extra-2";
  EXPECT_NE(run({"kestrova"}), 0);
  EXPECT_EQ(shell.setup_error, "tray kestrova-extra-2 cannot be built");
  EXPECT_TRUE(pipe.opened_names().empty());
  EXPECT_TRUE(processes.started().empty());
}

TEST_F(StartupFixture, AShellThatCannotBeBuiltStopsWithItsError) {
  // Makes the build step return this error. The program puts its own prefix before it, writes the
  // line to standard error and ends with 1.
  shell_build_error = "no display";
  EXPECT_EQ(run({"kestrova"}), 1);
  EXPECT_EQ(standard_error, "error while building Kestrova: no display\n");
}

}  // namespace
}  // namespace kestrova::app::testing
