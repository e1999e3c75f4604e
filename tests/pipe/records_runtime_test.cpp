/*
 * Feeds ping replies through read_ping_runtime and checks both results: the record it returns and
 * the complaints it makes about sections it cannot use. The fixture gives the reader a
 * SupervisorLog that sends each complaint to a real log file, which the tests read back, and to a
 * vector that stands for standard error. A bad section costs only itself, so many tests break one
 * member and look at what is left. The last test covers RuntimeSlot, which hands out the latest
 * runtime.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "json/writer.h"
#include "log/program_log.h"
#include "pipe/records_test_util.h"
#include "pipe/runtime.h"
#include "platform/fake/virtual_clock.h"

namespace kestrova::pipe {
namespace {

namespace fs = std::filesystem;
using testing::parse_json;
using testing::parse_object;

// The text of a runtime nobody has filled in: ts is 0, channels is an empty object and each other
// section is null. RuntimeSlot must give this both before the first store and after a reset.
constexpr std::string_view kEmptyRuntimeText =
    R"({"ts":0,"channels":{},"loopStats":null,"sentinel":null,"smart":null,"tune":null,"boot":null,)"
    R"("crashRecovery":null})";

// A ping reader wired to a program log in a fresh folder and a captured standard error.
class PingRuntime : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder, so tests that run at the same time do not share a log
    // file. A folder left by an earlier broken run is removed first, or its old lines would be
    // counted.
    folder_ = fs::path(::testing::TempDir()) /
              ("ping_runtime_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Goes through the fixture's supervisor_, so complaints of several reads in one test add up in
  // stderr_ and in the log, and the rate limit carries over between them.
  EngineRuntime read(std::string_view payload, std::uint64_t ts = 1700000000000) {
    return read_ping_runtime(parse_object(payload), ts, supervisor_);
  }

  // Reads the file again from the start at each call. If no log was written the stream does not
  // open and the list is empty, which is how tests check that nothing was reported.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::ifstream in(folder_ / "kestrova.log");
    std::string line;
    // Each line starts with its 24-character time stamp and a space.
    while (std::getline(in, line)) lines.push_back(line.size() > 25 ? line.substr(25) : line);
    return lines;
  }

  // The order of these members matters, as they are built from top to bottom: log_ needs clock_,
  // and supervisor_ needs log_. The clock moves only when a test advances it, so the rate limit
  // can be tested without waiting.
  platform::VirtualClock clock_;
  fs::path folder_;
  // The folder is looked up through this when the log asks for it, not copied here, because
  // folder_ is still empty until SetUp runs.
  AppLog log_{clock_, [this] { return std::optional<fs::path>(folder_); }};
  std::vector<std::string> stderr_;
  SupervisorLog supervisor_{log_, [this](std::string_view line) { stderr_.emplace_back(line); }};
};

TEST_F(PingRuntime, EmptyReplyGivesTheStampedEmptyRuntime) {
  auto runtime = read("{}", 42);
  EXPECT_EQ(runtime.ts, 42u);
  EXPECT_EQ(serialize_engine_runtime(runtime),
            R"({"ts":42,"channels":{},"loopStats":null,"sentinel":null,"smart":null,"tune":null,"boot":null,)"
            R"("crashRecovery":null})");
  EXPECT_EQ(serialize_engine_runtime(EngineRuntime{}), kEmptyRuntimeText);
  EXPECT_TRUE(log_lines().empty());
  EXPECT_TRUE(stderr_.empty());
}

TEST_F(PingRuntime, BadChannelsAndLoopStatsAreDroppedSilently) {
  // Channel "a" is in array form, where the first item is the level. "c" is no record at all and
  // "d" has null where a number is needed, so both are dropped while "a" and "b" stay.
  auto runtime = read(R"({"channels":{"b":{"level":"curve"},"a":["manual"],"c":"broken","d":{"floorPct":null}},)"
                      R"("loopStats":[1,2,3]})");
  ASSERT_EQ(runtime.channels.size(), 2u);
  EXPECT_EQ(runtime.channels.begin()->first, "a");
  EXPECT_EQ(runtime.channels.at("a").level, "manual");
  EXPECT_EQ(runtime.channels.at("b").level, "curve");
  EXPECT_FALSE(runtime.loop_stats);

  // One bad counter drops loopStats as a whole; there is no half-filled record.
  EXPECT_FALSE(read(R"({"loopStats":{"ticks":-1}})").loop_stats);
  EXPECT_TRUE(read(R"({"channels":[{"level":"x"}]})").channels.empty());
  EXPECT_EQ(read(R"({"loopStats":{"ticks":40}})").loop_stats->ticks, 40u);
  EXPECT_TRUE(log_lines().empty());
  EXPECT_TRUE(stderr_.empty());
}

TEST_F(PingRuntime, NonObjectSectionIsReportedToLogAndStandardError) {
  // A null section means the same as an absent one and is not reported. Any other value that is
  // not an object is.
  EXPECT_FALSE(read(R"({"smart":null})").smart);
  EXPECT_TRUE(stderr_.empty());

  EXPECT_FALSE(read(R"({"smart":42})").smart);
  EXPECT_EQ(log_lines(), std::vector<std::string>{"supervisor: ping.smart is malformed (not an object: 42); ignored"});
  EXPECT_EQ(stderr_,
            std::vector<std::string>{"[kestrova-supervisor] ping.smart is malformed (not an object: 42); ignored\n"});
}

TEST_F(PingRuntime, SectionSizeLimitsAreInclusive) {
  // {"a":"xxx…"} is 8 bytes around the padding.
  auto section_of = [](std::size_t bytes) { return R"({"a":")" + std::string(bytes - 8, 'x') + R"("})"; };
  // Each section sits exactly on its limit: 65536 bytes for tune, 16384 for boot and
  // crashRecovery, 262144 for smart. The read below adds one byte to each and loses all four.
  auto at_limit = read(R"({"tune":)" + section_of(65536) + R"(,"boot":)" + section_of(16384) +
                       R"(,"crashRecovery":)" + section_of(16384) + R"(,"smart":)" + section_of(262144) + "}");
  EXPECT_TRUE(at_limit.tune);
  EXPECT_TRUE(at_limit.boot);
  EXPECT_TRUE(at_limit.crash_recovery);
  EXPECT_TRUE(at_limit.smart);
  EXPECT_TRUE(stderr_.empty());

  auto over = read(R"({"tune":)" + section_of(65537) + R"(,"boot":)" + section_of(16385) + R"(,"crashRecovery":)" +
                   section_of(16385) + R"(,"smart":)" + section_of(262145) + "}");
  EXPECT_FALSE(over.tune);
  EXPECT_FALSE(over.boot);
  EXPECT_FALSE(over.crash_recovery);
  EXPECT_FALSE(over.smart);
  // The reports follow the order in which the reader takes the sections, smart first, and not the
  // order of the payload, where smart comes last.
  EXPECT_EQ(stderr_, (std::vector<std::string>{
                         "[kestrova-supervisor] ping.smart is malformed (262145 bytes > 262144); ignored\n",
                         "[kestrova-supervisor] ping.tune is malformed (65537 bytes > 65536); ignored\n",
                         "[kestrova-supervisor] ping.boot is malformed (16385 bytes > 16384); ignored\n",
                         "[kestrova-supervisor] ping.crashRecovery is malformed (16385 bytes > 16384); ignored\n",
                     }));
  EXPECT_EQ(log_lines().size(), 4u);

  // Measured as the program writes it: whitespace the engine sent does not count.
  std::string spaced = section_of(65536);
  // The spaces go in right after the opening brace, outside the string, so they vanish when the
  // section is written compactly. The 65636 bytes sent count as 65536 and just fit.
  spaced.insert(1, std::string(100, ' '));
  EXPECT_TRUE(read(R"({"tune":)" + spaced + "}").tune);
}

TEST_F(PingRuntime, NonObjectSectionsAreQuotedToEightyCharacters) {
  std::string letters;
  for (int i = 0; i < 200; ++i) letters += static_cast<char>('a' + i % 26);
  read(R"({"tune":")" + letters + R"("})");
  ASSERT_EQ(stderr_.size(), 1u);
  // The quoted value is the JSON text, so its opening quote takes one of the 80 characters and 79
  // letters are left. The closing quote is cut off.
  EXPECT_EQ(stderr_[0], "[kestrova-supervisor] ping.tune is malformed (not an object: \"" + letters.substr(0, 79) +
                            "); ignored\n");

  // Characters, not bytes: each é is two bytes of text and one character.
  std::string accents;
  for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
  // Called directly to see the bare error, without the report around it. This call logs nothing,
  // which is why the log check at the end of the test has no line for it.
  auto issue = decode_ping_section(parse_object(R"({"boot":")" + accents + R"("})"), "boot", 16384);
  ASSERT_FALSE(issue);
  // 79 characters of two bytes each make 158 bytes; a cut by bytes would give about half the text
  // and could split a character.
  EXPECT_EQ(issue.error(), "not an object: \"" + accents.substr(0, 79 * 2));

  // The Sentinel section too: quoted whole, a large one would fill the log at every ping.
  std::string numbers = "[";
  for (int i = 0; i < 500; ++i) numbers += (i ? "," : "") + std::to_string(i);
  numbers += "]";
  // Clears only the captured standard error. The log file keeps its earlier line, so the last
  // check of this test expects two.
  stderr_.clear();
  EXPECT_FALSE(read(R"({"sentinel":)" + numbers + "}").sentinel);
  ASSERT_EQ(stderr_.size(), 1u);
  EXPECT_EQ(stderr_[0],
            "[kestrova-supervisor] ping.sentinel is malformed (not an object: " + numbers.substr(0, 80) + "); ignored\n");
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "supervisor: ping.tune is malformed (not an object: \"" + letters.substr(0, 79) +
                                 "); ignored",
                             "supervisor: ping.sentinel is malformed (not an object: " + numbers.substr(0, 80) +
                                 "); ignored",
                         }));
}

TEST_F(PingRuntime, AReaderErrorQuotingAHugeValueIsCutInTheReport) {
  const std::string huge(300'000, 'x');
  EXPECT_FALSE(read(R"({"sentinel":{"enabled":")" + huge + R"("}})").sentinel);
  ASSERT_EQ(stderr_.size(), 1u);
  // Ends with the opening quote, so what follows in the report is the value itself: 200 letters,
  // an ellipsis of three bytes and the closing quote, 204 bytes in all.
  const std::string head = "[kestrova-supervisor] ping.sentinel is malformed (invalid type: string \"";
  ASSERT_TRUE(stderr_[0].starts_with(head));
  EXPECT_LT(stderr_[0].size(), 1100u);
  EXPECT_TRUE(stderr_[0].ends_with("); ignored\n"));
  // The reader quotes the refused value only in part, so the report still names the value's kind
  // and the start of the value.
  EXPECT_EQ(stderr_[0].substr(head.size(), 201 + std::string("…").size()), huge.substr(0, 200) + "…\"");
}

TEST_F(PingRuntime, RefusedSentinelIsReportedWithTheReaderError) {
  // The refused sentinel must not take the good tune section down with it.
  auto runtime = read(R"({"sentinel":{"enabled":"yes"},"tune":{"k":1}})");
  EXPECT_FALSE(runtime.sentinel);
  EXPECT_TRUE(runtime.tune);
  EXPECT_EQ(stderr_, std::vector<std::string>{"[kestrova-supervisor] ping.sentinel is malformed (invalid type: string "
                                              "\"yes\", expected a boolean); ignored\n"});

  stderr_.clear();
  read(R"({"sentinel":{"guard":{"sinceMs":"later"}}})");
  EXPECT_EQ(stderr_, std::vector<std::string>{"[kestrova-supervisor] ping.sentinel is malformed (expected "
                                              "milliseconds, got \"later\"); ignored\n"});
  EXPECT_TRUE(read(R"({"sentinel":null})").sentinel == std::nullopt);
  EXPECT_EQ(stderr_.size(), 1u);
}

TEST_F(PingRuntime, IssuesAreRateLimitedPerKeyButAlwaysOnStandardError) {
  const std::string bad = R"({"smart":[1],"boot":"x"})";
  read(bad);
  EXPECT_EQ(log_lines().size(), 2u);
  EXPECT_EQ(stderr_.size(), 2u);

  // One ping every 2 s for the rest of the minute: standard error each time, the log never.
  for (int i = 0; i < 29; ++i) {
    clock_.advance(std::chrono::seconds(2));
    read(bad);
  }
  EXPECT_EQ(log_lines().size(), 2u);
  EXPECT_EQ(stderr_.size(), 60u);

  // Another key is not held back by these two.
  read(R"({"tune":true})");
  EXPECT_EQ(log_lines().size(), 3u);

  // This brings the clock to 58 + 2 = 60 seconds, where the smart key may log again. Its line
  // carries the count of the 29 reports held back since the first one.
  clock_.advance(std::chrono::seconds(2));  // 60 s after the first report
  read(R"({"smart":[1]})");
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "supervisor: ping.smart is malformed (not an object: [1]); ignored (+29 similar suppressed)");
}

TEST_F(PingRuntime, SectionsAreKeptAndWrittenInKeyOrder) {
  // Sorting applies at each depth, so "a" comes before "b" and "x" before "y". Numbers are written
  // anew (2.50 becomes 2.5, 1 stays 1), and an empty crashRecovery object stays {} and does not
  // turn into null.
  auto runtime = read(R"({"smart":{"b":1,"a":{"y":[true,null],"x":2.50}},"crashRecovery":{}})", 7);
  EXPECT_EQ(serialize_engine_runtime(runtime),
            R"({"ts":7,"channels":{},"loopStats":null,"sentinel":null,"smart":{"a":{"x":2.5,"y":[true,null]},"b":1},)"
            R"("tune":null,"boot":null,"crashRecovery":{}})");
}

TEST_F(PingRuntime, PingReplyFixture) {
  json::Value reply = parse_json(testing::fixture_text("ping_reply.json"));
  auto runtime = read_ping_runtime(reply.as_object(), 1700000000500, supervisor_);
  std::string expected = testing::fixture_text("ping_runtime_written.json");
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(serialize_engine_runtime(runtime), expected);
  ASSERT_TRUE(runtime.sentinel);
  // Roles come back in byte order whatever order the engine sent them in.
  EXPECT_EQ(runtime.sentinel->sensors.begin()->first, "coolant");
  EXPECT_TRUE(stderr_.empty());
  // The written runtime reads back as the same record.
  auto again = schema::read_value<EngineRuntime>(parse_json(expected));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, runtime);
}

TEST_F(PingRuntime, LargeSentinelSectionIsTaken) {
  // About 1 MB of sensor roles: no size limit applies to this section.
  std::string sensors;
  // Each role takes up to about 118 bytes, so the loop ends after some 8,500 of them, well above
  // the 5000 checked below. The number in each name keeps the keys distinct; equal names would
  // collapse into one map entry.
  for (int i = 0; sensors.size() < 1'000'000; ++i) {
    if (i) sensors += ',';
    sensors += R"("role)" + std::to_string(i) + R"(":{"id":"/lpc/0/temperature/)" + std::to_string(i) +
               R"(","quality":"good","value":41.5,"filtered":41.25,"limitC":90,"floorF":0.125})";
  }
  auto runtime = read(R"({"sentinel":{"state":"floor","sensors":{)" + sensors + "}}}");
  ASSERT_TRUE(runtime.sentinel);
  EXPECT_GT(runtime.sentinel->sensors.size(), 5000u);
  EXPECT_EQ(runtime.sentinel->state, "floor");
  EXPECT_TRUE(stderr_.empty());
}

TEST(RuntimeSlot, CopiesShareOneSnapshotUntilReplaced) {
  RuntimeSlot slot;
  EXPECT_EQ(serialize_engine_runtime(*slot.copy()), kEmptyRuntimeText);
  EngineRuntime runtime;
  runtime.ts = 5;
  runtime.tune = parse_object(R"({"phase":"P1"})");
  slot.store(runtime);
  auto held = slot.copy();
  // First the two handles are compared, then the record behind the handle with the one stored.
  EXPECT_EQ(held, slot.copy());
  EXPECT_EQ(*held, runtime);
  slot.reset();
  // A holder keeps the snapshot it took; the slot moves on.
  EXPECT_EQ(held->ts, 5u);
  EXPECT_EQ(serialize_engine_runtime(*slot.copy()), kEmptyRuntimeText);
}

}  // namespace
}  // namespace kestrova::pipe
