// The link supervisor loop on a virtual clock, with the engine, its process, the process table and
// the service manager played by fakes: the lines it writes (in order, with their times), what it
// asks of the engine, and what it does to processes and services.

#include <gtest/gtest.h>

#include <fstream>

#include "sidecar/engine_link.h"
#include "sidecar/fallback.h"
#include "sidecar/health.h"
#include "sidecar/status.h"
#include "sidecar/world.h"

namespace kestrova::sidecar::test {
namespace {

// Expected texts are spelled out in full, so a change of wording in the supervisor has to be made
// here too. This decision comes once per outage, at its first attempt, while the spawning line
// below repeats whenever a round tries to start the engine.
const std::string kSpawnDecision =
    "decision: SPAWN non-elevated fallback — elevated service is NOT installed. Install it (MSI / in-app) for full, "
    "non-degraded control.";
const std::string kSpawning = "spawning non-elevated fallback sidecar (" + std::string(engine_exe_name()) + ")";
// The text of an attempt for which no test has queued an engine with accept_next. Most tests count
// these lines to tell how many attempts were made.
const std::string kNoPipe = R"(connect attempt failed: connect \\.\pipe\kestrova-engine: No such file or directory (will retry))";
// Expected at the fourth attempt of an outage, 3.5 s in, and only when the service is installed.
// Without a service the same attempt adds nothing.
const std::string kFourth =
    "still cannot reach the elevated service's pipe — staying OFFLINE (never spawning a non-elevated engine on top of "
    "an installed service). Check %ProgramData%\\Kestrova\\engine.log: the service engine may be failing to start, "
    "to enumerate, or to bind the pipe.";
// The check is made at an attempt, not by a timer of its own. With attempts at 58.5 s and 68.5 s,
// the line for 60 s is therefore stamped 68.5 s.
const std::string kUnreachable = "engine unreachable for 60 s — fans are on the BIOS (or the service's own loop)";
const std::string kDropped = "engine link dropped — reconnecting";
// Belongs to a refused start (AccessDenied) alone; other start errors get a line that carries
// their own reason.
const std::string kStoppedWarning =
    "service is installed but STOPPED and could not be started without elevation (admin-only DACL — likely an old "
    "install). Click 'Enable elevated engine' in the app to re-widen + start it.";

// The state is the service state in lower case, such as "running" or "stopped", as the supervisor
// found it in that round.
std::string connect_decision(std::string_view state) {
  return "decision: CONNECT to the elevated service's pipe (installed, state=" + std::string(state) +
         "); never spawning a competing non-elevated engine (single-instance pipe).";
}

using Timed = std::vector<std::pair<std::int64_t, std::string>>;

// The loop of one supervision, started by the test.
class Loop : public World {
 public:
  Loop() {
    // Members with initializers are built before this body runs, so job already exists here. If
    // the containment cannot be made, the slot is left as it was and the test goes on.
    if (auto containment = processes.create_containment({})) job->containment = std::move(*containment);
  }

  // An engine executable the fallback start finds (the fake processes start nothing).
  void provide_engine_exe() {
    // An empty file will do, because the start only has to find something under the engine's name.
    // Tests that leave this call out get the "missing" case.
    auto folder = dir.path() / "program";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / engine_exe_name()) << "";
    ctx.locations.program_dir = folder;
  }

  // Registers the service and what the process table shows of the service manager and its engine.
  void install_service(platform::ServiceState state) {
    // Parentage is what marks an engine as the service's own: 700 is a child of process 1, the
    // registered service manager. A process of the same name with another parent is a stray. The
    // call also works in the middle of a test, to install the service beside a running fallback.
    services.install("KestrovaEngine", state);
    snapshots.set_service_manager(1);
    snapshots.add({.process_id = 1, .parent_process_id = 0, .image_name = "services.exe", .image_path = {}});
    snapshots.add({.process_id = kServiceEngine, .parent_process_id = 1, .image_name = "kestrova-engine.exe", .image_path = {}});
  }

  // Runs the first round at time 0 before it returns, so replies, accepted engines and failures
  // meant for that round must be queued beforehand.
  void start() {
    auto body = engine_link_supervisor(ctx, shared, fallback, shutdown, job);
    tasks_.push_back(runtime.spawn(std::move(body)));
    settle();
  }
  // Starts with the fallback engine spawned and linked, and runs past the first ping turn (2 s).
  std::shared_ptr<platform::FakeEnginePipe> start_linked() {
    // The engine must be queued before start, or the attempt at 0 fails and the link comes later.
    // The returned end lets a test close the pipe from the engine's side. On return the clock
    // stands at 2 s with one ping answered, so the next ping turn is at 4 s.
    provide_engine_exe();
    auto engine = accept_next(kFirstChild);
    start();
    advance(2s);
    return engine;
  }
  // Looks at the first spawned task, so start must have been called before.
  bool ended() const { return tasks_.front().finished(); }

  EngineStatus status() const { return copy_engine_status(shared); }
  std::size_t opened() const { return connector.opened_names().size(); }
  std::vector<std::string> lines_since(std::size_t from) const {
    // One copy serves both iterators, since two calls of lines() would give iterators into
    // different vectors. The clamp turns a start beyond the end into an empty result.
    auto all = lines();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  static constexpr std::uint32_t kServiceEngine = 700;
  // The pid of the first process the fake processes start.
  static constexpr std::uint32_t kFirstChild = 4000;

  EngineShared shared = new_engine_shared_state();
  std::shared_ptr<FallbackSlot> fallback = std::make_shared<FallbackSlot>();
  std::shared_ptr<FallbackJob> job = std::make_shared<FallbackJob>();
  std::shared_ptr<std::atomic<bool>> shutdown = std::make_shared<std::atomic<bool>>(false);
};

// The moments of the attempts of one outage that starts at 0: the pauses are 0.5, 1, 2, 5, 10,
// 10 … s.
std::vector<std::int64_t> attempt_times(std::int64_t until) {
  // Worked through: 0, 0.5, 1.5, 3.5, 8.5, 18.5 s and then every 10 s. Up to 70 s that makes
  // eleven attempts, the last at 68.5 s, as the next would fall at 78.5 s.
  std::vector<std::int64_t> out;
  const std::int64_t pauses[] = {500, 1000, 2000, 5000, 10000};
  std::int64_t t = 0;
  for (std::size_t n = 0; t <= until; ++n) {
    out.push_back(t);
    // The index stops at 4, so the pause stays at 10 s however long the outage lasts. Adding it
    // after the push makes 0 the first moment, and a moment equal to until is still included.
    t += pauses[std::min<std::size_t>(n, 4)];
  }
  return out;
}

// Covers both outputs of the same run: the supervisor's own lines, which show every attempt, and
// the program log, which thins out repeats.
TEST(LinkLoop, NoServiceAndNoExecutableSpawnsInVainAndBacksOff) {
  Loop loop;
  loop.start();
  loop.advance(70s);

  Timed expected;
  const auto times = attempt_times(70'000);
  // The 68.5 s literals below depend on this schedule. If the pauses change, the test stops here
  // instead of failing on a long list.
  ASSERT_EQ(times.back(), 68'500);
  // The order within one moment matters: decision, start of the engine, connection attempt, then
  // the report on the outage.
  for (auto t : times) {
    if (t == 0) expected.emplace_back(t, kSpawnDecision);
    expected.emplace_back(t, kSpawning);
    expected.emplace_back(t, kNoPipe);
    if (t == 68'500) expected.emplace_back(t, kUnreachable);
  }
  EXPECT_EQ(loop.timed_lines(), expected);

  // The program log takes the failed attempt once a minute and says how many it held back.
  std::vector<std::string> logged;
  for (auto t : times) {
    if (t == 0) logged.push_back("supervisor: " + kSpawnDecision);
    logged.push_back("supervisor: " + kSpawning);
    if (t == 0) logged.push_back("supervisor: " + kNoPipe);
    if (t == 68'500) {
      // The nine held back are the attempts from 0.5 s to 58.5 s. The one at 68.5 s is the first
      // more than a minute after the logged one at 0, so it gets through and carries the count.
      logged.push_back("supervisor: " + kNoPipe + " (+9 similar suppressed)");
      logged.push_back("supervisor: " + kUnreachable);
    }
  }
  EXPECT_EQ(loop.program_log(), logged);

  // Each round announced a spawn, but with no executable to be found not one process was started.
  EXPECT_TRUE(loop.processes.started().empty());
  EXPECT_EQ(loop.status().service, "none");
  EXPECT_FALSE(loop.status().connected);
  // Eleven rounds ran, yet this was started once: it belongs to the supervision as a whole and not
  // to a round.
  EXPECT_EQ(loop.smart.retention_starts, 1);
  // Nothing is ever done to processes the program did not start when no service is installed.
  EXPECT_EQ(loop.snapshots.snapshots_taken(), 0u);
}

// What the page is told of the program's own start of the engine: missing beside the program,
// refused by the system, started and not yet serving the pipe, and nothing once it is linked.
TEST(LinkLoop, TheHealthSaysWhatTheStartOfTheEngineCameTo) {
  {
    Loop loop;
    loop.start();
    loop.advance(3s);
    EXPECT_EQ(build_health_snapshot(loop.shared).engine_start, std::optional<std::string>("missing"));
  }
  {
    Loop loop;
    loop.provide_engine_exe();
    // The executable is there, so this start gets past the search and is refused by the system,
    // which sets "failed" apart from "missing". The first round at 0 is enough to show it.
    loop.processes.fail_next_start("permission denied");
    loop.start();
    EXPECT_EQ(build_health_snapshot(loop.shared).engine_start, std::optional<std::string>("failed"));
  }
  {
    Loop loop;
    loop.provide_engine_exe();
    loop.start();
    loop.advance(3s);
    // Attempts at 0, 0.5 and 1.5 s have failed by now, but the child is alive, so the later rounds
    // wait for its pipe instead of starting a second one.
    EXPECT_EQ(loop.processes.started().size(), 1u);
    EXPECT_EQ(build_health_snapshot(loop.shared).engine_start, std::optional<std::string>("starting"));
    // Accepted at 3 s, between two attempts; the one at 3.5 s is the next that can link.
    loop.accept_next(Loop::kFirstChild);
    loop.advance(12s);
    ASSERT_TRUE(loop.status().connected);
    EXPECT_EQ(build_health_snapshot(loop.shared).engine_start, std::nullopt);
  }
  {
    Loop loop;
    loop.provide_engine_exe();
    loop.install_service(platform::ServiceState::Running);
    loop.start();
    // The executable is present, but an installed service rules out a start of the program's own,
    // so there is no result to tell.
    EXPECT_EQ(build_health_snapshot(loop.shared).engine_start, std::nullopt);
  }
}

TEST(LinkLoop, InstalledRunningServiceWithoutPipeStaysOfflineAndEndsStrays) {
  Loop loop;
  loop.install_service(platform::ServiceState::Running);
  loop.provide_engine_exe();
  // Started by hand, name in capitals: not the service's, so it holds the pipe against it.
  loop.snapshots.add({.process_id = 800, .parent_process_id = 55, .image_name = "KESTROVA-ENGINE.EXE", .image_path = {}});
  loop.start();
  loop.advance(70s);

  Timed expected;
  const auto times = attempt_times(70'000);
  for (std::size_t n = 0; n < times.size(); ++n) {
    // Decision and reaping belong to the first attempt, the advice to the fourth (n == 3, at 3.5
    // s). The stray is ended before the connection is tried, since it may hold the single pipe.
    const auto t = times[n];
    if (n == 0) {
      expected.emplace_back(t, connect_decision("running"));
      expected.emplace_back(
          t, "reaped 1 stray non-service " + std::string(engine_exe_name()) + " holding the single-instance pipe — freed it for the "
             "elevated service");
    }
    expected.emplace_back(t, kNoPipe);
    if (n == 3) expected.emplace_back(t, kFourth);
    if (t == 68'500) expected.emplace_back(t, kUnreachable);
  }
  EXPECT_EQ(loop.timed_lines(), expected);

  // A single entry after eleven walks: the stray was gone from the table after the first, and the
  // later walks found nothing more to end.
  EXPECT_EQ(loop.snapshots.terminated(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{800, 1}}));
  // One walk before every attempt; the service's own engine is never touched.
  EXPECT_EQ(loop.snapshots.snapshots_taken(), times.size());
  EXPECT_TRUE(loop.snapshots.is_alive(Loop::kServiceEngine));
  EXPECT_TRUE(loop.processes.started().empty());
  // A running service is queried but not asked to start, so no "start" call may turn up among
  // these.
  for (const auto& call : loop.services.calls()) EXPECT_EQ(call, "query KestrovaEngine");
  EXPECT_EQ(loop.status().service, "running");
}

TEST(LinkLoop, StoppedServiceThatWillNotStartIsRetriedEveryRoundAndWarnedOnce) {
  struct Case {
    platform::ServiceError error;
    std::string warning;
  };
  // The third case shows that a NotInstalled error is worded by its kind: its own text "gone" does
  // not reach the line. The text of the Other error does.
  const Case cases[] = {
      {{platform::ServiceErrorKind::AccessDenied, "Access is denied."}, kStoppedWarning},
      {{platform::ServiceErrorKind::Other, "The service did not respond in a timely fashion."},
       "service installed but won't start: The service did not respond in a timely fashion."},
      {{platform::ServiceErrorKind::NotInstalled, "gone"}, "service installed but won't start: service is not installed"},
  };
  for (const auto& c : cases) {
    Loop loop;
    loop.install_service(platform::ServiceState::Stopped);
    // One failure for each of the three rounds that 1.5 s holds, at 0, 0.5 and 1.5 s.
    for (int i = 0; i < 3; ++i) loop.services.fail_next_start(c.error);
    loop.start();
    loop.advance(1500ms);

    // The warning comes before the decision because the start is tried first. Both are written
    // once, although the start fails in all three rounds.
    EXPECT_EQ(loop.lines(), (std::vector<std::string>{c.warning, connect_decision("stopped"), kNoPipe, kNoPipe, kNoPipe}))
        << c.warning;
    // Three pairs of query and start: the state is read afresh in every round, so a service that
    // becomes startable is picked up without a restart of the program.
    EXPECT_EQ(loop.services.calls(),
              (std::vector<std::string>{"query KestrovaEngine", "start KestrovaEngine", "query KestrovaEngine",
                                        "start KestrovaEngine", "query KestrovaEngine", "start KestrovaEngine"}));
    EXPECT_EQ(loop.status().service, "installed");
    EXPECT_TRUE(loop.processes.started().empty());
  }
}

TEST(LinkLoop, ServiceInstalledBesideTheFallbackReapsIt) {
  Loop loop;
  loop.provide_engine_exe();
  loop.accept_next(Loop::kFirstChild);
  loop.start();
  ASSERT_EQ(loop.processes.started().size(), 1u);
  auto child = loop.processes.last_started();
  EXPECT_EQ(child->options().program, *loop.ctx.locations.program_dir / engine_exe_name());
  EXPECT_TRUE(child->options().arguments.empty());
  EXPECT_TRUE(child->options().no_window);
  ASSERT_TRUE(loop.status().connected);

  // Installing the service does not disturb the living link. The change is noticed in the round
  // after the link is lost.
  loop.install_service(platform::ServiceState::Running);
  const auto before = loop.lines().size();
  // The next ping finds the engine gone (it was stopped for the service's install).
  loop.script("ping", Reply{.close = true});
  // The ping at 2 s loses the link and the new round runs at 2.5 s. That round first ends the
  // program's own child, then tries the pipe, where no engine has been queued.
  loop.advance(2500ms);

  EXPECT_EQ(loop.lines_since(before),
            (std::vector<std::string>{
                "ping failed 1× (pipe closed before response) — dropping the link", kDropped,
                connect_decision("running"),
                "killed stale fallback sidecar: service is now serving the pipe — reaping our stale fallback", kNoPipe}));
  auto calls = child->calls();
  EXPECT_NE(std::ranges::find(calls, "terminate 1"), calls.end());
  EXPECT_EQ(child->exit_code(), 1u);
  // Still the one start from the beginning: with the service installed, the reaped child is not
  // replaced.
  EXPECT_EQ(loop.processes.started().size(), 1u);
}

TEST(LinkLoop, ConnectionSetUpThenPingsEveryTwoSeconds) {
  Loop loop;
  loop.provide_engine_exe();
  loop.accept_next(Loop::kFirstChild);
  loop.script("enumerate", Reply{.members = R"("driver":{"controllableCount":3,"elevated":true},"hardware":[])"});
  loop.script("ping", Reply{.members = R"("loopAgeMs":12,"staleMs":7000,"smart":{"model":{"revision":9},"learn":{"epoch":4,"revision":7}})"});
  loop.start();

  EXPECT_EQ(loop.lines(), (std::vector<std::string>{kSpawnDecision, kSpawning, "connected to engine: 3 controls"}));
  // An empty configuration slot: the default interval and no configuration push.
  EXPECT_EQ(loop.commands(), (std::vector<std::string>{"enumerate", "subscribe"}));
  // Ids count up from 1 in the order of sending: enumerate took 1, subscribe takes 2 and the first
  // ping will be 3. The time-out texts in other tests rely on this.
  EXPECT_EQ(json::to_compact(json::Value(loop.requests()[1])), R"({"cmd":"subscribe","id":2,"intervalMs":1000,"sensors":[]})");
  auto status = loop.status();
  EXPECT_TRUE(status.connected);
  ASSERT_TRUE(status.driver);
  EXPECT_EQ(status.driver->controllable_count, 3u);
  // The default, valid until a ping reports the engine's own value, here 7000.
  EXPECT_EQ(status.stale_ms, 5000u);
  EXPECT_TRUE(loop.shared.health_force->load());
  EXPECT_TRUE(loop.shared.status_changed->has_permit());
  {
    // The scope lets go of this reference to the link before the clock moves on.
    auto link = loop.runtime.block_on(current_link(loop.shared)).value();
    EXPECT_TRUE(link);
  }

  // Together the two steps pin the ping to 2 s exactly: nothing is sent at 1.9 s.
  loop.advance(1900ms);
  EXPECT_EQ(loop.commands().size(), 2u);
  loop.advance(100ms);
  EXPECT_EQ(loop.commands().back(), "ping");
  // The fake's count goes up by one per good ping, so it doubles as a ping counter: 1 at 2 s, 14
  // at 28 s, 15 at 30 s.
  EXPECT_EQ(loop.smart.trial_minutes, 1);
  EXPECT_EQ(loop.status().stale_ms, 7000u);
  EXPECT_EQ(loop.status().loop_age_ms, 12u);
  // The revision comes from the model part and the epoch from the learn part. The learn revision 7
  // is in the reply to show that it is not mistaken for the model's.
  EXPECT_EQ(copy_model_watermark(loop.shared), (ModelWatermark{.revision = 9, .epoch = 4}));
  EXPECT_EQ(copy_runtime_snapshot(loop.shared)->ts, platform::unix_now_ms(loop.clock));

  // Every 15th good ping (30 s) reads the service state again.
  const auto queries = loop.services.calls().size();
  loop.advance(26s);
  EXPECT_EQ(loop.smart.trial_minutes, 14);
  EXPECT_EQ(loop.services.calls().size(), queries);
  loop.advance(2s);
  EXPECT_EQ(loop.smart.trial_minutes, 15);
  EXPECT_EQ(loop.services.calls().size(), queries + 1);
  EXPECT_EQ(loop.lines().size(), 3u);
}

TEST(LinkLoop, ConnectionSendsThePendingConfigurationWithItsInterval) {
  struct Case {
    std::uint32_t interval_in_config;
    bool fast;
    std::uint32_t tick_rate;
    std::uint32_t stale;
    std::uint32_t subscribed;
    std::uint64_t effective_stale;
  };
  // With fast telemetry the interval is capped at 250 ms: 100 stays 100, 2000 becomes 250. An
  // interval of 0 means the default 1000. The stale time is held between 2000 and 30000, so 1500
  // gives 2000 and 45000 gives 30000, while 0 gives 5000. At a tick rate of 1 the configured 3000
  // is raised to 4000.
  const Case cases[] = {
      {100, true, 10, 1500, 100, 2000},  {0, false, 1, 3000, 1000, 4000},  {2000, true, 200, 45000, 250, 30000},
      {500, false, 0, 0, 500, 5000},
  };
  for (const auto& c : cases) {
    Loop loop;
    loop.provide_engine_exe();
    loop.accept_next(Loop::kFirstChild);
    schema::KestrovaConfig config;
    config.engine.telemetry_interval_ms = c.interval_in_config;
    config.engine.tick_rate_hz = c.tick_rate;
    config.engine.stale_ms = c.stale;
    {
      // The guard ends with this block, so the slot is free again before start runs the
      // supervisor, which reads it while setting up the connection.
      auto guard = loop.shared.pending_config->mutex.try_lock();
      loop.shared.pending_config->content = PendingConfig{.config = config, .revision = 3};
    }
    loop.shared.telemetry_fast->store(c.fast);
    loop.start();

    ASSERT_EQ(loop.commands(), (std::vector<std::string>{"enumerate", "subscribe", "setControlConfig"}));
    const auto& subscribe = loop.requests()[1];
    EXPECT_EQ(subscribe.find("intervalMs")->as_uint(), c.subscribed) << c.interval_in_config;
    const auto* pushed = loop.requests()[2].find("config");
    ASSERT_TRUE(pushed);
    // Parsing and printing the expected text the same way leaves formatting out of the comparison.
    auto expected = json::parse(schema::to_compact(config));
    ASSERT_TRUE(expected);
    EXPECT_EQ(json::to_compact(*pushed), json::to_compact(*expected));
    EXPECT_EQ(loop.status().stale_ms, c.effective_stale) << c.stale;
  }
}

TEST(LinkLoop, EnumerateTroubleIsLoggedAndTheSetUpGoesOn) {
  struct Case {
    Reply reply;
    std::string line;
  };
  // An empty error text is still a refusal. A negative count or a driver that is no object is not
  // an error: the line says 0 controls and no driver is kept in the status.
  const Case cases[] = {
      {Reply{.error = "no hardware"}, "connected, but enumerate returned: no hardware"},
      {Reply{.error = ""}, "connected, but enumerate returned: "},
      {Reply{.silent = true}, "connected, but first enumerate failed: request 1 timed out"},
      {Reply{.members = R"("driver":{"controllableCount":-2})"}, "connected to engine: 0 controls"},
      {Reply{.members = R"("driver":"broken")"}, "connected to engine: 0 controls"},
  };
  for (const auto& c : cases) {
    Loop loop;
    loop.provide_engine_exe();
    loop.accept_next(Loop::kFirstChild);
    loop.script("enumerate", c.reply);
    loop.start();
    // An unanswered request times out after 5 s, so the silent case needs all of this time before
    // the set-up goes on.
    loop.advance(5s);
    auto said = loop.lines();
    ASSERT_GE(said.size(), 3u);
    // The first two lines are the decision and the spawn, which puts the answer to enumerate
    // third.
    EXPECT_EQ(said[2], c.line);
    auto cmds = loop.commands();
    ASSERT_GE(cmds.size(), 2u);
    EXPECT_EQ(cmds[1], "subscribe");
    EXPECT_TRUE(loop.status().connected);
    EXPECT_FALSE(loop.status().driver) << c.line;
  }
}

TEST(LinkLoop, EngineClosingItsPipeIsDroppedAtTheNextTurnWithoutAPing) {
  Loop loop;
  auto engine = loop.start_linked();
  ASSERT_EQ(loop.commands().back(), "ping");
  const auto before = loop.lines().size();
  const auto requests = loop.requests().size();

  loop.advance(500ms);
  // Closed at 2.5 s, between two ping turns; the loop does not act on it until the turn at 4 s.
  engine->close();
  // Queued before the drop, so that the round at 4.5 s finds an engine at its first attempt.
  loop.accept_next(Loop::kFirstChild);
  loop.advance(1500ms);
  EXPECT_EQ(loop.requests().size(), requests);
  EXPECT_FALSE(loop.status().connected);
  EXPECT_EQ(loop.runtime.block_on(current_link(loop.shared)).value(), nullptr);
  EXPECT_EQ(loop.timed_lines().back(), (std::pair<std::int64_t, std::string>{4000, kDropped}));

  // The fallback engine still runs: the new round only writes its decision again and reconnects.
  loop.advance(500ms);
  EXPECT_EQ(loop.lines_since(before),
            (std::vector<std::string>{kDropped, kSpawnDecision, "connected to engine: 0 controls"}));
  EXPECT_EQ(loop.timed_lines().back().first, 4500);
  EXPECT_TRUE(loop.status().connected);
  EXPECT_EQ(loop.processes.started().size(), 1u);
}

TEST(LinkLoop, AFallbackEngineThatEndedIsStartedAgain) {
  Loop loop;
  loop.provide_engine_exe();
  auto engine = loop.accept_next(Loop::kFirstChild);
  loop.start();
  loop.processes.last_started()->exit(3);
  engine->close();
  // The replacement gets the next pid of the fake processes, so the accepted engine has to report
  // 4001.
  loop.accept_next(Loop::kFirstChild + 1);
  // Drop at the turn of 2 s, new round at 2.5 s. Unlike a child that still runs, the ended one
  // brings the spawning line back.
  loop.advance(2500ms);
  EXPECT_EQ(loop.lines(), (std::vector<std::string>{kSpawnDecision, kSpawning, "connected to engine: 0 controls",
                                                    kDropped, kSpawnDecision, kSpawning,
                                                    "connected to engine: 0 controls"}));
  EXPECT_EQ(loop.processes.started().size(), 2u);
}

TEST(LinkLoop, PingFailureLadder) {
  struct Case {
    const char* name;
    std::vector<Reply> pings;
    std::vector<std::string> lines;
    std::int64_t last_line_at;
  };
  // A ping times out after 5 s and the next goes out 2 s after the last one finished. Two
  // time-outs thus end at 2 + 5 = 7 s and 7 + 2 + 5 = 14 s; a refusal at 2 s and a time-out give 4
  // + 5 = 9 s. A closed pipe drops the link at the first failure, as a retry on it could not
  // succeed.
  const Case cases[] = {
      {"one time-out, then good pings",
       {Reply{.silent = true}, Reply{}},
       {"ping failed once (request 3 timed out); retrying before dropping"},
       7000},
      {"two time-outs in a row",
       {Reply{.silent = true}, Reply{.silent = true}},
       {"ping failed once (request 3 timed out); retrying before dropping",
        "ping failed 2× (request 4 timed out) — dropping the link", kDropped},
       14000},
      {"one refusal, one time-out",
       {Reply{.error = "busy"}, Reply{.silent = true}},
       {"ping failed once (busy); retrying before dropping", "ping failed 2× (request 4 timed out) — dropping the link",
        kDropped},
       9000},
      {"a refusal without its text",
       {Reply{.bare_refusal = true}, Reply{}},
       {"ping failed once (engine returned ok:false); retrying before dropping"},
       2000},
      {"the pipe closes under the ping",
       {Reply{.close = true}},
       {"ping failed 1× (pipe closed before response) — dropping the link", kDropped},
       2000},
  };
  for (const auto& c : cases) {
    Loop loop;
    loop.provide_engine_exe();
    loop.accept_next(Loop::kFirstChild);
    // One reply per ping, in order; pings beyond the list get the fake's ordinary good answer.
    for (const auto& p : c.pings) loop.script_once("ping", p);
    loop.start();
    const auto before = loop.lines().size();
    loop.advance(14s);
    // What follows a drop is the next round's business.
    auto said = loop.lines_since(before);
    // The drop line itself is kept and the rest is cut. Cases without a drop are compared whole,
    // so an unexpected further line fails them.
    if (auto dropped = std::ranges::find(said, kDropped); dropped != said.end()) said.erase(dropped + 1, said.end());
    EXPECT_EQ(said, c.lines) << c.name;
    auto timed = loop.timed_lines();
    // Guards the index on the next line when fewer lines came than expected.
    ASSERT_GT(timed.size(), before + c.lines.size() - 1) << c.name;
    EXPECT_EQ(timed[before + c.lines.size() - 1].first, c.last_line_at) << c.name;
  }
}

TEST(LinkLoop, RepeatedSinglePingFailuresReachTheProgramLogOnceAMinute) {
  Loop loop;
  loop.provide_engine_exe();
  loop.accept_next(Loop::kFirstChild);
  // Every other ping is refused: the link stays, the failure repeats every 4 s.
  for (int i = 0; i < 10; ++i) {
    loop.script_once("ping", Reply{.error = "busy"});
    // The good answer clears the count of failures, so the next refusal is again a first one and
    // does not drop the link.
    loop.script_once("ping", Reply{});
  }
  loop.start();
  loop.advance(40s);
  const std::string line = "ping failed once (busy); retrying before dropping";
  // In 40 s there are twenty pings, and those at 2, 6, … 38 s are refused. All ten lines fall
  // within one minute, so the program log takes just the first.
  EXPECT_EQ(std::ranges::count(loop.lines(), line), 10);
  EXPECT_EQ(std::ranges::count(loop.program_log(), "supervisor: " + line), 1);
  EXPECT_TRUE(loop.status().connected);
}

TEST(LinkLoop, DrillDropHoldsTheNextConnection) {
  Loop loop;
  loop.start_linked();
  const auto before = loop.lines().size();

  // The drill at 2.5 s; the ping turn at 4 s drops; the round at 4.5 s holds until 10.5 s.
  loop.advance(500ms);
  // The hold counts from the drill and not from the drop: 2.5 + 8 = 10.5 s. The round at 4.5 s
  // therefore has 6000 ms left to wait.
  auto drill = drop_link_with_hold(loop.ctx, loop.shared, 8s);
  auto drill_task = loop.runtime.spawn(std::move(drill));
  loop.settle();
  ASSERT_TRUE(drill_task.finished());
  loop.accept_next(Loop::kFirstChild);
  // Read after the new engine is queued, so that only the hold can keep the next attempt back. At
  // 10.4 s the pipe has not been opened again; at 10.5 s it has.
  const auto opened = loop.opened();
  loop.advance(7900ms);
  EXPECT_EQ(loop.opened(), opened);
  loop.advance(100ms);
  EXPECT_EQ(loop.opened(), opened + 1);

  Timed expected = {{2500, "drill dropPipe: closing the engine link, no reconnect for 8 s"},
                    {4000, kDropped},
                    {4500, kSpawnDecision},
                    {4500, "reconnect held for 6000 ms (drill dropPipe)"},
                    {10500, "connected to engine: 0 controls"}};
  auto timed = loop.timed_lines();
  EXPECT_EQ(Timed(timed.begin() + static_cast<std::ptrdiff_t>(before), timed.end()), expected);
  // The ping turn saw the closed link and sent nothing.
  EXPECT_EQ(std::ranges::count(loop.commands(), "ping"), 1);
}

TEST(LinkLoop, AConnectionResetsTheOutageSoTheNextOutageIsReportedAgain) {
  Loop loop;
  loop.install_service(platform::ServiceState::Running);
  loop.start();
  loop.advance(68'500ms);  // the 60-s line comes with the attempt at 68.5 s
  // With the service installed the far end must be the service's engine, so the pid has to be 700;
  // another one would be turned away.
  auto engine = loop.accept_next(Loop::kServiceEngine);
  loop.advance(10s);  // the attempt at 78.5 s connects
  ASSERT_TRUE(loop.status().connected);
  engine->close();  // dropped at the ping turn of 80.5 s; the next round at 81 s
  loop.advance(71s);

  auto said = loop.lines();
  // Each of these lines comes once per outage, so two of each prove that the link in between
  // cleared all three marks.
  EXPECT_EQ(std::ranges::count(said, connect_decision("running")), 2);
  EXPECT_EQ(std::ranges::count(said, kFourth), 2);
  EXPECT_EQ(std::ranges::count(said, kUnreachable), 2);

  // The back-off starts from the beginning again.
  auto timed = loop.timed_lines();
  auto dropped = std::ranges::find(timed, kDropped, &std::pair<std::int64_t, std::string>::second);
  ASSERT_NE(dropped, timed.end());
  EXPECT_EQ(dropped->first, 80'500);
  std::vector<std::int64_t> attempts;
  // Times are taken from the start of the second outage at 81 s, which makes them comparable with
  // the schedule that begins at 0.
  for (auto it = dropped; it != timed.end(); ++it)
    if (it->second == kNoPipe) attempts.push_back(it->first - 81'000);
  EXPECT_EQ(attempts, attempt_times(149'500 - 81'000));
  EXPECT_EQ(timed.back(), (std::pair<std::int64_t, std::string>{149'500, kUnreachable}));
}

TEST(LinkLoop, APipeServedBySomeoneElseCountsAsAFailedAttempt) {
  Loop loop;
  loop.install_service(platform::ServiceState::Running);
  auto squatter = loop.accept_next(4321);
  loop.start();
  EXPECT_EQ(loop.lines(),
            (std::vector<std::string>{connect_decision("running"),
                                      "connect attempt failed: the pipe is served by process 4321, not the service's "
                                      "engine (process 700) (will retry)"}));
  // The server's process is checked before the first request: the connection is closed and nothing
  // has been written to it.
  EXPECT_TRUE(squatter->closed_by_program());
  EXPECT_FALSE(loop.status().connected);
  EXPECT_TRUE(squatter->written_lines().empty());
}

TEST(LinkLoop, ShutdownWhileLinkedDropsAtTheNextTurnAndEnds) {
  Loop loop;
  loop.start_linked();
  const auto before = loop.lines().size();
  const auto requests = loop.requests().size();
  loop.shutdown->store(true);
  // The flag is read at the ping turn, so the loop is still alive at 3.9 s and ends at 4 s. It
  // drops the link on the way out but sends no ping and starts no new round.
  loop.advance(1900ms);
  EXPECT_FALSE(loop.ended());
  loop.advance(100ms);
  EXPECT_TRUE(loop.ended());
  EXPECT_EQ(loop.lines_since(before), std::vector<std::string>{kDropped});
  EXPECT_EQ(loop.requests().size(), requests);
  EXPECT_FALSE(loop.status().connected);
  EXPECT_EQ(loop.runtime.block_on(current_link(loop.shared)).value(), nullptr);
}

TEST(LinkLoop, ShutdownBeforeARoundEndsWithoutAWord) {
  Loop loop;
  loop.shutdown->store(true);
  loop.start();
  EXPECT_TRUE(loop.ended());
  EXPECT_TRUE(loop.lines().empty());
  // The flag is looked at before the round does anything, so not even the service state is
  // queried.
  EXPECT_TRUE(loop.services.calls().empty());
}

}  // namespace
}  // namespace kestrova::sidecar::test
