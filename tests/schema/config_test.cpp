/*
 * Checks reading and writing of the whole control configuration. Most tests feed the same JSON
 * down two roads, straight from text and from an already parsed value, and expect the same record
 * or the same refusal, with a position added on the text road. The writing tests go the other way,
 * from a record to compact or pretty text and back. The roads differ in two places, repeated keys
 * and overlong arrays, and those differences are pinned as well. The last test covers the sorting
 * of curve points.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config_fixture.h"
#include "schema/config.h"

namespace kestrova::schema {
namespace {

using testing::from_value;
using testing::has_position_after;

TEST(KestrovaConfig, EmptyFormsAndUnknownKeysGiveTheDefaultConfiguration) {
  // An empty array is the positional form with no elements, so each field falls back to its
  // default. The keys in the third text miss the real names by a capital, a digit or a trailing
  // space, which shows that names are matched exactly and unknown ones are skipped whatever their
  // value.
  for (auto text : {"{}", "[]", R"({"TickRateHz": 1, "engine2": null, "channels ": 5})"}) {
    auto fromText = read_control_config_text(text);
    auto fromValue = read_control_config(*json::parse(text));
    ASSERT_TRUE(fromText) << text << ": " << fromText.error();
    ASSERT_TRUE(fromValue) << text << ": " << fromValue.error();
    EXPECT_EQ(*fromText, default_control_config()) << text;
    EXPECT_EQ(*fromValue, default_control_config()) << text;
  }
}

TEST(KestrovaConfig, DefaultConfigurationWritesTwelveMembersInOrder) {
  const auto config = default_control_config();
  // The rig, sentinel and smart parts come from their own writers, so this test fixes their place
  // in the order but not their content. The rest is spelled out, and a changed default in those
  // sections fails here.
  std::string expected =
      R"({"schemaVersion":1,"engine":{"tickRateHz":4,"telemetryIntervalMs":1000,"staleMs":5000,)"
      R"("revertOnDisconnect":false,"released":false,"bootControl":false,"profileActive":null},)"
      R"("channels":[],"virtualSensors":[],"profiles":{},"profileRules":[],"rig":)" +
      to_compact(default_rig_config()) +
      R"(,"noiseBudget":{"enabled":false,"targetDba":30.0,"holdTempC":80.0},)"
      R"("autoTune":{"enabled":false,"observeOnly":true},"calibrations":{},"sentinel":)" +
      to_compact(default_sentinel_config()) + R"(,"smart":)" + serialize_smart_settings(default_smart_settings()) +
      "}";
  EXPECT_EQ(control_config_to_json(config), expected);
  // serialize_config appends to the string it is given and does not clear it, so text already in
  // the buffer stays in front.
  std::string appended = "x";
  serialize_config(config, appended);
  EXPECT_EQ(appended, "x" + expected);
}

TEST(KestrovaConfig, RefusalsFromValueAndFromText) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The messages name the type that was expected but not the path to it: a negative steps value
  // inside the second channel's output reports just the integer and u32. Unsigned fields refuse
  // 4.0 even though it has no fraction.
  const Case cases[] = {
      {R"({"engine": null})", "invalid type: null, expected struct EngineConfig"},
      {R"({"noiseBudget": 3})", "invalid type: integer `3`, expected struct NoiseBudgetConfig"},
      {R"({"autoTune": "on"})", R"(invalid type: string "on", expected struct AutoTuneConfig)"},
      {R"({"rig": null})", "invalid type: null, expected struct RigConfig"},
      {R"({"channels": null})", "invalid type: null, expected a sequence"},
      {R"({"channels": [{}, {"output": {"steps": -1}}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"virtualSensors": [5]})", "invalid type: integer `5`, expected struct VirtualSensor"},
      {R"({"profiles": []})", "invalid type: sequence, expected a map"},
      {R"({"calibrations": {"a": null}})", "invalid type: null, expected struct CalibrationData"},
      {R"({"schemaVersion": 4.0})", "invalid type: floating point `4.0`, expected u32"},
      {R"({"engine": {"tickRateHz": "4"}})", R"(invalid type: string "4", expected u32)"},
      {R"({"engine": {"revertOnDisconnect": null}})", "invalid type: null, expected a boolean"},
      {"null", "invalid type: null, expected struct KestrovaConfig"},
      {"\"config\"", R"(invalid type: string "config", expected struct KestrovaConfig)"},
  };
  for (const auto& c : cases) {
    // The dereference assumes that the case text is well-formed JSON; a new case with broken
    // syntax belongs in a test of the text road alone.
    auto fromValue = read_control_config(*json::parse(c.text));
    ASSERT_FALSE(fromValue) << c.text;
    EXPECT_EQ(fromValue.error(), c.error) << c.text;
    auto fromText = read_control_config_text(c.text);
    ASSERT_FALSE(fromText) << c.text;
    EXPECT_TRUE(has_position_after(fromText.error(), c.error)) << fromText.error();
  }
  // The position is where the offending value ends, on its own line.
  EXPECT_EQ(read_control_config_text("{\n  \"channels\": [\n    {\"kind\": 5}\n  ]\n}").error(),
            "invalid type: integer `5`, expected a string at line 3 column 14");
}

TEST(KestrovaConfig, PositionalFormAndRepeatedMembers) {
  // A lone element fills the first field, schemaVersion, and the remaining eleven keep their
  // defaults.
  auto two = read_control_config(*json::parse("[2]"));
  ASSERT_TRUE(two);
  auto expected = default_control_config();
  expected.schema_version = 2;
  EXPECT_EQ(*two, expected);
  // One element too many is refused on both roads with different messages. The value road knows
  // the length up front and reports 13, while the text road reads twelve elements and then finds
  // more where the array should close.
  const char* thirteen = "[1, {}, [], [], {}, [], {}, {}, {}, {}, null, null, 0]";
  EXPECT_EQ(read_control_config(*json::parse(thirteen)).error(), "invalid length 13, expected fewer elements in array");
  EXPECT_TRUE(read_control_config_text(thirteen).error().starts_with("trailing characters at line 1 column "));
  // Twelve elements is the exact length. The last two land in sentinel and smart, which accept 5
  // and "x" and turn them into defaults, so the result equals the default configuration.
  auto twelve = read_control_config_text("[1, {}, [], [], {}, [], {}, {}, {}, {}, 5, \"x\"]");
  ASSERT_TRUE(twelve) << twelve.error();
  EXPECT_EQ(*twelve, default_control_config());

  // Column 39 is the colon after the second "engine", so the position lies before the repeated
  // value. On the value road the parser has already folded the two members into one and the later
  // one wins, giving a tick rate of 2.
  const char* twice = R"({"engine": {"tickRateHz": 1}, "engine": {"tickRateHz": 2}})";
  EXPECT_EQ(read_control_config_text(twice).error(), "duplicate field `engine` at line 1 column 39");
  auto last = read_control_config(*json::parse(twice));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->engine.tick_rate_hz, 2u);
}

TEST(KestrovaConfig, SentinelAndSmartNeverRefuseButMustBeWellFormed) {
  // Each fragment is put into both sections of one text. A wrong type, or a version that is not a
  // number, yields the section's defaults and does not fail the whole read.
  for (auto section : {"null", "[]", "5", "\"x\"", "{\"version\": \"bad\"}"}) {
    auto text = std::string(R"({"sentinel": )") + section + R"(, "smart": )" + section + "}";
    auto fromText = read_control_config_text(text);
    ASSERT_TRUE(fromText) << text << ": " << fromText.error();
    EXPECT_EQ(fromText->sentinel, default_sentinel_config()) << text;
    EXPECT_EQ(fromText->smart, default_smart_settings()) << text;
    EXPECT_EQ(*read_control_config(*json::parse(text)), *fromText) << text;
  }
  // Leniency covers the meaning of a value, not its syntax. A lenient section must still be parsed
  // to find where it ends, so a trailing comma or a missing colon is an error.
  EXPECT_TRUE(read_control_config_text(R"({"sentinel": [1,]})").error().starts_with("trailing comma at line 1"));
  EXPECT_TRUE(read_control_config_text(R"({"smart": {"a" 1}})").error().starts_with("expected `:` at line 1"));
}

TEST(KestrovaConfig, FullConfigurationRoundTripsByteForByte) {
  const auto config = testing::full_config();
  std::string pretty;
  json::Writer w(pretty, json::Style::Pretty);
  serialize_config_pretty(config, w);

  auto back = read_control_config_text(pretty);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, config);
  // Comparing the records alone could miss a difference in formatting, so the record that was read
  // back is written again and the two texts are compared.
  std::string again;
  json::Writer w2(again, json::Style::Pretty);
  serialize_config_pretty(*back, w2);
  EXPECT_EQ(again, pretty);

  // The compact form and the value road give the same record.
  auto compact = control_config_to_json(config);
  EXPECT_EQ(compact.find('\n'), std::string::npos);
  auto fromValue = read_control_config(*json::parse(compact));
  ASSERT_TRUE(fromValue) << fromValue.error();
  EXPECT_EQ(*fromValue, config);
  // to_value must build the same tree that parsing the compact text gives, which ties the value
  // writer to the text writer.
  EXPECT_EQ(to_value(config), *json::parse(compact));
  // Maps come out in key order whatever order they were given in.
  EXPECT_LT(compact.find(R"("Game":)"), compact.find(R"("Quiet":)"));
  // Keys sort by character code, so capitals come before small letters. The colon in the search
  // text matters: "Quiet" also occurs earlier as the value of profileActive, where no colon
  // follows.
  EXPECT_LT(compact.find(R"("Quiet":)"), compact.find(R"("quiet":)"));
  EXPECT_LT(compact.find(R"("alpha":)"), compact.find(R"("zeta":)"));
}

TEST(KestrovaConfig, NonFiniteFloatsDoNotMakeTheConfigurationUnreadable) {
  auto config = testing::full_config();
  // JSON has no notation for NaN or infinity. The four values sit at different depths: a channel
  // field, a curve point, a sentinel limit and a top-level section.
  config.channels[0].dropout_fallback_pct = std::numeric_limits<double>::quiet_NaN();
  config.channels[1].curve.points[0].pwm_pct = std::numeric_limits<double>::infinity();
  config.sentinel.limits.tctl_c = std::numeric_limits<double>::quiet_NaN();
  config.noise_budget.target_dba = std::numeric_limits<double>::infinity();
  std::string pretty;
  json::Writer w(pretty, json::Style::Pretty);
  serialize_config_pretty(config, w);

  auto back = read_control_config_text(pretty);
  ASSERT_TRUE(back) << back.error();
  // The damaged values come back as the schema's defaults, not as the fixture's values: the
  // fallback was 70 and returns as 60, the target was 32.5 and returns as 30. The expected record
  // needs finite numbers in any case, since NaN never compares equal to itself.
  auto expected = config;
  expected.channels[0].dropout_fallback_pct = 60.0;
  expected.channels[1].curve.points[0].pwm_pct = 0.0;
  expected.sentinel.limits.tctl_c = 95.0;
  expected.noise_budget.target_dba = 30.0;
  EXPECT_EQ(*back, expected);
  EXPECT_EQ(*read_control_config(*json::parse(pretty)), expected);
}

TEST(KestrovaConfig, SortCurvePointsReordersEveryChannel) {
  auto config = default_control_config();
  config.channels.resize(2);
  // A disabled channel is sorted as well.
  config.channels[0].enabled = false;
  config.channels[0].curve.points = {{60.0, 1.0}, {20.0, 2.0}};
  // Two points share 40 degrees and must keep their given order, 4 before 5, so the sort has to be
  // stable. The NaN temperature starts in front and must end up last; a plain less-than comparison
  // would give the sort an inconsistent order.
  config.channels[1].curve.points = {{std::nan(""), 3.0}, {40.0, 4.0}, {40.0, 5.0}, {10.0, 6.0}};
  sort_curve_points(config);
  EXPECT_EQ(config.channels[0].curve.points, (std::vector<CurvePoint>{{20.0, 2.0}, {60.0, 1.0}}));
  const auto& points = config.channels[1].curve.points;
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0], (CurvePoint{10.0, 6.0}));
  EXPECT_EQ(points[1], (CurvePoint{40.0, 4.0}));
  EXPECT_EQ(points[2], (CurvePoint{40.0, 5.0}));
  EXPECT_TRUE(std::isnan(points[3].temp_c));
}

}  // namespace
}  // namespace kestrova::schema
