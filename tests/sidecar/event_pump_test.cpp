// The event pump: each engine event line, as the pipe reader parses it, becomes the interface
// event of its kind with its exact payload bytes, the lines worth a line, and the changes of the
// status, the telemetry cache and the model watermark.

#include <gtest/gtest.h>

#include "log/program_log.h"
#include "pipe/protocol.h"
#include "sidecar/event_pump.h"
#include "sidecar/status.h"
#include "sidecar/world.h"

namespace kestrova::sidecar::test {
namespace {

// Drives the pump's event handler with raw engine lines, without a pipe or a supervisor. deliver()
// parses a line as the pipe reader does, hands it to the handler and runs spawned work to its end,
// so its effects can be checked as soon as it returns; they show up in the shared state, the
// emitter, the log and the smart recorder.
class Pump : public World {
 public:
  // Hands one engine line to the pump's handler and lets what it spawned run.
  void deliver(std::string_view line) {
    // A failed assertion here ends deliver() but not the calling test, whose later checks then
    // still run.
    auto parsed = pipe::parse_engine_line(line);
    ASSERT_TRUE(parsed) << parsed.error();
    auto* event = std::get_if<pipe::Event>(&*parsed);
    ASSERT_TRUE(event) << line;
    auto handled = runtime.block_on(handle_engine_event(ctx, shared, std::move(*event)));
    ASSERT_TRUE(handled) << handled.error();
    runtime.run_until_idle();
  }

  // Joins name and payload with one space so that a table case can hold both as a single string,
  // compared byte for byte.
  std::vector<std::string> emitted() const {
    std::vector<std::string> out;
    for (const auto& s : emitter.sent()) out.push_back(s.event + " " + s.payload);
    return out;
  }

  EngineShared shared = new_engine_shared_state();
};

// Being emitted and being logged are decided separately for each kind: a schemaVersion fail-safe
// and a conflict are emitted but not logged, an ended tune is logged but not emitted, and a tune
// phase or an unknown name gives neither.
TEST(EventPump, EachEventBecomesItsInterfaceEventAndItsLine) {
  struct Case {
    const char* line;
    // "event payload", or empty when nothing is emitted.
    std::string emitted;
    // The wording follows the fields: "PARTIAL" needs partial to be true, group and tuneId appear
    // only when given, and a smart line writes its detail even when empty, which leaves the
    // trailing space after trimClamp. A model that is not an object is logged as e0/r0.
    std::vector<std::string> said;
  };
  // Many cases pin what a missing field becomes. In a sentinel, active and actuated default to
  // true, atMs to 0 and channelIds to an empty list. A fail-safe's partial defaults to false,
  // while an absent orphaned list is left out. Absent percentages and sensor fields are written as
  // null. Percentages are written as decimals, so 40 becomes 40.0.
  const Case cases[] = {
      {R"({"event":"failsafe","reason":"sensorLost","reverted":["fan1","pump1"],"partial":true,"orphaned":["x"],"revertedStateless":{"a":1}})",
       R"(engine-failsafe {"orphaned":["x"],"partial":true,"reason":"sensorLost","reverted":["fan1","pump1"],"revertedStateless":{"a":1}})",
       {"engine fail-safe: sensorLost (2 control(s) reverted, PARTIAL: the HAL was busy or the revert ran out of time)"}},
      {R"({"event":"failsafe","reason":"watchdog","reverted":[]})",
       R"(engine-failsafe {"partial":false,"reason":"watchdog","reverted":[]})",
       {"engine fail-safe: watchdog (0 control(s) reverted)"}},
      {R"({"event":"failsafe","reason":"schemaVersion","reverted":["a","b"]})",
       R"(engine-failsafe {"partial":false,"reason":"schemaVersion","reverted":["a","b"]})",
       {}},
      {R"({"event":"conflict","control":"fan1","commandedPct":40,"suspects":["other.exe"]})",
       R"(engine-conflict {"active":true,"actualPct":null,"commandedPct":40.0,"control":"fan1","detail":null,"sinceMs":null,"suspects":["other.exe"]})",
       {}},
      {R"({"event":"conflict","control":"fan2","detail":"fights","active":false,"commandedPct":40.5,"actualPct":90,"sinceMs":17,"suspects":[]})",
       R"(engine-conflict {"active":false,"actualPct":90.0,"commandedPct":40.5,"control":"fan2","detail":"fights","sinceMs":17,"suspects":[]})",
       {}},
      {R"({"event":"calibrationProgress","control":"fan1","step":2,"steps":10,"rpm":1200.5})",
       R"(calibration-progress {"control":"fan1","dutyPct":null,"rpm":1200.5,"step":2,"steps":10})",
       {}},
      {R"({"event":"sentinel","kind":"guardOn","actuated":false,"sensorId":"t1","detail":"hot","atMs":5})",
       R"(engine-sentinel {"kind":"guardOn","active":true,"channelIds":[],"sensorId":"t1","sensorKind":null,"value":null,"limit":null,"quality":null,"reason":null,"actuated":false,"detail":"hot","atMs":5})",
       {"engine sentinel: guardOn (active=true, actuated=false) hot"}},
      {R"({"event":"sentinel","kind":"pumpFault","active":false,"channelIds":["pump1"],"detail":"ok again"})",
       R"(engine-sentinel {"kind":"pumpFault","active":false,"channelIds":["pump1"],"sensorId":null,"sensorKind":null,"value":null,"limit":null,"quality":null,"reason":null,"actuated":true,"detail":"ok again","atMs":0})",
       {"engine sentinel: pumpFault (active=false, actuated=true) ok again"}},
      {R"({"event":"sentinel","kind":"stall","channelIds":["fan3"],"value":0,"limit":200.5})",
       R"(engine-sentinel {"kind":"stall","active":true,"channelIds":["fan3"],"sensorId":null,"sensorKind":null,"value":0.0,"limit":200.5,"quality":null,"reason":null,"actuated":true,"detail":"","atMs":0})",
       {}},
      {R"({"event":"smart","kind":"warning","reason":"modelDrift","detail":"drift seen","atMs":9,"group":"g1","tuneId":"t1"})",
       R"(engine-smart {"kind":"warning","reason":"modelDrift","detail":"drift seen","atMs":9,"group":"g1","tuneId":"t1"})",
       {"engine smart: warning modelDrift drift seen group g1 tuneId t1"}},
      {R"({"event":"smart","kind":"fault","reason":"trimClamp","detail":"","atMs":3})",
       R"(engine-smart {"kind":"fault","reason":"trimClamp","detail":"","atMs":3,"group":null,"tuneId":null})",
       {"engine smart: fault trimClamp "}},
      {R"({"event":"smartModel","model":{"epoch":3,"revision":12,"w":[1]},"reason":"learned"})",
       R"(engine-smart-model {"model":{"epoch":3,"revision":12,"w":[1]},"reason":"learned"})",
       {"engine smart model: learned e3/r12"}},
      {R"({"event":"smartModel","model":"broken","reason":"learned"})",
       R"(engine-smart-model {"model":"broken","reason":"learned"})",
       {"engine smart model: learned e0/r0"}},
      {R"({"event":"tuneEnded","tuneId":"t7","outcome":"aborted","reason":"tooHot","detail":"cpu 98"})", "",
       {"engine tune: ended t7 aborted - tooHot (cpu 98)"}},
      {R"({"event":"tuneEnded","tuneId":"t8","outcome":"done","level":"ok","detail":""})", "",
       {"engine tune: ended t8 done ok - ()"}},
      {R"({"event":"tunePhase","tuneId":"t7","phase":"idle"})", "", {}},
      {R"({"event":"Telemetry","ts":5,"values":{"a":1}})", "", {}},
      {R"({"event":"somethingNew","x":1})", "", {}},
  };
  for (const auto& c : cases) {
    Pump pump;
    pump.deliver(c.line);
    EXPECT_EQ(pump.emitted(), c.emitted.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.emitted})
        << c.line;
    EXPECT_EQ(pump.lines(), c.said) << c.line;
    // Every line goes to the program log as well, with its prefix.
    std::vector<std::string> logged;
    for (const auto& l : c.said) logged.push_back("supervisor: " + l);
    auto program = pump.program_log();
    // Other lines in the program log are not the concern here, so only those with the supervisor's
    // prefix are compared.
    std::erase_if(program, [](const std::string& l) { return !l.starts_with("supervisor: "); });
    EXPECT_EQ(program, logged) << c.line;
  }
}

// An engine's reason holding a line feed cannot forge a line of the program's own: the log and
// standard error each get one physical line, the line feed escaped.
TEST(EventPump, AFailSafeReasonWithALineFeedStaysOneLine) {
  Pump pump;
  pump.deliver(
      R"({"event":"failsafe","reason":"x\n2026-12-17 16:00:00.000Z supervisor: decision: CONNECT\r\u001b[2K","reverted":[]})");
  const std::string escaped =
      R"(engine fail-safe: x\n2026-12-17 16:00:00.000Z supervisor: decision: CONNECT\r\x1b[2K (0 control(s) reverted))";
  auto program = pump.program_log();
  std::erase_if(program, [](const std::string& l) { return !l.starts_with("supervisor: "); });
  EXPECT_EQ(program, std::vector<std::string>{"supervisor: " + escaped});
  EXPECT_EQ(pump.lines(), std::vector<std::string>{escaped});
}

// A 200 kB reason makes one short line in the log and on standard error, marked as cut.
TEST(EventPump, AHugeReasonIsCutInTheLog) {
  Pump pump;
  pump.deliver(R"({"event":"failsafe","reason":")" + std::string(200'000, 'r') + R"(","reverted":[]})");
  auto program = pump.program_log();
  std::erase_if(program, [](const std::string& l) { return !l.starts_with("supervisor: "); });
  ASSERT_EQ(program.size(), 1u);
  // The extra 64 bytes leave room for what is added around the cut message, such as the prefix and
  // the closing mark.
  EXPECT_LE(program[0].size(), kLogMessageLimit + 64);
  EXPECT_TRUE(program[0].ends_with(" bytes in all]")) << program[0].substr(program[0].size() - 80);
  ASSERT_EQ(pump.lines().size(), 1u);
  EXPECT_LE(pump.lines()[0].size(), kLogMessageLimit + 64);
}

TEST(EventPump, UnknownAndTestEventsLeaveTheStatusAlone) {
  for (const char* line : {R"({"event":"somethingNew","x":1})", R"({"event":"tunePhase","tuneId":"t7","phase":"idle"})"}) {
    Pump pump;
    const auto before = copy_engine_status(pump.shared);
    pump.deliver(line);
    EXPECT_EQ(copy_engine_status(pump.shared), before) << line;
    // A stored permit would wake whoever waits for status changes, so an event that changes
    // nothing must not leave one.
    EXPECT_FALSE(pump.shared.status_changed->has_permit()) << line;
  }
}

// Two kinds of fail-safe end in different fields. An ordinary one becomes the last fail-safe;
// schemaVersion puts its reverted names into gated_channels and leaves the recorded sensorLost
// untouched, so the earlier reason can still be read.
TEST(EventPump, FailsafeRecordsItWithTheTimeButSchemaVersionOnlyGatesChannels) {
  Pump pump;
  pump.deliver(R"({"event":"failsafe","reason":"sensorLost","reverted":["fan1"],"partial":true})");
  auto status = copy_engine_status(pump.shared);
  ASSERT_TRUE(status.failsafe);
  // The event carries no time, so the handler stamps it from the pump's clock; the comparison is
  // exact because the clock has not moved since.
  EXPECT_EQ(*status.failsafe, (pipe::LastFailsafe{.reason = "sensorLost",
                                                  .reverted = {"fan1"},
                                                  .at_ms = platform::unix_now_ms(pump.clock),
                                                  .partial = true}));

  pump.deliver(R"({"event":"failsafe","reason":"schemaVersion","reverted":["a","b"]})");
  status = copy_engine_status(pump.shared);
  EXPECT_EQ(status.gated_channels, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(status.failsafe->reason, "sensorLost");
}

TEST(EventPump, ConflictWithoutTimeIsRecordedWithTheCurrentTime) {
  Pump pump;
  // Without stored driver health a conflict is not recorded, but the health broadcaster still wakes.
  pump.deliver(R"({"event":"conflict","control":"fan1","commandedPct":40,"suspects":["x.exe"]})");
  EXPECT_FALSE(copy_engine_status(pump.shared).driver);
  EXPECT_TRUE(pump.shared.status_changed->has_permit());

  store_driver_health(pump.shared, pipe::DriverHealth{});
  pump.deliver(R"({"event":"conflict","control":"fan1","commandedPct":40,"suspects":["x.exe"]})");
  auto driver = copy_engine_status(pump.shared).driver;
  ASSERT_TRUE(driver);
  ASSERT_EQ(driver->fights.size(), 1u);
  EXPECT_EQ(driver->fights[0].since_ms, platform::unix_now_ms(pump.clock));
  EXPECT_EQ(driver->fights[0].commanded_pct, 40.0);
  // A missing actualPct is recorded as 0.0 in the status, while the emitted payload writes null
  // for it.
  EXPECT_EQ(driver->fights[0].actual_pct, 0.0);
  EXPECT_EQ(driver->fights[0].suspects, std::vector<std::string>{"x.exe"});

  // Setting active to false removes the entry of that control; when active is missing, as above,
  // the conflict counts as active.
  pump.deliver(R"({"event":"conflict","control":"fan1","active":false})");
  EXPECT_TRUE(copy_engine_status(pump.shared).driver->fights.empty());
}

TEST(EventPump, SentinelAndSmartEventsChangeTheStatus) {
  Pump pump;
  pump.deliver(R"({"event":"sentinel","kind":"guardOn","actuated":true,"sensorId":"t1","sensorKind":"coolant","atMs":5})");
  auto sentinel = copy_sentinel_status(pump.shared);
  EXPECT_EQ(sentinel.state, "guard");
  ASSERT_TRUE(sentinel.guard);
  EXPECT_EQ(sentinel.guard->sensor_id, "t1");

  pump.deliver(R"({"event":"smart","kind":"fault","reason":"trimClamp","detail":"","atMs":3})");
  auto smart = copy_smart_status(pump.shared);
  ASSERT_TRUE(smart.fault);
  EXPECT_EQ(smart.fault->reason, "trimClamp");
  // since_ms is the event's own atMs of 3, not the time of arrival.
  EXPECT_EQ(smart.fault->since_ms, 3u);
}

// A promotion is handed on under its tuneId, or under its group when there is no tuneId. With
// group t8 and tuneId t9 the result is t9. An empty string counts as no id, and "Promoted" with a
// capital is not a promotion.
TEST(EventPump, PromotionIsHandedOnWithItsTuneIdOrGroup) {
  struct Case {
    const char* line;
    std::vector<std::string> promotions;
  };
  const Case cases[] = {
      {R"({"event":"smart","kind":"promoted","reason":"r","detail":"d","atMs":1,"tuneId":"t9"})", {"t9"}},
      {R"({"event":"smart","kind":"promoted","reason":"r","detail":"d","atMs":1,"tuneId":""})", {}},
      {R"({"event":"smart","kind":"promoted","reason":"r","detail":"d","atMs":1})", {}},
      {R"({"event":"smart","kind":"promoted","reason":"r","detail":"d","atMs":1,"group":"t8"})", {"t8"}},
      {R"({"event":"smart","kind":"promoted","reason":"r","detail":"d","atMs":1,"group":"t8","tuneId":"t9"})", {"t9"}},
      {R"({"event":"smart","kind":"promoted","reason":"r","detail":"d","atMs":1,"group":""})", {}},
      {R"({"event":"smart","kind":"Promoted","reason":"r","detail":"d","atMs":1,"tuneId":"t9"})", {}},
  };
  for (const auto& c : cases) {
    Pump pump;
    pump.deliver(c.line);
    EXPECT_EQ(pump.smart.promotions, c.promotions) << c.line;
    EXPECT_EQ(pump.emitter.sent().size(), 1u) << c.line;
    EXPECT_EQ(pump.lines().size(), 1u) << c.line;
  }
}

TEST(EventPump, LearnedModelsRaiseTheWatermarkAndAreAlwaysHandedToAdoption) {
  Pump pump;
  // Revision and epoch rise independently, each to its own maximum: from revision 20 and epoch 1,
  // a model with revision 12 and epoch 3 gives 20 and 3. Taking the pair as a whole would lose one
  // of them.
  raise_model_watermark(pump.shared, {.revision = 20, .epoch = 1});
  pump.deliver(R"({"event":"smartModel","model":{"epoch":3,"revision":12},"reason":"learned"})");
  EXPECT_EQ(copy_model_watermark(pump.shared), (ModelWatermark{.revision = 20, .epoch = 3}));
  // An array has neither number, so the watermark stays, yet the model still goes to adoption
  // under its reason.
  pump.deliver(R"({"event":"smartModel","model":[1,2],"reason":"odd"})");
  EXPECT_EQ(copy_model_watermark(pump.shared), (ModelWatermark{.revision = 20, .epoch = 3}));
  EXPECT_EQ(pump.smart.adopted_reasons, (std::vector<std::string>{"learned", "odd"}));
}

// The second event leaves only c: a and b are gone rather than merged, so a sensor that stops
// reporting does not linger with an old value.
TEST(EventPump, TelemetryReplacesTheCacheWhole) {
  Pump pump;
  pump.deliver(R"({"event":"telemetry","ts":5,"values":{"a":1,"b":2.5}})");
  pump.deliver(R"({"event":"telemetry","ts":6,"values":{"c":3}})");
  auto guard = pump.shared.telemetry->mutex.try_lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(pump.shared.telemetry->cache().ts, 6u);
  EXPECT_EQ(pump.shared.telemetry->cache().values.to_map(), (std::map<std::string, double>{{"c", 3.0}}));
  EXPECT_TRUE(pump.emitter.sent().empty());
}

TEST(EventPump, RunsEventsInOrderUntilTheChannelCloses) {
  Pump pump;
  auto [tx, rx] = rt::channel<pipe::Event>();
  auto body = engine_event_pump(pump.ctx, pump.shared, std::move(rx));
  auto task = pump.runtime.spawn(std::move(body));
  for (const char* line : {R"({"event":"calibrationProgress","control":"a","step":1,"steps":2})",
                           R"({"event":"calibrationProgress","control":"b","step":2,"steps":2})"}) {
    auto parsed = pipe::parse_engine_line(line).value();
    tx.send(std::get<pipe::Event>(std::move(parsed)));
  }
  pump.runtime.run_until_idle();
  auto sent = pump.emitter.sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].payload.find(R"("control":"a")"), std::string::npos);
  EXPECT_NE(sent[1].payload.find(R"("control":"b")"), std::string::npos);
  // An idle pump is one waiting for the next event, not a finished one: with the channel open the
  // task must not end.
  EXPECT_FALSE(task.finished());
  { auto gone = std::move(tx); }
  // The block above moved tx into a local that was destroyed at its end. That was the last sender,
  // so the channel closed and the pump can end.
  pump.runtime.run_until_idle();
  EXPECT_TRUE(task.finished());
}

}  // namespace
}  // namespace kestrova::sidecar::test
