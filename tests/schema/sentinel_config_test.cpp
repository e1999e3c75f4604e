/*
 * Checks a reader that does not refuse JSON of the wrong shape: a value of the wrong kind falls
 * back to its default, and one out of range is moved to the nearest bound. Inputs pass through
 * sentinel_of, or through read_text for the codec, and the resulting record or its compact text is
 * compared. The tests go through version and enabled, limits, sensors and serves in turn, then the
 * role order that sensor_role_sort_key defines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "config_fixture.h"
#include "schema/sentinel_config.h"

namespace kestrova::schema {
namespace {

// EXPECT_TRUE does not stop the test, so text that fails to parse is reported and then read as a
// null value, which gives the defaults, instead of dereferencing an empty result.
SentinelConfig sentinel_of(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return read_sentinel_config(v ? *v : json::Value());
}

constexpr const char* kDefaultSection =
    R"({"version":1,"enabled":true,"sensors":{"coolant":null,"tctl":null,"gpuCore":null,"gpuHotspot":null,)"
    R"("gpuMemory":null,"vrm":null,"case":null,"cpuPower":null,"gpuPower":null},)"
    R"("limits":{"coolantC":55.0,"tctlC":95.0,"gpuCoreC":88.0,"gpuHotspotC":100.0,"gpuMemC":100.0,"vrmC":105.0,)"
    R"("caseC":70.0},"serves":{}})";

TEST(SentinelConfig, AnythingButAnObjectGivesTheDefaults) {
  for (auto text : {"null", "5", "\"on\"", "[true, 1]", "{}", R"({"other": 1})"}) {
    auto section = sentinel_of(text);
    EXPECT_EQ(section, default_sentinel_config()) << text;
    EXPECT_EQ(to_compact(section), kDefaultSection) << text;
  }
  // The codec reaches the same lenient reader, from text too.
  auto fromText = read_text<SentinelConfig>(R"({"version": "2", "enabled": null, "limits": 4})");
  ASSERT_TRUE(fromText) << fromText.error();
  EXPECT_EQ(*fromText, default_sentinel_config());
}

// Only an integer counts as a version. Below 1 it becomes 1 and above the u32 maximum it becomes
// 4294967295. Numbers written as floating point, such as 7.0 and 1e3, give 1 even when they are
// whole.
TEST(SentinelConfig, VersionAndEnabled) {
  struct Case {
    const char* version;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"0", 1}, {"-3", 1}, {"2.5", 1}, {"7.0", 1}, {"\"2\"", 1}, {"null", 1},
      {"7", 7}, {"4294967295", 4294967295u}, {"4294967296", 4294967295u}, {"18446744073709551615", 4294967295u},
      // Longer than 64 bits: still an integer above the cap.
      {"18446744073709551616", 4294967295u}, {"123456789012345678901234567890", 4294967295u},
      {"1e3", 1},
  };
  for (const auto& c : cases) {
    auto section = sentinel_of(std::string(R"({"version": )") + c.version + "}");
    EXPECT_EQ(section.version, c.expected) << c.version;
  }
  EXPECT_TRUE(to_compact(sentinel_of(R"({"version": 7})")).starts_with(R"({"version":7,)"));
  // The string "false" is not a boolean, so enabled keeps its default of true.
  EXPECT_TRUE(sentinel_of(R"({"enabled": "false"})").enabled);
  EXPECT_FALSE(sentinel_of(R"({"enabled": false})").enabled);
}

// Each row sets one limit and reads it back through a pointer to member. For coolantC the range is
// 40 to 55: 70 gives 55, 10 gives 40, and 47.5 stays. A value that is not a number gives the
// default, which is also the top of the range. The key gpuMemoryC is unknown, the limit being
// gpuMemC, so its 85 has no effect.
TEST(SentinelConfig, LimitsAreClampedIntoTheirRanges) {
  struct Case {
    const char* limits;
    double SentinelLimits::*limit;
    double expected;
  };
  const Case cases[] = {
      {R"({"coolantC": 70})", &SentinelLimits::coolant_c, 55.0},
      {R"({"coolantC": 10})", &SentinelLimits::coolant_c, 40.0},
      {R"({"coolantC": 47.5})", &SentinelLimits::coolant_c, 47.5},
      {R"({"coolantC": "50"})", &SentinelLimits::coolant_c, 55.0},
      {R"({"coolantC": null})", &SentinelLimits::coolant_c, 55.0},
      {R"({"gpuMemC": 0})", &SentinelLimits::gpu_mem_c, 80.0},
      {R"({"gpuMemoryC": 85})", &SentinelLimits::gpu_mem_c, 100.0},
      {R"({"tctlC": -1e308})", &SentinelLimits::tctl_c, 70.0},
      {R"({"caseC": 1e308})", &SentinelLimits::case_c, 70.0},
      {R"({"vrmC": 81})", &SentinelLimits::vrm_c, 81.0},
      {R"({"gpuCoreC": 71.25})", &SentinelLimits::gpu_core_c, 71.25},
      {R"({"gpuHotspotC": 79})", &SentinelLimits::gpu_hotspot_c, 80.0},
  };
  for (const auto& c : cases) {
    auto section = sentinel_of(std::string(R"({"limits": )") + c.limits + "}");
    EXPECT_EQ(section.limits.*c.limit, c.expected) << c.limits;
  }
}

TEST(SentinelConfig, ClampLeavesLimitsInRangeAloneAndMendsNonFiniteOnes) {
  SentinelConfig in_range;
  // The values stand in the order of the fields, and some sit exactly on a bound, such as 40 for
  // coolant and 70 for tctl, so the bounds themselves count as in range.
  in_range.limits = {40.0, 70.0, 80.0, 90.0, 85.5, 100.0, 45.0};
  auto copy = in_range;
  clamp_sentinel_limits(copy);
  EXPECT_EQ(copy, in_range);

  SentinelConfig odd;
  odd.limits.coolant_c = std::numeric_limits<double>::quiet_NaN();
  odd.limits.tctl_c = -std::numeric_limits<double>::infinity();
  odd.limits.vrm_c = 200.0;
  clamp_sentinel_limits(odd);
  // The default limits are the tops of the ranges. The 200 is cut to 105, but negative infinity
  // also goes to the top, 95, whereas a huge negative finite number goes to the bottom.
  EXPECT_EQ(odd.limits, SentinelLimits{});

  // Written with a non-finite limit, the section still reads, with that limit at its top.
  SentinelConfig unclamped;
  unclamped.limits.case_c = std::numeric_limits<double>::infinity();
  auto text = to_compact(unclamped);
  EXPECT_NE(text.find(R"("caseC":null)"), std::string::npos);
  auto back = read_text<SentinelConfig>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->limits.case_c, 70.0);
}

// An id that starts with "vs:" is read as absent, and so is a number. An empty string is kept as a
// present id, and "Case" does not match the key "case".
TEST(SentinelConfig, SensorsNeverNameAVirtualSensor) {
  auto section = sentinel_of(
      R"({"sensors": {"coolant": "vs:l1", "tctl": "", "gpuCore": 5, "vrm": "lpc/temp2", "Case": "x", "case": null,
                      "gpuPower": "gpu/power"}})");
  EXPECT_FALSE(section.sensors.coolant);
  EXPECT_EQ(section.sensors.tctl, "");
  EXPECT_FALSE(section.sensors.gpu_core);
  EXPECT_EQ(section.sensors.vrm, "lpc/temp2");
  EXPECT_FALSE(section.sensors.case_air);
  EXPECT_EQ(section.sensors.gpu_power, "gpu/power");
  EXPECT_EQ(to_compact(section.sensors),
            R"({"coolant":null,"tctl":"","gpuCore":null,"gpuHotspot":null,"gpuMemory":null,"vrm":"lpc/temp2",)"
            R"("case":null,"cpuPower":null,"gpuPower":"gpu/power"})");
  EXPECT_FALSE(sentinel_of(R"({"sensors": ["a"]})").sensors.coolant);
}

// For "z" the repeat, the power role, the unknown name and the number are dropped, leaving coolant
// and vrm. An empty key or a value that is not a list loses the entry, but an empty list keeps it.
// The roles stay in the order given: "a" keeps case before gpuMemory, although the sort order puts
// gpuMemory first.
TEST(SentinelConfig, ServesKeepsKnownTemperatureRolesOnceInOrder) {
  auto section = sentinel_of(
      R"({"serves": {"z": ["coolant", "coolant", "cpuPower", "nothing", 3, "vrm"], "": ["vrm"],
                     "m": "coolant", "b": [], "a": ["Coolant", "case", "gpuMemory"]}})");
  std::map<std::string, std::vector<std::string>> expected = {
      {"a", {"case", "gpuMemory"}}, {"b", {}}, {"z", {"coolant", "vrm"}}};
  EXPECT_EQ(section.serves, expected);
  EXPECT_NE(to_compact(section).find(R"("serves":{"a":["case","gpuMemory"],"b":[],"z":["coolant","vrm"]})"),
            std::string::npos);
  EXPECT_TRUE(sentinel_of(R"({"serves": [["a"]]})").serves.empty());
}

TEST(SentinelConfig, RoleOrderSortsUnknownNamesLastAndStably) {
  std::vector<std::string> roles = {"vrm", "A", "coolant", "Coolant", "B", "gpuPower", "gpuHotspot"};
  // Unknown names share one key, so only a stable sort keeps A, Coolant and B in the order they
  // came in.
  std::ranges::stable_sort(roles, {}, [](const std::string& r) { return sensor_role_sort_key(r); });
  EXPECT_EQ(roles, (std::vector<std::string>{"coolant", "gpuHotspot", "vrm", "gpuPower", "A", "Coolant", "B"}));
  const char* order[] = {"coolant", "gpuHotspot", "gpuMemory", "gpuCore", "vrm", "tctl", "case", "cpuPower", "gpuPower"};
  // The key of a role is its index in this list, 0 to 8, and any other name, the empty one
  // included, gets 9 and sorts behind them.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(sensor_role_sort_key(order[i]), i) << order[i];
  EXPECT_EQ(sensor_role_sort_key(""), 9);
}

}  // namespace
}  // namespace kestrova::schema
