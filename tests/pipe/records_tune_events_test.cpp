/*
 * Checks the lenient readers of the tune and smart model events, and the writers of three of them.
 * These readers return a plain record instead of a result that can fail: a member that is missing
 * or of the wrong type falls back to a default, and its neighbours are still read. Payloads are
 * built with parse_object, and what comes out is compared with records, with values or with exact
 * text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/writer.h"
#include "pipe/records_test_util.h"
#include "pipe/tune_events.h"

namespace kestrova::pipe {
namespace {

using testing::parse_json;
using testing::parse_object;

TEST(TuneEvents, CountersPassThroughAFloatAndSaturate) {
  struct Case {
    const char* value;
    std::uint32_t expected;
  };
  // The fraction is cut off, not rounded, so 2.9 gives 2. Values below zero give 0, and values
  // past the 32-bit range stop at 4294967295. A number inside a string is not converted: "3" gives
  // 0, as do null, true and a list.
  const Case cases[] = {
      {"2.9", 2},         {"-1", 0},          {"-0.5", 0},      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},            {"1e300", 4294967295u},
      {"\"3\"", 0},       {"null", 0},        {"true", 0},      {"[3]", 0},
  };
  for (const auto& c : cases) {
    auto e = read_tune_phase_event(parse_object(std::string(R"({"phaseIndex":)") + c.value + "}"));
    EXPECT_EQ(e.phase_index, c.expected) << c.value;
  }
  // 2^53 + 1 has no float of its own: it becomes 2^53 before truncation.
  EXPECT_EQ(read_tune_load_event(parse_object(R"({"seq":9007199254740993})")).seq, 9007199254740992u);
  // As a float this number rounds up to 2^64, one more than the type can hold, so it has to be
  // capped before the conversion.
  EXPECT_EQ(read_tune_load_event(parse_object(R"({"seq":18446744073709551615})")).seq,
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(read_tune_power_event(parse_object(R"({"atMs":1e30})")).at_ms, std::numeric_limits<std::uint64_t>::max());
}

TEST(TuneEvents, WrongTypesGiveDefaultsNeverErrors) {
  auto phase = read_tune_phase_event(
      parse_object(R"({"tuneId":5,"phase":"P2","fans":{"a":40,"b":"50","c":null,"d":61.5},"startS":"1"})"));
  EXPECT_EQ(phase.tune_id, "");
  EXPECT_EQ(phase.phase, "P2");
  // The fans are filtered one by one: the text "50" and the null are left out, so neither shows up
  // as 0 percent.
  EXPECT_EQ(phase.fans, (std::map<std::string, double>{{"a", 40.0}, {"d", 61.5}}));
  EXPECT_EQ(phase.start_s, 0.0);
  EXPECT_TRUE(read_tune_phase_event(parse_object(R"({"fans":[1,2]})")).fans.empty());

  auto load = read_tune_load_event(parse_object(
      R"({"tuneId":"t","cpu":{"mode":"TARGET","targetW":"90","capW":120},"why":"warm"})"));
  // Mode words are matched with their case, so "TARGET" is unknown and gives Off. The text "90" is
  // no number and leaves the target empty, while capW next to it is still read.
  EXPECT_EQ(load.cpu, (TuneLoadTarget{TuneLoadMode::Off, std::nullopt, 120.0}));
  EXPECT_EQ(load.gpu, TuneLoadTarget{});
  EXPECT_EQ(load.why, "warm");
  auto modes = read_tune_load_event(parse_object(R"({"cpu":{"mode":"free"},"gpu":{"mode":"target","targetW":150}})"));
  EXPECT_EQ(modes.cpu.mode, TuneLoadMode::Free);
  EXPECT_EQ(modes.gpu, (TuneLoadTarget{TuneLoadMode::Target, 150.0, std::nullopt}));
  // A null pointer stands for a missing member and gives the default target.
  EXPECT_EQ(read_tune_load_target(nullptr), TuneLoadTarget{});

  auto ended = read_tune_ended_event(parse_object(R"({"tuneId":"t","outcome":"aborted","level":3,"value":null})"));
  EXPECT_EQ(ended.level, std::nullopt);
  EXPECT_EQ(ended.value, std::nullopt);
  EXPECT_EQ(ended.hold_max_s, 0.0);

  auto hold = read_tune_hold_event(parse_object(R"({"active":1,"heldS":4})"));
  // Only a real true counts; the number 1 leaves active at false.
  EXPECT_FALSE(hold.active);
  EXPECT_EQ(hold.held_s, 4.0);

  auto result = read_tune_result_event(
      parse_object(R"({"rejectReasons":["a",3,"b",null],"confidence":"","headline":"h","accepted":true})"));
  EXPECT_EQ(result.reject_reasons, (std::vector<std::string>{"a", "b"}));
  // An empty or missing confidence becomes "none", but a word the reader does not know is passed
  // on unchanged, as checked below.
  EXPECT_EQ(result.confidence, "none");
  // The headline must be an object; the text "h" is treated as if it were not there.
  EXPECT_FALSE(result.headline);
  EXPECT_TRUE(result.accepted);
  EXPECT_EQ(read_tune_result_event(parse_object(R"({"confidence":"unheard-of"})")).confidence, "unheard-of");
  EXPECT_EQ(read_tune_result_event(parse_object("{}")).confidence, "none");
  auto headline = read_tune_result_event(parse_object(R"({"headline":{"code":"ok","dDb":-2.5}})")).headline;
  ASSERT_TRUE(headline);
  EXPECT_EQ(json::Value(*headline), parse_json(R"({"code":"ok","dDb":-2.5})"));
}

TEST(TuneEvents, SmartModelKeepsAnyModelValue) {
  EXPECT_EQ(read_smart_model_event(parse_object("{}")).model, json::Value());
  EXPECT_EQ(read_smart_model_event(parse_object(R"({"model":"text"})")).model, json::Value("text"));
  auto e = read_smart_model_event(parse_object(R"({"reason":"learned","model":{"z":1,"a":[0.5,{}]}})"));
  EXPECT_EQ(serialize_smart_model_event(e), R"({"model":{"a":[0.5,{}],"z":1},"reason":"learned"})");
  EXPECT_EQ(serialize_smart_model_event(SmartModelEvent{}), R"({"model":null,"reason":""})");
}

TEST(TuneEvents, PhaseAndEndedWritersGiveEveryKey) {
  TunePhaseEvent phase;
  phase.tune_id = "t";
  phase.phase = "R3";
  phase.phase_index = 3;
  phase.phase_count = 14;
  phase.start_s = 12.5;
  // Infinity, like the NaN below, has no JSON form and is written as null, with its key kept.
  phase.until_s = std::numeric_limits<double>::infinity();
  phase.fans = {{"b", 40}, {"a", std::nan("")}};
  // The event is built as a JSON value before it is written, so its keys come out sorted by name
  // and not in the order of the record's members.
  EXPECT_EQ(json::to_compact(serialize_tune_phase_event(phase)),
            R"({"fans":{"a":null,"b":40.0},"phase":"R3","phaseCount":14,"phaseIndex":3,"startS":12.5,)"
            R"("tuneId":"t","untilS":null})");

  // A missing holdMaxS reads as 0.0 and is passed on as that.
  auto ended = read_tune_ended_event(parse_object(R"({"tuneId":"t","outcome":"completed","atS":30})"));
  // Two values are compared here, not two texts, so the order of the keys plays no part.
  EXPECT_EQ(serialize_tune_ended_event(ended),
            parse_json(R"({"tuneId":"t","outcome":"completed","level":null,"reason":null,"detail":"","value":null,)"
                       R"("limit":null,"phase":null,"atS":30.0,"holdFans":false,"holdMaxS":0.0})"));
  // Pins the number's kind as well, because a float is written as 0.0 and a whole number as 0.
  EXPECT_TRUE(serialize_tune_ended_event(ended).find("holdMaxS")->kind() == json::Kind::Double);
}

}  // namespace
}  // namespace kestrova::pipe
