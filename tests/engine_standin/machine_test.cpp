// The simulated machine and the rule language, without a process: time is a virtual clock.

#include <gtest/gtest.h>

#include "json/writer.h"
#include "machine_rig.h"
#include "script.h"

namespace kestrova::standin {
namespace {

// Drives a Machine in process and reads back its sensor values, its events and its ping members;
// separately, parses rule texts and asks a Script which effect a command gets. All but one of the
// machine tests go through Rig, whose run() advances the virtual clock and steps the machine every
// 50 ms, so minutes of heating cost no waiting. A setting shows in the readings only after a later
// run(). The rule tests need no machine: parse_rule gives a rule or an error text, and effect_for
// counts its calls, so asking is itself part of the sequence tested.
const std::string kFan = "/lpc/nct6701d/0/control/0";
const std::string kFanTach = "/lpc/nct6701d/0/fan/0";

TEST(StandinMachine, FanSpeedFollowsManualDutyWithALag) {
  Rig rig;
  rig.run(5000);
  double idle = rig.value(kFanTach);
  // A hold of 0 does not run out: the duty has to last through the 15.3 s of simulated time that
  // follow.
  ASSERT_TRUE(rig.machine.set_manual(kFan, 100.0, 0));
  // 300 ms is six steps: enough for the speed to leave its idle value, too little to come within
  // 200 of its final one.
  rig.run(300);
  double soon = rig.value(kFanTach);
  rig.run(15000);
  double settled = rig.value(kFanTach);
  EXPECT_GT(soon, idle);
  EXPECT_LT(soon, settled - 200) << "speed lags the duty";
  EXPECT_NEAR(settled, 2000.0, 40.0);

  ASSERT_TRUE(rig.machine.set_manual(kFan, 0.0, 0));
  rig.run(15000);
  EXPECT_EQ(rig.value(kFanTach), 0.0) << "a fan below its stop duty stands still";
}

TEST(StandinMachine, SizedMachineAddsHubFansThatFollowTheirDutyAndSensorsThatRead) {
  // Built by hand, because Rig fixes its options and offers no way to set the number of sensors
  // and fans.
  platform::VirtualClock clock;
  MachineOptions options{1, 24.0, true, false, {}, {}};
  options.sensors = 600;
  options.fans = 20;
  Machine machine(options, clock, [](json::Object) {});
  // An empty list of ids asks for every reading, so the size is the machine's whole sensor count.
  EXPECT_EQ(machine.telemetry_values({}).size(), 600u);
  EXPECT_EQ(machine.controllable_ids().size(), 19u) << "the desktop's six plus thirteen hub fans (one desktop header is empty)";
  // The last hub fan a machine of 20 fans should have. Its index is 4, so index 5 on the same hub
  // must not exist, which the final check confirms.
  const std::string last = "/lpc/fanhub/1/control/4", tach = "/lpc/fanhub/1/fan/4";
  ASSERT_TRUE(machine.has_control(last));
  ASSERT_TRUE(machine.set_manual(last, 100.0, 0));
  std::int64_t now = 0;
  // 300 steps of 50 ms, the step Rig uses, give the fan 15 s to come up to speed.
  for (; now < 15'000; now += 50) {
    clock.advance(std::chrono::milliseconds(50));
    machine.step(now);
  }
  EXPECT_GT(machine.telemetry_values({tach}).find(tach)->to_double(), 1000.0);
  EXPECT_TRUE(machine.telemetry_values({"/hdd/1/temperature/0"}).contains("/hdd/1/temperature/0"));
  EXPECT_FALSE(machine.has_control("/lpc/fanhub/1/control/5")) << "no more fans than asked for";
}

TEST(StandinMachine, ManualHoldEndsByItself) {
  Rig rig;
  // The hold lasts 1000 ms. The control is read at 500 ms, with the hold in force, and again at
  // 1500 ms, when it must have let go without a clear request.
  ASSERT_TRUE(rig.machine.set_manual(kFan, 90.0, 1000));
  rig.run(500);
  EXPECT_EQ(rig.value(kFan), 90.0);
  rig.run(1000);
  EXPECT_NE(rig.value(kFan), 90.0);
}

TEST(StandinMachine, TemperaturesRiseUnderLoadAndFallWithMoreAirflow) {
  Rig rig;
  // A simulated minute without a set load comes first, so that the idle temperature is not just
  // the starting value.
  rig.run(60'000);
  double idle = rig.value("/amdcpu/0/temperature/2");
  rig.machine.set_base_load(1.0, 1.0);
  rig.run(120'000);
  double loaded = rig.value("/amdcpu/0/temperature/2");
  EXPECT_GT(loaded, idle + 25.0);

  // A moderate graphics load, well under the Sentinel's limits, so only the fan decides.
  rig.machine.set_base_load(0.1, 0.5);
  // The load stays the same for both fan duties, 30 and then 100, so the drop of more than 10
  // degrees can only come from the airflow.
  ASSERT_TRUE(rig.machine.set_manual("/gpu-nvidia/0/control/1", 30.0, 0));
  rig.run(120'000);
  double gpu_slow_fan = rig.value("/gpu-nvidia/0/temperature/0");
  ASSERT_TRUE(rig.machine.set_manual("/gpu-nvidia/0/control/1", 100.0, 0));
  rig.run(60'000);
  EXPECT_LT(rig.value("/gpu-nvidia/0/temperature/0"), gpu_slow_fan - 10.0);
}

TEST(StandinMachine, SameSeedGivesTheSameReadingsAndAnotherSeedOthers) {
  // The first two share seed 7 and the third has 8. All run for the same time, so the seed is the
  // one difference between them.
  Rig a(7), b(7), c(8);
  for (Rig* r : {&a, &b, &c}) r->run(3000);
  auto text = [](Rig& r) { return json::to_compact(r.machine.telemetry_values({})); };
  EXPECT_EQ(text(a), text(b));
  EXPECT_NE(text(a), text(c));
}

TEST(StandinMachine, ChannelCurveOfThePushedConfigurationDrivesItsHeader) {
  Rig rig;
  // Both curve points ask for 77 percent, at 0 and at 120 degrees, so the expected duty does not
  // depend on the simulated temperature. The slew of 1000 percent per second lets the header get
  // there well within the 3 s run.
  json::Object channel{{"channelId", kFan},
                       {"kind", "fan"},
                       {"mix", json::Object{{"op", "max"},
                                            {"sources", json::Array{json::Object{{"sensorId", "/amdcpu/0/temperature/2"}}}}}},
                       {"curve", json::Object{{"type", "points"},
                                              {"points", json::Array{json::Object{{"tempC", 0.0}, {"pwmPct", 77.0}},
                                                                     json::Object{{"tempC", 120.0}, {"pwmPct", 77.0}}}}}},
                       {"slew", json::Object{{"upRatePctPerSec", 1000.0}, {"downRatePctPerSec", 1000.0}}}};
  json::Object config{{"schemaVersion", 1}, {"channels", json::Array{channel}}};
  ASSERT_TRUE(rig.machine.set_config(config));
  rig.run(3000);
  EXPECT_NEAR(rig.value(kFan), 77.0, 0.05);
  json::Object ping;
  rig.machine.add_ping_members(ping, rig.now);
  const auto& status = ping.find("channels")->as_object().find(kFan)->as_object();
  EXPECT_EQ(status.find("level")->as_string(), "curve");
  EXPECT_EQ(status.find("sources")->as_uint(), 1u);

  // Released: the header goes back to the board's own curve.
  config.set("engine", json::Object{{"released", true}});
  ASSERT_TRUE(rig.machine.set_config(config));
  rig.run(1000);
  EXPECT_NE(rig.value(kFan), 77.0);
}

TEST(StandinMachine, AStalledFanIsReportedOnceAndItsRecoveryToo) {
  Rig rig;
  // The fan is driven at a fixed 60 percent first, so that standing still contradicts its duty and
  // can be noticed as a stall.
  ASSERT_TRUE(rig.machine.set_manual(kFan, 60.0, 0));
  rig.run(5000);
  ASSERT_TRUE(rig.machine.fault(json::Object{{"kind", "stall"}, {"control", kFan}}));
  rig.run(10'000);
  // Counts Sentinel events by kind and active flag, which tells the start of a stall from its end.
  // The stall lasts 10 s, or 200 steps, so a report repeated at each step would push the count far
  // above 1.
  auto count = [&](std::string_view kind, bool active) {
    int n = 0;
    for (const auto& e : rig.events)
      if (e.find("event")->as_string() == "sentinel" && e.find("kind")->as_string() == kind &&
          e.find("active")->as_bool() == active)
        ++n;
    return n;
  };
  EXPECT_EQ(count("stall", true), 1);
  ASSERT_TRUE(rig.machine.fault(json::Object{{"kind", "stall"}, {"control", kFan}, {"active", false}}));
  rig.run(10'000);
  EXPECT_EQ(count("stall", false), 1);
}

TEST(StandinMachine, UnknownControlsAndBadValuesAreRefused) {
  Rig rig;
  EXPECT_FALSE(rig.machine.set_manual("/no/such", 10.0, 0));
  EXPECT_FALSE(rig.machine.set_manual("/lpc/nct6701d/0/control/5", 10.0, 0)) << "not controllable";
  EXPECT_FALSE(rig.machine.set_manual(kFan, std::nan(""), 0));
  // The mode "value" needs a number to go with it; the next line has the number but an unknown
  // mode.
  EXPECT_FALSE(rig.machine.inject("/nvme/0/temperature/0", "value", std::nullopt, 1000));
  EXPECT_FALSE(rig.machine.inject("/nvme/0/temperature/0", "sideways", 3.0, 1000));
  // An empty list of controls is refused at once instead of starting a calibration with nothing to
  // measure.
  EXPECT_FALSE(rig.machine.calibrate({}, false, 3, 10, nullptr));
  EXPECT_FALSE(rig.machine.fault(json::Object{{"kind", "meteor"}}));
}

TEST(StandinRules, ReadTheirSettings) {
  // One rule holds every form of value: numbers, a quoted text with escaped quotes, a comma list
  // and JSON. The JSON has a space after its comma, so a value cannot simply end at the next
  // space.
  auto r = parse_rule(R"(ping delay=250 error="busy \"now\"" split=3 pause=5 before=blank,utf8 merge={"a":[1, 2]} times=2)");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->cmd, "ping");
  EXPECT_EQ(r->delay_ms, 250);
  EXPECT_EQ(r->error_text, std::optional<std::string>("busy \"now\""));
  EXPECT_EQ(r->split, 3u);
  EXPECT_EQ(r->before, (std::vector<std::string>{"blank", "utf8"}));
  EXPECT_EQ(json::to_compact(*r->merge), R"({"a":[1,2]})");
  EXPECT_EQ(r->times, 2u);
}

TEST(StandinRules, RefuseWhatTheyCannotRead) {
  // Each text has its own defect, among them a key without a value, a negative or too large delay,
  // an unknown key, a merge that is no object or is cut off, a split of zero and text after the
  // closing quote.
  for (const char* text : {"", "ping delay", "ping delay=-3", "ping delay=99999999999", "ping frob=1",
                           "ping before=noise", "ping mangle=eat", "ping merge=[1]", "ping merge={\"a\":",
                           "ping split=0", "ping silent=maybe", R"(ping error="x"y)"}) {
    EXPECT_FALSE(parse_rule(text)) << text;
  }
  auto script = parse_script("# comment\n\nping delay=5\nenumerate frob\n");
  ASSERT_FALSE(script);
  EXPECT_NE(script.error().find("line 4"), std::string::npos) << script.error();
}

TEST(StandinRules, ApplyInOrderAfterAndForTheirCount) {
  Script s;
  s.add(*parse_rule("* crlf delay=10"));
  s.add(*parse_rule("ping delay=20 after=1 times=1"));
  // Traced: after=1 lets the first ping pass the second rule, so the general delay of 10 holds.
  // The second ping gets 20, as the later rule overrides the earlier. times=1 is then used up and
  // the third is back at 10.
  auto first = s.effect_for("ping");
  auto second = s.effect_for("ping");
  auto third = s.effect_for("ping");
  auto other = s.effect_for("enumerate");
  EXPECT_EQ(first.delay_ms, 10);
  EXPECT_EQ(second.delay_ms, 20);
  EXPECT_EQ(third.delay_ms, 10);
  EXPECT_TRUE(other.crlf);
  EXPECT_EQ(other.delay_ms, 10);
}

}  // namespace
}  // namespace kestrova::standin
