/*
 * Compares whole texts written by serialize_health_snapshot, so a renamed key, a moved key or a
 * changed number form fails a test. One snapshot is left almost at its defaults and one is filled
 * in, which together show the null form and the filled form of the optional parts. A table then
 * checks how link_health turns the link, the failsafe flag and the age of the loop into one word.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pipe/health.h"
#include "pipe/records_test_util.h"

namespace kestrova::pipe {
namespace {

TEST(HealthSnapshot, BeforeAnyDriverHealthEveryKeyIsWritten) {
  // Only the app version and stale_ms are set. The rest of the expected text comes from the
  // members' default values, so a changed default in the record shows up here.
  HealthSnapshot snapshot;
  snapshot.versions.app = "0.1.0";
  snapshot.stale_ms = 5000;
  EXPECT_EQ(serialize_health_snapshot(snapshot),
            R"({"health":"offline","loopAgeMs":null,"failsafe":null,"service":"unknown","elevated":false,)"
            R"("pawnIoInstalled":null,"controllableCount":0,"gatedChannels":[],"controlsOwned":[],"fights":[],)"
            R"("conflictorsInfo":[],"versions":{"app":"0.1.0","engine":null,"lhm":null,"pawnio":null},"manual":{},)"
            R"("released":false,"emergency":false,"conflictors":[],"staleMs":5000,)"
            R"("sentinel":{"available":false,"enabled":false,"lab":false,"state":"off","guard":null,"faults":[],)"
            R"("bad":[],"floors":[]},)"
            R"("smart":{"available":false,"version":0,"mode":"","state":"","pausedBy":null,"warning":null,)"
            R"("fault":null,"confidence":""},"engineStart":null})");
}

TEST(HealthSnapshot, FilledSnapshotKeepsFieldOrderAndMapOrder) {
  HealthSnapshot s;
  s.health = LinkHealth::Degraded;
  s.loop_age_ms = 6000;
  s.failsafe = LastFailsafe{"pipeLost", {"c1", "c2"}, 1700000000000, true};
  s.service = "running";
  s.elevated = true;
  s.pawn_io_installed = false;
  s.controllable_count = 2;
  s.gated_channels = {"g"};
  s.controls_owned = {"c1"};
  // The two percentages are written as floats (40 becomes 40.0), while the 17 milliseconds stay a
  // whole number.
  s.fights = {EngineFight{"c1", 40, 100, 17, {"FanTool.exe"}}};
  s.conflictors_info = {ConflictorInfo{"FanTool", "superio"}};
  s.versions = {"0.1.0", "1.4.0", "0.9.4", std::nullopt};
  // Inserted as z, a, m and written as a, m, z, because the keys come out sorted. JSON has no NaN,
  // so that entry keeps its key and gets null.
  s.manual = {{"z", 35.5}, {"a", std::numeric_limits<double>::quiet_NaN()}, {"m", 40}};
  s.released = true;
  s.emergency = true;
  s.conflictors = {"FanTool"};
  s.stale_ms = 5000;
  s.sentinel.available = true;
  s.sentinel.enabled = true;
  s.sentinel.state = "guard";
  s.sentinel.guard = SentinelGuardStatus{true, true, "coolant", std::nullopt, 99};
  s.sentinel.faults = {{"stall", "fan1"}};
  s.sentinel.bad = {"coolant"};
  s.sentinel.floors = {"pump"};
  s.smart = SmartStatus{true, 3, "active", "paused", "user", std::nullopt, SmartFaultStatus{"drift", 5}, "high"};
  EXPECT_EQ(serialize_health_snapshot(s),
            R"({"health":"degraded","loopAgeMs":6000,)"
            R"("failsafe":{"reason":"pipeLost","reverted":["c1","c2"],"atMs":1700000000000,"partial":true},)"
            R"("service":"running","elevated":true,"pawnIoInstalled":false,"controllableCount":2,)"
            R"("gatedChannels":["g"],"controlsOwned":["c1"],)"
            R"("fights":[{"control":"c1","commandedPct":40.0,"actualPct":100.0,"sinceMs":17,"suspects":["FanTool.exe"]}],)"
            R"("conflictorsInfo":[{"name":"FanTool","class":"superio"}],)"
            R"("versions":{"app":"0.1.0","engine":"1.4.0","lhm":"0.9.4","pawnio":null},)"
            R"("manual":{"a":null,"m":40.0,"z":35.5},"released":true,"emergency":true,"conflictors":["FanTool"],)"
            R"("staleMs":5000,"sentinel":{"available":true,"enabled":true,"lab":false,"state":"guard",)"
            R"("guard":{"active":true,"actuated":true,"kind":"coolant","sensorId":null,"sinceMs":99},)"
            R"("faults":[{"kind":"stall","channelId":"fan1"}],"bad":["coolant"],"floors":["pump"]},)"
            R"("smart":{"available":true,"version":3,"mode":"active","state":"paused","pausedBy":"user",)"
            R"("warning":null,"fault":{"reason":"drift","sinceMs":5},"confidence":"high"},"engineStart":null})");

  // The part writers give the same objects on their own.
  std::string out;
  json::Writer w(out);
  serialize_versions(s.versions, w);
  EXPECT_EQ(out, R"({"app":"0.1.0","engine":"1.4.0","lhm":"0.9.4","pawnio":null})");
}

TEST(HealthSnapshot, LinkHealthWord) {
  struct Case {
    bool link_up;
    bool failsafe;
    std::optional<std::uint64_t> loop_age;
    LinkHealth expected;
  };
  // A link that is down gives Offline whatever the other two values are. With the link up, a
  // failsafe or an age that has reached the limit gives Degraded: 4999 is below 5000 and still
  // Connected, 5000 is not. An age that is not known does not count as stale.
  const Case cases[] = {
      {false, false, std::nullopt, LinkHealth::Offline},
      {false, true, 10, LinkHealth::Offline},
      {true, false, std::nullopt, LinkHealth::Connected},
      {true, false, 4999, LinkHealth::Connected},
      {true, false, 5000, LinkHealth::Degraded},
      {true, true, 0, LinkHealth::Degraded},
  };
  for (const auto& c : cases)
    EXPECT_EQ(link_health(c.link_up, c.failsafe, c.loop_age, 5000), c.expected)
        << c.link_up << c.failsafe << c.loop_age.value_or(0);
}

}  // namespace
}  // namespace kestrova::pipe
