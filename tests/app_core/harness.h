#pragma once

// The application over fakes, on an owner-driven runtime and a virtual clock: a temporary data
// folder behind a recording file system, a settings store, supervision with fake processes and an
// engine pipe that no engine answers, the application state and the application with a fake shell.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app_core/fake_shell.h"
#include "host/assets/asset_table.h"
#include "json/reader.h"
#include "pipe/link.h"
#include "pipe/supervisor_log.h"
#include "platform/env.h"
#include "platform/fake/autostart_fake.h"
#include "platform/fake/desktop_fake.h"
#include "platform/fake/engine_pipe.h"
#include "platform/fake/files_fake.h"
#include "platform/fake/process_fake.h"
#include "platform/fake/process_snapshot_fake.h"
#include "platform/fake/service_manager_fake.h"
#include "platform/fake/shell_open_fake.h"
#include "platform/fake/virtual_clock.h"
#include "rt/runtime.h"
#include "settings/settings_file.h"
#include "sidecar/engine_state.h"
#include "sidecar/smart_handoffs.h"
#include "smart/smart_store.h"
#include "support/temp_folder.h"

namespace kestrova::app::testing {

namespace fs = std::filesystem;

class VirtualPause final : public settings::Pause {
 public:
  explicit VirtualPause(platform::VirtualClock& clock) : clock_(clock) {}
  void pause(std::chrono::milliseconds d) override { clock_.advance(d); }

 private:
  platform::VirtualClock& clock_;
};

using test_support::read_text;

// A private folder under the system's temporary folder, removed at the end.
class TempFolder : public test_support::TempFolder {
 public:
  TempFolder() : test_support::TempFolder("kestrova-app-core") {}
};

// The answer of one call, as the bridge would deliver it.
struct Answer {
  std::optional<Result<std::string>> reply;
  // The dispatcher did not take the responder (an unknown command stays the bridge's to answer).
  bool left_alone = false;
  bool answered() const { return reply.has_value(); }
};

struct HarnessOptions {
  bool read_only = false;
  std::vector<std::string> arguments = {"kestrova"};
  // The service and driver commands' system; none leaves those commands refusing.
  platform::Elevation* elevation = nullptr;
  ServiceTool* service_tool = nullptr;
  platform::Signers* signers = nullptr;
  platform::Downloader* downloader = nullptr;
  sidecar::EngineLocations locations = {};
};

struct AppOverFakes {
  using Options = HarnessOptions;

  AppOverFakes() : AppOverFakes(HarnessOptions{}) {}
  explicit AppOverFakes(HarnessOptions options) : options_(std::move(options)) {
    env.set("APPDATA", (temp.path() / "roaming").string());
    env.set("LOCALAPPDATA", (temp.path() / "local").string());
    // No engine answers: every open of the pipe fails.
    sidecar::EngineStateInit init;
    init.config = schema::default_control_config();
    init.ui = schema::default_ui_settings();
    init.settings_read_only = options_.read_only;
    cell.emplace(supervision, std::move(init));
    smart.attach(supervision, *cell);
    AppServices services{runtime, log, env, files, autostart, shell_open, desktop, supervision, pause,
                         [this](int code) { process_exit = code; }, &smart};
    services.elevation = options_.elevation;
    services.service_tool = options_.service_tool;
    services.signers = options_.signers;
    services.downloader = options_.downloader;
    supervision.locations = options_.locations;
    app.emplace(services, *cell, build_app_context(host::embedded_assets()), AppOptions{options_.arguments});
    app->attach_shell(shell);
    emitter.attach(&shell);
  }
  ~AppOverFakes() {
    emitter.attach(nullptr);
    app->abort_tasks();
    runtime.run_until_idle();
    app.reset();
    smart.detach();
    cell.reset();
    runtime.run_until_idle();
    runtime.blocking().wait_idle();
  }

  // Dispatches a call; false when the name is not a command.
  bool call(std::string name, std::string_view args_json, Answer& answer) {
    auto args = json::parse(args_json);
    EXPECT_TRUE(args.has_value()) << args_json;
    host::CommandCall c{std::move(name), args ? *args : json::Value(json::Object{})};
    host::Responder responder([&answer](Result<std::string> reply) { answer.reply = std::move(reply); });
    bool handled = app->dispatcher().dispatch(std::move(c), std::move(responder));
    answer.left_alone = static_cast<bool>(responder);
    return handled;
  }
  // Dispatches and lets the runtime run the task to its end.
  Result<std::string> call_now(std::string name, std::string_view args_json) {
    Answer answer;
    if (!call(std::move(name), args_json, answer)) return fail("unknown");
    runtime.run_until_idle();
    runtime.blocking().wait_idle();
    runtime.run_until_idle();
    if (!answer.answered()) return fail("no answer");
    return *answer.reply;
  }

  fs::path settings_path() const { return temp.path() / "roaming" / "com.quorel.kestrova" / "settings.json"; }
  std::string log_text() const {
    return read_text(temp.path() / "local" / "com.quorel.kestrova" / "logs" / "kestrova.log");
  }

  Options options_;
  TempFolder temp;
  platform::VirtualClock clock;
  platform::FakeEnvironment env;
  rt::Runtime runtime{clock, rt::RuntimeOptions{.threads = 0, .blocking_threads = 1}};
  AppLog log{clock, env};
  std::vector<std::string> stderr_lines;
  pipe::SupervisorLog supervisor_log{log, [this](std::string_view line) { stderr_lines.emplace_back(line); }};
  std::unique_ptr<platform::Files> system_files = platform::make_system_files();
  platform::FaultyFiles files{*system_files};
  VirtualPause pause{clock};
  settings::SettingsIo io{files, clock, pause, log};
  settings::SettingsStore store{io, env};
  smart::SmartStore smart{io, env};
  platform::FakeEnginePipeConnector connector;
  pipe::RequestIds ids;
  pipe::LinkContext link{runtime, connector, ids};
  platform::FakeProcesses processes;
  platform::FakeProcessSnapshots snapshots;
  platform::FakeServiceManager services;
  platform::FakeAutostart autostart;
  platform::FakeShellOpen shell_open;
  platform::FakeDesktop desktop;
  ShellEventEmitter emitter;
  sidecar::SupervisionContext supervision{
      .runtime = runtime,
      .link = link,
      .log = log,
      .supervisor_log = supervisor_log,
      .emitter = emitter,
      .processes = processes,
      .snapshots = snapshots,
      .services = services,
      .settings = store,
      .smart = smart,
      .locations = {},
      .fallback_launch = {},
      .timings = {},
      .app_version = "0.1.49",
  };
  FakeShell shell{&clock};
  std::optional<sidecar::EngineStateCell> cell;
  std::optional<App> app;
  std::optional<int> process_exit;
};

}  // namespace kestrova::app::testing
