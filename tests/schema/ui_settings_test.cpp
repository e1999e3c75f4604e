/*
 * Checks the interface settings in both directions, from text, from a parsed value and from the
 * positional array, and through the compact and the indented writer. Missing members take
 * defaults, but a wrong type deep inside refuses the whole record. Values of the right type are
 * kept as they are, without limits, sorting or removal of duplicates in lists. The one loss on the
 * way out is a non-finite threshold, which is written as null and returns as its default.
 */
#include <gtest/gtest.h>

#include <limits>

#include "config_fixture.h"
#include "schema/ui_settings.h"

namespace kestrova::schema {
namespace {

using testing::from_value;
using testing::has_position_after;

// Spliced into the expected text of the full record below, so the main tray sensor and the
// standalone default must be written alike.
constexpr const char* kDefaultSensor =
    R"({"sensorId":"","label":"","render":"number","glyph":"temp","baseColor":"#22D3EE","warn":60.0,"hot":75.0,"crit":85.0})";

TEST(UiSettings, DefaultRecordWritesFifteenMembersInOrder) {
  EXPECT_EQ(serialize_ui_settings(default_ui_settings()),
            std::string(R"({"uiLang":"en","defaultView":"3d","rememberView":true,"lastView":"3d",)"
                        R"("launchAtStartup":false,"launchMinimized":false,"tray":{"main":{"mode":"appIcon","sensor":)") +
                kDefaultSensor +
                R"(},"extras":[]},"curvePresets":[],"hiddenSensors":[],"pinnedSensors":[],"channelLabels":{},)"
                R"("sensorLabels":{},"conflictNotesDismissed":[],"lastWorkspace":"cooling",)"
                R"("stageView":{"cooling":"3d","control":"graph","sensors":"graph","smart":"3d"}})");
  EXPECT_EQ(to_compact(default_tray_sensor()), kDefaultSensor);
  EXPECT_EQ(default_stage_view_settings(), StageViewSettings{});
  EXPECT_EQ(default_last_workspace(), "cooling");
}

TEST(UiSettings, EmptyFormsUnknownMembersAndShortArrays) {
  // The positional form with no elements takes a default for each member, just like the empty
  // object.
  for (auto text : {"{}", "[]"}) {
    EXPECT_EQ(*read_ui_settings_from_text(text), default_ui_settings()) << text;
    EXPECT_EQ(*read_ui_settings(*json::parse(text)), default_ui_settings()) << text;
  }
  // The repeated member is unknown, so it is skipped both times; only a repeated known member is
  // an error.
  auto de = read_ui_settings_from_text(R"({"uiLang": "de", "extra": {"x": [1]}, "extra": 2})");
  ASSERT_TRUE(de) << de.error();
  auto expected = default_ui_settings();
  expected.ui_lang = "de";
  EXPECT_EQ(*de, expected);

  // An array may stop early: the members after the first take their defaults.
  auto fr = read_ui_settings_from_array(*json::parse(R"(["fr"])"));
  ASSERT_TRUE(fr);
  EXPECT_EQ(fr->ui_lang, "fr");
  EXPECT_EQ(fr->last_workspace, "cooling");
  // The record has fifteen members, so a sixteenth element is refused, with a length error on the
  // value path.
  std::string sixteen = R"(["en","3d",true,"3d",false,false,{},[],[],[],{},{},[],"cooling",{},1])";
  EXPECT_EQ(read_ui_settings(*json::parse(sixteen)).error(), "invalid length 16, expected fewer elements in array");
  EXPECT_FALSE(read_ui_settings_from_text(sixteen));
  // The array reader takes no object, not even the empty one that the general reader accepts.
  EXPECT_EQ(read_ui_settings_from_array(*json::parse("{}")).error(), "invalid type: map, expected struct UiSettings");
}

TEST(UiSettings, StrictFieldsRefuseTheWholeRecord) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The message names the type expected at the point of failure, however deep it lies: a string as
  // `warn` in the second extra sensor reports f64, not the tray.
  const Case cases[] = {
      {R"({"rememberView": null})", "invalid type: null, expected a boolean"},
      {R"({"launchMinimized": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"uiLang": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"tray": null})", "invalid type: null, expected struct TraySettings"},
      {R"({"tray": {"main": 1}})", "invalid type: integer `1`, expected struct MainTray"},
      {R"({"tray": {"main": {"sensor": "cpu"}}})", R"(invalid type: string "cpu", expected struct TraySensor)"},
      {R"({"tray": {"extras": [{}, {"warn": "60"}]}})", R"(invalid type: string "60", expected f64)"},
      {R"({"tray": {"extras": {}}})", "invalid type: map, expected a sequence"},
      {R"({"curvePresets": [3]})", "invalid type: integer `3`, expected struct UserCurvePreset"},
      {R"({"curvePresets": [{"name": null}]})", "invalid type: null, expected a string"},
      {R"({"hiddenSensors": ["a", 1]})", "invalid type: integer `1`, expected a string"},
      {R"({"pinnedSensors": null})", "invalid type: null, expected a sequence"},
      {R"({"channelLabels": {"a": 1}})", "invalid type: integer `1`, expected a string"},
      {R"({"sensorLabels": []})", "invalid type: sequence, expected a map"},
      {R"({"stageView": "3d"})", R"(invalid type: string "3d", expected struct StageViewSettings)"},
      {R"({"lastWorkspace": null})", "invalid type: null, expected a string"},
      {"7", "invalid type: integer `7`, expected struct UiSettings"},
  };
  for (const auto& c : cases) {
    // The same input goes through both paths; the text path adds a position to the message.
    EXPECT_EQ(read_ui_settings(*json::parse(c.text)).error(), c.error) << c.text;
    auto fromText = read_ui_settings_from_text(c.text);
    ASSERT_FALSE(fromText) << c.text;
    EXPECT_TRUE(has_position_after(fromText.error(), c.error)) << fromText.error();
  }
  EXPECT_TRUE(read_ui_settings_from_text(R"({"lastView": "a",  "lastView": "b"})")
                  .error()
                  .starts_with("duplicate field `lastView` at line 1 column "));
}

TEST(UiSettings, ValuesAreKeptAsGiven) {
  // The input holds what a stricter reader might correct: six extra sensors, a warn of 90 above a
  // crit of 80, and a hidden sensor listed twice.
  auto ui = read_ui_settings_from_text(R"({
    "tray": {"main": {"mode": "numberTag"}, "extras": [{}, {}, {}, {}, {}, {"warn": 90, "crit": 80}]},
    "curvePresets": [{"name": "Quiet"}, ["Five", 5],
                     {"name": "Shape", "curve": {"type": "points", "points": [{"tempC": 30, "pwmPct": 20}], "hystUpC": 0, "hystDownC": 2}}],
    "channelLabels": {"b": "Back", "a": "Front", "a": "Top"},
    "hiddenSensors": ["x", "x"]
  })");
  ASSERT_TRUE(ui) << ui.error();
  EXPECT_EQ(ui->tray.extras.size(), 6u);
  EXPECT_EQ(ui->tray.extras[5].warn, 90.0);
  EXPECT_EQ(ui->tray.extras[5].crit, 80.0);
  // A preset without a curve holds null, and the positional preset keeps the bare 5: the curve is
  // stored as plain JSON and is not checked as a curve.
  EXPECT_TRUE(ui->curve_presets[0].curve.is_null());
  EXPECT_EQ(ui->curve_presets[1].curve, json::Value(5));
  EXPECT_EQ(ui->hidden_sensors.size(), 2u);
  auto text = serialize_ui_settings(*ui);
  EXPECT_NE(text.find(R"({"name":"Quiet","curve":null})"), std::string::npos);
  EXPECT_NE(text.find(R"({"name":"Five","curve":5})"), std::string::npos);
  // The stored curve is written with its members in key order, and its integers stay integers,
  // unlike the thresholds, which gain a decimal as 90.0.
  EXPECT_NE(text.find(R"("curve":{"hystDownC":2,"hystUpC":0,"points":[{"pwmPct":20,"tempC":30}],"type":"points"})"),
            std::string::npos)
      << text;
  // In a map a repeated key is no error and the last value wins, so `a` is "Top".
  EXPECT_NE(text.find(R"("channelLabels":{"a":"Top","b":"Back"})"), std::string::npos);
  EXPECT_NE(text.find(R"("warn":90.0,"hot":75.0,"crit":80.0)"), std::string::npos);
}

TEST(UiSettings, NonFiniteThresholdComesBackAsItsDefault) {
  auto ui = default_ui_settings();
  // JSON cannot express infinity. The writer puts null, and a threshold, unlike the strict
  // members, accepts null and takes its default of 75. The 50 beside it shows that the other
  // thresholds are not reset.
  ui.tray.main.sensor.hot = std::numeric_limits<double>::infinity();
  ui.tray.main.sensor.warn = 50.0;
  std::string text;
  json::Writer w(text, json::Style::Pretty);
  serialize_ui_settings_pretty(ui, w);
  EXPECT_NE(text.find("\"hot\": null"), std::string::npos);
  auto back = read_ui_settings_from_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->tray.main.sensor.hot, 75.0);
  EXPECT_EQ(back->tray.main.sensor.warn, 50.0);
}

TEST(UiSettings, FullRecordRoundTripsThroughBothWriters) {
  auto ui = testing::full_ui_settings();
  std::string pretty;
  json::Writer w(pretty, json::Style::Pretty);
  serialize_ui_settings_pretty(ui, w);
  auto back = read_ui_settings_from_text(pretty);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, ui);
  EXPECT_EQ(to_pretty(*back), pretty);
  // The compact text goes through the value path, so both writers and both ways of reading must
  // agree on the same record.
  EXPECT_EQ(*read_ui_settings(*json::parse(serialize_ui_settings(ui))), ui);
}

}  // namespace
}  // namespace kestrova::schema
