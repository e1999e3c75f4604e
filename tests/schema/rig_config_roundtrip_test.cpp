/*
 * Reads whole configurations, writes them with the pretty or compact writer, and reads that output
 * again. The reference is the first written form, not the input, because reading fills in defaults
 * and may normalise values.
 */
#include <gtest/gtest.h>

#include "schema/config.h"

// The rig and smart sections inside the whole configuration: what settings.json and the engine
// pipe carry must come back byte for byte.

namespace kestrova::schema {
namespace {

// The writer appends to the string it was given, so the text is complete once
// serialize_config_pretty returns.
std::string pretty(const KestrovaConfig& c) {
  std::string out;
  json::Writer w(out, json::Style::Pretty);
  serialize_config_pretty(c, w);
  return out;
}

// The input is sparse, with keys out of order and unknown members in smart. Comparing records as
// well as text catches a value that is lost in reading yet still prints the same.
TEST(ConfigWithRigAndSmart, RoundTripsByteExactly) {
  const char* text = R"({
    "rig": {"towerSize": "full",
            "zones": [{"id": "front", "fanCount": 1, "content": {"type": "radiator", "radiator": {}},
                       "slots": [{"index": 0, "cfmOverride": 12.5}]}],
            "fanSpecs": [{"id": "a", "rotors": 2, "maxCfm": 50}],
            "case": {"headerMaxA": {"b": 1, "a": 2.5}},
            "probes": [{"id": "cpu", "sensors": ["x"]}, {"id": 4}]},
    "smart": {"mode": "trial", "ceilingC": 70.5, "zz": [1], "aa": {"q": null},
              "actuators": {"h2": {}, "h1": {"maxPct": 50}},
              "model": {"tuneId": "t", "params": {"uaRef": {"value": 1, "x": 2}},
                        "learn": {"base": {"rGc": 0.5}, "other": true}, "extra": 1}},
    "profiles": {"p": {"smart": {"ceilingC": 70.5}}}})";
  auto config = read_control_config_text(text);
  ASSERT_TRUE(config) << config.error();
  const std::string first = pretty(*config);
  auto again = read_control_config_text(first);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(pretty(*again), first);
  EXPECT_EQ(*again, *config);

  // The compact form takes the other reader, through a parsed json::Value, and must come back
  // unchanged from there too.
  const std::string compact = control_config_to_json(*config);
  auto value = json::parse(compact);
  ASSERT_TRUE(value) << value.error();
  auto from_value = read_control_config(*value);
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(control_config_to_json(*from_value), compact);
}

// A smart section with version 2 is carried as it is: its members are kept, only sorted by key,
// and no default fields are mixed in. The closing brace in the searched text proves the latter.
TEST(ConfigWithRigAndSmart, NewerSmartSectionSurvives) {
  auto config = read_control_config_text(R"({"smart": {"version": 2, "b": 1, "a": [true]}})");
  ASSERT_TRUE(config) << config.error();
  EXPECT_NE(control_config_to_json(*config).find(R"("smart":{"a":[true],"b":1,"version":2})"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::schema
