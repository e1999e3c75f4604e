// Starting a test: the guard, every row of the failure table with its stop reason and texts, and
// the stops that arrive while the start waits.

#include "tune_program/world.h"

#include "platform/fake/process_fake.h"
#include "platform/fake/virtual_clock.h"
#include "tune/load_helper.h"

namespace kestrova::tune::test {
namespace {

// Follows one successful start and checks it from four sides: the program's state, the JSON lines
// on the generator's input, the engine's requests, and the containment with its log line. The
// expected values come from the replies and the hello played in world.cpp, so a change there has
// to be matched here.
TEST(TuneStart, AStartedTestRunsWithThePlanTheHelperAndTheAdapterHint) {
  TuneWorld w;
  auto plan = w.start();
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->tune_id, "t-1");
  auto s = w.tune_state();
  EXPECT_EQ(s.state, "running");
  EXPECT_EQ(s.phase, "P0");
  EXPECT_EQ(s.phase_count, 2u);
  ASSERT_TRUE(s.helper);
  EXPECT_EQ(s.helper->isa, "avx2");
  EXPECT_EQ(s.helper->gpu, "Radeon");

  auto lines = w.generator_lines();
  ASSERT_FALSE(lines.empty());
  const auto& start = lines.front();
  EXPECT_EQ(start.find("cmd")->as_string(), "start");
  EXPECT_EQ(start.find("maxRunS")->to_double(), 780);
  EXPECT_EQ(start.find("hbTimeoutMs")->to_double(), 1500);
  // 4242 is what the TuneWorld constructor puts into TuneDeps.
  EXPECT_EQ(start.find("parentPid")->to_double(), 4242);
  // The AMD adapter outranks the Intel one; the kind is compared without letter case.
  EXPECT_EQ(start.find("gpu")->find("adapterHint")->as_string(), "Radeon");

  auto begins = w.requests_of("tuneBegin");
  ASSERT_EQ(begins.size(), 1u);
  const auto& begin = begins.front();
  EXPECT_EQ(begin.find("kind")->as_string(), "standard");
  EXPECT_EQ(begin.find("leaseMs")->to_double(), 3000);
  EXPECT_TRUE(begin.find("roomTempC")->is_null());
  EXPECT_TRUE(begin.find("drill")->is_null());
  EXPECT_EQ(begin.find("helper")->find("isa")->as_string(), "avx2");
  // The generator's process runs inside a confining containment.
  auto limits = w.processes.containments().back();
  EXPECT_TRUE(limits.single_process);
  EXPECT_TRUE(limits.below_normal_priority);
  EXPECT_TRUE(limits.no_user_interface);
  EXPECT_TRUE(limits.die_on_unhandled_exception);
  EXPECT_EQ(limits.memory_bytes, load_job_memory_limit());
  EXPECT_EQ(limits.cpu_rate, 7500u);
  EXPECT_TRUE(w.generator()->resumed());
  // The 3 workers are the hello's number, so this line cannot be written before the hello has
  // arrived.
  EXPECT_EQ(w.tune_log().back(), "tune: begin t-1 kind standard helper pid " +
                                     std::to_string(w.generator()->process_id()) +
                                     " (avx2, 3 workers, gpu Radeon) drill false");
}

TEST(TuneStart, TwoStartsTogetherGiveExactlyOneBusy) {
  TuneWorld w;
  w.begin_start();
  // The first start is still waiting for its hello here, so this refusal covers a start under way,
  // and the later one a test that runs.
  auto second = w.runtime.spawn(start_tune(w.runner, w.runner->engine_link(), {.kind = "quick"}, w.timings));
  w.settle();
  ASSERT_TRUE(second.finished());
  auto refused = second.wait().value();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "busy");
  auto plan = w.finish_start();
  ASSERT_TRUE(plan) << plan.error();
  // Busy also while a session exists.
  auto third = w.runtime.spawn(start_tune(w.runner, w.runner->engine_link(), {.kind = "quick"}, w.timings));
  w.settle();
  EXPECT_EQ(third.wait().value().error(), "busy");
  EXPECT_EQ(w.tune_state().state, "running");
}

// Kinds are matched by exact letter case, so "Quick" is unknown. This refusal leaves the state
// idle and without an error, unlike the failures in the table below, whose text stays in the
// state.
TEST(TuneStart, KindAndContextRefusalsLeaveTheStateAlone) {
  TuneWorld w;
  auto r = w.run(start_tune(w.runner, w.runner->engine_link(), {.kind = "Quick"}, w.timings));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error(), "unknown kind Quick");
  EXPECT_EQ(w.tune_state().state, "idle");
  EXPECT_FALSE(w.tune_state().error);
}

// One way a start can fail. The arrangement is applied to a fresh world before the start, and the
// hello matters if the launch succeeds. The name becomes part of the gtest name, so it must be
// unique and made of letters, digits and underscores.
struct FailureRow {
  std::string name;
  std::function<void(TuneWorld&)> arrange;
  HelloPlay hello;
  std::string error;
  // The stop the generator was sent, "" when it never ran, "gone" when it had ended.
  std::string stop;
};

class TuneStartFailure : public ::testing::TestWithParam<FailureRow> {};

// The same text must come back as the start's error, stay in the state, end the log and reach the
// interface in the last tune-state event. The row's stop then selects what is checked on the
// generator.
TEST_P(TuneStartFailure, EndsIdleWithTheTextTheStopAndTheLogLine) {
  const auto& row = GetParam();
  TuneWorld w;
  row.arrange(w);
  auto plan = w.start({.kind = "standard"}, row.hello);
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), row.error);
  auto s = w.tune_state();
  EXPECT_EQ(s.state, "idle");
  EXPECT_EQ(s.error, row.error);
  EXPECT_FALSE(s.tune_id);
  EXPECT_EQ(w.tune_log().back(), "tune: start refused: " + row.error);
  auto published = w.tune_events->named("tune-state");
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back().find("error")->as_string(), row.error);
  if (row.stop.empty()) {
    EXPECT_TRUE(w.processes.started().empty());
  } else if (row.stop == "gone") {
    // Its output ended with the process: nothing more reaches it, and its containment is ended.
    auto calls = w.generator()->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "terminate-all 1"), calls.end());
  } else {
    // The stop line goes out through a real thread, so it is awaited in real time. Comparing it
    // with the last command also shows that no heartbeat followed it.
    ASSERT_TRUE(w.wait_generator_cmd("stop"));
    EXPECT_EQ(w.generator_commands().back(), "stop " + row.stop);
    // Every process of the generator's containment was ended.
    auto calls = w.generator()->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "terminate-all 1"), calls.end());
  }
  EXPECT_FALSE(w.runner->has_session());
}

const auto nothing = [](TuneWorld&) {};

// The rows follow the order of a start: engine link, preflight, launch, hello, tuneBegin. Each row
// spoils one stage and leaves the earlier ones good, since an earlier failure would hide it. The
// extra members of a hello come after the good ones: "elevated":true lands behind
// "elevated":false, so that row counts on the later duplicate winning.
INSTANTIATE_TEST_SUITE_P(
    Table, TuneStartFailure,
    ::testing::Values(
        FailureRow{"EngineGone", [](TuneWorld& w) { w.disconnect(); }, {}, "engineLink", ""},
        FailureRow{"Elevated", [](TuneWorld& w) { w.probe->elevated = true; }, {}, "preflight: notElevated", ""},
        FailureRow{"BatteryAndBenchmark",
                   [](TuneWorld& w) {
                     // Two checks fail at once to show that the text names both, acPower before
                     // blockingApp, and does not stop at the first.
                     w.probe->mains = false;
                     w.probe->processes = {"OCCT.exe"};
                   },
                   {}, "preflight: acPower, blockingApp", ""},
        FailureRow{"HelperMissing", [](TuneWorld& w) { w.probe->helper_error = "missing"; }, {}, "preflight: helper", ""},
        FailureRow{"ProgramElevatedAtLaunch",
                   [](TuneWorld& w) { w.tokens.set_own(platform::TokenInfo{true, platform::kHighIntegrity}); }, {},
                   std::string("helper: ") + std::string(kKestrovaElevated), ""},
        FailureRow{"NoJob", [](TuneWorld& w) { w.processes.fail_next_containment("Access is denied. (code 5)"); }, {},
                   "helper: CreateJobObject: Access is denied. (code 5)", ""},
        // A job without its one-process, priority and memory limits confines nothing.
        FailureRow{"MainLimitsRefused",
                   [](TuneWorld& w) { w.processes.fail_next_containment("job limits: Access is denied. (code 5)"); }, {},
                   "helper: job limits: Access is denied. (code 5)", ""},
        FailureRow{"OutsideTheJob",
                   [](TuneWorld& w) {
                     w.processes.fail_next_start("AssignProcessToJobObject: Access is denied. (code 5)");
                   },
                   {}, "helper: jobAssign: AssignProcessToJobObject: Access is denied. (code 5)", ""},
        FailureRow{"NoHello", nothing, {.answer = false}, "helper: no hello within 3 s", "noHello"},
        FailureRow{"OutputEnds", nothing, {.close_output = true}, "helper: no hello within 3 s", "gone"},
        FailureRow{"WrongNonce", nothing, {.wrong_nonce = true}, "helper: nonce: the hello does not answer our start",
                   "badHello"},
        FailureRow{"Lab", nothing, {.extra = R"(,"lab":true)"},
                   "helper: labHelper: a LAB build of the helper is refused by a release app", "badHello"},
        FailureRow{"SaysElevated", nothing, {.extra = R"(,"elevated":true)"},
                   "helper: helperElevated: the helper reports an elevated token", "badHello"},
        FailureRow{"OutsideItsJob", nothing, {.extra = R"(,"inJob":false)"},
                   "helper: noJob: the helper is not in a kill-on-close job", "badHello"},
        FailureRow{"EngineRefusesPreflight",
                   [](TuneWorld& w) {
                     // Both checks failed, but the text names just the one of level block:
                     // engineIdle blocks, while pump merely warns and is left out.
                     w.script("tuneBegin",
                              Reply{.members = R"("preflight":[{"id":"engineIdle","ok":false,"level":"block"},{"id":"pump","ok":false,"level":"warn"}])",
                                    .error = "preflight"});
                   },
                   {}, "preflight: engineIdle", "refused"},
        FailureRow{"EngineRefusesBare", [](TuneWorld& w) { w.script("tuneBegin", Reply{.bare_refusal = true}); }, {},
                   "refused", "refused"},
        FailureRow{"EngineRefusesWithText", [](TuneWorld& w) { w.script("tuneBegin", Reply{.error = "busy"}); }, {},
                   "busy", "refused"},
        FailureRow{"NoTuneId",
                   [](TuneWorld& w) { w.script("tuneBegin", Reply{.members = R"("tuneId":"../x","phases":[])"}); }, {},
                   "engine: tuneBegin answered without a tuneId", "badBegin"}),
    [](const auto& info) { return info.param.name; });

// The token is not marked elevated, but its integrity 0x2100 lies above medium, 0x2000 on Windows,
// and that alone is enough for the refusal. The check comes before the child is resumed: it has an
// exit code although it was not resumed.
TEST(TuneStart, AnElevatedChildIsNeverResumedAndIsEnded) {
  TuneWorld w;
  w.tokens.set_other(platform::TokenInfo{false, 0x2100});
  auto plan = w.start();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "helper: helperElevated: the load runs at integrity 0x2100 (> medium)");
  ASSERT_TRUE(w.generator());
  EXPECT_FALSE(w.generator()->resumed());
  EXPECT_TRUE(w.generator()->exit_code());
}

// The generator's start time is the moment its launch is complete, not the moment it began: the
// token check in between may take a while on a busy machine.
TEST(TuneStart, TheGeneratorsStartTimeIsTakenOnceItsLaunchIsComplete) {
  // The launch is called directly, without a TuneWorld, so that no harness moves the clock.
  // SlowTokens keeps a reference to this clock, which therefore has to outlive it.
  platform::VirtualClock clock;
  class SlowTokens final : public platform::Tokens {
   public:
    explicit SlowTokens(platform::VirtualClock& clock) : clock_(clock) {}
    Result<platform::TokenInfo> own() override { return platform::TokenInfo{}; }
    Result<platform::TokenInfo> of_process(std::uint32_t) override {
      // Spends 5 s of virtual time inside the check: a start time taken ahead of it would equal
      // before, one taken afterwards equals before + 5000.
      clock_.advance(5s);
      return platform::TokenInfo{};
    }

   private:
    platform::VirtualClock& clock_;
  } tokens(clock);
  platform::FakeProcesses processes;
  auto [tx, rx] = rt::channel<LoadEvent>();
  const auto before = platform::unix_now_ms(clock);
  auto helper = launch_load_helper({processes, tokens, 2, clock}, LoadHelperCommand{"/opt/kestrova/kestrova-load", {}, {}}, tx);
  ASSERT_TRUE(helper) << helper.error();
  EXPECT_EQ((*helper)->started_ms(), before + 5000);
}

// The generator is already running when tuneBegin gets no reply, so it must be kept alive during
// the wait and stopped after it. The reason is engineLost and not refused, because the engine gave
// no answer.
TEST(TuneStart, EngineSilentOnBeginFailsWithTheLinkTextAndHeartbeatsMeanwhile) {
  TuneWorld w;
  w.script("tuneBegin", Reply{.silent = true});
  auto plan = w.start();
  ASSERT_FALSE(plan);
  EXPECT_TRUE(plan.error().starts_with("engineLink: ")) << plan.error();
  ASSERT_TRUE(w.wait_generator_cmd("stop"));
  EXPECT_EQ(w.generator_commands().back(), "stop engineLost");
  // The count comes to about 1 + 1 + 3 / 0.5 = 8; asking for 7 leaves room for the beat that falls
  // on the end of the wait.
  int hbs = 0;
  for (const auto& c : w.generator_commands()) hbs += c == "hb";
  // One at the start, one as tuneBegin goes out, then every 0.5 s of the 3 s wait.
  EXPECT_GE(hbs, 7);
}

// The stop comes before the hello. finish_start still plays a good hello, yet the start must end
// aborted and the engine must not see a tuneBegin.
TEST(TuneStart, ATrayStopDuringTheHelloWaitEndsAbortedWithoutTuneBegin) {
  TuneWorld w;
  w.begin_start();
  ASSERT_EQ(w.tune_state().state, "starting");
  request_abort_from_shell(*w.runner, "user");
  auto plan = w.finish_start();
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error(), "aborted");
  EXPECT_TRUE(w.requests_of("tuneBegin").empty());
  ASSERT_TRUE(w.wait_generator_cmd("stop"));
  EXPECT_EQ(w.generator_commands().back(), "stop aborted");
  EXPECT_EQ(w.tune_state().error, "aborted");
}

// Once tuneBegin is out, the engine may already have begun the test, so the start is not cut
// short: it ends as running and the stop is passed on as tuneAbort. The hello is played by hand
// because finish_start would run on to the end of the start and leave no moment for the stop.
TEST(TuneStart, AStopDuringTuneBeginStillRunsAndTheEngineHearsUser) {
  TuneWorld w;
  w.script("tuneBegin", Reply{.silent = true});
  w.begin_start();
  // Answer the hello; the start then waits for the silent engine.
  auto child = w.generator();
  ASSERT_TRUE(w.wait_generator_cmd("start"));
  std::string nonce = w.generator_lines().front().find("nonce")->as_string();
  w.generator_says(R"({"ev":"hello","v":1,"nonce":")" + nonce + R"(","elevated":false,"inJob":true,"isa":"x","workers":1})");
  // At most 10 steps of 100 ms, thus 1 s, which stays inside the 3 s the start waits for the
  // engine's reply.
  for (int i = 0; i < 10 && w.requests_of("tuneBegin").empty(); ++i) w.advance(100ms, 50ms);
  ASSERT_EQ(w.requests_of("tuneBegin").size(), 1u);
  request_abort_from_shell(*w.runner, "user");
  // The engine answers late.
  auto begin_id = w.requests_of("tuneBegin").front().find("id")->to_double();
  // The late reply carries the id of its request so that the two can be matched. The cast drops
  // the decimals std::to_string writes for a double: 7 would otherwise become 7.000000.
  w.engine().send(R"({"id":)" + std::to_string(static_cast<long>(begin_id)) +
                  R"(,"ok":true,"tuneId":"t-1","phases":[{"id":"P0","startS":0,"durS":60}]})" + "\n");
  // The hello has been given already, so finish_start just moves the clock until the start ends.
  auto plan = w.finish_start({.answer = false});
  ASSERT_TRUE(plan) << plan.error();
  auto aborts = w.requests_of("tuneAbort");
  ASSERT_FALSE(aborts.empty());
  EXPECT_EQ(aborts.front().find("reason")->as_string(), "user");
  EXPECT_EQ(aborts.front().find("detail")->as_string(), "stopped while starting");
  EXPECT_EQ(w.tune_state().state, "running");
}

}  // namespace
}  // namespace kestrova::tune::test
