/*
 * Feeds hand-built weekly snapshots, an engine summary and a stored model to health_report_json
 * and compares the findings, in order, as one flat string. The engine summary comes from
 * summarize_smart_model, which is also checked on its own with badly typed input. The fixture
 * tests write a history file in a temporary folder, through the weekly gate or straight to disk
 * with damage in it, and read it back to check the cap, the order by time and the skipping of bad
 * rows.
 */
#include "smart/health.h"

#include <gtest/gtest.h>

#include <fstream>

#include "json/reader.h"
#include "platform/fake/virtual_clock.h"
#include "support/temp_folder.h"

namespace kestrova::smart {
namespace {

namespace fs = std::filesystem;

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Flattens the findings to "code:args " in report order, each with a trailing space, so one string
// comparison checks codes, arguments and order together.
std::string findings_of(const std::string& report) {
  auto v = parse(report);
  std::string out;
  for (const auto& f : v.find("findings")->as_array())
    out += f.find("code")->as_string() + ":" + json::to_compact(*f.find("args")) + " ";
  return out;
}

WeeklySnapshot snapshot(std::uint64_t at, std::string tune_id, double g_ref, double r_dw = 0.1) {
  WeeklySnapshot s;
  s.v = 1;
  s.at_ms = at;
  s.tune_id = std::move(tune_id);
  s.g_ref_w_per_k = g_ref;
  s.r_dw_k_per_w = r_dw;
  return s;
}

// The extra text is pasted right after the health value, inside "learn", so it must bring its own
// leading comma: {"valid":true} with ,"coolantTargetShiftK":-0.5 gives
// {"learn":{"health":{"valid":true},"coolantTargetShiftK":-0.5}}.
std::optional<ModelSummary> engine_health(std::string_view health, std::string_view extra = "") {
  auto smart = parse(std::string(R"({"learn":{"health":)") + std::string(health) + std::string(extra) + "}}");
  return summarize_smart_model(&smart);
}

// The tune id matters: snapshots made with "t1" are compared with this base, while those of
// another test are left out.
schema::SmartModel model_with_base(double g_ref) {
  auto m = schema::default_smart_model();
  m.tune_id = "t1";
  m.learn = schema::LearnState{};
  m.learn->base.values["gRef"] = g_ref;
  return m;
}

TEST(HealthFindings, FromTheEngineTheHistoryAndTheLearnBase) {
  struct Case {
    const char* name;
    std::vector<WeeklySnapshot> history;
    std::optional<ModelSummary> summary;
    std::optional<schema::SmartModel> model;
    std::string findings;
  };
  // A change is (now - reference) / reference in percent, rounded to one decimal before it is
  // judged: 9.004 against 10 is -9.96, which rounds to -10.0 and counts, while 9.006 rounds to
  // -9.9 and does not. Against the learn base, 7.4 of 10 is -26.0 and gets the stronger code, 8 of
  // 10 is -20.0 and the weaker one. The "t0" rows would give -90 against the base if they were not
  // ignored.
  const Case cases[] = {
      {"nothing at all", {}, std::nullopt, std::nullopt, "noData:{} "},
      {"valid engine health, no base", {}, engine_health(R"({"valid":true,"gRefWPerK":7.4})"), std::nullopt, "ok:{} "},
      {"against the learn base", {}, engine_health(R"({"valid":true,"gRefWPerK":7.4})"), model_with_base(10),
       R"(radiatorDust25:{"pct":-26.0} )"},
      {"coolant target shifted", {}, engine_health(R"({"valid":true})", R"(,"coolantTargetShiftK":-0.5)"),
       model_with_base(10), R"(radiatorDust25:{"pct":null} )"},
      {"a tenth down", {snapshot(1, "t1", 10), snapshot(2, "t1", 9.004)}, std::nullopt, std::nullopt,
       R"(radiatorDust:{"pct":-10.0} )"},
      {"just under a tenth", {snapshot(1, "t1", 10), snapshot(2, "t1", 9.006)}, std::nullopt, std::nullopt, "ok:{} "},
      {"one snapshot, the learn base", {snapshot(1, "t1", 8)}, std::nullopt, model_with_base(10),
       R"(radiatorDust:{"pct":-20.0} noData:{} )"},
      {"another test's history", {snapshot(1, "t0", 1), snapshot(2, "t0", 1)}, std::nullopt, model_with_base(10),
       "noData:{} "},
  };
  for (const auto& c : cases) {
    auto report = health_report_json(c.history, c.summary, c.model ? &*c.model : nullptr, 99);
    EXPECT_EQ(findings_of(report), c.findings) << c.name << "\n" << report;
  }
}

TEST(HealthFindings, PumpFansAndTheSeverityOrder) {
  // Each finding compares now with base: gRef 10 to 7 is -30, rDw 0.1 to 0.115 is +15, pump speed
  // 2000 to 1800 is -10, fan a 1000 to 800 is -20 and rGRef 0.1 to 0.113 is +13. Fan b does not
  // move and gives no finding. The engine's own finding comes last, its arguments unchanged.
  auto base = snapshot(1, "", 10, 0.1);
  base.pump_ratio = 1.0;
  base.pump_rpm_at_duty = 2000;
  base.fan_rpm_at_60 = {{"a", 1000}, {"b", 1000}};
  base.r_g_ref_k_per_w = 0.1;
  auto now = snapshot(2, "", 7, 0.115);
  now.pump_ratio = 0.97;
  now.pump_rpm_at_duty = 1800;
  now.fan_rpm_at_60 = {{"a", 800}, {"b", 1000}};
  now.r_g_ref_k_per_w = 0.113;
  auto report = health_report_json({base, now}, engine_health("{}", R"(,"findings":[{"code":"gRadTrend","args":{"pctPerWeek":-1}}])"),
                                   nullptr, 99);
  EXPECT_EQ(findings_of(report),
            R"(radiatorDust25:{"pct":-30.0} pumpFlow:{"pct":15.0} pumpSlowing:{"pct":-10.0} )"
            R"(fanSlowing:{"ctl":"a","pct":-20.0} gpuDust:{"pct":13.0} gRadTrend:{"pctPerWeek":-1} )");
  auto v = parse(report);
  EXPECT_EQ(v.find("since")->to_double(), 1);
  EXPECT_EQ(json::to_compact(*v.find("series")->find("fans")),
            R"({"a":[{"atMs":1,"value":1000.0},{"atMs":2,"value":800.0}],"b":[{"atMs":1,"value":1000.0},{"atMs":2,"value":1000.0}]})");
  // The rise in rDw is still 15 percent, but it is blamed on flow only while the pump ratio holds:
  // 0.97 of the base's 1.0 is enough, 0.969 is not.
  now.pump_ratio = 0.969;
  EXPECT_EQ(findings_of(health_report_json({base, now}, std::nullopt, nullptr, 99)).find("pumpFlow"), std::string::npos);
}

TEST(ModelSummaryReader, ReadsTheEnginesLearnSection) {
  EXPECT_FALSE(summarize_smart_model(nullptr));
  auto no_learn = parse(R"({"learn":[]})");
  EXPECT_FALSE(summarize_smart_model(&no_learn));
  // Each field is judged alone: 5e12 is clamped to the largest 32-bit value, the fractional epoch
  // is dropped, the string "true" does not count as true, and the fan with a text speed is left
  // out while its neighbour stays.
  auto smart = parse(R"({"learn":{"revision":5e12,"epoch":7.5,"health":{"valid":"true","fanRpmAt60":{"fan1":900,"fan2":"fast"}}}})");
  auto s = summarize_smart_model(&smart);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->revision, 4294967295u);
  EXPECT_FALSE(s->epoch);
  EXPECT_FALSE(s->health->valid);
  EXPECT_EQ(s->health->fan_rpm_at_60, (std::map<std::string, double>{{"fan1", 900}}));
}

class WeeklyHistory : public ::testing::Test {
 protected:
  test_support::TempFolder temp{"weekly-history"};
  std::unique_ptr<platform::Files> files = platform::make_system_files();
  platform::VirtualClock clock;
  AppLog log{clock, [this] { return std::optional<fs::path>(temp.path() / "logs"); }};
  fs::path path = temp.path() / "smart" / "history.jsonl";
};

TEST_F(WeeklyHistory, OneSnapshotAWeekAndTheCap) {
  WeeklySnapshotGate gate;
  auto write = [&](std::uint64_t at) {
    // Follows the order the gate expects: the due check, then the claim, then the write. The third
    // call below still gets its claim, so an earlier write must not leave the gate claimed.
    if (!gate.may_be_due(at) || !gate.claim()) return;
    gate.write(*files, path, snapshot(at, "t1", 12.34), log);
  };
  write(1000);
  write(1000 + kWeekMs - 1);
  EXPECT_EQ(read_smart_history(*files, path).size(), 1u);
  write(1000 + kWeekMs);
  EXPECT_EQ(read_smart_history(*files, path).size(), 2u);

  // A damaged line and a line without its line feed: skipped, and the next entry starts a line.
  std::ofstream(path, std::ios::app) << "{broken\n" << schema::to_compact(snapshot(5, "t1", 1));
  ASSERT_TRUE(append_weekly_snapshot(*files, path, snapshot(6, "t1", 1)));
  auto rows = read_smart_history(*files, path);
  ASSERT_EQ(rows.size(), 4u);
  // The file holds 1000, 1000 + kWeekMs, 5 and 6 in that order, so finding 5 first shows that the
  // reader sorts by time.
  EXPECT_EQ(rows[0].at_ms, 5u);
  EXPECT_EQ(rows[1].at_ms, 6u);

  std::string text;
  for (std::uint64_t i = 0; i < kMaxWeeklySnapshots; ++i) text += schema::to_compact(snapshot(100 + i, "t1", 1)) + "\n";
  std::ofstream(path, std::ios::trunc) << text;
  ASSERT_TRUE(append_weekly_snapshot(*files, path, snapshot(50, "t1", 1)));
  rows = read_smart_history(*files, path);
  ASSERT_EQ(rows.size(), kMaxWeeklySnapshots);
  // The cap drops the first line of the file, not the smallest time. The file starts with 100 to
  // 100 + kMaxWeeklySnapshots - 1; appending 50 pushes out 100, and after sorting 50 is followed
  // by 101.
  EXPECT_EQ(rows.front().at_ms, 50u);
  EXPECT_EQ(rows[1].at_ms, 101u);
  EXPECT_EQ(weekly_history_json({snapshot(1, "t", 2)}),
            R"([{"v":1,"atMs":1,"tuneId":"t","revision":0,"gRefWPerK":2.0,"rDwKPerW":0.1,"rGRefKPerW":null,)"
            R"("tAmbC":null,"pumpRpmAtDuty":null,"pumpRatio":null,"fanRpmAt60":{},"fanRatio":{}}])");
}

// Each row is judged on its own, and no reader takes more than the bounds from the file.
TEST_F(WeeklyHistory, DamagedRowsCostOnlyThemselves) {
  const auto good = schema::to_compact(snapshot(1, "t1", 12)) + "\n" + schema::to_compact(snapshot(2, "t1", 11)) + "\n";
  const auto row = schema::to_compact(snapshot(3, "t1", 10));
  const struct {
    const char* name;
    std::string bytes;
    std::size_t rows;
  } cases[] = {
      {"one byte that is not UTF-8", good + row.substr(0, 10) + "\xff" + row.substr(10) + "\n", 2},
      {"cut inside a multi-byte character", good + R"({"v":1,"atMs":3,"tuneId":"caf\xc3)" "\n" + row + "\n", 3},
      {"cut short", good + row.substr(0, row.size() / 2), 2},
      {"a row of 200 kB", good + R"({"v":1,"atMs":3,"tuneId":")" + std::string(200'000, 'x') + "\"}\n" + row, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    auto rows = read_smart_history(*files, path, &log);
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(rows.front().at_ms, 1u);
    EXPECT_LT(weekly_history_json(rows).size(), 2'000u);
  }
  std::string many;
  for (std::uint64_t i = 0; i < kMaxWeeklySnapshots + 10; ++i) many += schema::to_compact(snapshot(i, "t1", 1)) + "\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << many;
  auto rows = read_smart_history(*files, path, &log);
  ASSERT_EQ(rows.size(), kMaxWeeklySnapshots);
  // Times run from 0 to kMaxWeeklySnapshots + 9, so keeping the last kMaxWeeklySnapshots rows
  // leaves 10 as the oldest.
  EXPECT_EQ(rows.front().at_ms, 10u);
  // Not a file: nothing read, nothing thrown.
  fs::remove(path);
  fs::create_directories(path / "inside");
  EXPECT_TRUE(read_smart_history(*files, path, &log).empty());
  std::string logged;
  for (const auto& entry : fs::directory_iterator(temp.path() / "logs")) logged += test_support::read_text(entry.path());
  EXPECT_NE(logged.find("history.jsonl: skipped 0 over-long, 1 non-UTF-8 and 0 unreadable rows"), std::string::npos) << logged;
}

}  // namespace
}  // namespace kestrova::smart
