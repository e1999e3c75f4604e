/*
 * Holds the rules for reading and writing the records of a tune: its kind, its plan, the readiness
 * checks and the result summary. The readers are lenient, so a field of the wrong type falls back
 * to a default and a bad list entry is dropped. An unknown kind or a bad tune id is refused
 * outright. Readers and writers are tested as pairs, with the defaults visible in the written
 * JSON.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "tune/records.h"

namespace kestrova::tune {
namespace {

// Dereferences the result unchecked, so it is for literals known to be valid JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

TEST(TuneKind, EmptyIsStandardAndCaseMatters) {
  EXPECT_EQ(parse_tune_kind(""), "standard");
  EXPECT_EQ(parse_tune_kind("precise"), "precise");
  EXPECT_EQ(parse_tune_kind("Quick").error(), "unknown kind Quick");
}

TEST(TunePlanReader, OnlyTheTuneIdCanFailThePlan) {
  for (std::string_view v : {R"({"tuneId":"a/b"})", R"({"tuneId":".a"})", R"({"tuneId":""})", R"({"tuneId":3})",
                             R"({"tuneId":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})"})
    EXPECT_FALSE(parse_tune_plan(parse(v), 5)) << v;

  // Three phases go in and two come out, as the one without an id is dropped. The duration "9" is
  // a string and reads as 0. The plan has no start time, so the second argument, 77, is used.
  auto plan = parse_tune_plan(
      parse(R"({"tuneId":"t-1","phases":[{"id":"warm","startS":0,"durS":60},{"startS":4},{"id":"x","durS":"9"}]})"), 77);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->phases.size(), 2u);
  EXPECT_EQ(plan->phases[0].dur_s, 60);
  EXPECT_EQ(plan->phases[1].id, "x");
  EXPECT_EQ(plan->phases[1].dur_s, 0);
  EXPECT_EQ(plan->started_at_ms, 77u);
  EXPECT_EQ(serialize_tune_plan(*plan),
            R"({"tuneId":"t-1","startedAtMs":77,"phases":[{"id":"warm","startS":0.0,"durS":60.0,"skipped":false,"skipWhy":null},)"
            R"({"id":"x","startS":0.0,"durS":0.0,"skipped":false,"skipWhy":null}],"totalS":0.0,"thresholds":{},"drill":false})");
}

TEST(ReadinessRules, EngineChecksAndBlockingIds) {
  // "Warn" is not "warn", and a level that is not recognised counts as block, the stricter one.
  auto c = read_engine_check(parse(R"({"id":"fans","ok":false,"level":"Warn","args":{}})"));
  EXPECT_EQ(c.level, "block");
  EXPECT_EQ(c.source, "engine");
  EXPECT_EQ(read_engine_check(parse(R"({"level":"warn"})")).level, "warn");
  std::vector<ReadinessCheck> checks = {make_readiness_check("a", false, "block", ""),
                                        make_readiness_check("w", false, "warn", ""),
                                        make_readiness_check("b", true, "block", ""), c};
  // A check blocks if it failed and its level is block: "w" only warns and "b" passed. The ids
  // keep the order of the list.
  auto ids = collect_blocking_checks(checks);
  EXPECT_EQ(join_ids(ids), "a, fans");
}

TEST(ReadinessRules, BenchmarkToolsAreFoundByName) {
  std::vector<std::string> names = {"notepad.exe", "OCCT.exe"};
  EXPECT_EQ(find_blocking_app(names), "OCCT.exe");
  // Both names are on the list of tools; the first in the given order is reported.
  std::vector<std::string> more = {"HandBrake.exe", "Prime95.exe"};
  EXPECT_EQ(find_blocking_app(more), "HandBrake.exe");
  std::vector<std::string> none = {"notepad.exe", ".exe", "bash"};
  EXPECT_FALSE(find_blocking_app(none));
}

TEST(TuneResult, SummaryReadsOnlyWhatIsOfItsType) {
  // The number 3 is left out of the reasons, and a headline that is a string reads as no headline.
  auto s = tune_result_summary(parse(R"({"tuneId":"t","rejectReasons":["a",3,"b"],"headline":"x"})"));
  EXPECT_EQ(s.confidence, "none");
  EXPECT_EQ(s.reject_reasons, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(s.headline);
  EXPECT_EQ(json::to_compact(serialize_tune_result(s)),
            R"({"accepted":false,"confidence":"none","headline":null,"rejectReasons":["a","b"],"tuneId":"t"})");
}

}  // namespace
}  // namespace kestrova::tune
