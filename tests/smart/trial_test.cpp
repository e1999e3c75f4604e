/*
 * Follows the trial log from end to end: status replies are gathered into minutes, minutes become
 * JSON lines, lines go into one file per UTC day, and the files are read back as a series or a
 * summary. TrialRecorder hands out a minute when a reply of a later minute arrives, so the tests
 * send one more reply to close it. The file tests share a fixture with a temporary folder, a clock
 * moved by hand and a log. The streaming readers are held against a plain reader that parses line
 * by line.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "json/reader.h"
#include "platform/fake/virtual_clock.h"
#include "smart/trial_log.h"
#include "smart/trial_minute.h"
#include "smart/trial_summary.h"
#include "support/temp_folder.h"

namespace kestrova::smart {
namespace {

namespace fs = std::filesystem;

// Falls exactly on a minute, 22:14:00 UTC on 2023-11-14, so 106 minutes remain of that day. The
// tests that run across midnight depend on this.
constexpr std::uint64_t kMinute = 1700000040000;
// The adjacent literals join into one line that is compared byte for byte, so key order and number
// format matter. The two numbers of a pair are the mean and the maximum.
constexpr std::string_view kExampleLine =
    R"({"v":1,"t":1700000040000,"n":30,"states":{"trial":28,"warmup":0,"paused":2,"fallback":0,"active":0},)"
    R"("ceilingC":80.0,"character":"balanced","power":{"cpu":[61.25,88.5],"gpu":[143.5,151.0]},"ambientC":24.5,)"
    R"("pptObsW":null,"dba":{"plan":[31.25,31.75],"actual":[31.5,32.25]},"comp":{"coolant":{"meas":[38.25,38.5],)"
    R"("pred":38.0,"ceil":45.0,"st":{"held":28}},"gpuCore":{"meas":[66.5,68.0],"pred":67.0,"ceil":83.0,)"
    R"("st":{"held":27,"price":1}}},"groups":{"gpu":{"plan":42.5,"actual":41.75}},"limiter":{"cpu":{"none":30},)"
    R"("gpu":{}},"res":{"coolant":{"n":4,"sum":0.25,"sumSq":0.09375,"absMax":0.25,)"
    R"("hist":[0,0,0,0,0,0,0,0,0,0,1,3,0,0,0,0,0,0,0,0,0,0]}},"guardS":0.0,"planP99Ms":2.5,"faults":0})";

// A failed parse marks the test as failed and yields an empty object, so the caller can go on.
json::Object object(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v && v->is_object()) << text;
  return v && v->is_object() ? v->as_object() : json::Object{};
}

// Reply i of the example minute: 28 in trial, the last two paused; the values that make the
// example's means are carried by a few replies only.
std::string example_reply(int i) {
  const bool trial = i < 28;
  std::string smart = std::string(R"("state":")") + (trial ? "trial" : "paused") + R"(","limiter":{"cpu":"none"})";
  auto add = [&](std::string member) { smart += "," + member; };
  // The CPU readings 34 and 88.5 give a mean of 61.25 and a maximum of 88.5. Replies without power
  // stay out of the mean, which is divided by 2 and not by 30.
  if (i == 0) add(R"("power":{"cpuFiltW":34,"gpuFiltW":136})");
  if (i == 1) add(R"("power":{"cpuFiltW":88.5,"gpuFiltW":151},"ambient":{"c":24.5})");
  // The groups whose id is empty or a number leave no entry in the minute.
  if (i == 0) add(R"("dba":{"plan":30.75,"actual":30.75},"groups":[{"id":"gpu","planPct":42.5,"actualPct":41.75},{"id":""},{"id":3}])");
  if (i == 1) add(R"("dba":{"plan":31.75,"actual":32.25},"stats":{"p99Ms":2.5})");
  // The lower second value shows that the minute keeps the largest p99, 2.5, and not the latest.
  if (i == 2) add(R"("stats":{"p99Ms":1.5})");
  if (trial) {
    std::string coolant = R"("coolant":{"available":true,"state":"held","ceilingEff":45)";
    if (i == 0) coolant += R"(,"meas":38.0,"pred":38.0)";
    if (i == 1) coolant += R"(,"meas":38.5)";
    std::string gpu = std::string(R"("gpuCore":{"available":true,"state":")") + (i == 5 ? "price" : "held") + R"(","ceilingEff":83)";
    if (i == 0) gpu += R"(,"meas":65.0,"pred":67)";
    if (i == 1) gpu += R"(,"meas":68.0)";
    // vrm gives available as the number 1 and not as true, and the example minute has no entry for
    // it.
    add(R"("components":{)" + coolant + "}," + gpu + R"(},"vrm":{"available":1,"meas":3}})");
  }
  // Four residual readings, each under a new sequence; the last one resent without a new reading.
  const double readings[] = {-0.125, 0.125, 0.25, 0.0};
  // Replies 3 and 4 both carry sequence 3, so the fifth reading is not added and n is 4. The sum
  // is −0.125 + 0.125 + 0.25 + 0 = 0.25, and the sum of squares is 0.015625 + 0.015625 + 0.0625 =
  // 0.09375. Of the four, −0.125 falls in bin 10 and the others in bin 11, which starts at 0.
  if (i < 5) {
    int k = std::min(i, 3);
    add(R"("residual":{"seq":)" + std::to_string(k) + R"(,"coolant":{"r60":)" + std::to_string(readings[k]) +
        R"(,"n":)" + std::to_string(k + 1) + "}}");
  }
  return "{\"smart\":{" + smart + "}}";
}

TEST(TrialRecorder, ThirtyRepliesMakeTheExampleMinute) {
  TrialRecorder recorder;
  // The replies lie at 0 to 58 s, inside one minute, so none of them may return a finished one.
  for (int i = 0; i < 30; ++i) EXPECT_FALSE(recorder.record(object(example_reply(i)), kMinute + i * 2000)) << i;
  // A reply that yields no sample still closes the minute.
  auto finished = recorder.record(object(R"({"smart":{"state":"off"}})"), kMinute + 60000);
  ASSERT_TRUE(finished);
  EXPECT_EQ(serialize_trial_minute(*finished), kExampleLine);
  auto back = read_trial_minute_line(kExampleLine);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *finished);
}

TEST(TrialRecorder, GuardTimeFaultsAndTheDefaultsOfAnEmptyMinute) {
  TrialRecorder recorder;
  auto reply = [](bool guard, std::string fault) {
    return object(R"({"smart":{"state":"warmup")" + fault + R"(},"sentinel":{"guard":{"active":)" +
                  (guard ? "true" : "false") + "}}}");
  };
  // Guard time adds up the gaps before the guarded replies: 2 + 2 + 10 = 14 s, as the first reply
  // and the gap of 15 s count 2 s each. The last reply has the guard off and adds nothing. Faults
  // are told apart by their start: 7 sent twice is one fault, and the one without a start is the
  // second.
  std::uint64_t t = kMinute;
  (void)recorder.record(reply(true, R"(,"fault":{"sinceMs":7})"), t);          // first reply: 2 s
  (void)recorder.record(reply(true, R"(,"fault":{"sinceMs":7})"), t += 15000);  // a 15 s gap: 2 s
  (void)recorder.record(reply(true, ""), t += 10000);                          // 10 s
  (void)recorder.record(reply(false, R"(,"fault":{})"), t += 2000);             // a new fault, start 0
  auto m = recorder.record(object("{}"), kMinute + 60000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->guard_s, 14.0);
  EXPECT_EQ(m->faults, 2u);
  EXPECT_EQ(m->states.warmup, 4u);
  EXPECT_EQ(m->ceiling_c, 80.0);
  EXPECT_EQ(m->character, "balanced");
  EXPECT_FALSE(m->dba.plan);
  EXPECT_TRUE(m->comp.empty());
  // Power without readings is a pair of zeros, whereas the dba plan above stays absent.
  EXPECT_EQ(m->power.gpu, (TrialPair{0.0, 0.0}));
  // The same fault in the next minute is not counted again; after a reset it is.
  (void)recorder.record(reply(false, R"(,"fault":{"sinceMs":0})"), kMinute + 60000);
  EXPECT_EQ(recorder.record(object("{}"), kMinute + 120000)->faults, 0u);
  recorder.reset();
  (void)recorder.record(reply(false, R"(,"fault":{"sinceMs":0})"), kMinute + 120000);
  EXPECT_EQ(recorder.record(object("{}"), kMinute + 180000)->faults, 1u);
}

TEST(TrialMinuteLine, StrictTypesLenientKeys) {
  auto empty = read_trial_minute_line("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->ceiling_c, 0.0);
  EXPECT_EQ(empty->character, "");
  EXPECT_TRUE(read_trial_minute_line(R"({"t":5,"extra":{"x":1}} )"));
  // In order: a negative count, a fraction for an integer, null for a number, a repeated key, a
  // pair with one element, and text after the object.
  for (std::string_view bad : {R"({"faults":-1})", R"({"n":2.5})", R"({"ceilingC":null})", R"({"t":1,"t":2})",
                               R"({"power":{"cpu":[1]}})", R"({} x)"})
    EXPECT_FALSE(read_trial_minute_line(bad)) << bad;
  // Bins are 0.5 wide and include their lower edge: −4.6 is in bin 1, while −4.5 opens bin 2. Bin
  // 0 takes what lies below −5, and bin 21 starts at 5.
  const std::pair<double, std::size_t> bins[] = {{5.0, 21}, {-5.0, 1}, {-5.01, 0}, {-4.6, 1}, {-4.5, 2}, {4.99, 20}};
  for (auto [r, bin] : bins) EXPECT_EQ(residual_bin(r), bin) << r;
  // 0.125 is exact in binary, so both are true halves, and they round away from zero.
  EXPECT_EQ(round_to(0.125, 2), 0.13);
  EXPECT_EQ(round_to(-0.125, 2), -0.13);
}

// Mean and maximum get the same value, so it makes no difference which of the two a function
// reads.
SmartTrialMinute minute(std::uint64_t t, TrialStates states, double cpu, double gpu, std::optional<double> ppt = {}) {
  SmartTrialMinute m;
  m.v = 1;
  m.t = t;
  m.states = states;
  m.power.cpu = {cpu, cpu};
  m.power.gpu = {gpu, gpu};
  m.ppt_obs_w = ppt;
  m.ceiling_c = 80;
  return m;
}

TEST(TrialSummary, RegimesStatesMediansAndShares) {
  // Trial wins a tie, against warmup as well as against active.
  const TrialStates trial{.trial = 3, .warmup = 3};
  EXPECT_EQ(dominant_state(trial), "trial");
  EXPECT_EQ(dominant_state({.trial = 2, .active = 2}), "trial");
  EXPECT_EQ(dominant_state({.trial = 2, .active = 3}), "active");
  EXPECT_EQ(classify_load_regime(minute(0, trial, 140, 200, 160)), "full");
  // The same powers without ppt_obs_w are no longer full, so that regime depends on the observed
  // value.
  EXPECT_EQ(classify_load_regime(minute(0, trial, 140, 200)), "gaming");
  EXPECT_EQ(classify_load_regime(minute(0, trial, 50, 79)), "idle");
  EXPECT_EQ(classify_load_regime(minute(0, trial, 50, 90)), "mixed");
  EXPECT_EQ(median_1dp({1, 2, 3, 4}), 2.5);
  EXPECT_EQ(median_1dp({0.04}), 0.0);
  EXPECT_EQ(median_1dp({}), std::nullopt);

  // Mean and maximum differ in these pairs, and the expected 30, 33 and 38 show that the report
  // uses the means.
  auto a = minute(60000, trial, 50, 70);
  a.dba.plan = TrialPair{30, 31};
  a.dba.actual = TrialPair{33, 34};
  a.limiter.cpu = {{"power", 2}, {"light", 1}};
  a.comp["coolant"] = TrialComp{.meas = TrialPair{38, 39}, .pred = 37.5, .st = {{"priceCapped", 1}}};
  a.res["coolant"] = TrialRes{.n = 2, .sum = 1, .sum_sq = 1, .abs_max = 0.75, .hist = std::vector<std::uint32_t>(22, 1)};
  // b has the same powers as a but is an active minute: its residual and its ceiling enter the
  // report, yet the regime still counts 1 minute.
  auto b = minute(120000, {.active = 1}, 50, 70);
  b.ceiling_c = 75;
  b.res["gpuCore"] = TrialRes{.n = 1, .sum = -1, .sum_sq = 1, .abs_max = 1};
  // The minutes are passed in reverse order of time. The window of 210001 ms is a little over 3.5
  // minutes and is reported as 4, so one trial minute gives a coverage of 1/4 = 0.25.
  auto text = summarize_trial({b, a}, {.from_ms = 0, .to_ms = 90001 + 120000});
  auto v = json::parse(text);
  ASSERT_TRUE(v) << text;
  const auto& o = v->as_object();
  EXPECT_EQ(o.find("spanMin")->to_double(), 4);
  EXPECT_EQ(o.find("trialMin")->to_double(), 1);
  EXPECT_EQ(o.find("activeMin")->to_double(), 1);
  EXPECT_EQ(o.find("coverage")->to_double(), 0.25);
  // deltaDb is plan minus actual, 30 − 33 = −3. b has no dba values and adds nothing to the
  // medians.
  EXPECT_EQ(json::to_compact(*o.find("headline")), R"({"dbaActualMedian":33.0,"dbaPlanMedian":30.0,"deltaDb":-3.0})");
  EXPECT_EQ(o.find("regimes")->as_array()[0].find("minutes")->to_double(), 1);
  EXPECT_EQ(json::to_compact(*o.find("regimes")->as_array()[0].find("comp")), R"({"coolant":{"meas":38.0,"pred":37.5}})");
  EXPECT_EQ(json::to_compact(*o.find("over")), R"({"coolant":1})");
  // Power 2 and light 1 out of 3 give 0.667 and 0.333. Where a part has data, the names not seen
  // are listed with 0.0; the gpu, without data, stays empty.
  EXPECT_EQ(json::to_compact(*o.find("limiter")),
            R"({"cpu":{"light":0.333,"none":0.0,"power":0.667,"thermal":0.0,"unknown":0.0},"gpu":{}})");
  EXPECT_EQ(o.find("residual")->find("gpuCore")->find("mean")->to_double(), -1);
  EXPECT_EQ(o.find("ceilingChanges")->to_double(), 1);
  // An empty window.
  auto none = json::parse(summarize_trial({a}, {.from_ms = 5, .to_ms = 5})).value();
  // a lies at 60000, outside this window, so its coolant residual must not appear in the report.
  EXPECT_EQ(none.find("spanMin")->to_double(), 0);
  EXPECT_EQ(json::to_compact(*none.find("residual")), R"({"coolant":null,"gpuCore":null})");
  EXPECT_EQ(trial_report_window(7, 3, 100).from_ms, 3u);
  // With neither end given, the window opens one day before the time passed last: 86400005 −
  // 86400000 = 5.
  EXPECT_EQ(trial_report_window(std::nullopt, std::nullopt, 86'400'000 + 5).from_ms, 5u);
}

// Members are set up in the order they are declared: dir is built from temp and log takes clock,
// so temp and clock must stay ahead of them. The log writes to a folder beside the trial folder,
// so its files are not listed among the day files.
class TrialFiles : public ::testing::Test {
 protected:
  test_support::TempFolder temp{"trial-log"};
  fs::path dir = temp.path() / "smart" / "trial";
  platform::VirtualClock clock;
  AppLog log{clock, [this] { return std::optional<fs::path>(temp.path() / "logs"); }};

  // Replaces the whole content of the file. Binary mode keeps bytes and line ends as given, and
  // the temporary stream closes at the end of the statement, so a read right after it sees the
  // full text.
  void write(const std::string& name, const std::string& text) {
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << text;
  }
};

TEST_F(TrialFiles, AppendsClosesTornLinesAndReadsTheWindowLastWins) {
  write("2023-11-14.jsonl", "{\"t\":1");  // a torn line
  auto m = minute(kMinute, {.trial = 1}, 10, 10);
  // The file does not end with a line break, so the append has to add one first. Otherwise the new
  // minute would be glued to the torn text and neither could be read.
  ASSERT_TRUE(append_trial_line(dir, utc_day_name(kMinute), m));
  m.n = 9;
  ASSERT_TRUE(append_trial_line(dir, utc_day_name(kMinute), m));
  auto text = test_support::read_text(dir / "2023-11-14.jsonl");
  EXPECT_EQ(text.substr(0, 7), "{\"t\":1\n");
  // Both appended lines have the same t, so one minute comes back, with the n of the later line.
  // The start of the window is included and its end is not.
  auto read = json::parse(read_trial_series_json(dir, kMinute, kMinute + 1, 0)).value().as_array();
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].find("n")->to_double(), 9);
  EXPECT_EQ(read_trial_series_json(dir, kMinute + 1, kMinute + 2, 0), "[]");
  // Names that are not day files are left alone everywhere.
  write("2024-3-5.jsonl", "");
  write("notes.jsonl", "");
  fs::create_directories(dir / "2024-03-05.jsonl");
  write("2024-13-45.jsonl", "");
  std::vector<std::string> days;
  for (const auto& f : list_trial_files(dir)) days.push_back(f.day);
  // A name is matched by its form and not against the calendar: month 13 passes, while the name
  // without leading zeros does not.
  EXPECT_EQ(days, (std::vector<std::string>{"2023-11-14", "2024-13-45"}));
}

// A damaged line costs that line only: the minutes before and after it in the same day file
// still read, and the skipped lines are counted in the log.
TEST_F(TrialFiles, ADamagedLineCostsOnlyThatLine) {
  const auto first = serialize_trial_minute(minute(kMinute, {.trial = 1}, 10, 10));
  const auto last = serialize_trial_minute(minute(kMinute + 60'000, {.trial = 1}, 20, 20));
  // 0xC3 begins a two-byte character, and the line break that follows cannot complete it.
  const auto torn_character = first.substr(0, first.find("\"states\"")) + "\"character\":\"caf\xc3";
  const struct {
    const char* name;
    std::string line;
    const char* logged;
  } cases[] = {
      {"one byte that is not UTF-8", "{\"v\":1,\"t\":" + std::to_string(kMinute + 30'000) + ",\xff}", "skipped 0 over-long and 1 non-UTF-8"},
      {"cut inside a multi-byte character", torn_character, "skipped 0 over-long and 1 non-UTF-8"},
      {"a line beyond the row bound", "{\"v\":1,\"x\":\"" + std::string(kTrialLineLimit, 'x') + "\"}",
       "skipped 1 over-long and 0 non-UTF-8"},
      {"cut short", first.substr(0, first.size() / 2), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    write(utc_day_name(kMinute) + ".jsonl", first + "\n" + c.line + "\n" + last + "\n");
    auto series = json::parse(read_trial_series_json(dir, kMinute, kMinute + 120'000, 0, &log)).value().as_array();
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[1].find("t")->as_uint(), kMinute + 60'000);
    auto summary = json::parse(summarize_trial_log(dir, {.from_ms = kMinute, .to_ms = kMinute + 120'000})).value();
    EXPECT_EQ(summary.find("minutes")->as_uint(), 2u);
    // The line cut in half is valid UTF-8 and not over-long, so its case names no count to look
    // for.
    if (c.logged) {
      std::string all;
      for (const auto& entry : fs::directory_iterator(temp.path() / "logs")) all += test_support::read_text(entry.path());
      EXPECT_NE(all.find(c.logged), std::string::npos) << all;
    }
    // Past the rate limit, so that the next case writes its own line.
    clock.advance(std::chrono::minutes(2));
  }
}

// A link or a folder under a day's name is no day file: it is neither read nor removed, and the
// other days still read and count.
TEST_F(TrialFiles, ALinkOrAFolderUnderADaysNameIsPassedOver) {
  const auto line = serialize_trial_minute(minute(kMinute, {.trial = 1}, 10, 10));
  const auto next_day = kMinute + 86'400'000;
  write(utc_day_name(next_day) + ".jsonl", serialize_trial_minute(minute(next_day, {.trial = 1}, 10, 10)) + "\n");
  const auto outside = temp.path() / "elsewhere.jsonl";
  std::ofstream(outside, std::ios::binary) << line << "\n";
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "a folder");
    const auto day = dir / (utc_day_name(kMinute) + ".jsonl");
    // On a link this removes the link and not its target, which is compared at the end of the
    // test.
    fs::remove_all(day);
    if (link) {
      fs::create_symlink(outside, day);
    } else {
      fs::create_directories(day);
    }
    auto series = json::parse(read_trial_series_json(dir, kMinute, next_day + 60'000, 0, &log)).value().as_array();
    // The linked file holds a readable line for the first day, so following the link would give
    // two minutes.
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].find("t")->as_uint(), next_day);
    prune_trial_log(dir, next_day, log);
    // symlink_status looks at the link itself, whereas exists on the plain path would follow it
    // and test the outside file.
    EXPECT_TRUE(fs::exists(fs::symlink_status(day)));
  }
  EXPECT_EQ(test_support::read_text(outside), line + "\n");
}

TEST_F(TrialFiles, PrunesByAgeThenBySize) {
  constexpr std::uint64_t kDay = 86'400'000;
  const std::uint64_t day1 = 1'700'006'400'000;  // 2023-11-15 00:00 UTC
  for (int d = 0; d < 40; ++d) write(utc_day_name(day1 + d * kDay) + ".jsonl", "x\n");
  // The cut-off day itself is kept: days 0 to 8 go, nine files, and day 9 becomes the oldest. At
  // two bytes a file, the size cap plays no part.
  auto removed = prune_trial_files(dir, utc_day_name(day1 + 9 * kDay), kTrialCapBytes);
  EXPECT_EQ(removed.size(), 9u);
  EXPECT_EQ(removed.front(), utc_day_name(day1) + ".jsonl");
  EXPECT_EQ(list_trial_files(dir).front().day, utc_day_name(day1 + 9 * kDay));

  fs::remove_all(dir);
  // The three files make 60,000,000 bytes, and removing the oldest leaves 30,000,000, which is
  // within the cap. The cut-off in 2000 lies before all of them, so age removes none.
  write("2024-01-01.jsonl", std::string(30'000'000, 'a'));
  write("2024-01-02.jsonl", std::string(20'000'000, 'b'));
  write("2024-01-03.jsonl", std::string(10'000'000, 'c'));
  EXPECT_EQ(prune_trial_files(dir, "2000-01-01", kTrialCapBytes), std::vector<std::string>{"2024-01-01.jsonl"});
}

TEST_F(TrialFiles, SeriesStreamsAndThinsToTheCap) {
  // 2881 minutes over three days: a step of 2 keeps 1441.
  std::string text;
  std::string day = utc_day_name(kMinute);
  for (std::uint64_t i = 0; i < 2881; ++i) {
    auto m = minute(kMinute + i * 60000, {.trial = 1}, 1, 1);
    auto this_day = utc_day_name(m.t);
    // write replaces a file, so the lines of a day are gathered and written once the day changes.
    // The last day is written after the loop.
    if (this_day != day) {
      write(day + ".jsonl", text);
      text.clear();
      day = this_day;
    }
    text += serialize_trial_minute(m) + "\n";
  }
  write(day + ".jsonl", text);
  auto all = json::parse(read_trial_series_json(dir, 0, kMinute + 10 * 86'400'000)).value().as_array();
  ASSERT_EQ(all.size(), 1441u);
  EXPECT_EQ(all[0].find("t")->to_double(), kMinute);
  EXPECT_EQ(all[1].find("t")->to_double(), kMinute + 120000);
  // The end is excluded, so exactly 2880 minutes remain, and that many pass the default cap
  // unthinned. In the next check a cap of 0 returns all 2881.
  EXPECT_EQ(json::parse(read_trial_series_json(dir, kMinute, kMinute + 2880 * 60000)).value().as_array().size(), 2880u);
  EXPECT_EQ(json::parse(read_trial_series_json(dir, 0, kMinute + 10 * 86'400'000, 0)).value().as_array().size(), 2881u);
}

// A minute with something in every part the report reads, varied by its index.
SmartTrialMinute varied_minute(std::uint64_t i) {
  // The fields vary with different divisors of the index, so the minutes combine states, loads and
  // absent values in many ways.
  auto m = minute(kMinute + i * 60000, i % 9 == 0 ? TrialStates{.paused = 3} : TrialStates{.trial = 20, .warmup = 1},
                  i % 4 == 0 ? 40 : 140, i % 3 == 0 ? 60 : 170, i % 5 == 0 ? std::optional<double>(160) : std::nullopt);
  m.n = 30;
  m.ceiling_c = i % 50 < 25 ? 80 : 75;
  m.dba.plan = TrialPair{30.0 + static_cast<double>(i % 7) * 0.25, 33};
  if (i % 6 != 0) m.dba.actual = TrialPair{31.0 + static_cast<double>(i % 5) * 0.5, 34};
  m.comp["coolant"] = TrialComp{.meas = TrialPair{38.0 + static_cast<double>(i % 11) * 0.1, 39}, .pred = 37.5,
                                .st = {{i % 13 == 0 ? "unreachable" : "held", 20}}};
  // gpuCore has a prediction but no measurement, and the case group below has no plan, so missing
  // optional values are read back too.
  if (i % 2 == 0) m.comp["gpuCore"] = TrialComp{.pred = 66.0 + static_cast<double>(i % 3)};
  m.groups["radiator"] = TrialGroup{.plan = 40.0 + static_cast<double>(i % 10), .actual = 41.0};
  if (i % 3 == 0) m.groups["case"] = TrialGroup{.actual = 35.5};
  m.limiter.cpu = {{i % 2 == 0 ? "power" : "none", 20}};
  m.res["coolant"] = TrialRes{.n = 2, .sum = 0.5, .sum_sq = 0.25, .abs_max = 0.4, .hist = std::vector<std::uint32_t>(22, 1)};
  m.faults = i % 17 == 0 ? 1 : 0;
  m.plan_p99_ms = static_cast<double>(i % 23);
  return m;
}

// The window read the plain way, as a reference: every line of every day file parsed, the last
// readable line of a minute winning.
std::vector<SmartTrialMinute> plain_read(const fs::path& dir, std::uint64_t from, std::uint64_t to) {
  // The map sorts by time wherever a line stood, and insert_or_assign lets a later line replace an
  // earlier one of the same minute.
  std::map<std::uint64_t, SmartTrialMinute> by_t;
  for (const auto& f : list_trial_files(dir)) {
    auto text = test_support::read_text(f.path);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!json::is_valid_utf8(line)) continue;
      auto m = read_trial_minute_line(line);
      // A line that does not read is passed over here, so an earlier good line of its minute
      // stays.
      if (m && m->t >= from && m->t < to) by_t.insert_or_assign(m->t, std::move(*m));
    }
  }
  std::vector<SmartTrialMinute> out;
  for (auto& [t, m] : by_t) out.push_back(std::move(m));
  return out;
}

// The series reply of the minutes: every step-th from the first, the step being the least that
// keeps at most `max_points` (0: all).
std::string series_of(const std::vector<SmartTrialMinute>& all, std::size_t max_points) {
  // The division rounds up: 120 minutes with at most 50 points give a step of 3 and 40 points,
  // where rounding down would give a step of 2 and 60 points.
  const std::size_t step = max_points > 0 && all.size() > max_points ? (all.size() + max_points - 1) / max_points : 1;
  std::string out = "[";
  for (std::size_t i = 0; i < all.size(); i += step) out += (i > 0 ? "," : "") + serialize_trial_minute(all[i]);
  return out + "]";
}

// Logs as the program leaves them, and as a crash, another writer or a damaged disk may: the
// streaming read must give exactly what reading every line whole gives.
TEST_F(TrialFiles, StreamingReadsGiveWhatReadingEveryLineGives) {
  struct Case {
    const char* name;
    // Writes the day files of minutes 0 … 119 (across a UTC midnight).
    std::function<void()> write;
  };
  std::vector<std::string> lines;
  // Minutes 0 to 105 belong to the first day and 106 to 119 to the next.
  for (std::uint64_t i = 0; i < 120; ++i) lines.push_back(serialize_trial_minute(varied_minute(i)));
  auto day_of_line = [](std::size_t i) { return utc_day_name(kMinute + i * 60000) + ".jsonl"; };
  // Builds the text of each day file by asking line_text for every index in ascending order. A
  // case can thus return more than one line and place extra ones right after their minute.
  auto by_day = [&](auto&& line_text) {
    std::map<std::string, std::string> files;
    for (std::size_t i = 0; i < lines.size(); ++i) files[day_of_line(i)] += line_text(i);
    return files;
  };
  auto write_all = [this](const std::map<std::string, std::string>& files) {
    for (const auto& [name, text] : files) write(name, text);
  };
  // A copy of a line with a value of the wrong type in its middle: it starts and ends like the
  // log's own lines but does not read.
  auto damaged = [](std::string line) { return line.replace(line.find(R"("n":30)"), 6, R"("n":"x")"); };
  const std::vector<Case> cases = {
      {"the program's own lines",
       [&] { write_all(by_day([&](std::size_t i) { return lines[i] + "\n"; })); }},
      {"torn lines, and minutes written again later",
       [&] {
         write_all(by_day([&](std::size_t i) {
           std::string text = lines[i] + "\n";
           if (i % 10 == 3) text += lines[i].substr(0, lines[i].size() / 2) + "\n";  // torn, then closed
           // The repeat has n 7 in place of 30, so a reader that kept the first line of a minute
           // would give another result.
           if (i % 7 == 1) {
             auto again = varied_minute(i);
             again.n = 7;
             text += serialize_trial_minute(again) + "\n";
           }
           return text;
         }));
         // Adds the first 40 characters of the last line with no line break after them, as an
         // append cut short would. The full line before it still counts.
         write(day_of_line(119), test_support::read_text(dir / day_of_line(119)) + lines[119].substr(0, 40));
       }},
      {"lines in another form: spaces, carriage returns, keys in another order",
       [&] {
         write_all(by_day([&](std::size_t i) {
           const auto& line = lines[i];
           // The expected series is in the log's own form, so a reader that copied these lines as
           // they stand would not match.
           if (i % 3 == 0) return "  " + line + " \r\n";
           if (i % 3 == 1) {
             std::string spaced;
             for (char c : line) spaced += c == ',' ? std::string(", ") : std::string(1, c);
             return spaced + "\n";
           }
           // "faults" first.
           const auto faults = line.rfind(R"(,"faults")");
           // faults is the last member, so it is cut out without the closing brace and the rest is
           // put behind it: {"v":1,…,"faults":0} becomes {"faults":0,"v":1,…}.
           return "{" + line.substr(faults + 1, line.size() - faults - 2) + "," + line.substr(1, faults - 1) + "}\n";
         }));
       }},
      {"the last line of a minute damaged in its middle",
       [&] {
         // A reader that took the damaged copy for the minute's last line by its ends alone would
         // lose the good line before it.
         write_all(by_day([&](std::size_t i) { return lines[i] + "\n" + (i % 4 == 0 ? damaged(lines[i]) + "\n" : ""); }));
       }},
      {"a line that is not UTF-8 costs that line only",
       [&] {
         write_all(by_day([&](std::size_t i) { return lines[i] + "\n"; }));
         // Minute 200 is 01:34 of the next day but stands in the first day's file, ahead of
         // minutes 106 to 119. It has to be found by its own t and sorted behind them.
         write(day_of_line(0), test_support::read_text(dir / day_of_line(0)) + "\xff\n" + lines[0].substr(0, 30) +
                                   "\xc3\n" + serialize_trial_minute(varied_minute(200)) + "\n");
       }},
  };
  // The windows take in everything, minutes 1 to 99, and nothing. The second opens 1 ms after
  // minute 0 and so leaves it out.
  const std::pair<std::uint64_t, std::uint64_t> windows[] = {
      {0, kMinute + 86'400'000}, {kMinute + 1, kMinute + 100 * 60000}, {kMinute + 50 * 60000, kMinute + 50 * 60000}};
  for (const auto& c : cases) {
    fs::remove_all(dir);
    c.write();
    for (auto [from, to] : windows) {
      const auto all = plain_read(dir, from, to);
      // The replies are compared as whole strings, so order, number format and commas count as
      // well.
      EXPECT_EQ(read_trial_series_json(dir, from, to, 0), series_of(all, 0)) << c.name;
      for (std::size_t max_points : {std::size_t{7}, std::size_t{50}, kMaxSeriesPoints})
        EXPECT_EQ(read_trial_series_json(dir, from, to, max_points), series_of(all, max_points))
            << c.name << " [" << from << ", " << to << ") " << max_points;
      const TrialWindow window{from, to};
      // A summary made straight from the files must equal the one made from the same minutes held
      // in memory.
      EXPECT_EQ(summarize_trial_log(dir, window), summarize_trial(all, window)) << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrova::smart
