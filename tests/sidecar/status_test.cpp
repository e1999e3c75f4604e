// The status record, the ping reader, the health snapshot and the connection numbers, on their
// own: no runtime, no engine.

#include <gtest/gtest.h>

#include <filesystem>

#include "json/reader.h"
#include "log/program_log.h"
#include "pipe/runtime.h"
#include "platform/fake/virtual_clock.h"
#include "sidecar/health.h"
#include "sidecar/smart_handoffs.h"
#include "sidecar/status.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar {
namespace {

// Returns the object by value, so it outlives the parse result it was taken from.
json::Object object(std::string_view text) { return json::parse(text).value().as_object(); }

// A ping reply read as the link supervisor reads it: its runtime first (with a log that keeps
// nothing), then the status.
void read_reply(EngineStatus& status, std::string_view text, std::uint64_t now_ms) {
  platform::VirtualClock clock;
  AppLog log{clock, [] { return std::optional<std::filesystem::path>(); }};
  pipe::SupervisorLog quiet{log, [](std::string_view) {}};
  const auto reply = object(text);
  read_ping_status(status, reply, pipe::read_ping_runtime(reply, now_ms, quiet), now_ms);
}

TEST(PingStatus, LenientMembersFallBackOneByOne) {
  struct Case {
    const char* reply;
    // A missing or unreadable age is expected as 0, not as no value.
    std::optional<std::uint64_t> loop_age;
    std::uint64_t stale;
    std::vector<std::string> owned;
  };
  // Each member is judged alone. Fractions, negative numbers and 7000.0, written with a decimal
  // point, are not taken as whole numbers, and a stale limit of 0 is refused too, so the limit
  // falls back to 5000. In the fourth case the age of 40 still counts beside the unusable limit.
  // An owned list that is no array leaves the old one, while an array replaces it with its strings
  // only.
  const Case cases[] = {
      {R"({})", 0, 5000, {"keep"}},
      {R"({"loopAgeMs":12.5,"staleMs":0})", 0, 5000, {"keep"}},
      {R"({"loopAgeMs":-3,"staleMs":-1})", 0, 5000, {"keep"}},
      {R"({"loopAgeMs":40,"staleMs":7000.0,"controlsOwned":{"a":1}})", 40, 5000, {"keep"}},
      {R"({"staleMs":7000,"controlsOwned":["a",1,null,"b"]})", 0, 7000, {"a", "b"}},
  };
  for (const auto& c : cases) {
    EngineStatus s;
    // A value from before shows whether a reply left the list alone or replaced it with an empty
    // one.
    s.controls_owned = {"keep"};
    read_reply(s, c.reply, 1);
    EXPECT_EQ(s.loop_age_ms, c.loop_age) << c.reply;
    EXPECT_EQ(s.stale_ms, c.stale) << c.reply;
    EXPECT_EQ(s.controls_owned, c.owned) << c.reply;
  }
}

TEST(PingStatus, ManualSmartAndSentinelSections) {
  EngineStatus s;
  read_reply(s,
             R"({"manual":{"a":40,"b":12.5,"c":"x"},
                     "smart":{"version":5000000000,"mode":"active","pausedBy":"user","fault":{"reason":7}},
                     "sentinel":{"state":"watch","enabled":true,"guard":{"active":true,"actuated":false,"sinceMs":9},
                                 "sensors":{"case":{"quality":"bad"},"coolant":{"quality":"missing"},
                                            "vrm":{"quality":"bad","warmup":true}}},
                     "channels":{"z":{"floorPct":10},"a":{"floorPct":0},"m":{"floorPct":1.5}}})",
             1);
  // "c" is text and is dropped without costing the other two entries.
  EXPECT_EQ(s.manual, (std::map<std::string, double>{{"a", 40.0}, {"b", 12.5}}));
  EXPECT_TRUE(s.smart.available);
  // 5000000000 does not fit in 32 bits and is held at the largest value that does.
  EXPECT_EQ(s.smart.version, 4294967295u);
  EXPECT_EQ(s.smart.paused_by, "user");
  ASSERT_TRUE(s.smart.fault);
  // The reason is a number and reads as empty text, yet the fault itself is kept.
  EXPECT_EQ(s.smart.fault->reason, "");
  EXPECT_TRUE(s.sentinel.available);
  ASSERT_TRUE(s.sentinel.guard);
  EXPECT_EQ(s.sentinel.guard->kind, "");
  EXPECT_FALSE(s.sentinel.guard->sensor_id);
  // Both "bad" and "missing" count, but a sensor that is warming up is left out, so "vrm" does not
  // appear. The coolant goes ahead of the case, which is not alphabetical order.
  EXPECT_EQ(s.sentinel.bad, (std::vector<std::string>{"coolant", "case"}));
  // Only floors above zero are listed, by channel name: "a" with 0 is left out.
  EXPECT_EQ(s.sentinel.floors, (std::vector<std::string>{"m", "z"}));

  // A section that does not read resets its part.
  read_reply(s, R"({"smart":{"version":3.0},"sentinel":42})", 2);
  // 3.0 is no whole number to the reader, and the earlier version does not survive it.
  EXPECT_EQ(s.smart.version, 0u);
  EXPECT_EQ(s.sentinel, pipe::SentinelStatus{});
  read_reply(s, R"({"smart":[1]})", 2);
  EXPECT_FALSE(s.smart.available);
}

TEST(PingStatus, FailsafeIsKeptWhileTheLoopIsStale) {
  EngineStatus s;
  s.failsafe = pipe::LastFailsafe{.reason = "event", .reverted = {"a"}, .at_ms = 5, .partial = true};
  read_reply(s, R"({"failsafe":"ping"})", 100);
  // The record made from an event wins over the ping's reason, since a ping brings no list of
  // reverted channels.
  EXPECT_EQ(s.failsafe->reason, "event");
  read_reply(s, R"({"loopAgeMs":6000,"failsafe":""})", 100);
  // An age of 6000 is past the default limit of 5000, so the empty text does not clear the record
  // yet. The next reply, with an age of 10, does.
  EXPECT_TRUE(s.failsafe);
  read_reply(s, R"({"loopAgeMs":10})", 100);
  EXPECT_FALSE(s.failsafe);
  read_reply(s, R"({"failsafe":"stall"})", 100);
  // With no record left, the ping makes one of its own, stamped with the time of the reply.
  EXPECT_EQ(s.failsafe, (pipe::LastFailsafe{.reason = "stall", .reverted = {}, .at_ms = 100, .partial = false}));
}

// Leaves sensor_id unset; the guard step below fills it in itself.
pipe::SentinelEvent sentinel(std::string kind, bool active, std::vector<std::string> ids,
                             std::optional<std::string> sensor_kind = {}) {
  pipe::SentinelEvent e;
  e.kind = std::move(kind);
  e.active = active;
  e.channel_ids = std::move(ids);
  e.sensor_kind = std::move(sensor_kind);
  e.actuated = false;
  return e;
}

TEST(StatusEvents, SentinelEventsKeepTheirListsSortedAndRecomputeTheState) {
  pipe::SentinelStatus s;
  s.enabled = true;
  apply_sentinel_event_to(s, sentinel("implausible", true, {}, "case"));
  apply_sentinel_event_to(s, sentinel("implausible", true, {}, "coolant"));
  apply_sentinel_event_to(s, sentinel("implausible", true, {}, "odd"));
  // Coolant comes first, then case, and a kind outside that order goes last.
  EXPECT_EQ(s.bad, (std::vector<std::string>{"coolant", "case", "odd"}));
  apply_sentinel_event_to(s, sentinel("stall", true, {"b", "a"}));
  apply_sentinel_event_to(s, sentinel("pumpFault", true, {"a"}));
  // Removes the stall of "b" only. "zz" has no entry and is ignored, and the two faults of "a"
  // stay, sorted by kind.
  apply_sentinel_event_to(s, sentinel("stall", false, {"b", "zz"}));
  EXPECT_EQ(s.faults, (std::vector<pipe::SentinelFaultStatus>{{"pumpFault", "a"}, {"stall", "a"}}));
  // Bad sensors and faults alone do not raise the state.
  EXPECT_EQ(s.state, "watch");
  apply_sentinel_event_to(s, sentinel("floorActive", true, {"y", "x", "y"}));
  // The repeated "y" is stored once.
  EXPECT_EQ(s.floors, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(s.state, "floor");
  auto on = sentinel("guardOn", true, {});
  on.sensor_id = "s1";
  apply_sentinel_event_to(s, on);
  // The guard outranks the floors, which are still held at this point.
  EXPECT_EQ(s.state, "alert");
  EXPECT_EQ(s.guard->kind, "");
  EXPECT_EQ(s.guard->sensor_id, "s1");
  // The kind ends the guard, although the event is marked active.
  apply_sentinel_event_to(s, sentinel("guardOff", true, {}));
  apply_sentinel_event_to(s, sentinel("floorActive", false, {"x", "y"}));
  EXPECT_EQ(s.state, "watch");
  s.state = "custom";
  apply_sentinel_event_to(s, sentinel("somethingElse", true, {"q"}));
  // An unknown kind must not even recompute the state, which would have turned "custom" back into
  // "watch".
  EXPECT_EQ(s.state, "custom");
}

TEST(StatusEvents, BenignSmartReasonsNeitherWarnNorRecover) {
  // Applied in order to one status.
  struct Step {
    const char* kind;
    const char* reason;
    bool fault_after;
  };
  // The model drift does not clear the fault set by the first step, the returning sensor does, and
  // the limit cycle raises no warning.
  const Step steps[] = {{"fault", "trimClamp", true},
                        {"recovered", "modelDrift", true},
                        {"recovered", "sensorBack", false},
                        {"warning", "limitCycle", false}};
  pipe::SmartStatus s;
  for (const auto& step : steps) {
    apply_smart_event_to(
        s, {.kind = step.kind, .reason = step.reason, .detail = "", .at_ms = 7, .group = {}, .tune_id = {}});
    EXPECT_EQ(s.fault.has_value(), step.fault_after) << step.kind << " " << step.reason;
    EXPECT_FALSE(s.warning) << step.kind << " " << step.reason;
  }
}

TEST(Health, SnapshotWithoutDriverAndTheHealthWord) {
  EngineStatus s;
  s.app_version = "1.2.3";
  auto offline = health_snapshot_of(s);
  EXPECT_EQ(offline.health, pipe::LinkHealth::Offline);
  EXPECT_FALSE(offline.pawn_io_installed);
  EXPECT_EQ(offline.versions.app, "1.2.3");
  EXPECT_EQ(offline.stale_ms, 5000u);
  s.connected = true;
  s.loop_age_ms = 4999;
  EXPECT_EQ(health_snapshot_of(s).health, pipe::LinkHealth::Connected);
  // The limit itself already counts as stale: 4999 is connected, 5000 degraded.
  s.loop_age_ms = 5000;
  EXPECT_EQ(health_snapshot_of(s).health, pipe::LinkHealth::Degraded);
  // The loop age alone does not count as a change.
  auto a = health_snapshot_of(s);
  s.loop_age_ms = 10;
  auto b = health_snapshot_of(s);
  // The new age also turned the health word from degraded to connected. Copying the word leaves
  // the age as the only difference, and the text must not show it.
  b.health = a.health;
  EXPECT_EQ(serialize_health_snapshot_text(a), serialize_health_snapshot_text(b));
  s.loop_age_ms.reset();
  s.connected = false;
  EXPECT_FALSE(health_snapshot_of(s).loop_age_ms);
}

TEST(Connection, SubscribeIntervalAndEffectiveStaleLimit) {
  EXPECT_EQ(subscribe_interval_ms(nullptr, false), 1000u);
  EXPECT_EQ(subscribe_interval_ms(nullptr, true), 250u);
  EXPECT_EQ(effective_stale_ms(nullptr), 5000u);
  struct Case {
    std::uint32_t tick, stale, interval;
    bool fast;
    std::uint64_t want_stale;
    std::uint32_t want_interval;
  };
  // A limit of 0 means the default 5000, and results stay between 2000 and 30000. At one tick a
  // second, 3000 is raised to 4000, four ticks, and a rate of 0 gives the same. An interval of 0
  // means 1000, and fast mode caps it at 250 but leaves a shorter one such as 100 alone.
  const Case cases[] = {
      {10, 1500, 100, true, 2000, 100},   {1, 3000, 0, false, 4000, 1000}, {4, 45000, 1000, true, 30000, 250},
      {4, 0, 1000, false, 5000, 1000},    {0, 3000, 500, false, 4000, 500}, {200, 100, 2000, true, 2000, 250},
  };
  for (const auto& c : cases) {
    schema::KestrovaConfig config;
    config.engine.tick_rate_hz = c.tick;
    config.engine.stale_ms = c.stale;
    config.engine.telemetry_interval_ms = c.interval;
    EXPECT_EQ(effective_stale_ms(&config), c.want_stale) << c.tick << " " << c.stale;
    EXPECT_EQ(subscribe_interval_ms(&config, c.fast), c.want_interval) << c.interval;
  }
}

TEST(SmartHandoffs, EngineModelRevisionTakesTheLargerAndClamps) {
  auto of = [](std::string_view text) {
    auto v = json::parse(text).value();
    // The pointer is needed only during the call, as the result is a pair of plain numbers.
    return engine_model_revision(&v);
  };
  EXPECT_EQ(of(R"({})"), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(of(R"({"model":{"revision":7}})"), (std::pair<std::uint32_t, std::uint32_t>{7, 0}));
  // The learn part's 9 beats the model's 7, and the epoch comes from the learn part.
  EXPECT_EQ(of(R"({"model":{"revision":7},"learn":{"revision":9,"epoch":2}})"),
            (std::pair<std::uint32_t, std::uint32_t>{9, 2}));
  EXPECT_EQ(of(R"({"model":{"revision":5e12},"learn":{"revision":7.5}})"),
            (std::pair<std::uint32_t, std::uint32_t>{4294967295u, 0}));
  EXPECT_EQ(engine_model_revision(nullptr), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_FALSE(model_schema_summary(json::Value("x")));
}

}  // namespace
}  // namespace kestrova::sidecar
