/*
 * Pins the line protocol between the app and its load helper, in both directions. Incoming bytes
 * go through a line splitter, which keeps an unfinished line between chunks, and each whole line
 * is then parsed into a typed event or nothing. A hello event must pass a list of checks in fixed
 * order before the helper is accepted. Outgoing messages are compared as compact JSON text, so key
 * order and clamped numbers are part of what is held.
 */
#include <gtest/gtest.h>

#include "json/lines.h"
#include "json/writer.h"
#include "tune/load_protocol.h"

namespace kestrova::tune {
namespace {

using LoadLineSplitter = json::LineSplitter;

// Returns the lines completed by this chunk; an unfinished rest stays in the splitter for the next
// call. Each view is copied into a string, so the result does not depend on the splitter's buffer.
std::vector<std::string> split(LoadLineSplitter& s, std::string_view chunk) {
  std::vector<std::string> out;
  s.feed(chunk, [&](std::string_view line) { out.emplace_back(line); });
  return out;
}

TEST(LoadLines, CarriageReturnsBeforeTheLineFeedAreDroppedAndALoneCrWaits) {
  LoadLineSplitter s(kLoadLineLimit);
  EXPECT_TRUE(split(s, "{\"ev\":\"ack\",\"seq\":7}\r").empty());
  // The first chunk ended in a lone CR, which could still belong to a line end. The second brings
  // another CR and the LF, so both CRs are dropped and the JSON is left whole.
  auto lines = split(s, "\r\n");
  ASSERT_EQ(lines.size(), 1u);
  auto ev = parse_load_line(lines[0]);
  ASSERT_TRUE(ev);
  EXPECT_EQ(std::get<LoadAck>(*ev).seq, 7u);
}

TEST(LoadLines, AnOverLongLineIsCountedAndTheNextOneStillArrives) {
  LoadLineSplitter s(kLoadLineLimit);
  // Longer than the limit, and in the same chunk as a good line: skipping must stop at the line
  // feed, or the hello would be lost too.
  std::string chunk(20000, 'x');
  chunk += "\n{\"ev\":\"hello\",\"v\":1}\n";
  auto lines = split(s, chunk);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(s.skipped().too_long, 1u);
  EXPECT_TRUE(std::holds_alternative<LoadHello>(*parse_load_line(lines[0])));
}

TEST(LoadLines, ALineOfExactlyTheLimitIsKeptWithItsCarriageReturnCounted) {
  LoadLineSplitter s(kLoadLineLimit);
  // With the CR this makes exactly kLoadLineLimit bytes, the longest line that is kept. The CR
  // counts towards the limit but is gone from the result.
  std::string line(kLoadLineLimit - 1, 'a');
  line += "\r\n";
  auto lines = split(s, line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), kLoadLineLimit - 1);
  EXPECT_EQ(s.skipped().too_long, 0u);
}

TEST(LoadLines, BlankAndInvalidUtf8LinesVanishWithoutACount) {
  LoadLineSplitter s(kLoadLineLimit);
  // The second line holds two bytes that cannot occur in UTF-8. The count is for length alone, so
  // neither line adds to it.
  EXPECT_TRUE(split(s, "   \n\xff\xfe\n").empty());
  EXPECT_EQ(s.skipped().too_long, 0u);
}

TEST(LoadLines, UnknownOrMalformedLinesGiveNothing) {
  for (std::string_view line : {"{\"ev\":\"hi\"}", "{\"ev\":3}", "[1]", "{nope", "{\"seq\":1}"})
    EXPECT_FALSE(parse_load_line(line)) << line;
}

TEST(LoadHelloCheck, RefusalsComeInTheirOrder) {
  LoadHello good;
  good.v = 1;
  good.nonce = "abc";
  good.elevated = false;
  good.in_job = true;
  EXPECT_FALSE(check_load_hello(good, "abc"));

  // Wrong in three ways at once, so the answer shows which check comes first: the lab flag, before
  // version and nonce.
  auto lab = good;
  lab.lab = true;
  lab.v = 9;
  lab.nonce = "x";
  EXPECT_EQ(check_load_hello(lab, "abc"), "labHelper: a LAB build of the helper is refused by a release app");
  auto v2 = good;
  v2.v = 2;
  EXPECT_EQ(check_load_hello(v2, "abc"), "badVersion: helper protocol v2");
  EXPECT_EQ(check_load_hello(good, "abd"), "nonce: the hello does not answer our start");

  // A hello that says nothing about its rights is taken as elevated and outside its job.
  auto bare = parse_load_line(R"({"ev":"hello","v":1,"nonce":"abc","inJob":true})");
  EXPECT_EQ(check_load_hello(std::get<LoadHello>(*bare), "abc"), "helperElevated: the helper reports an elevated token");
  auto no_job = parse_load_line(R"({"ev":"hello","v":1,"nonce":"abc","elevated":false})");
  // This line states "elevated":false to get past the previous check, and leaves out inJob to
  // reach this one.
  EXPECT_EQ(check_load_hello(std::get<LoadHello>(*no_job), "abc"), "noJob: the helper is not in a kill-on-close job");
}

TEST(LoadHelloCheck, FieldsAreReadLeniently) {
  auto ev = parse_load_line(
      R"({"ev":"hello","v":1.9,"pid":-5,"workers":1e12,"isa":"avx2","gpu":{"ok":true,"name":"Arc","vendorId":32902}})");
  // Numbers are fitted to the field instead of failing the line: 1.9 is cut to 1, -5 becomes 0,
  // and 1e12 stops at the largest 32-bit value.
  auto h = std::get<LoadHello>(*ev);
  EXPECT_EQ(h.v, 1u);
  EXPECT_EQ(h.pid, 0u);
  EXPECT_EQ(h.workers, 4294967295u);
  EXPECT_EQ(h.isa, "avx2");
  EXPECT_TRUE(h.gpu.ok);
  EXPECT_EQ(h.gpu.name, "Arc");
  EXPECT_EQ(h.gpu.vendor_id, 32902u);
}

TEST(LoadStatus, AMissingGpuPartReadsAsOff) {
  auto ev = parse_load_line(R"({"ev":"status","tMs":5,"cpu":{"mode":"target","duty":0.5,"targetW":40}})");
  auto s = std::get<LoadStatus>(*ev);
  EXPECT_EQ(s.cpu.mode, "target");
  EXPECT_EQ(s.cpu.duty, 0.5);
  EXPECT_EQ(s.gpu.mode, "off");
  EXPECT_FALSE(s.gpu.duty);
}

TEST(LoadMessages, DeviceCommandsFollowTheEngineRequest) {
  using pipe::TuneLoadMode;
  // The request holds mode, target watts and cap watts. A target above the cap is lowered to it
  // (120 with a cap of 90 gives 90), and a target mode without watts turns into off, which drops
  // the cap as well.
  struct Case {
    pipe::TuneLoadTarget in;
    const char* out;
  } cases[] = {
      {{TuneLoadMode::Target, std::nullopt, 50.0}, R"({"capW":null,"mode":"off","targetW":null})"},
      {{TuneLoadMode::Target, 120.0, 90.0}, R"({"capW":90.0,"mode":"target","targetW":90.0})"},
      {{TuneLoadMode::Target, 60.0, 90.0}, R"({"capW":90.0,"mode":"target","targetW":60.0})"},
      {{TuneLoadMode::Off, 60.0, 90.0}, R"({"capW":null,"mode":"off","targetW":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_compact(load_device_command(c.in)), c.out);
}

TEST(LoadMessages, StartClampsItsLimitsAndSortsItsKeys) {
  // Both limits are below their floors: a run of 10 s is raised to 30, a heartbeat time-out of 100
  // ms to 500. The call with 4000 and 10000 meets the ceilings, 1800 and 3000.
  auto low = json::to_compact(load_start_message("00ff", 42, 10, 100, true, std::nullopt, true, std::nullopt));
  EXPECT_EQ(low,
            R"({"cmd":"start","cpu":{"enabled":true,"workers":null},"gpu":{"adapterHint":null,"enabled":true},)"
            R"("hbTimeoutMs":500,"maxRunS":30,"nonce":"00ff","parentPid":42,"v":1})");
  auto high = load_start_message("n", 1, 4000, 10000, true, 3u, false, std::string("Radeon"));
  EXPECT_EQ(high.find("maxRunS")->as_uint(), 1800u);
  EXPECT_EQ(high.find("hbTimeoutMs")->as_uint(), 3000u);
  EXPECT_EQ(json::to_compact(load_power_message(std::nullopt, 12.5, 9)), R"({"atMs":9,"cmd":"power","cpuW":null,"gpuW":12.5})");
  EXPECT_EQ(load_max_run_s("quick"), 300);
  EXPECT_EQ(load_max_run_s("precise"), 1530);
  // A kind that is not known gets a length of its own, between quick and precise, and no error.
  EXPECT_EQ(load_max_run_s("other"), 780);
}

TEST(LoadMessages, NoncesAreSixteenHexDigitsAndDiffer) {
  auto a = make_load_nonce();
  auto b = make_load_nonce();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kestrova::tune
