// A running test: the load relay, every way it ends, the engine lost and back, the stored report,
// the recovery of a report left by a restart, and the stops from the shell and the exit.

#include <thread>

#include "sidecar/unwritten.h"
#include "smart/tune_reports.h"
#include "tune/commands_tune.h"
#include "tune_program/world.h"

namespace kestrova::tune::test {
namespace {

// Builds an end event for "t-1", the id under which the session started by the fixture stores its
// report, so the session takes it as its own. A level is given for aborts only; std::nullopt with
// "aborted" is a case of its own in the TuneEnd rows. hold_max_s is in seconds and matters when
// hold_fans is set.
pipe::TuneEndedEvent ended(std::string outcome, std::optional<std::string> level, bool hold_fans = false,
                           double hold_max_s = 0) {
  pipe::TuneEndedEvent e;
  e.tune_id = "t-1";
  e.outcome = std::move(outcome);
  e.level = std::move(level);
  e.detail = "because";
  e.at_s = 42;
  e.hold_fans = hold_fans;
  e.hold_max_s = hold_max_s;
  return e;
}

// A load step of the running test: the session hands it to the generator as a `set` line.
pipe::TuneLoadEvent marker_load() {
  // The processor part asks for 120 W under a cap of 90 W; the graphics part is off and carries no
  // watts. Its use is as a recognisable line in the generator's input, so the id has to be the
  // running test's or the session would ignore it.
  pipe::TuneLoadEvent load;
  load.tune_id = "t-1";
  load.seq = 1;
  load.cpu = {pipe::TuneLoadMode::Target, 120.0, 90.0};
  load.gpu = {pipe::TuneLoadMode::Off, std::nullopt, std::nullopt};
  return load;
}

// Searches the recorded calls on the generator's process for the exact kill entry. The record is
// only read, so a test can ask before and after moving the clock to tell an immediate kill from a
// delayed one.
bool terminated(const TuneWorld& w) {
  auto calls = w.generator()->calls();
  return std::find(calls.begin(), calls.end(), "terminate-all 1") != calls.end();
}

// Each test gets its own world with a session already started and settled. A refused start is a
// fatal failure in SetUp, so gtest skips the test body instead of running it without a session.
class Running : public ::testing::Test {
 protected:
  void SetUp() override {
    auto plan = w.start();
    ASSERT_TRUE(plan) << plan.error();
    w.settle();
  }
  // The engine ends the test completed and hands over its report, which the session stores.
  void end_with_a_report() {
  // A completed end without a fan hold puts the session in "fitting", where it waits for the
  // result; the result event has to come after it.
  w.engine_event(ended("completed", std::nullopt, false));
  w.settle();
  pipe::TuneResultEvent result;
  result.tune_id = "t-1";
  w.engine_event(result);
  // The reply is in place before the clock moves, so the fetch finds it. Its tuneId is empty on
  // purpose: the stored report must still come out under "t-1".
  w.script("tuneReport", Reply{.members = R"("report":{"tuneId":"","outcome":"completed","accepted":true,"confidence":"medium","startedAtMs":1000})"});
  w.advance(4s, 50ms);
  }
  TuneWorld w;
};

// Covers both ways a load is cut down. The processor's 120 W target under a 90 W cap goes out as
// 90 W, and a graphics target without a wattage goes out as "off" with a null cap, although 50 W
// was given as its cap.
TEST_F(Running, TuneLoadBecomesASetWithClampedWattsAndTheTargetsShow) {
  pipe::TuneLoadEvent load;
  load.tune_id = "t-1";
  load.seq = 9;
  load.cpu = {pipe::TuneLoadMode::Target, 120.0, 90.0};
  load.gpu = {pipe::TuneLoadMode::Target, std::nullopt, 50.0};
  w.engine_event(load);
  w.settle();
  // Settling the runtime is not enough here: a real writer thread feeds the generator, so the line
  // has to be waited for.
  ASSERT_TRUE(w.wait_generator_cmd("set"));
  json::Object set;
  for (const auto& line : w.generator_lines())
    if (line.find("cmd")->as_string() == "set") set = line;
  EXPECT_EQ(set.find("seq")->to_double(), 9);
  EXPECT_EQ(set.find("cpu")->find("targetW")->to_double(), 90);
  EXPECT_EQ(set.find("cpu")->find("capW")->to_double(), 90);
  EXPECT_EQ(set.find("gpu")->find("mode")->as_string(), "off");
  EXPECT_TRUE(set.find("gpu")->find("capW")->is_null());
  // The state shows the 120 W the engine asked for, not the clamped 90 W the generator received.
  EXPECT_EQ(w.tune_state().helper->cpu_target_w, 120.0);
  EXPECT_FALSE(w.tune_state().helper->gpu_target_w);
  // Another test's load is ignored.
  load.tune_id = "t-2";
  // The sequence number is newer than the 9 sent before, so the foreign id is the only reason left
  // to drop this load.
  load.seq = 10;
  w.engine_event(load);
  w.settle();
  int sets = 0;
  for (const auto& c : w.generator_commands()) sets += c == "set";
  EXPECT_EQ(sets, 1);
}

TEST_F(Running, LeasesGoOutOnAOneSecondGridWithHeartbeats) {
  w.advance(3s, 50ms);
  auto leases = w.requests_of("tuneLease");
  // Three steps of the one-second grid fit into 3 s; the upper bound leaves room for leases around
  // the start and still fails if they go out on each 50 ms step.
  EXPECT_GE(leases.size(), 3u);
  EXPECT_LE(leases.size(), 5u);
  EXPECT_TRUE(leases.front().find("helper")->find("alive")->as_bool());
  // Heartbeats reach the generator through its writer thread, which may run late.
  EXPECT_TRUE(w.wait_generator_cmd("hb", 5));
}

// One way of ending and what must follow. With killed_at_once false the kill is still expected,
// but only after a grace of one second; abort_level is compared only when abort_filled is set.
struct EndRow {
  std::string name;
  pipe::TuneEndedEvent event;
  std::string state;
  bool killed_at_once;
  bool abort_filled;
  std::string abort_level;
};

class TuneEnd : public ::testing::TestWithParam<EndRow> {};

// The generator is told to stop in each row, while the kill depends on the kind of end. That is
// why the kill is checked once before the clock moves and, for the gentle ends, again after 1.1 s.
TEST_P(TuneEnd, GivesItsStageStateKillTimingAndAbort) {
  const auto& row = GetParam();
  TuneWorld w;
  ASSERT_TRUE(w.start());
  w.engine_event(row.event);
  w.settle();
  auto s = w.tune_state();
  EXPECT_EQ(s.state, row.state);
  EXPECT_EQ(s.abort.has_value(), row.abort_filled);
  if (row.abort_filled) {
    EXPECT_EQ(s.abort->level, row.abort_level);
  }
  ASSERT_TRUE(w.wait_generator_cmd("stop"));
  EXPECT_EQ(w.generator_commands().back(), "stop tuneEnded");
  EXPECT_EQ(terminated(w), row.killed_at_once);
  if (!row.killed_at_once) {
    // Stopped now, killed a second later.
    w.advance(1100ms, 50ms);
    EXPECT_TRUE(terminated(w));
  }
  ASSERT_FALSE(w.tune_events->named("tune-ended").empty());
  // A second end changes nothing.
  auto again = row.event;
  // The repeated event is turned into a plain completion, so a session that handled it would
  // announce a second end, and an aborted row would contradict its first outcome.
  again.outcome = "completed";
  again.level.reset();
  w.engine_event(again);
  w.settle();
  EXPECT_EQ(w.tune_events->named("tune-ended").size(), 1u);
}

// An abort without a level is treated like the severe A3: killed at once, fans held, level
// reported as "A3". Only A2 goes straight to "done". A completed test holds when the engine asks
// for it and otherwise moves on to "fitting".
INSTANTIATE_TEST_SUITE_P(
    Classes, TuneEnd,
    ::testing::Values(EndRow{"A3Kills", ended("aborted", "A3"), "holding", true, true, "A3"},
                      EndRow{"A2Stops", ended("aborted", "A2"), "done", false, true, "A2"},
                      EndRow{"AbortedWithoutLevel", ended("aborted", std::nullopt), "holding", true, true, "A3"},
                      EndRow{"CompletedHoldingFans", ended("completed", std::nullopt, true, 120), "holding", true, false, ""},
                      EndRow{"CompletedFitting", ended("completed", std::nullopt, false), "fitting", false, false, ""}),
    [](const auto& info) { return info.param.name; });

// The hold of 120 s shows 100 s left after 20 s. It outlives its own limit by 30 s, so it ends at
// 150 s: at 20 + 125 = 145 s the state is still "holding", and at 151 s it is "done".
TEST_F(Running, TheHoldCountsDownFromHoldMaxAndEndsThirtySecondsLater) {
  w.engine_event(ended("completed", std::nullopt, true, 120));
  w.settle();
  w.advance(20s, 50ms);
  ASSERT_TRUE(w.tune_state().hold);
  EXPECT_EQ(w.tune_state().hold->max_left_s, 100.0);
  w.advance(125s, 500ms);
  EXPECT_EQ(w.tune_state().state, "holding");
  w.advance(6s, 100ms);
  EXPECT_EQ(w.tune_state().state, "done");
  EXPECT_FALSE(w.tune_state().hold);
}

TEST_F(Running, TwoLeaseTimeoutsLoseTheEngineAndItsReturnWaitsSixMinutesForTheReport) {
  w.script("tuneLease", Reply{.silent = true});
  w.advance(3s, 50ms);
  auto s = w.tune_state();
  EXPECT_EQ(s.state, "failed");
  EXPECT_EQ(s.error, "engineLost");
  EXPECT_TRUE(terminated(w));
  bool logged = false;
  for (const auto& line : w.tune_log()) logged = logged || line.starts_with("tune: engine unreachable (lease failed 2×: ");
  EXPECT_TRUE(logged);
  // The link is still there: at once the session waits for the report, for 360 s.
  w.script("tuneReport", Reply{.members = R"("state":"running")"});
  // A reply with a state but no report keeps the session waiting. 300 s is inside the 360 s limit;
  // the further 70 s make 370 s and pass it, after which the session is gone but its "engineLost"
  // error stays.
  w.advance(300s, 1s);
  EXPECT_EQ(w.tune_state().state, "failed");
  EXPECT_TRUE(w.runner->has_session());
  w.advance(70s, 1s);
  EXPECT_FALSE(w.runner->has_session());
  EXPECT_EQ(w.tune_state().error, "engineLost");
}

TEST_F(Running, TheStoredReportCarriesTheProgramsSections) {
  // With the hardware error log readable, the report's whea section is expected as an object with
  // a count; the recovery test below gets null there.
  w.probe->whea_readable = true;
  end_with_a_report();
  auto s = w.tune_state();
  EXPECT_EQ(s.state, "done");
  EXPECT_EQ(s.report_id, "t-1");
  EXPECT_FALSE(w.runner->has_session());
  auto stored = smart::load_tune_report(*w.files, w.reports, "t-1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->find("tuneId")->as_string(), "t-1");
  EXPECT_EQ(stored->find("kind")->as_string(), "standard");
  // A fresh report is undecided: a null decision goes together with a decision time of 0.
  EXPECT_TRUE(stored->find("decision")->is_null());
  EXPECT_EQ(stored->find("decidedAtMs")->to_double(), 0);
  const auto* shell = stored->find("shell");
  ASSERT_TRUE(shell && shell->is_object());
  EXPECT_EQ(shell->find("appVersion")->as_string(), "1.2.3");
  EXPECT_EQ(shell->find("helper")->find("isa")->as_string(), "avx2");
  EXPECT_EQ(shell->find("preflight")->as_array().size(), 6u);
  const auto* whea = stored->find("whea");
  ASSERT_TRUE(whea && whea->is_object());
  EXPECT_EQ(whea->find("corrected")->to_double(), 0);
  auto results = w.tune_events->named("tune-result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results.front().find("confidence")->as_string(), "medium");
}

// A test that ends on a full disk keeps its report in memory: it opens meanwhile, and is stored
// and announced once the disk has room again.
TEST_F(Running, AReportTheDiskRefusedIsKeptThenStoredAndAnnouncedOnce) {
  w.disk.fill_disk(true);
  end_with_a_report();
  EXPECT_EQ(w.tune_state().error, "reportNotStored");
  // The announcement waits for the file, so while the disk is full there is neither a stored
  // report nor a "tune-result" event.
  EXPECT_FALSE(smart::load_tune_report(*w.files, w.reports, "t-1"));
  EXPECT_TRUE(w.tune_events->named("tune-result").empty());
  auto opened = json::parse(w.reply(tune_report(w.runner, "t-1")));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->find("outcome")->as_string(), "completed");

  w.disk.fill_disk(false);
  w.advance(sidecar::kUnwrittenRetryInterval + 1s, 1s);
  // The retry does its file work on the blocking pool, which the test clock does not drive, so it
  // must finish before the disk is read.
  w.runtime.blocking().wait_idle();
  auto stored = smart::load_tune_report(*w.files, w.reports, "t-1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(smart::read_tune_report_index(*w.files, w.reports).size(), 1u);
  // Two more retry intervals show that the report left the list once written: a leftover entry
  // could announce it again.
  w.advance(sidecar::kUnwrittenRetryInterval * 2, 1s);
  EXPECT_EQ(w.tune_events->named("tune-result").size(), 1u);
}

TEST_F(Running, AHardwareErrorAfterACleanWeekAborts) {
  {
    // The probe's event list is guarded by its mutex, so it is filled under the lock while the
    // session is running.
    std::lock_guard lock(w.probe->mutex);
    // The last two values come back in the abort's detail as event 19 and level 3.
    w.probe->new_events = {WheaEvent{101, 0, 19, 3}};
  }
  w.advance(3s, 50ms);
  auto aborts = w.requests_of("tuneAbort");
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts.front().find("reason")->as_string(), "whea");
  EXPECT_EQ(aborts.front().find("detail")->as_string(), "WHEA-Logger event 19 (level 3)");
}

struct WatchRow {
  std::string name;
  std::function<void(TuneWorld&)> arrange;
  std::string reason;
  std::string detail;
};

class TuneWatch : public ::testing::TestWithParam<WatchRow> {};

// The 7 s leave room for the slowest row, the 5 s without a UI heartbeat. Conditions such as
// running on battery last the whole time, so exactly one request also shows that a reason is not
// sent again.
TEST_P(TuneWatch, AbortsOnceWithItsReasonAndDetail) {
  const auto& row = GetParam();
  TuneWorld w;
  ASSERT_TRUE(w.start());
  row.arrange(w);
  w.advance(7s, 50ms);
  auto aborts = w.requests_of("tuneAbort");
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts.front().find("reason")->as_string(), row.reason);
  EXPECT_EQ(aborts.front().find("detail")->as_string(), row.detail);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, TuneWatch,
    ::testing::Values(
        WatchRow{"Battery", [](TuneWorld& w) { w.probe->mains = false; }, "battery", "running on battery"},
        WatchRow{"FullScreen", [](TuneWorld& w) { w.probe->fullscreen = "game.exe"; }, "fullscreen",
                 "game.exe went full screen"},
        WatchRow{"UiSilent", [](TuneWorld& w) { (void)w.runner->post(UiHeartbeat{true}); }, "uiLost",
                 "no UI heartbeat for 5 s while visible"},
        WatchRow{"WindowGone", [](TuneWorld& w) { (void)w.runner->post(WindowDestroyed{}); }, "uiLost",
                 "the main window was destroyed"},
        WatchRow{"Logoff", [](TuneWorld& w) { request_abort_from_shell(*w.runner, "logoff"); }, "logoff",
                 "the session is closing"},
        WatchRow{"EscTwice",
                 [](TuneWorld& w) {
                   // Both presses are accepted, yet the engine must receive a single abort
                   // request.
                   ASSERT_TRUE(tune_abort_request(*w.runner, "esc"));
                   ASSERT_TRUE(tune_abort_request(*w.runner, "esc"));
                 },
                 "esc", "Esc"},
        WatchRow{"GeneratorError",
                 [](TuneWorld& w) { w.generator_says(R"({"ev":"error","code":"gpuDeviceRemoved","detail":"gone"})"); },
                 "gpuDeviceRemoved", "gpuDeviceRemoved: gone"},
        WatchRow{"GeneratorExit", [](TuneWorld& w) { w.generator()->exit(7); }, "helperExited",
                 "the load exited (code 7)"}),
    [](const auto& info) { return info.param.name; });

TEST_F(Running, AnAbortTheEngineLeavesUnansweredStopsTheLoadLocally) {
  w.script("tuneAbort", Reply{.silent = true});
  request_abort_from_shell(*w.runner, "user");
  w.advance(1900ms, 50ms);
  EXPECT_FALSE(terminated(w));
  // The request's own 2 s time-out comes before the 2.2 s watch.
  w.advance(300ms, 50ms);
  EXPECT_TRUE(terminated(w));
  EXPECT_EQ(w.generator_commands().back(), "stop abortFailed");
  // Only the load was stopped locally. The engine has not confirmed an end, so the test still
  // counts as running.
  EXPECT_EQ(w.tune_state().state, "running");
}

TEST_F(Running, QuittingAsksTheEngineAndKillsTheLoadWhenItEnds) {
  std::atomic<bool> returned{false};
  // abort_on_app_exit blocks until the test has ended, so it needs a thread of its own while this
  // one keeps the runtime moving and plays the engine.
  std::thread exiting([&] {
    abort_on_app_exit(*w.runner);
    returned = true;
  });
  // The exit's thread may start late on a busy machine: its request is waited for, within bounds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (w.requests_of("tuneAbort").empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w.settle();
  }
  ASSERT_EQ(w.requests_of("tuneAbort").size(), 1u);
  EXPECT_EQ(w.requests_of("tuneAbort").front().find("reason")->as_string(), "appQuit");
  EXPECT_FALSE(returned.load());
  w.engine_event(ended("aborted", "A2"));
  w.settle();
  // Joined only after the end event has been handled, since the exit waits for that end.
  exiting.join();
  EXPECT_TRUE(returned.load());
  // An A2 end by itself leaves the load one second, as the A2Stops row shows. Here the clock never
  // moves, so the kill must come with the exit.
  EXPECT_TRUE(terminated(w));
}

TEST_F(Running, TheGeneratorStopsHearingHeartbeatsWhenTheLeaseIsOld) {
  w.script("tuneLease", Reply{.bare_refusal = false, .silent = true});
  // 2.6 s without an answered lease is just past the 2.5 s age at which heartbeats must cease, and
  // still before the lost engine stops the load at 2.9 s.
  w.advance(2600ms, 50ms);
  // The generator's input is written by a real thread that a busy machine may run late: a line
  // queued now comes after every heartbeat queued so far.
  w.engine_event(marker_load());
  w.settle();
  ASSERT_TRUE(w.wait_generator_cmd("set"));
  // Once the marker has arrived, the heartbeats queued before it have arrived too, so entries from
  // this index on were sent while the lease was too old.
  const auto before = w.generator_commands().size();
  w.advance(400ms, 50ms);
  // The second silent lease fails at 2.9 s: the engine counts as lost and the load stops.
  ASSERT_TRUE(w.wait_generator_cmd("stop"));
  const auto commands = w.generator_commands();
  EXPECT_EQ(commands.back(), "stop engineLost");
  // Leases time out; no heartbeat goes out on a lease older than 2.5 s.
  for (std::size_t i = before; i < commands.size(); ++i) EXPECT_NE(commands[i], "hb") << i;
}

// No test is started here: the id in the engine's idle section is enough to fetch the report. The
// engine's own shell section is kept, while the missing whea and decidedAtMs are filled in as null
// and 0.
TEST(TuneRecovery, AReportLeftByARestartIsFetchedAndStoredOnce) {
  TuneWorld w;
  w.script("tuneReport", Reply{.members = R"("report":{"tuneId":"t-9","outcome":"completed","shell":{"kept":true}})"});
  auto section = json::parse(R"({"state":"idle","last":{"tuneId":"t-9"}})").value().as_object();
  w.runner->ping_tune_section(section);
  w.settle();
  auto stored = smart::load_tune_report(*w.files, w.reports, "t-9");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->find("shell")->find("kept")->as_bool());
  EXPECT_TRUE(stored->find("whea")->is_null());
  EXPECT_EQ(stored->find("decidedAtMs")->to_double(), 0);
  EXPECT_FALSE(w.runner->context().recovery_running.load());
  // Deleted, it is not fetched again.
  ASSERT_TRUE(smart::delete_tune_report(*w.files, w.reports, "t-9", std::nullopt));
  // Forgets the first fetch, so the last check sees only what the second ping of the same section
  // causes.
  w.clear_requests();
  w.runner->ping_tune_section(section);
  w.settle();
  EXPECT_TRUE(w.requests_of("tuneReport").empty());
}

// The three ids are refused for different traits: a leading dot, a path separator and a length of
// 81 characters.
TEST(TuneRecovery, BadLastIdsStartNothingAndAHoldingEngineIsMirrored) {
  TuneWorld w;
  for (const std::string& id : std::vector<std::string>{".hidden", "a/b", std::string(81, 'x')}) {
    json::Object section{{"state", "idle"}, {"last", json::Object{{"tuneId", id}}}};
    w.runner->ping_tune_section(section);
  }
  w.settle();
  EXPECT_TRUE(w.requests_of("tuneReport").empty());
  w.runner->ping_tune_section(json::Object{{"state", "holding"}, {"tuneId", "t-5"}});
  // Nothing is settled in between, so the mirrored state has to be set by the ping call itself.
  // The section names no remaining time, hence 0 seconds left on an active hold.
  EXPECT_EQ(w.tune_state().state, "holding");
  ASSERT_TRUE(w.tune_state().hold);
  EXPECT_TRUE(w.tune_state().hold->active);
  EXPECT_EQ(w.tune_state().hold->max_left_s, 0.0);
  w.runner->ping_tune_section(json::Object{{"state", "done"}});
  EXPECT_EQ(w.tune_state().state, "done");
  EXPECT_FALSE(w.tune_state().hold);
}

}  // namespace
}  // namespace kestrova::tune::test
