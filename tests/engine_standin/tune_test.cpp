// The stand-in's guided test without a process, on a virtual clock: the readiness checks it answers,
// the start they refuse, how a test stopped by the user is written down, and what its report claims
// about the rig it ran on.

#include <gtest/gtest.h>

#include <set>

#include "json/reader.h"
#include "json/writer.h"
#include "machine_rig.h"
#include "tune.h"

namespace kestrova::standin::tune_test {
namespace {

// kRadiatorRig repeats this id as literal text for its fan channel and top zone, so the two have
// to change together.
const std::string kFan = "/lpc/nct6701d/0/control/0";
const std::string kCoolant = "/lpc/nct6701d/0/temperature/2";

// Every check id the interface has words for; an id outside it would reach the user as it is.
const std::set<std::string> kWorded = {
    "engineLink",   "engineSupports", "engineElevated", "notTuning", "smartTooNew", "needsLoop",  "ownsRadiator",
    "radCalibrated", "coolantBound",  "cpuPower",       "tctlBound", "gpuPower",    "gpuTemp",    "safetyMode",
    "manualPins",   "busy",           "sensorsGood",    "history",   "pump",        "fansCalibrated", "fanFaults",
    "idle",         "fight",          "startTemps",     "headerCurrent", "modelInForce", "notElevated", "helper",
    "acPower",      "fullscreen",     "blockingApp",    "whea"};

// A rig described with a radiator on the top whose fans one header drives.
constexpr const char* kRadiatorRig = R"({"schemaVersion":1,
  "channels":[{"channelId":"/lpc/nct6701d/0/control/0","name":"Radiator","enabled":true,"kind":"fan"}],
  "rig":{"version":1,"towerSize":"mid","loops":[{"id":"loop1","kind":"aio"}],
    "zones":[{"id":"top","enabled":true,"fanCount":2,"fanSize":140,"defaultChannelId":"/lpc/nct6701d/0/control/0",
      "content":{"type":"radiator","radiator":{"size":280,"depth":"standard","fpi":"medium","config":"push","loopId":"loop1"}},
      "slots":[{"index":0,"role":"exhaust","channelId":""},{"index":1,"role":"exhaust","channelId":""}]}],
    "pumps":[{"id":"p1","loopId":"loop1","kind":"aio","channelId":"/lpc/nct6701d/0/control/2","mountZone":"top"}]}})";

// A parse error is recorded as a test failure and gives an empty object, so the caller carries on
// instead of reading a missing value.
json::Object parsed(const char* text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << (v ? "" : v.error());
  return v ? v->as_object() : json::Object{};
}

// Joins a Rig, which supplies the virtual clock and collects events, with the Tune under test.
// Members are initialised in declaration order: rig has to come first, because machine and events
// refer into it and tune is built from all three of its parts.
struct Bench {
  Bench() : tune(machine, rig.clock, rig.sink(), 0.01) {}
  // Runs the machine and the test for `ms`, keeping the lease.
  void run(std::int64_t ms) {
    rig.run(ms, [this](std::int64_t now) {
      // The lease is renewed on whole virtual seconds, well inside the 3000 ms that begin asks
      // for, and ahead of the step for the same instant. Until a start succeeds tune_id is empty
      // and only step runs.
      if (!tune_id.empty() && now % 1000 == 0) tune.lease(tune_id, json::Object{{"alive", true}}, now);
      tune.step(now);
    });
  }
  Outcome begin(const char* kind, bool allow_busy = false) {
    Outcome o = tune.begin(json::Object{{"kind", kind}, {"leaseMs", 3000}, {"allowBusy", allow_busy}}, rig.now);
    // A refused start leaves tune_id as it was, so run doesn't begin renewing a lease for it.
    if (o.ok) tune_id = o.members.find("tuneId")->as_string();
    return o;
  }
  json::Array checks(const char* kind = "standard") {
    return tune.preflight(kind).members.find("checks")->as_array();
  }
  // The result points into `list`, so the caller has to keep the array in a variable; passing the
  // temporary from checks() would leave the pointer dangling. An id that isn't listed gives null.
  const json::Object* check(const json::Array& list, std::string_view id) {
    for (const auto& c : list)
      if (c.as_object().find("id")->as_string() == id) return &c.as_object();
    return nullptr;
  }
  // Runs until the test's report is there (bounded).
  json::Object report() {
    // Asks before running, so a report that is already there costs no virtual time. The bound is
    // 4000 rounds of 50 ms, or 200 s on the virtual clock.
    for (int i = 0; i < 4000; ++i) {
      Outcome r = tune.report(tune_id);
      if (const auto* rep = r.members.find("report")) return rep->as_object();
      run(50);
    }
    ADD_FAILURE() << "no report";
    return {};
  }
  // Searches from the newest event back. The pointer refers into the events vector, so use it
  // before the next run, which may add events and move them.
  const json::Object* last_event(std::string_view tag) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->find("event")->as_string() == tag) return &*it;
    return nullptr;
  }

  Rig rig;
  Machine& machine = rig.machine;
  const std::vector<json::Object>& events = rig.events;
  Tune tune;
  std::string tune_id;
};

TEST(StandinTune, ReadinessChecksCarryWordedIdsAndFailWhenTheMachineIsNotReady) {
  struct Case {
    const char* name;
    std::function<void(Bench&)> setup;
    const char* kind;
    std::string failing;  // the one check that fails, empty when none
    std::string level;
  };
  const Case cases[] = {
      {"a machine at rest", [](Bench&) {}, "standard", "", ""},
      {"a header set by hand", [](Bench& b) { ASSERT_TRUE(b.machine.set_manual(kFan, 60, 0)); }, "standard", "manualPins", "block"},
      {"a busy processor", [](Bench& b) { b.machine.set_base_load(0.6, std::nullopt); }, "standard", "idle", "block"},
      {"the full-speed boost", [](Bench& b) { b.machine.set_emergency(true); }, "standard", "safetyMode", "block"},
      {"an identification", [](Bench& b) { ASSERT_TRUE(b.machine.identify(kFan, 5000)); }, "standard", "busy", "block"},
      {"a water sensor that reads nothing", [](Bench& b) { ASSERT_TRUE(b.machine.inject(kCoolant, "nan", std::nullopt, 60000)); },
       "standard", "coolantBound", "block"},
      {"a quick check with no model of the rig", [](Bench&) {}, "quick", "modelInForce", "block"},
  };
  // Each case gets a fresh Bench, so no load, pin or fault carries over to the next.
  for (const auto& c : cases) {
    Bench b;
    // An ASSERT that fails inside a setup returns only from the lambda; the case still runs on and
    // its later checks report too.
    c.setup(b);
    // This stays below the 5000 and 60000 given to identify and inject, whose effects must still
    // hold when the checks are read.
    b.run(3000);
    const auto list = b.checks(c.kind);
    ASSERT_FALSE(list.empty()) << c.name;
    std::vector<std::string> failing;
    for (const auto& v : list) {
      const auto& o = v.as_object();
      const auto& id = o.find("id")->as_string();
      EXPECT_TRUE(kWorded.contains(id)) << c.name << ": " << id << " has no words";
      if (!o.find("ok")->as_bool()) failing.push_back(id);
    }
    // The whole list is compared, so an extra failing check breaks the case as surely as a missing
    // one. A setup may therefore trip only the check it names: a machine at rest gives an empty
    // list for "standard" but exactly modelInForce for "quick".
    EXPECT_EQ(failing, c.failing.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.failing}) << c.name;
    // With nothing failing there is no level to compare, and check would return null for the empty
    // id.
    if (c.failing.empty()) continue;
    EXPECT_EQ(b.check(list, c.failing)->find("level")->as_string(), c.level) << c.name;
  }
}

TEST(StandinTune, ChecksGiveTheFiguresTheirWordsName) {
  Bench b;
  ASSERT_TRUE(b.machine.set_manual(kFan, 60, 0));
  b.machine.set_base_load(0.6, std::nullopt);
  b.run(3000);
  const auto list = b.checks();
  const auto& pins = b.check(list, "manualPins")->find("args")->as_object();
  EXPECT_EQ(pins.find("n")->to_double(), 1.0);
  EXPECT_EQ(pins.find("ids")->as_array()[0].as_string(), kFan);
  const auto& idle = b.check(list, "idle")->find("args")->as_object();
  EXPECT_GT(idle.find("cpuW")->to_double(), 60.0);
  EXPECT_TRUE(idle.find("gpuW")->is_number());
  // Nothing was done to the pump here: its check has to carry its figures whether or not it fails.
  const auto& pump = b.check(list, "pump")->find("args")->as_object();
  EXPECT_GT(pump.find("rpm")->to_double(), 500.0);
}

// One Bench goes through three starts, and the 0.6 load stays on throughout. Each step changes
// either the waiver or the hand-set header, so the order of the steps matters.
TEST(StandinTune, AStartIsRefusedByItsBlockingChecksABusyMachineOnlyWhenNotWaivedAndAPlanNamesItsStopLines) {
  Bench b;
  b.machine.set_base_load(0.6, std::nullopt);
  b.run(3000);
  Outcome refused = b.begin("standard");
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "preflight");
  const auto& listed = refused.members.find("preflight")->as_array();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].as_object().find("id")->as_string(), "idle");

  ASSERT_TRUE(b.machine.set_manual(kFan, 60, 0));
  // The processor is still busy, but the waiver takes idle off the list, which leaves manualPins
  // as its first entry.
  Outcome pinned = b.begin("standard", true);
  ASSERT_FALSE(pinned.ok) << "waiving the busy machine waives nothing else";
  EXPECT_EQ(pinned.members.find("preflight")->as_array()[0].as_object().find("id")->as_string(), "manualPins");

  // With the header released only the waived load remains, so the same call now succeeds. Nothing
  // is run in between: begin has to judge the machine as it stands at the call.
  ASSERT_TRUE(b.machine.clear_manual(kFan));
  Outcome started = b.begin("standard", true);
  ASSERT_TRUE(started.ok) << started.error.value_or("");
  // The plan's stop lines by the names clients read them.
  const auto& lines = started.members.find("thresholds")->as_object();
  for (const char* key : {"coolantHard", "gpuCoreHard", "hotspotHard", "memHard", "tctlHard", "tctlThrottle", "coolantA1", "hotspotA1", "memA1"})
    EXPECT_TRUE(lines.find(key) && lines.find(key)->is_number()) << key;
  // The checks can be asked for while a test runs, and then notTuning is the one that must not be
  // ok.
  const auto during = b.checks();
  EXPECT_FALSE(b.check(during, "notTuning")->find("ok")->as_bool());
}

TEST(StandinTune, ATestStoppedByTheUserEndsWithItsAbortRecordInTheEventAndTheReport) {
  Bench b;
  b.run(1000);
  ASSERT_TRUE(b.begin("standard").ok);
  // These 2000 ms after the start are the 2.0 seconds that atS has to reach in the abort record.
  b.run(2000);
  Outcome stopped = b.tune.abort(b.tune_id, "user", "", b.rig.now);
  ASSERT_TRUE(stopped.ok);
  // No run follows the abort, so the event has to be out by the time abort returns. Its members
  // are read before report(), which may run the bench and add events.
  const auto* ended = b.last_event("tuneEnded");
  ASSERT_NE(ended, nullptr);
  EXPECT_EQ(ended->find("outcome")->as_string(), "aborted");
  EXPECT_EQ(ended->find("level")->as_string(), "A2");
  EXPECT_EQ(ended->find("reason")->as_string(), "user");

  const auto report = b.report();
  EXPECT_EQ(report.find("outcome")->as_string(), "aborted");
  const auto* abort = report.find("abort");
  ASSERT_TRUE(abort && abort->is_object()) << json::to_compact(json::Value(report));
  const auto& a = abort->as_object();
  EXPECT_EQ(a.find("level")->as_string(), "A2");
  EXPECT_EQ(a.find("reason")->as_string(), "user");
  EXPECT_TRUE(a.find("detail")->is_string());
  EXPECT_TRUE(a.find("phase")->is_string());
  EXPECT_GE(a.find("atS")->to_double(), 2.0);
  // heldS has to be present with a null value, since the result of find is dereferenced; the
  // report's own reason, below, has to be absent altogether.
  EXPECT_TRUE(a.find("heldS")->is_null());
  EXPECT_EQ(report.find("reason"), nullptr) << "the reason is the abort record's, not the report's";
}

TEST(StandinTune, ACompletedTestHasNoAbortRecordAndClaimsARadiatorOnlyOnARigThatHasOne) {
  struct Case {
    const char* name;
    const char* config;  // null: the empty case the program describes before any rig
    bool radiator;
  };
  const Case cases[] = {{"the empty case", nullptr, false}, {"a rig with a 280 mm radiator", kRadiatorRig, true}};
  for (const auto& c : cases) {
    Bench b;
    // Without a config the machine keeps the state it was constructed with.
    if (c.config) {
      ASSERT_TRUE(b.machine.set_config(parsed(c.config))) << c.name;
    }
    b.run(1000);
    ASSERT_TRUE(b.begin("standard").ok) << c.name;
    std::set<std::string> learning;
    // Gathers the names from the latest progress event after every 100 ms, since a single event
    // need not list them all. The loop ends with the test or after 200 rounds, 20 s of virtual
    // time; report() below runs on if more is needed.
    for (int i = 0; i < 200 && !b.last_event("tuneEnded"); ++i) {
      b.run(100);
      if (const auto* p = b.last_event("tuneProgress"))
        for (const auto& l : p->find("learned")->as_array()) learning.insert(l.as_object().find("p")->as_string());
    }
    const auto report = b.report();
    EXPECT_EQ(report.find("outcome")->as_string(), "completed") << c.name;
    EXPECT_TRUE(report.find("abort")->is_null()) << c.name;
    bool rad_line = false;
    for (const auto& l : report.find("learned")->as_array()) rad_line |= l.as_object().find("code")->as_string() == "radG";
    // Compared for equality, so both directions are tested: the rig with a radiator must have the
    // line and the empty case must not.
    EXPECT_EQ(rad_line, c.radiator) << c.name << ": the radiator's line";
    EXPECT_EQ(learning.contains("gHi"), c.radiator) << c.name << ": the radiator's conductance while learning";
    // Expected in both cases, which also shows that progress was seen at all; with an empty set,
    // the absence of gHi in the empty case would prove nothing.
    EXPECT_TRUE(learning.contains("tAmb")) << c.name;
  }
}

TEST(StandinTune, TheWatersTargetStaysWithinTheMostTheSettingsAllow) {
  struct Case {
    const char* name;
    const char* smart;     // the smart member, or null
    const char* sentinel;  // the sentinel member, or null
    double ceiling;
  };
  // The ceiling follows the requested maximum only where the limits leave room: 38 stays 38, while
  // 70 comes out as 45, the same as the default. In the last case 50 is asked for, but a Sentinel
  // line of 45 brings the ceiling down to 35, ten below that line.
  const Case cases[] = {
      {"the settings' default maximum", nullptr, nullptr, 45.0},
      {"a lower maximum", R"({"version":1,"components":{"coolant":{"softMaxC":38}}})", nullptr, 38.0},
      {"a maximum beyond its range, under the Sentinel's floor", R"({"version":1,"components":{"coolant":{"softMaxC":70}}})", nullptr, 45.0},
      {"a higher maximum and a lower Sentinel line", R"({"version":1,"components":{"coolant":{"softMaxC":50}}})", R"({"limits":{"coolantC":45}})", 35.0},
  };
  for (const auto& c : cases) {
    Bench b;
    json::Object config{{"schemaVersion", 1}, {"channels", json::Array{}}};
    // A null member is left out of the config altogether, not set to an empty object, so that case
    // shows what applies when the setting is missing.
    if (c.smart) config.set("smart", parsed(c.smart));
    if (c.sentinel) config.set("sentinel", parsed(c.sentinel));
    ASSERT_TRUE(b.machine.set_config(config)) << c.name;
    // Held in a local because coolant refers into it. Nothing is run after set_config, so the
    // ceiling has to be worked out without a step of the clock.
    const auto smart = b.machine.smart_section();
    const auto& coolant = smart.find("components")->as_object().find("coolant")->as_object();
    EXPECT_EQ(coolant.find("ceilingEff")->to_double(), c.ceiling) << c.name;
  }
}

}  // namespace
}  // namespace kestrova::standin::tune_test
