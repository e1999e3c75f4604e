/*
 * Checks how channel records, virtual sensors and calibrations are read from JSON and written
 * back. Many cases send one text through both readers, read_text on the characters and from_value
 * on the parsed value, because the two differ: errors from text end in a position, and a repeated
 * record key is refused only there. Expected errors are mostly compared word for word, so the
 * wording counts as part of the behaviour. The writers are held to exact text as well, from key
 * order to the decimals of a float. Later cases cover whole lists, the sorting of curve points and
 * the reading of calibration replies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config_fixture.h"
#include "schema/channel.h"

namespace kestrova::schema {
namespace {

using testing::from_value;
using testing::has_position_after;

// NaN is not equal even to itself, so a record that holds it cannot be compared with EXPECT_EQ.
// The cases that use it compare what was read back, or another field of the same point.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reads T from an empty object, an empty array and an object with nothing but unknown keys, and
// expects a default-built T each time. The key "Op" differs from "op" only in its capital: for a
// record with an op text, taking it as a match would refuse the integer 5 instead of ignoring it.
template <class T>
void expect_defaults_from_empty_forms() {
  for (auto text : {"{}", "[]", R"({"unknown": {"nested": [1, null]}, "Op": 5})"}) {
    auto fromText = read_text<T>(text);
    auto fromValue = from_value<T>(text);
    // A fatal assertion leaves only this helper. The remaining texts for T are then skipped, but
    // the calling test goes on with its next record type.
    ASSERT_TRUE(fromText) << T::schema().expecting() << " " << text << ": " << fromText.error();
    ASSERT_TRUE(fromValue) << T::schema().expecting() << " " << text << ": " << fromValue.error();
    EXPECT_EQ(*fromText, T{}) << T::schema().expecting() << " " << text;
    EXPECT_EQ(*fromValue, T{}) << T::schema().expecting() << " " << text;
  }
}

// Each record is read on its own here, so a wrong default shows under its own name and not just as
// a difference somewhere inside a channel.
TEST(ChannelRecords, EmptyObjectArrayAndUnknownKeysGiveTheDefaults) {
  expect_defaults_from_empty_forms<MixSource>();
  expect_defaults_from_empty_forms<MixConfig>();
  expect_defaults_from_empty_forms<VirtualSensor>();
  expect_defaults_from_empty_forms<CurvePoint>();
  expect_defaults_from_empty_forms<CurveConfig>();
  expect_defaults_from_empty_forms<OutputConfig>();
  expect_defaults_from_empty_forms<EmergencyConfig>();
  expect_defaults_from_empty_forms<SlewConfig>();
  expect_defaults_from_empty_forms<GustConfig>();
  expect_defaults_from_empty_forms<FeedForwardConfig>();
  expect_defaults_from_empty_forms<RpmPoint>();
  expect_defaults_from_empty_forms<CalibrationData>();
  expect_defaults_from_empty_forms<ChannelConfig>();
  EXPECT_EQ(default_channel_config(), ChannelConfig{});
}

// The whole text is compared, so a renamed key, a changed default or a moved field fails here.
// Floats keep a decimal even when whole, as in "maxPct":100.0, while counts such as
// "spinupTicks":4 have none.
TEST(ChannelRecords, DefaultChannelWritesEveryKeyInOrder) {
  EXPECT_EQ(
      serialize_channel_config(default_channel_config(), json::Style::Compact),
      R"({"channelId":"","name":"","enabled":true,"kind":"fan","mix":{"op":"","sources":[]},)"
      R"("curve":{"type":"points","points":[],"hystUpC":0.0,"hystDownC":2.0},)"
      R"("feedForward":{"enabled":false,"source":"gpuPower","gainPctPerUnit":0.0,"leadSec":0.0,"maxBoostPct":0.0},)"
      R"("slew":{"mode":"expo","tauAttackSec":0.2,"tauReleaseSec":14.0,"upRatePctPerSec":1000.0,"downRatePctPerSec":4.0},)"
      R"("gust":{"enabled":false,"waveform":"perlin","ampPct":4.0,"periodSec":18.0,"jitter":0.4,"fadeBandPct":8.0,"seed":1337},)"
      R"("output":{"steps":0,"minStartPct":20.0,"stopPct":0.0,"spinupBoostPct":40.0,"spinupTicks":4,"maxPct":100.0},)"
      R"("emergency":{"tempC":90.0,"pwmPct":100.0,"clearHystC":5.0},"dropoutFallbackPct":60.0,)"
      R"("calibration":{"startDuty":0,"minDuty":0,"stopDuty":0,"rpmCurve":[],"controllable":true}})");
  // The default channel has an empty source list, so the defaults of a source do not appear in the
  // text above and need a check of their own.
  EXPECT_EQ(to_compact(MixSource{}),
            R"({"sensorId":"","weight":1.0,"offsetC":0.0,"clampMinC":-273.0,"clampMaxC":150.0,"staleAfterMs":2000})");
  EXPECT_EQ(to_compact(VirtualSensor{}), R"({"id":"","name":"","op":"max","inputs":[],"sources":[]})");
}

// A channel without a mix keeps an empty op, but a mix that is given without an op gets "max", be
// it an empty object or an empty array. An op given as empty stays empty. The default channel
// depends on that: it is written with "op":"" inside its mix and must not turn into "max" on the
// next read.
TEST(ChannelRecords, MixOpDependsOnWhetherTheMixIsGiven) {
  struct Case {
    const char* text;
    const char* op;
  };
  const Case cases[] = {
      {R"({"channelId": "a"})", ""},
      {R"({"mix": {}})", "max"},
      {R"({"mix": []})", "max"},
      {R"({"mix": {"op": "avg"}})", "avg"},
      {R"({"mix": {"op": ""}})", ""},
  };
  for (const auto& c : cases) {
    auto r = read_text<ChannelConfig>(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(r->mix.op, c.op) << c.text;
    EXPECT_EQ(from_value<ChannelConfig>(c.text)->mix.op, c.op) << c.text;
  }
}

// Each text is a channel; the value reader's error must be exact, the text reader's the same
// followed by its position.
TEST(ChannelRecords, WrongKindsAndNumbersRefuseTheChannel) {
  struct Case {
    const char* channel;
    const char* error;
  };
  // A value of the wrong kind is an "invalid type", an integer outside the field's range an
  // "invalid value". So 2.0 is refused for a u32 as a floating point although it is whole, while
  // -1 and 4294967296, one more than a u32 holds, are integers with a bad value.
  // 9223372036854775808 is likewise one above the largest i64.
  const Case cases[] = {
      {R"({"calibration": null})", "invalid type: null, expected struct CalibrationData"},
      {R"({"mix": 5})", "invalid type: integer `5`, expected struct MixConfig"},
      {R"({"mix": {"sources": ["cpu"]}})", R"(invalid type: string "cpu", expected struct MixSource)"},
      {R"({"curve": true})", "invalid type: boolean `true`, expected struct CurveConfig"},
      {R"({"curve": {"points": [null]}})", "invalid type: null, expected struct CurvePoint"},
      {R"({"curve": {"points": {}}})", "invalid type: map, expected a sequence"},
      {R"({"output": "x"})", R"(invalid type: string "x", expected struct OutputConfig)"},
      {R"({"emergency": 90})", "invalid type: integer `90`, expected struct EmergencyConfig"},
      {R"({"slew": false})", "invalid type: boolean `false`, expected struct SlewConfig"},
      {R"({"gust": 1.5})", "invalid type: floating point `1.5`, expected struct GustConfig"},
      {R"({"feedForward": "on"})", R"(invalid type: string "on", expected struct FeedForwardConfig)"},
      {R"({"calibration": {"rpmCurve": [7]}})", "invalid type: integer `7`, expected struct RpmPoint"},
      {R"({"dropoutFallbackPct": "60"})", R"(invalid type: string "60", expected f64)"},
      {R"({"enabled": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"name": null})", "invalid type: null, expected a string"},
      {R"({"output": {"steps": 2.0}})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"output": {"steps": 2.5}})", "invalid type: floating point `2.5`, expected u32"},
      {R"({"output": {"spinupTicks": -1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"mix": {"sources": [{"staleAfterMs": 2000.5}]}})", "invalid type: floating point `2000.5`, expected u32"},
      {R"({"mix": {"sources": [{"staleAfterMs": 4294967296}]}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"gust": {"seed": 2.0}})", "invalid type: floating point `2.0`, expected i64"},
      {R"({"gust": {"seed": 9223372036854775808}})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"feedForward": {"enabled": "true"}})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"calibration": {"minDuty": 16.0}})", "invalid type: floating point `16.0`, expected u32"},
      {R"({"calibration": {"minDuty": -1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"calibration": {"controllable": null}})", "invalid type: null, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto fromValue = from_value<ChannelConfig>(c.channel);
    ASSERT_FALSE(fromValue) << c.channel;
    EXPECT_EQ(fromValue.error(), c.error) << c.channel;
    auto fromText = read_text<ChannelConfig>(c.channel);
    ASSERT_FALSE(fromText) << c.channel;
    EXPECT_TRUE(has_position_after(fromText.error(), c.error)) << fromText.error();
  }
  // At the top level the message names the record being read. VirtualSensor is not part of a
  // channel, so its errors cannot go in the table above.
  EXPECT_EQ(from_value<ChannelConfig>("null").error(), "invalid type: null, expected struct ChannelConfig");
  EXPECT_EQ(from_value<VirtualSensor>(R"({"inputs": ["a", 1]})").error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(from_value<VirtualSensor>("true").error(), "invalid type: boolean `true`, expected struct VirtualSensor");
}

// A float field takes an integer, so 45 is read as 45.0 and written back with its decimal. Integer
// fields must accept the very ends of their range, such as 4294967295 for a u32.
TEST(ChannelRecords, NumbersAtTheEdgesOfTheirKind) {
  auto r = from_value<ChannelConfig>(
      R"({"dropoutFallbackPct": 45, "gust": {"seed": -5}, "calibration": {"rpmCurve": [{"rpm": 4294967295}]},
          "mix": {"sources": [{"weight": -1e300}]}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dropout_fallback_pct, 45.0);
  EXPECT_EQ(r->gust.seed, -5);
  EXPECT_EQ(r->calibration.rpm_curve.at(0).rpm, 4294967295u);
  auto text = to_compact(*r);
  EXPECT_NE(text.find(R"("dropoutFallbackPct":45.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("seed":-5)"), std::string::npos);
  // The huge weight is kept as given, not limited on reading. Only its spelling changes: the
  // writer puts a sign on the exponent, so -1e300 comes out as -1e+300.
  EXPECT_NE(text.find(R"("weight":-1e+300)"), std::string::npos) << text;
  // The magnitude of this number is one more than the largest i64, so a reader that took the
  // digits as an i64 first and negated them afterwards would overflow.
  auto min_seed = from_value<GustConfig>(R"({"seed": -9223372036854775808})");
  ASSERT_TRUE(min_seed) << min_seed.error();
  EXPECT_EQ(min_seed->seed, std::numeric_limits<std::int64_t>::min());
}

TEST(ChannelRecords, PositionalForms) {
  auto channel = read_text<ChannelConfig>(R"(["fan1", "Front"])");
  ASSERT_TRUE(channel) << channel.error();
  EXPECT_EQ(channel->channel_id, "fan1");
  EXPECT_EQ(channel->name, "Front");
  EXPECT_EQ(channel->kind, "fan");
  EXPECT_EQ(channel->mix.op, "");

  // The two forms can be mixed inside one list: the first point is an array, the second an object,
  // and both become the same kind of point.
  auto curve = from_value<CurveConfig>(R"(["steps", [[30, 40], {"tempC": 50, "pwmPct": 60}], 0, 2])");
  ASSERT_TRUE(curve) << curve.error();
  EXPECT_EQ(curve->type, "steps");
  EXPECT_EQ(curve->points, (std::vector<CurvePoint>{{30.0, 40.0}, {50.0, 60.0}}));

  auto output = from_value<OutputConfig>("[1, 25]");
  ASSERT_TRUE(output);
  // The designated initialisers leave the other fields at their defaults, so comparing the whole
  // record also shows that the two elements touched nothing else.
  EXPECT_EQ(*output, (OutputConfig{.steps = 1, .min_start_pct = 25.0}));

  auto gust = from_value<GustConfig>("[true]");
  ASSERT_TRUE(gust);
  EXPECT_EQ(*gust, GustConfig{.enabled = true});

  auto slew = from_value<SlewConfig>(R"(["rate", 0.5])");
  ASSERT_TRUE(slew);
  EXPECT_EQ(*slew, (SlewConfig{.mode = "rate", .tau_attack_sec = 0.5}));

  auto sensor = from_value<VirtualSensor>(R"(["vs:l1", "Loop"])");
  ASSERT_TRUE(sensor);
  // The array ends before op, so the sensor falls back to its own default, "max", and not to the
  // empty op of a channel.
  EXPECT_EQ(sensor->op, "max");
  EXPECT_TRUE(sensor->inputs.empty());

  auto point = from_value<RpmPoint>("[40, 900]");
  ASSERT_TRUE(point);
  EXPECT_EQ(*point, (RpmPoint{40, 900}));

  // A channel has 13 fields and each of the first 13 elements suits its field, so only the extra
  // one can be refused. The value reader reports the full length, 14, while the text reader
  // complains of the characters left over after the last field.
  const std::string fourteen = R"(["a","b",true,"fan",{},{},{},{},{},{},{},60,{},1])";
  EXPECT_EQ(from_value<ChannelConfig>(fourteen).error(), "invalid length 14, expected fewer elements in array");
  EXPECT_TRUE(read_text<ChannelConfig>(fourteen).error().starts_with("trailing characters at line 1 column "));
  // The same limit for smaller records: OutputConfig has six fields and is given seven elements,
  // SlewConfig has five and is given six.
  EXPECT_EQ(from_value<OutputConfig>("[1,2,3,4,5,6,7]").error(), "invalid length 7, expected fewer elements in array");
  EXPECT_EQ(from_value<SlewConfig>(R"(["expo",1,2,3,4,5])").error(),
            "invalid length 6, expected fewer elements in array");
}

// A parsed value holds just the last entry of a repeated key, so from_value cannot notice the
// repeat and reads "b". Only the text reader meets both keys.
TEST(ChannelRecords, RepeatedKeyRefusedInTextOnly) {
  const char* text = "{\"name\": \"a\",\n \"name\": \"b\"}";
  EXPECT_EQ(read_text<ChannelConfig>(text).error(), "duplicate field `name` at line 2 column 8");
  EXPECT_EQ(from_value<ChannelConfig>(text)->name, "b");
  EXPECT_EQ(read_text<ChannelConfig>(R"({"curve": {"points": [], "points": []}})").error(),
            "duplicate field `points` at line 1 column 34");
  // A key in another letter case is another key.
  EXPECT_EQ(read_text<ChannelConfig>(R"({"ChannelId": "x", "channelID": "y"})")->channel_id, "");
}

// Kind, curve type and op are free texts: words that no default uses are read and written back as
// they are. Points keep their order too, with 60 before 40 and both points at 40 kept, since
// reading neither sorts nor merges them.
TEST(ChannelRecords, FreeTextsAndUnorderedPointsWriteBackUnchanged) {
  const char* text =
      R"({"kind":"PUMP","curve":{"type":"spline","points":[{"tempC":60.0,"pwmPct":50.0},{"tempC":40.0,"pwmPct":70.0},)"
      R"({"tempC":40.0,"pwmPct":30.0}]},"mix":{"op":"median"},"emergency":{"tempC":95,"foo":[1]},"gust":{"enabled":false,"ampPct":12}})";
  auto r = read_text<ChannelConfig>(text);
  ASSERT_TRUE(r) << r.error();
  auto written = to_compact(*r);
  EXPECT_NE(written.find(R"("kind":"PUMP")"), std::string::npos);
  EXPECT_NE(written.find(R"("type":"spline","points":[{"tempC":60.0,"pwmPct":50.0},{"tempC":40.0,"pwmPct":70.0},)"
                         R"({"tempC":40.0,"pwmPct":30.0}])"),
            std::string::npos);
  EXPECT_NE(written.find(R"("op":"median")"), std::string::npos);
  // The integer 95 gains its decimal and the two absent fields are written with their defaults.
  EXPECT_NE(written.find(R"("emergency":{"tempC":95.0,"pwmPct":100.0,"clearHystC":5.0})"), std::string::npos);
  EXPECT_NE(written.find(R"("gust":{"enabled":false,"waveform":"perlin","ampPct":12.0,)"), std::string::npos);
  // Unknown keys are accepted on reading but not stored, so they are gone after one read and
  // write.
  EXPECT_EQ(written.find("foo"), std::string::npos);
}

// The writers put null where a float is not finite; the next read takes the field's default
// instead of refusing the channel (and with it the whole configuration).
TEST(ChannelRecords, NonFiniteFloatsComeBackAsTheirDefaults) {
  // Each non-finite field is written as null and must return as the default of its own field: the
  // fallback as 60, the emergency temperature as 90, the weight as 1, and the points' bad
  // coordinates as 0. The finite half of each point, 10 and 40, has to survive.
  ChannelConfig c;
  c.dropout_fallback_pct = kNaN;
  c.emergency.temp_c = kInf;
  c.curve.points = {{-kInf, 10.0}, {40.0, kNaN}};
  c.mix.sources = {MixSource{}};
  c.mix.sources[0].weight = kNaN;
  auto text = serialize_channel_config(c, json::Style::Pretty);
  EXPECT_NE(text.find("\"dropoutFallbackPct\": null"), std::string::npos);
  EXPECT_NE(text.find("\"tempC\": null"), std::string::npos);

  ChannelConfig expected;
  expected.curve.points = {{0.0, 10.0}, {40.0, 0.0}};
  expected.mix.sources = {MixSource{}};
  auto fromText = read_text<ChannelConfig>(text);
  ASSERT_TRUE(fromText) << fromText.error();
  EXPECT_EQ(*fromText, expected);

  auto value = channel_config_to_value(c);
  // The null is checked in the value itself, because a key left out altogether would also come
  // back as the default and the comparison below could not tell the two apart.
  ASSERT_TRUE(value.find("dropoutFallbackPct"));
  EXPECT_TRUE(value.find("dropoutFallbackPct")->is_null());
  auto fromValue = read_channel_config_value(value);
  ASSERT_TRUE(fromValue) << fromValue.error();
  EXPECT_EQ(*fromValue, expected);
  // After that one read the record is stable.
  EXPECT_EQ(serialize_channel_config(*fromText, json::Style::Pretty),
            serialize_channel_config(expected, json::Style::Pretty));
  // Null still cannot stand for a record, a text or a count.
  EXPECT_FALSE(from_value<ChannelConfig>(R"({"output": {"steps": null}})"));
}

TEST(ChannelRecords, ValueFormMatchesTheTextForm) {
  auto config = testing::full_config();
  for (const auto& channel : config.channels) {
    auto value = channel_config_to_value(channel);
    ASSERT_TRUE(value.is_object());
    // Thirteen is the number of keys a channel has in its text form, so a field that only one of
    // the writers knows is caught here.
    EXPECT_EQ(value.as_object().size(), 13u);
    // The text form is parsed and written again by the same compact writer as the value, which
    // leaves differences of content and not of layout.
    EXPECT_EQ(json::to_compact(value), json::to_compact(*json::parse(serialize_channel_config(channel, json::Style::Compact))));
    EXPECT_EQ(read_channel_config_value(value), channel);
  }
  // Takes the second virtual sensor, so the fixture has to hold at least two.
  auto sensor = config.virtual_sensors.at(1);
  EXPECT_EQ(read_virtual_sensor(virtual_sensor_to_value(sensor)), sensor);
}

// One bad element refuses a list read in one go, with that element's error. Reading the elements
// singly loses only the bad one: "a" and the positional "c" are kept, and the channel whose
// channelId is 5 is skipped.
TEST(ChannelRecords, ListsFailAsAWholeWhileTheSalvageReadsEachElement) {
  auto list = json::parse(R"([{"channelId": "a"}, {"channelId": 5}, ["c"]])");
  ASSERT_TRUE(list);
  EXPECT_EQ(read_channel_config_list(*list).error(), "invalid type: integer `5`, expected a string");
  std::vector<std::string> kept;
  for (const auto& element : list->as_array())
    if (auto c = try_read_channel_config(element)) kept.push_back(c->channel_id);
  EXPECT_EQ(kept, (std::vector<std::string>{"a", "c"}));
  // An empty object can stand for a record but not for a list, so it is an error here and not an
  // empty list.
  EXPECT_EQ(read_channel_config_list(json::Value(json::Object{})).error(), "invalid type: map, expected a sequence");

  // The second sensor fails through a source nested inside it, and that is enough to refuse it and
  // the list around it.
  auto sensors = json::parse(R"([{"id": "vs:1", "inputs": ["a", "b"]}, {"sources": [{"weight": "x"}]}])");
  EXPECT_FALSE(read_virtual_sensor_list(*sensors));
  EXPECT_TRUE(try_read_virtual_sensor(sensors->as_array()[0]));
  EXPECT_FALSE(try_read_virtual_sensor(sensors->as_array()[1]));
  EXPECT_EQ(read_virtual_sensor_list(json::Array{})->size(), 0u);
}

// The duties number the points in input order, so they show where each point went: -inf first (6),
// the two at 30 in their old order (3, 5), then 50 (1), then the two NaN points, also in order (2,
// 4). NaN needs a rule of its own because a plain less-than on it gives no valid ordering for a
// sort.
TEST(ChannelRecords, SortCurvePointsIsStableAndPutsNotANumberLast) {
  CurveConfig curve;
  curve.points = {{50.0, 1.0}, {kNaN, 2.0}, {30.0, 3.0}, {kNaN, 4.0}, {30.0, 5.0}, {-kInf, 6.0}};
  sort_curve_points(curve);
  std::vector<double> duties;
  for (const auto& p : curve.points) duties.push_back(p.pwm_pct);
  EXPECT_EQ(duties, (std::vector<double>{6.0, 3.0, 5.0, 1.0, 2.0, 4.0}));

  // With a single point there is nothing to compare; the NaN point must simply stay in the list.
  CurveConfig one;
  one.points = {{kNaN, 1.0}};
  sort_curve_points(one);
  EXPECT_EQ(one.points.size(), 1u);
}

// The plain record has no field for drivesFan, so the key is ignored like any unknown one and does
// not appear when the record is written.
TEST(Calibration, RecordsKeepWhateverTheEngineMeasured) {
  auto r = from_value<CalibrationData>(R"({"startDuty": 22, "minDuty": 16, "stopDuty": 12, "drivesFan": true})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->start_duty, 22u);
  EXPECT_EQ(r->min_duty, 16u);
  EXPECT_EQ(r->stop_duty, 12u);
  EXPECT_TRUE(r->rpm_curve.empty());
  EXPECT_TRUE(r->controllable);
  EXPECT_EQ(to_compact(*r), R"({"startDuty":22,"minDuty":16,"stopDuty":12,"rpmCurve":[],"controllable":true})");
}

// A boolean drivesFan in the reply decides, even against the curve. If the key is absent or holds
// something else, such as "yes" or null, the curve decides: a single point with an rpm above zero
// means that the fan turned, so 0 and 1 give true and an empty curve gives false.
TEST(Calibration, ReadCalibrationDecidesWhetherAFanTurned) {
  struct Case {
    const char* reply;
    bool drives_fan;
  };
  const Case cases[] = {
      {R"({"rpmCurve": [[30, 0], [60, 0]]})", false},
      {R"({"rpmCurve": [[30, 0], [60, 1]]})", true},
      {R"({})", false},
      {R"({"drivesFan": false, "rpmCurve": [[60, 900]]})", false},
      {R"({"drivesFan": true})", true},
      {R"({"drivesFan": "yes", "rpmCurve": [[60, 900]]})", true},
      {R"({"drivesFan": null})", false},
      {R"([20, 15, 10, [[40, 900]], false])", true},
  };
  for (const auto& c : cases) {
    auto v = json::parse(c.reply);
    ASSERT_TRUE(v);
    auto result = read_calibration(*v);
    ASSERT_TRUE(result) << c.reply << ": " << result.error();
    EXPECT_EQ(result->drives_fan, c.drives_fan) << c.reply;
  }
  // The fifth element is controllable, and the positional form has no place for drivesFan. The
  // answer therefore comes from the 900 rpm point, and a fan can count as turning while not being
  // controllable.
  auto positional = read_calibration(*json::parse(R"([20, 15, 10, [[40, 900]], false])"));
  EXPECT_EQ(to_compact(*positional),
            R"({"startDuty":20,"minDuty":15,"stopDuty":10,"rpmCurve":[{"dutyPct":40,"rpm":900}],"controllable":false,"drivesFan":true})");

  // Errors of the record are passed on behind a prefix, and a drivesFan of true does not make up
  // for a malformed field beside it.
  EXPECT_EQ(read_calibration(json::Value()).error(),
            "bad calibration result: invalid type: null, expected struct CalibrationData");
  EXPECT_EQ(read_calibration(*json::parse(R"({"minDuty": 16.0, "drivesFan": true})")).error(),
            "bad calibration result: invalid type: floating point `16.0`, expected u32");
}

// Entries are written in key order whatever order they came in, so "a" comes before "b" here. Each
// entry may use either record form: [2] sets startDuty alone. One bad entry refuses the whole map.
TEST(Calibration, MapIsOrderedAndFailsAsAWhole) {
  auto map = read_calibration_map(*json::parse(R"({"b": {"startDuty": 1}, "a": [2]})"));
  ASSERT_TRUE(map) << map.error();
  EXPECT_EQ(to_compact<CalibrationMap>(*map),
            R"({"a":{"startDuty":2,"minDuty":0,"stopDuty":0,"rpmCurve":[],"controllable":true},)"
            R"("b":{"startDuty":1,"minDuty":0,"stopDuty":0,"rpmCurve":[],"controllable":true}})");
  EXPECT_EQ(read_calibration_map(*json::parse(R"({"a": {}, "b": null})")).error(),
            "invalid type: null, expected struct CalibrationData");
  // An array can stand for a record but not for a map, not even when it is empty.
  EXPECT_EQ(read_calibration_map(json::Array{}).error(), "invalid type: sequence, expected a map");
  // From text a repeated header keeps its last calibration.
  auto repeated = read_text<CalibrationMap>(R"({"a": {"startDuty": 1}, "a": {"startDuty": 9}})");
  ASSERT_TRUE(repeated) << repeated.error();
  EXPECT_EQ(repeated->at("a").start_duty, 9u);
}

}  // namespace
}  // namespace kestrova::schema
