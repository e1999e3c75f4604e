/*
 * Pins how the small engine, noise budget and auto-tune records are read and written on their own.
 * The engine tests send each text through a text reader and a value reader, which should agree
 * except for the position at the end of a text error. They separate strict fields, where a wrong
 * type refuses the record, from lenient ones, where it becomes a default. The noise budget tests
 * add the rules for floats and null.
 */
#include <gtest/gtest.h>

#include "schema/engine_config.h"

namespace kestrova::schema {
namespace {

Result<EngineConfig> engine_from_text(std::string_view text) { return read_text<EngineConfig>(text); }

// Parses first and then reads the finished value, so errors about the record carry no position. A
// syntax error is passed on as the parser gave it.
Result<EngineConfig> engine_from_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return fail(v.error());
  return read_value<EngineConfig>(*v);
}

TEST(EngineConfig, DefaultsFromEmptyObjectArrayAndUnknownKeys) {
  // The unknown member holds a nested array and object, so the reader must skip a whole subtree to
  // reach the end of the record.
  for (auto text : {"{}", "[]", R"({"TickRateHz": 9, "other": [1, {"x": 2}]})"}) {
    auto fromText = engine_from_text(text);
    auto fromValue = engine_from_value(text);
    ASSERT_TRUE(fromText) << fromText.error();
    ASSERT_TRUE(fromValue) << fromValue.error();
    EXPECT_EQ(*fromText, EngineConfig{});
    EXPECT_EQ(*fromValue, EngineConfig{});
  }
  EXPECT_EQ(to_compact(EngineConfig{}),
            R"({"tickRateHz":4,"telemetryIntervalMs":1000,"staleMs":5000,"revertOnDisconnect":false,)"
            R"("released":false,"bootControl":false,"profileActive":null})");
}

TEST(EngineConfig, UnsignedFieldsAreStrict) {
  struct Case {
    const char* value;
    const char* error;  // empty: accepted
  };
  // The bounds are tested from both sides: 4294967295 is the largest 32-bit unsigned value and is
  // accepted, and one more is refused. Numbers in the wrong range report an invalid value, while
  // other kinds, including 4.0 and a quoted "4", report an invalid type.
  const Case cases[] = {
      {"4.0", "invalid type: floating point `4.0`, expected u32"},
      {"\"4\"", "invalid type: string \"4\", expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"[]", "invalid type: sequence, expected u32"},
      {"{}", "invalid type: map, expected u32"},
      {"4294967295", ""},
  };
  for (const auto& c : cases) {
    std::string text = std::string(R"({"tickRateHz": )") + c.value + "}";
    auto fromValue = engine_from_value(text);
    auto fromText = engine_from_text(text);
    if (*c.error == 0) {
      ASSERT_TRUE(fromValue);
      EXPECT_EQ(fromValue->tick_rate_hz, 4294967295u);
      EXPECT_TRUE(fromText);
      continue;
    }
    ASSERT_FALSE(fromValue) << c.value;
    EXPECT_EQ(fromValue.error(), c.error);
    ASSERT_FALSE(fromText) << c.value;
    // From text the same message, followed by where the value ended.
    EXPECT_EQ(fromText.error().rfind(std::string(c.error) + " at line 1 column ", 0), 0u) << fromText.error();
  }
}

TEST(EngineConfig, LenientFields) {
  struct Case {
    const char* json;
    bool boot_control;
    std::optional<std::string> profile_active;
  };
  // bootControl becomes true just for a real boolean true; 1, "true", null and an object all read
  // as false. A number or null for profileActive leaves it unset.
  const Case cases[] = {
      {R"({"bootControl": true})", true, std::nullopt},
      {R"({"bootControl": 1})", false, std::nullopt},
      {R"({"bootControl": "true"})", false, std::nullopt},
      {R"({"bootControl": null, "profileActive": "Game"})", false, "Game"},
      {R"({"bootControl": {"a": [1]}, "profileActive": ""})", false, std::nullopt},
      {R"({"profileActive": 5})", false, std::nullopt},
      {R"({"profileActive": null})", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // Both results go through the same checks, so a leniency that existed on one road alone would
    // fail here.
    for (auto r : {engine_from_text(c.json), engine_from_value(c.json)}) {
      ASSERT_TRUE(r) << c.json << ": " << r.error();
      EXPECT_EQ(r->boot_control, c.boot_control) << c.json;
      EXPECT_EQ(r->profile_active, c.profile_active) << c.json;
    }
  }
  EXPECT_EQ(engine_from_value(R"({"revertOnDisconnect": null})").error(),
            "invalid type: null, expected a boolean");
  // Lenient fields still need well-formed text.
  EXPECT_FALSE(engine_from_text(R"({"bootControl": [1,}})"));
}

TEST(EngineConfig, PositionalForm) {
  // Two elements fill the first two fields in declaration order and staleMs keeps its default of
  // 5000. Adding a field in the middle of the record would therefore change what stored arrays
  // mean.
  auto r = engine_from_value("[10, 20]");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->tick_rate_hz, 10u);
  EXPECT_EQ(r->telemetry_interval_ms, 20u);
  EXPECT_EQ(r->stale_ms, 5000u);
  // The record has seven fields. Column 37 is where the eighth element, 9, stands, so the text
  // road stops at the first surplus element while the value road reports the full length.
  const char* eight = R"([1, 2, 3, false, false, false, "p", 9])";
  EXPECT_EQ(engine_from_value(eight).error(), "invalid length 8, expected fewer elements in array");
  EXPECT_EQ(engine_from_text(eight).error(), "trailing characters at line 1 column 37");
  auto seven = engine_from_text(R"([1, 2, 3, true, true, true, "p"])");
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->profile_active, "p");
}

TEST(EngineConfig, NotARecordNamesTheStruct) {
  EXPECT_EQ(engine_from_value("null").error(), "invalid type: null, expected struct EngineConfig");
  EXPECT_EQ(engine_from_text("\n  7").error(), "invalid type: integer `7`, expected struct EngineConfig at line 2 column 3");
}

TEST(NoiseBudgetConfig, IntegersBecomeFloatsAndKeepTheirFraction) {
  // An integer is accepted for a float field and is written back as 35.0, so the text changes
  // although the value does not.
  auto r = read_text<NoiseBudgetConfig>(R"({"targetDba": 35})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->target_dba, 35.0);
  EXPECT_EQ(to_compact(*r), R"({"enabled":false,"targetDba":35.0,"holdTempC":80.0})");
  // null is how a non-finite float was written: it reads back as the default, not as a refusal.
  EXPECT_EQ(read_text<NoiseBudgetConfig>(R"({"holdTempC": null, "targetDba": 40})")->hold_temp_c, 80.0);
  // A quoted number is still refused, and column 18 is its closing quote. Null is the one
  // non-number these float tests accept.
  EXPECT_EQ(read_text<NoiseBudgetConfig>(R"({"holdTempC": "80"})").error(),
            "invalid type: string \"80\", expected f64 at line 1 column 18");
}

TEST(AutoTuneConfig, PrettyWriter) {
  EXPECT_EQ(to_pretty(AutoTuneConfig{}), "{\n  \"enabled\": false,\n  \"observeOnly\": true\n}");
}

}  // namespace
}  // namespace kestrova::schema
