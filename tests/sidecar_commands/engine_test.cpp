// The commands, the auto-switch and the wake-up re-push through the real link supervisor, against
// the stand-in engine it starts as its fallback engine. The engine records every line it receives.
//
// Time stays virtual: the runtime is driven by the test, which waits for the socket in short real
// slices and moves the virtual clock between them; every wait is bounded.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/fake/desktop_fake.h"
#include "platform/fake/power_fake.h"
#include "platform/posix/engine_pipe.h"
#include "platform/process.h"
#include "sidecar/auto_switch.h"
#include "sidecar/commands.h"
#include "settings/effective.h"
#include "sidecar/power.h"
#include "sidecar_commands/harness.h"
#include "support/wake_after.h"

namespace kestrova::sidecar {
namespace {

using namespace std::chrono_literals;
using test::RecordingEmitter;

// Limits one drive_until() call in real time; the virtual clock has no influence on it.
constexpr auto kRealBound = std::chrono::seconds(60);

// Joins the harness to a real pipe connector and real processes. The supervisor starts the engine,
// commands run on the test's runtime, and the tests learn what the engine got by reading its
// record file.
class EngineIntegration : public ::testing::Test {
 protected:
  EngineIntegration()
      : connector(pipe_env),
        processes(platform::make_system_processes()),
        h(EngineStateInit{.config = test::sample_config()}, {.connector = &connector, .processes = processes.get()}),
        ctx(h.ctx),
        emitter(h.emitter),
        runtime(h.runtime),
        clock(h.clock),
        cell(&h.cell()) {
    const auto pipe_dir = h.dir.path() / "pipe";
    std::filesystem::create_directories(pipe_dir);
    // The connector's environment and the one given to the engine below must name the same
    // directory, or the two sides would look for each other in different places.
    pipe_env.set("KESTROVA_PIPE_DIR", pipe_dir.string());
    record = h.dir.path() / "received.txt";
    ctx.locations.program_dir = std::filesystem::path(KESTROVA_ENGINE_STANDIN).parent_path();
    ctx.fallback_launch.arguments = {"--record", record.string(), "--quiet"};
    ctx.fallback_launch.environment = {{"KESTROVA_PIPE_DIR", pipe_dir.string()}};
    // Replies of a real process on a busy machine may take long; the clock here is the test's.
    ctx.timings.request_timeout = std::chrono::hours(1);
  }

  // Tasks are aborted before the supervisor stops, and the last run lets both unwind while the
  // harness they refer to still exists. A supervisor that was not started is not stopped.
  ~EngineIntegration() override {
    for (auto& task : tasks) task.abort();
    if (started) h.state().supervisor.stop();
    runtime.run_until_idle();
  }

  void start_supervision() {
    h.state().supervisor.start();
    started = true;
  }

  EngineShared shared() { return h.shared(); }

  bool linked() {
    auto s = shared();
    // A lock that is busy at this moment counts as not linked; drive_until() simply asks again on
    // its next turn.
    auto guard = s.link_slot->mutex.try_lock();
    return guard && s.link_slot->link && s.link_slot->link->is_connected();
  }

  // The requests the engine received, parsed, of one kind.
  std::vector<json::Object> received(std::string_view cmd) {
    std::vector<json::Object> out;
    std::istringstream in(test::read_text(record));
    for (std::string line; std::getline(in, line);) {
      auto v = json::parse(line);
      // Skips what is not a complete JSON object, such as a line the engine has only partly
      // written; a later call finds it whole.
      if (!v || !v->is_object()) continue;
      const auto* c = v->find("cmd");
      if (c && c->is_string() && c->as_string() == cmd) out.push_back(v->as_object());
    }
    return out;
  }

  std::vector<double> pushed_pwms() {
    std::vector<double> out;
    for (const auto& r : received("setControlConfig")) out.push_back(test::first_fan_pwm(*r.find("config")));
    return out;
  }

  // Drives the runtime until `done`, waiting for the socket in short real slices and moving the
  // virtual clock 50 ms between them.
  bool drive_until(const std::function<bool()>& done) {
    const auto bound = std::chrono::steady_clock::now() + kRealBound;
    while (std::chrono::steady_clock::now() < bound) {
      runtime.run_until_idle();
      if (done()) return true;
      {
        // Wakes the executor after 5 ms of real time, so run_until() returns even when nothing
        // arrives on the socket and the virtual clock gets its turn.
        test_support::WakeAfter nudge(runtime.executor(), 5ms);
        runtime.run_until([&] { return nudge.fired() || done(); });
      }
      if (done()) return true;
      // A turn costs about 5 ms of real time and adds 50 ms of virtual time, so the 60 s bound
      // allows roughly 12,000 turns or 10 virtual minutes. That is well inside the one-hour
      // request timeout set above.
      runtime.advance(clock, 50ms);
    }
    return done();
  }

  // Runs a command to its end.
  CommandReply command(rt::Async<CommandReply> body) {
    auto task = runtime.spawn(std::move(body));
    // A command that outlasts the bound becomes an ordinary failed reply, so the test's comparison
    // shows it instead of hanging.
    if (!drive_until([&] { return task.finished(); })) return fail(std::string("(still running)"));
    auto r = task.wait();
    if (!r) return fail("task: " + r.error());
    return *r;
  }

  // Waits for the link and for at least this many pushes: a link alone does not mean that the
  // configuration sent on connection has been recorded.
  bool connected_and_pushed(std::size_t pushes) {
    return drive_until([&] { return linked() && received("setControlConfig").size() >= pushes; });
  }

  std::filesystem::path settings_path() const { return h.settings_path(); }

  // Members are built in this order and destroyed in reverse. The environment, connector and
  // processes must come before the harness that is given pointers to them, and the references
  // after it, since they bind to its parts.
  platform::FakeEnvironment pipe_env;
  platform::UnixEnginePipeConnector connector;
  std::unique_ptr<platform::Processes> processes;
  test::Harness h;
  SupervisionContext& ctx;
  RecordingEmitter& emitter;
  rt::Runtime& runtime;
  platform::VirtualClock& clock;
  EngineStateCell* cell;
  std::filesystem::path record;
  std::vector<rt::TaskHandle<void>> tasks;
  bool started = false;
};

schema::KestrovaConfig with_fan_pwm(schema::KestrovaConfig config, double pwm) {
  for (auto& p : config.channels[0].curve.points)
    if (p.temp_c == 30) p.pwm_pct = pwm;
  return config;
}

TEST_F(EngineIntegration, SetConfigWhileOfflineIsAppliedOnTheNextConnection) {
  auto config = with_fan_pwm(test::sample_config(), 35);
  // Supervision has not started, so the change can only go to the file and the pending slot.
  EXPECT_EQ(command(set_config(ctx, *cell, config, false)), CommandReply(std::string("null")));
  EXPECT_NE(test::read_text(settings_path()).find("\"pwmPct\": 35"),
            std::string::npos);

  start_supervision();
  ASSERT_TRUE(connected_and_pushed(1));
  // A single push with 35: the engine does not get the sample's 20 first.
  EXPECT_EQ(pushed_pwms(), std::vector<double>{35});
}

TEST_F(EngineIntegration, SetConfigChangesWhatTheEngineRunsAndTheFile) {
  start_supervision();
  ASSERT_TRUE(connected_and_pushed(1));
  auto config = with_fan_pwm(test::sample_config(), 45);
  EXPECT_EQ(command(set_config(ctx, *cell, config, false)), CommandReply(std::string("null")));
  // 20 is the push made on connection, 45 the command's own.
  EXPECT_EQ(pushed_pwms(), (std::vector<double>{20, 45}));
  const auto stored = received("setControlConfig").back();
  // Exactly the effective configuration of the configuration now stored.
  auto expected = settings::effective_config(h.state().config, "");
  // The stored configuration with no profile chosen, sorted as it is when sent. Both sides are
  // compared as parsed JSON, so spacing makes no difference.
  schema::sort_curve_points(expected);
  EXPECT_EQ(*stored.find("config"), json::parse(schema::control_config_to_json(expected)).value());
  EXPECT_NE(test::read_text(settings_path()).find("\"pwmPct\": 45"),
            std::string::npos);

  // The engine's own inventory comes back through list_sensors.
  auto listed = command(list_sensors(ctx, *cell));
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_NE(listed->find("/lpc/nct6701d/0"), std::string::npos);
}

TEST_F(EngineIntegration, DuringATestACurveChangeAnswersTuningAndTouchesNothing) {
  start_supervision();
  ASSERT_TRUE(connected_and_pushed(1));
  // Creates the settings file and settles the number of pushes before the refusal, so both can be
  // compared afterwards.
  ASSERT_EQ(command(set_config(ctx, *cell, test::sample_config(), false)), CommandReply(std::string("null")));
    const auto before = test::read_text(settings_path());
  const auto pushes = received("setControlConfig").size();

  auto tune = shared().tune;
  auto s = tune->state();
  s.state = "running";
  tune->set_state(s);
  EXPECT_EQ(command(set_config(ctx, *cell, with_fan_pwm(test::sample_config(), 90), false)),
            CommandReply(fail(std::string("tuning"))));

  // A later request reaching the engine shows that nothing was sent in between.
  const auto pings = received("ping").size();
  // Waits for a ping newer than those already recorded. Requests are recorded in order of arrival,
  // so a push sent by the refused command would be in the file by then.
  ASSERT_TRUE(drive_until([&] { return received("ping").size() > pings; }));
  EXPECT_EQ(received("setControlConfig").size(), pushes);
  EXPECT_EQ(test::read_text(settings_path()), before);
}

TEST_F(EngineIntegration, AutoSwitchFollowsTheForegroundProgram) {
  start_supervision();
  ASSERT_TRUE(connected_and_pushed(1));
  platform::FakeDesktop desktop;
  tasks.push_back(runtime.spawn(profile_auto_switch_task(ctx, *cell, desktop)));

  // The rule names just "game.exe", yet this full path must match it. Gaming then raises the 30 °C
  // point from 20 to 60.
  desktop.set_foreground(platform::DesktopWindow{.process_id = 5, .process_name = "C:\\Games\\game.exe"});
  ASSERT_TRUE(drive_until([&] { return pushed_pwms().size() >= 2; }));
  EXPECT_EQ(pushed_pwms(), (std::vector<double>{20, 60}));
  auto events = emitter.named("profile-changed");
  ASSERT_EQ(events.size(), 1u);
  // ceilingC is the one smart setting that the Gaming profile carries.
  EXPECT_EQ(events[0].payload, R"({"name":"Gaming","auto":true,"profileFields":["ceilingC"]})");

  // No rule names this program, so the profile is dropped and the curve returns to 20.
  desktop.set_foreground(platform::DesktopWindow{.process_id = 6, .process_name = "notepad.exe"});
  ASSERT_TRUE(drive_until([&] { return pushed_pwms().size() >= 3; }));
  EXPECT_EQ(pushed_pwms(), (std::vector<double>{20, 60, 20}));
  EXPECT_EQ(emitter.named("profile-changed").back().payload, R"({"name":"","auto":false,"profileFields":[]})");
}

TEST_F(EngineIntegration, TwoResumeMessagesWithinTenSecondsGiveOneRepush) {
  start_supervision();
  ASSERT_TRUE(connected_and_pushed(1));
  // Connecting may already have caused some, so the test counts from here.
  const auto enumerates = received("enumerate").size();
  platform::FakePowerEvents events;
  PowerHook hook(ctx, *cell);
  auto subscription = hook.follow(events);

  events.deliver(platform::PowerEvent::ResumeAutomatic);
  // The second message comes 2 s after the first, inside the ten seconds in which both count as
  // one wake-up.
  runtime.advance(clock, 2s);
  events.deliver(platform::PowerEvent::ResumeUser);
  ASSERT_TRUE(drive_until([&] { return hook.last_repush().finished() && received("enumerate").size() > enumerates; }));
  // Well past the second message's own 4 s: still one re-push.
  const auto until = clock.steady_now() + 8s;
  ASSERT_TRUE(drive_until([&] { return clock.steady_now() >= until; }));
  // One push from the connection and one from the wake-up; a re-push of its own for the second
  // message would make three.
  EXPECT_EQ(received("setControlConfig").size(), 2u);
  EXPECT_EQ(received("enumerate").size(), enumerates + 1);
  // Ends the delivery while the hook and the event source are both still alive.
  subscription.reset();
}

}  // namespace
}  // namespace kestrova::sidecar
