/*
 * Tests the fan calibration commands from the call down to the request the engine receives. A
 * command first checks that the engine is linked and no tune is running, fills in defaults for
 * zero arguments, sends its request and turns the answer into one fixed JSON shape. The time-outs
 * are worked out from the length of the sweep, which the last test follows on a clock the harness
 * moves. Replies are scripted before the command that uses them.
 */
#include <gtest/gtest.h>

#include <limits>

#include "json/writer.h"
#include "sidecar_commands/harness.h"
#include "tune/commands_calibration.h"

namespace kestrova::tune {
namespace {

using sidecar::test::Harness;
using sidecar::test::Reply;
using namespace std::chrono_literals;

constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();
constexpr auto kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Gives each test a fresh harness, whose engine link is down until connect() is called.
class Calibration : public ::testing::Test {
 protected:
  std::string reply(rt::Async<sidecar::CommandReply> body) { return h.reply(std::move(body)); }
  // Turns the requests the engine received into compact text in order of arrival, so one
  // comparison covers count, order and members.
  std::vector<std::string> request_lines() {
    std::vector<std::string> lines;
    for (const auto& r : h.requests()) lines.push_back(json::to_compact(json::Value(r)));
    return lines;
  }
  Harness h;
};

TEST(CalibrationTimeout, FollowsTheSweepAndSaturatesAtTheCaps) {
  struct Case {
    std::uint32_t steps;
    std::uint64_t dwell;
    std::size_t controls;
    std::uint64_t single;
    std::uint64_t batch;
  };
  // Zero steps and zero dwell stand for the defaults, 10 and 1500, and a dwell of 1 is timed like
  // 50. The batch adds 2000 ms per control: 136000 + 4 * 2000 = 144000. With 250 controls that
  // would be 636000, so the cap of 600000 applies. The batch builds on the uncapped sweep time,
  // otherwise the third largest-value row would give far less than 600000.
  for (const auto& c : std::vector<Case>{
           {0, 0, 4, 136'000, 144'000},
           {1, 1, 1, 39'600, 41'600},
           {1, 50, 1, 39'600, 41'600},
           {kMaxU32, 1500, 1, 300'000, 600'000},
           {10, kMaxU64, 1, 300'000, 600'000},
           {kMaxU32, kMaxU64, 3, 300'000, 600'000},
           {0, 0, 200, 136'000, 536'000},
           {0, 0, 250, 136'000, 600'000},
       }) {
    SCOPED_TRACE(testing::Message() << c.steps << "/" << c.dwell << "/" << c.controls);
    EXPECT_EQ(calibrate_channel_timeout_ms(c.steps, c.dwell), c.single);
    EXPECT_EQ(calibrate_batch_timeout_ms(c.steps, c.dwell, c.controls), c.batch);
  }
}

TEST_F(Calibration, NeedsALinkAndSendsTheDefaultsInPlaceOfZero) {
  EXPECT_EQ(reply(calibrate_channel(h.cell(), "fan1", 0, 0)), "error: engine not connected (degraded — fans on BIOS)");
  EXPECT_EQ(reply(calibrate_cancel(h.cell(), "fan1")), "error: engine not connected (degraded — fans on BIOS)");
  h.connect();
  h.script("calibrate", Reply{.members = R"("result":{"startDuty":25,"minDuty":18,"stopDuty":15,"rpmCurve":[{"dutyPct":50,"rpm":900}],"controllable":true})"});
  // The engine's reply has no drivesFan; it is worked out from the curve, where 900 rpm shows a
  // turning fan.
  EXPECT_EQ(reply(calibrate_channel(h.cell(), "fan1", 0, 0)),
            R"({"startDuty":25,"minDuty":18,"stopDuty":15,"rpmCurve":[{"dutyPct":50,"rpm":900}],"controllable":true,"drivesFan":true})");
  h.script("calibrateBatch", Reply{.members = R"("results":{})"});
  // Steps of 1 and a dwell of 50 are given, not zero, so they go out unchanged.
  EXPECT_EQ(reply(calibrate_batch(h.cell(), {"a", "b"}, 1, 50)), "{}");
  // The ids start at 1: the two calls refused before the link was up used none.
  EXPECT_EQ(request_lines(), (std::vector<std::string>{
                                 R"({"cmd":"calibrate","control":"fan1","dwellMs":1500,"id":1,"steps":10})",
                                 R"({"cmd":"calibrateBatch","controls":["a","b"],"dwellMs":50,"id":2,"steps":1})",
                             }));
}

// While a guided test runs, no client reaches the engine with a sweep.
TEST_F(Calibration, RefusedWhileATestRuns) {
  h.connect();
  // The guard from try_lock is a temporary and is released at the end of this statement. Holding
  // it longer would keep the cell locked while the commands below run.
  auto tune = h.cell().try_lock().value()->supervisor.shared().tune;
  auto running = tune->state();
  running.state = "running";
  // The state is set by hand, so the refusal is shown to depend on the shared state alone and not
  // on a real runner.
  tune->set_state(running);
  EXPECT_EQ(reply(calibrate_channel(h.cell(), "fan1", 0, 0)), "error: tuning");
  EXPECT_EQ(reply(calibrate_batch(h.cell(), {"a"}, 0, 0)), "error: tuning");
  EXPECT_TRUE(request_lines().empty());
}

TEST_F(Calibration, ReadsTheReplyOrSaysWhatIsWrongWithIt) {
  h.connect();
  struct Case {
    const char* members;
    const char* single;
  };
  // A drivesFan sent by the engine wins over the curve, even with 800 rpm in it; without one, a
  // curve that stays at 0 rpm gives false. Missing duties read as 0 and a missing controllable as
  // true.
  for (const auto& c : std::vector<Case>{
           {R"("other":1)", "error: calibrate response missing `result`"},
           {R"("result":null)", "error: bad calibration result: "},
           {R"("result":{"drivesFan":false,"rpmCurve":[{"dutyPct":40,"rpm":800}]})",
            R"({"startDuty":0,"minDuty":0,"stopDuty":0,"rpmCurve":[{"dutyPct":40,"rpm":800}],"controllable":true,"drivesFan":false})"},
           {R"("result":{"rpmCurve":[{"dutyPct":40,"rpm":0}]})",
            R"({"startDuty":0,"minDuty":0,"stopDuty":0,"rpmCurve":[{"dutyPct":40,"rpm":0}],"controllable":true,"drivesFan":false})"},
       }) {
    SCOPED_TRACE(c.members);
    h.script("calibrate", Reply{.members = c.members});
    auto got = reply(calibrate_channel(h.cell(), "fan1", 0, 0));
    // Compares as many characters as the expected text has, since the parse error after "bad
    // calibration result: " is not pinned.
    EXPECT_EQ(got.substr(0, std::string(c.single).size()), c.single);
  }
  h.script("calibrate", Reply{.bare_refusal = true});
  EXPECT_EQ(reply(calibrate_channel(h.cell(), "fan1", 0, 0)), "error: engine returned ok:false");
  h.script("calibrate", Reply{.error = "released"});
  EXPECT_EQ(reply(calibrate_channel(h.cell(), "fan1", 0, 0)), "error: released");
}

TEST_F(Calibration, ABatchIsWholeOrRefused) {
  h.connect();
  for (const char* bad : {R"("results":[])", R"("results":"x")", R"("other":{})"}) {
    h.script("calibrateBatch", Reply{.members = bad});
    EXPECT_EQ(reply(calibrate_batch(h.cell(), {"a"}, 0, 0)), "error: calibrateBatch response missing `results`") << bad;
  }
  // Entry "a" is readable, but the 7 under "b" spoils the whole batch; no partial result is
  // returned.
  h.script("calibrateBatch", Reply{.members = R"("results":{"a":{"rpmCurve":[]},"b":7})"});
  EXPECT_EQ(reply(calibrate_batch(h.cell(), {"a", "b", "c"}, 0, 0)).rfind("error: bad calibration result: ", 0), 0u);
  // An entry may also be an array, read by position: start, minimum and stop duty, curve,
  // controllable. Control "c" was asked for but is absent from the reply, and that is accepted.
  // The empty curve of "b" gives drivesFan false.
  h.script("calibrateBatch", Reply{.members = R"("results":{"b":{"startDuty":30},"a":[20,15,10,[[40,900]],false]})"});
  EXPECT_EQ(reply(calibrate_batch(h.cell(), {"a", "b", "c"}, 0, 0)),
            R"({"a":{"startDuty":20,"minDuty":15,"stopDuty":10,"rpmCurve":[{"dutyPct":40,"rpm":900}],"controllable":false,"drivesFan":true},)"
            R"("b":{"startDuty":30,"minDuty":0,"stopDuty":0,"rpmCurve":[],"controllable":true,"drivesFan":false}})");
}

TEST_F(Calibration, CancelIsTrueOnlyForTheBooleanTrue) {
  h.connect();
  // The string "true", the number 1 and a missing member are all answered with false, not with an
  // error.
  for (const auto& [members, expected] : std::vector<std::pair<const char*, const char*>>{
           {R"("cancelled":true)", "true"}, {R"("cancelled":"true")", "false"}, {R"("cancelled":1)", "false"}, {"", "false"}}) {
    h.script("calibrateCancel", Reply{.members = members});
    EXPECT_EQ(reply(calibrate_cancel(h.cell(), "fan1")), expected) << members;
  }
}

TEST_F(Calibration, ASweepWaitsForItsOwnTimeOutWhileACancelIsAnswered) {
  h.connect();
  h.script("calibrate", Reply{.silent = true});
  h.script("calibrateCancel", Reply{.members = R"("cancelled":true)"});
  // Runs in the background, because its silent request would otherwise hold up the test before the
  // cancel could be sent.
  auto sweeping = h.runtime.spawn(calibrate_channel(h.cell(), "fan1", 0, 0));
  // The sweep's request is out before the cancel.
  h.settle();
  EXPECT_EQ(reply(calibrate_cancel(h.cell(), "fan1")), "true");
  // The default sweep has a time-out of 136000 ms, so at 135 s it must still be waiting and one
  // more second ends it.
  h.advance(135s);
  EXPECT_FALSE(sweeping.finished());
  h.advance(1s);
  ASSERT_TRUE(sweeping.finished());
  // Request 1 is the sweep, so the cancel, sent later, was answered without disturbing it.
  EXPECT_EQ(sweeping.wait().value(), sidecar::CommandReply(fail(std::string("request 1 timed out"))));
}

}  // namespace
}  // namespace kestrova::tune
