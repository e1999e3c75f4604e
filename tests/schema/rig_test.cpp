/*
 * Reads rig JSON from text and from parsed values, writes it in compact and pretty form, and
 * checks defaults, round trips, error texts and repairs. The strict readers fail the whole rig on
 * one value of the wrong kind, probes excepted, which are dropped or mended one by one. When a
 * strict read fails, salvage_rig can still build a rig from the parts that read. Expected outputs
 * are compared as strings, so field order and number format are part of what is checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "schema/config_fixture.h"
#include "schema/rig.h"

namespace kestrova::schema {
namespace {

using testing::parse;

// The exact text of a default rig. A change to the order of the fields, to a default, or to the
// writing of doubles (0.0) as against integers (0) breaks the comparison.
const char* const kDefaultRigCompact =
    R"({"version":1,"towerSize":"mid","loops":[],"zones":[],"pumps":[],"reservoirs":[],"fanSpecs":[],)"
    R"("case":{"modelId":"custom","moboSide":"right","widthMm":0.0,"depthMm":0.0,"heightMm":0.0,)"
    R"("glass":{"auto":true,"window":true,"tray":false,"front":true,"top":true,"pillarless":false},)"
    R"("dualChamber":false,"moboForm":"auto","ramSticks":0,)"
    R"("gpu":{"modelId":"generic","lengthMm":285.0,"heightMm":115.0,"thickMm":50.0,"mount":"slot"},)"
    R"("fanHeaderMaxA":1.0,"headerMaxA":{}},"probes":[]})";

// A rig that sets every kind of field away from its default.
const char* const kFullRig = R"({
  "version": 1, "towerSize": "full",
  "loops": [{"id": "l1", "kind": "custom"}],
  "zones": [
    {"id": "front", "name": "Intake", "enabled": true, "fanCount": 2, "fanSize": 140,
     "defaultSpecId": "p14", "defaultChannelId": "fan1",
     "content": {"type": "radiator", "radiator": {"size": 280, "depth": "thick", "fpi": "dense",
                 "config": "push-pull", "loopId": "l1", "portSide": "top"}},
     "slots": [{"index": 0, "specId": "p14", "role": "intake", "channelId": "fan1", "cfmOverride": 55.5},
               {"index": 1, "specId": "p14", "role": "sideways", "channelId": "", "cfmOverride": null}],
     "pullChannelId": "fan2", "pullSpecId": "p12"},
    {"id": "rear", "content": {"type": "air", "radiator": null}}
  ],
  "pumps": [{"id": "pump1", "loopId": "l1", "kind": "custom", "channelId": "pump", "mountZone": "reservoir",
             "heightRank": -2}],
  "reservoirs": [{"id": "res1", "loopId": "l1", "heightRank": 3}],
  "fanSpecs": [{"id": "p14", "name": "P14", "category": "case", "size": 140, "maxRpm": 1700, "minRpm": 0,
                "maxCfm": 72, "maxStaticPressure": 2.1, "maxNoiseDba": 25.5, "uncertain": true,
                "rotors": 3, "reverse": false, "thicknessMm": 25, "frameMm": 420.5, "currentA": 0.3,
                "blades": 9}],
  "case": {"modelId": "m1", "moboSide": "left", "widthMm": 230, "depthMm": 460.5, "heightMm": 470,
           "glass": {"auto": false, "window": true, "tray": true, "front": false, "top": false, "pillarless": true},
           "dualChamber": true, "moboForm": "itx", "ramSticks": 4,
           "gpu": {"modelId": "custom", "lengthMm": 330, "heightMm": 140, "thickMm": 70, "mount": "vertical"},
           "fanHeaderMaxA": 2, "headerMaxA": {"fan2": 2, "fan1": 0.25}},
  "probes": [{"id": "cpu", "name": "CPU", "anchor": "cpu", "pos": {"x": 0.1, "y": 0.2, "z": 0.3}, "auto": true,
              "sensors": ["s1", "s1", ""], "show": {"op": "max", "sensorId": "s1"}, "visible": false}]
})";

// Keys are matched with their case, so "Zones" is an unknown member and its bad content [1] is
// ignored together with "extra". An empty array is a positional rig with no fields given.
TEST(RigConfig, EmptyObjectIsTheDefaultRigWrittenInOrder) {
  for (auto text : {"{}", "[]", R"({"Zones": [1], "extra": {"deep": [null]}})"}) {
    auto from_text = read_rig_config_from_text(text);
    ASSERT_TRUE(from_text) << text << ": " << from_text.error();
    EXPECT_EQ(*from_text, default_rig_config()) << text;
    auto from_value = read_rig_config(parse(text));
    ASSERT_TRUE(from_value) << from_value.error();
    EXPECT_EQ(*from_value, default_rig_config()) << text;
  }
  EXPECT_EQ(serialize_rig(default_rig_config()), kDefaultRigCompact);
}

// The first read gives the reference rig. Both written forms must lead back to it, one through the
// text reader and the other through the value reader, and writing the pretty form a second time
// must change nothing.
TEST(RigConfig, FullRigRoundTripsThroughBothWritersAndEveryReader) {
  auto rig = read_rig_config_from_text(kFullRig);
  ASSERT_TRUE(rig) << rig.error();
  // The role is free text to the reader: a word outside the usual ones is kept as given instead of
  // being refused or replaced.
  EXPECT_EQ(rig->zones.at(0).slots.at(1).role, "sideways");
  // The input holds the integer 72, which a field of type double accepts; the reverse, 120.0 for
  // an integer field, is refused in the table of wrong kinds below.
  EXPECT_EQ(rig->fan_specs.at(0).max_cfm, 72.0);
  EXPECT_EQ(rig->pumps.at(0).height_rank, -2);

  auto compact = to_compact(*rig);
  auto pretty = to_pretty(*rig);
  // Same content; only whitespace differs.
  EXPECT_EQ(parse(compact), parse(pretty));
  EXPECT_EQ(*read_rig_config_from_text(pretty), *rig);
  EXPECT_EQ(*read_rig_config(parse(compact)), *rig);
  EXPECT_EQ(to_pretty(*read_rig_config_from_text(pretty)), pretty);
  // The input lists fan2 before fan1, so this also shows that header entries are written in key
  // order.
  EXPECT_NE(compact.find(R"("headerMaxA":{"fan1":0.25,"fan2":2.0})"), std::string::npos) << compact;
  // A missing radiator and a missing cfmOverride are written as null, in contrast to the optional
  // fields of a FanSpec, whose keys are left out.
  EXPECT_NE(compact.find(R"("content":{"type":"air","radiator":null})"), std::string::npos);
  EXPECT_NE(compact.find(R"("cfmOverride":null})"), std::string::npos);
}

// Pins the indentation of two spaces per level, and that empty lists and maps stay on one line as
// [] and {}. The last search also relies on headerMaxA being the final member of the case.
TEST(RigConfig, PrettyFormUsesTheSettingsFileLayout) {
  RigConfig rig;
  rig.loops.push_back({"l1", "aio"});
  auto pretty = to_pretty(rig);
  EXPECT_TRUE(pretty.starts_with(
            "{\n  \"version\": 1,\n  \"towerSize\": \"mid\",\n  \"loops\": [\n    {\n      \"id\": \"l1\",\n"
            "      \"kind\": \"aio\"\n    }\n  ],\n"));
  EXPECT_NE(pretty.find("\"zones\": [],"), std::string::npos);
  EXPECT_NE(pretty.find("\"headerMaxA\": {}\n  },"), std::string::npos);
}

TEST(FanSpec, OptionalFieldsAreWrittenOnlyWhenPresent) {
  FanSpec spec;
  EXPECT_EQ(to_compact(spec),
            R"({"id":"","name":"","category":"case","size":120,"maxRpm":0,"minRpm":0,"maxCfm":0.0,)"
            R"("maxStaticPressure":0.0,"maxNoiseDba":0.0,"uncertain":false})");
  spec.rotors = 3;
  EXPECT_TRUE(to_compact(spec).ends_with(R"("uncertain":false,"rotors":3})"));
  // JSON has no NaN or infinity, so the writer puts null in their place. For the optional
  // thickness the key still appears, because the value is present though not finite; an empty
  // optional would leave the key out.
  spec.max_cfm = std::numeric_limits<double>::quiet_NaN();
  spec.thickness_mm = std::numeric_limits<double>::infinity();
  EXPECT_NE(to_compact(spec).find(R"("maxCfm":null)"), std::string::npos);
  EXPECT_NE(to_compact(spec).find(R"("thicknessMm":null)"), std::string::npos);
}

struct StrictCase {
  const char* rig;    // a rig holding one bad value
  const char* error;  // the value readers' text; the text reader adds the position
};

// Each row breaks one field and expects the error to name what that field wanted. "invalid type"
// means the wrong kind, even for a whole number such as 120.0 in an integer field. "invalid value"
// means an integer out of range: -1 is below u32, 4294967296 is one above its maximum of
// 4294967295, and 2147483648 is one above the i32 maximum.
TEST(RigConfig, WrongKindsFailTheWholeReadWithTheFieldsExpectation) {
  const StrictCase cases[] = {
      {R"({"zones": [{"fanSize": 120.0}]})", "invalid type: floating point `120.0`, expected u32"},
      {R"({"zones": [{"fanCount": -1}]})", "invalid value: integer `-1`, expected u32"},
      {R"({"zones": [{"enabled": 0}]})", "invalid type: integer `0`, expected a boolean"},
      {R"({"zones": [{"slots": null}]})", "invalid type: null, expected a sequence"},
      {R"({"zones": [{"slots": [{}, 3]}]})", "invalid type: integer `3`, expected struct FanSlot"},
      {R"({"zones": [{"slots": [{"cfmOverride": "55"}]}]})", "invalid type: string \"55\", expected f64"},
      {R"({"zones": [{"content": 5}]})", "invalid type: integer `5`, expected struct ZoneContent"},
      {R"({"zones": [{"content": {"radiator": "big"}}]})",
       "invalid type: string \"big\", expected struct Radiator"},
      {R"({"case": null})", "invalid type: null, expected struct CaseSpec"},
      {R"({"case": {"glass": true}})", "invalid type: boolean `true`, expected struct CaseGlassSpec"},
      {R"({"case": {"widthMm": "300"}})", "invalid type: string \"300\", expected f64"},
      {R"({"case": {"ramSticks": 4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"case": {"headerMaxA": []}})", "invalid type: sequence, expected a map"},
      {R"({"case": {"headerMaxA": {"fan1": null}}})", "invalid type: null, expected f64"},
      {R"({"fanSpecs": [{}, "p12"]})", "invalid type: string \"p12\", expected struct FanSpec"},
      {R"({"fanSpecs": [{"rotors": 2.0}]})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"fanSpecs": [{"maxNoiseDba": null}]})", "invalid type: null, expected f64"},
      {R"({"pumps": [{"heightRank": 2147483648}]})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"pumps": [{"kind": 7}]})", "invalid type: integer `7`, expected a string"},
      {R"({"loops": null})", "invalid type: null, expected a sequence"},
      {R"({"towerSize": 3})", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    auto from_value = read_rig_config(parse(c.rig));
    ASSERT_FALSE(from_value) << c.rig;
    EXPECT_EQ(from_value.error(), c.error) << c.rig;
    auto from_text = read_rig_config_from_text(c.rig);
    ASSERT_FALSE(from_text) << c.rig;
    // The inputs hold no line break, so the line is always 1; the column differs from row to row
    // and is left unchecked.
    EXPECT_TRUE(from_text.error().starts_with(std::string(c.error) + " at line 1 column ")) << from_text.error();
  }
}

TEST(RigConfig, TextErrorsCarryTheirPosition) {
  const char* text = "{\"zones\": [\n  {\"id\": \"front\", \"fanSize\": 120.0}\n]}";
  EXPECT_EQ(read_rig_config_from_text(text).error(),
            "invalid type: floating point `120.0`, expected u32 at line 2 column 34");
  // The second "zones" fills columns 2 to 8 of its line and column 9 is the colon, so the repeat
  // is refused before its value is read.
  EXPECT_EQ(read_rig_config_from_text("{\"zones\": [],\n \"zones\": []}").error(),
            "duplicate field `zones` at line 2 column 9");
  EXPECT_TRUE(read_rig_config_from_text(R"({"zones": [{"slots": [], "slots": []}]})")
                  .error()
                  .starts_with("duplicate field `slots` at line 1"));
  EXPECT_EQ(read_rig_config_from_text("\"rig\"").error(),
            "invalid type: string \"rig\", expected struct RigConfig at line 1 column 5");
  // Finding the text by rfind with position 0 is a test for the start of the string; what follows
  // it, the position, is not compared.
  EXPECT_EQ(read_rig_config_from_text("  ").error().rfind(json::kEofValue, 0), 0u);
  // A default-constructed json::Value is null, and null does not stand for an empty rig.
  EXPECT_EQ(read_rig_config(json::Value()).error(), "invalid type: null, expected struct RigConfig");
  // A repeated header key is a map entry, not a field: the later value wins.
  auto rig = read_rig_config_from_text(R"({"case": {"headerMaxA": {"fan1": 2, "fan1": 3}}})");
  ASSERT_TRUE(rig) << rig.error();
  EXPECT_EQ(rig->case_spec.header_max_a.at("fan1"), 3.0);
}

// This overload reads from a reader that is already in the middle of a document. It must consume
// exactly the rig value, or the caller's next_key would not find "next". The object has to be
// opened and the key taken before the rig is read.
TEST(RigConfig, TextReaderStopsBehindTheRig) {
  json::TextReader reader(R"({"rig": {"towerSize": "sff"}, "next": 1})");
  ASSERT_TRUE(reader.begin_object());
  std::string key;
  ASSERT_TRUE(*reader.next_key(key));
  auto rig = read_rig_config_from_text(reader);
  ASSERT_TRUE(rig) << rig.error();
  EXPECT_EQ(rig->tower_size, "sff");
  ASSERT_TRUE(*reader.next_key(key));
  EXPECT_EQ(key, "next");
}

// An array fills the fields in the order in which they are written, and the fields it does not
// reach keep their defaults. More elements than fields is an error.
TEST(RigConfig, PositionalForms) {
  auto rig = read_rig_config(parse(R"([2, "sff"])"));
  ASSERT_TRUE(rig) << rig.error();
  EXPECT_EQ(rig->version, 2u);
  EXPECT_EQ(rig->tower_size, "sff");
  EXPECT_EQ(rig->case_spec, default_case_spec());

  const char* ten = R"([1, "mid", [], [], [], [], [], {}, [], 0])";
  // A rig has nine fields. The value reader can see all ten elements and reports the length, while
  // the text reader stops after the ninth and complains about what is left.
  EXPECT_EQ(read_rig_config(parse(ten)).error(), "invalid length 10, expected fewer elements in array");
  EXPECT_TRUE(read_rig_config_from_text(ten).error().starts_with("trailing characters at line 1"));

  // The probes position takes any value; a null loops list does not.
  EXPECT_TRUE(read_rig_config(parse(R"([1, "mid", [], [], [], [], [], {}, "x"])")));
  EXPECT_FALSE(read_rig_config(parse(R"([1, "mid", null, [], [], [], [], {}, []])")));

  auto zone = read_rig_zone(parse(R"(["front", "Front", false, 3])"));
  ASSERT_TRUE(zone) << zone.error();
  EXPECT_EQ(zone->id, "front");
  EXPECT_EQ(zone->name, "Front");
  EXPECT_FALSE(zone->enabled);
  EXPECT_EQ(zone->fan_count, 3u);
  // Four elements reach as far as fanCount, so fanSize, the next field, still has its default of
  // 120.
  EXPECT_EQ(zone->fan_size, 120u);

  auto glass = read_case_glass(parse("[false]"));
  ASSERT_TRUE(glass);
  EXPECT_FALSE(glass->auto_glass);
  EXPECT_TRUE(glass->window);
  // The first element would be refused as an id, since it is a number, but the error speaks of the
  // length: a zone has eleven fields, and the count is checked before the elements are read.
  EXPECT_EQ(read_rig_zone(parse("[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]")).error(),
            "invalid length 12, expected fewer elements in array");
  EXPECT_EQ(read_case_gpu(parse(R"(["a", 1, 2, 3, "slot", 5])")).error(),
            "invalid length 6, expected fewer elements in array");
  // The null holds the place of rotors, so that the last element, true, lands in reverse. Without
  // it, true would be read as rotors.
  auto spec = read_fan_spec(parse(R"(["p", "P", "gpu", 92, 1, 2, 3, 4, 5, false, null, true])"));
  ASSERT_TRUE(spec) << spec.error();
  EXPECT_FALSE(spec->rotors);
  EXPECT_EQ(spec->reverse, true);
}

// A record that is given only in part takes the remaining fields from its own defaults: a lengthMm
// of 300 leaves heightMm at 115, and "window": false leaves the other glass flags alone. The loop
// ["l"] gives just an id, so its kind falls back to "aio".
TEST(RigConfig, NestedDefaultsAreTheRecordsOwn) {
  auto rig = read_rig_config(parse(R"({"zones": [{"content": {"type": "radiator", "radiator": {}}}],
                                       "case": {"gpu": {"lengthMm": 300}, "glass": {"window": false}},
                                       "pumps": [{}], "loops": [["l"]]})"));
  ASSERT_TRUE(rig) << rig.error();
  EXPECT_EQ(rig->zones[0].content->radiator, default_radiator());
  EXPECT_EQ(rig->case_spec.gpu.length_mm, 300.0);
  EXPECT_EQ(rig->case_spec.gpu.height_mm, 115.0);
  EXPECT_EQ(rig->case_spec.glass, (CaseGlassSpec{true, false, false, true, true, false}));
  EXPECT_EQ(rig->pumps[0].kind, kDefaultPumpKind);
  EXPECT_EQ(rig->pumps[0].mount_zone, "");
  EXPECT_EQ(rig->loops[0].kind, "aio");
}

// Probes do not fail the rig. Of the seven entries, those with a numeric, empty or missing id and
// the bare 7 are dropped, which leaves three. In a kept probe, a field of the wrong kind goes back
// to its default without touching its neighbours.
TEST(RigProbes, DamagedProbesAreDroppedOrRepairedAlone) {
  const char* text = R"({"probes": [
      {"id": "cpu", "pos": {"x": "1", "y": 2, "z": -1}, "sensors": ["a", 3, "b"], "show": "max",
       "visible": "no", "auto": 1, "anchor": "elsewhere"},
      {"id": 5}, {"id": ""}, {"name": "no id"}, 7,
      {"id": "probe-1", "pos": {"x": 1}, "show": {"op": 4, "sensorId": "s"}},
      {"id": "probe-1"}]})";
  for (auto rig : {read_rig_config_from_text(text), read_rig_config(parse(text))}) {
    ASSERT_TRUE(rig) << rig.error();
    ASSERT_EQ(rig->probes.size(), 3u);
    const auto& cpu = rig->probes[0];
    // Only x is replaced, because "1" is a string. The values 2 and -1 are kept, so positions are
    // not clamped to the range 0 to 1.
    EXPECT_EQ(cpu.pos, (ProbePosition{0.5, 2.0, -1.0}));
    EXPECT_EQ(cpu.sensors, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(cpu.show, ProbeShow{});
    EXPECT_TRUE(cpu.visible);
    // The number 1 is not taken as true, so the flag keeps its default of false; in the same way
    // "no" leaves visible at true.
    EXPECT_FALSE(cpu.auto_sensors);
    EXPECT_EQ(cpu.anchor, "elsewhere");
    EXPECT_EQ(rig->probes[1].pos, (ProbePosition{1.0, 0.5, 0.5}));
    // The repair goes down into nested fields: op was a number and becomes "sensor", while the
    // sensorId beside it is kept.
    EXPECT_EQ(rig->probes[1].show.op, "sensor");
    EXPECT_EQ(rig->probes[1].show.sensor_id, "s");
    // Repeated ids are not merged; both probes named probe-1 stay.
    EXPECT_EQ(rig->probes[2].id, "probe-1");
  }
  // A probes member that is not a list counts as an empty one, whether it is null, text, a number
  // or a single probe object.
  for (auto probes : {"null", "\"x\"", "{\"id\": \"cpu\"}", "3"}) {
    auto rig = read_rig_config_from_text(std::string(R"({"probes": )") + probes + "}");
    ASSERT_TRUE(rig) << probes;
    EXPECT_TRUE(rig->probes.empty()) << probes;
  }
  // Lenient about kinds, not about syntax.
  EXPECT_FALSE(read_rig_config_from_text(R"({"probes": [{"id": "cpu",]})"));

  auto only_id = read_rig_probe(parse(R"({"id": "probe-9"})"));
  ASSERT_TRUE(only_id);
  RigProbe expected = default_rig_probe();
  expected.id = "probe-9";
  EXPECT_EQ(*only_id, expected);
  EXPECT_EQ(to_compact(expected),
            R"({"id":"probe-9","name":"","anchor":"free","pos":{"x":0.5,"y":0.5,"z":0.5},"auto":false,)"
            R"("sensors":[],"show":{"op":"sensor","sensorId":""},"visible":true})");
}

// Salvage works element by element. The zone "rear" is lost as a whole because of its one bad
// slot; the slot alone is not cut out. A list that is not an array, as loops here, becomes empty.
TEST(RigSalvage, KeepsEverythingThatReadsAndDropsOnlyTheBadElements) {
  auto value = parse(R"({
    "version": 5, "towerSize": "sff",
    "zones": [{"id": "front"}, {"id": "top", "fanSize": 120.0}, {"id": "rear", "slots": [{}, 3]}, {"id": "bottom"}],
    "pumps": [{"id": "p1"}, {"id": "p2", "kind": 7}, {"id": "p3"}],
    "fanSpecs": [{"id": "a"}, "b"], "loops": {"id": "l1"}, "reservoirs": [[], [1]],
    "case": {"modelId": "m1"},
    "probes": [{"id": "cpu"}, {"id": 3}]})");
  // The strict read has to fail first, since a rig that reads whole would be returned unchanged
  // and nothing would be salvaged.
  EXPECT_FALSE(read_rig_config(value));
  RigConfig rig = salvage_rig(value);
  // The version 5 of the input is not carried over: a rig put together from parts gets the default
  // version 1.
  EXPECT_EQ(rig.version, 1u);
  EXPECT_EQ(rig.tower_size, "sff");
  ASSERT_EQ(rig.zones.size(), 2u);
  EXPECT_EQ(rig.zones[0].id, "front");
  EXPECT_EQ(rig.zones[1].id, "bottom");
  ASSERT_EQ(rig.pumps.size(), 2u);
  EXPECT_EQ(rig.pumps[1].id, "p3");
  EXPECT_EQ(rig.fan_specs.size(), 1u);
  EXPECT_TRUE(rig.loops.empty());
  // The empty array is a valid positional reservoir with default fields, while [1] puts a number
  // in the place of the id and is dropped.
  EXPECT_EQ(rig.reservoirs.size(), 1u);
  EXPECT_EQ(rig.case_spec.model_id, "m1");
  EXPECT_EQ(rig.probes.size(), 1u);
}

TEST(RigSalvage, BadCaseTowerSizeOrWholeValueFallBackToDefaults) {
  auto rig = salvage_rig(parse(R"({"towerSize": 3, "case": {"gpu": [1]}, "zones": [{"id": "front"}]})"));
  EXPECT_EQ(rig.tower_size, "mid");
  // The case is taken whole or not at all: one bad gpu field sends all of it back to the default.
  EXPECT_EQ(rig.case_spec, default_case_spec());
  EXPECT_EQ(rig.zones.size(), 1u);
  EXPECT_EQ(salvage_rig(parse("\"rig\"")), default_rig_config());
  // The 2 is no valid towerSize, so the strict read fails, and an array is not picked apart the
  // way an object is.
  EXPECT_EQ(salvage_rig(parse("[1, 2]")), default_rig_config());
  // A rig that reads whole is kept whole, its version included.
  EXPECT_EQ(salvage_rig(parse(R"([7, "full"])")).version, 7u);
  // The salvage readers for single elements return nothing for a value that does not read, and
  // they accept the positional form, as the loop shows.
  EXPECT_FALSE(salvage_rig_zone(parse("null")));
  EXPECT_TRUE(salvage_rig_loop(parse(R"(["l1"])")));
}

}  // namespace
}  // namespace kestrova::schema
