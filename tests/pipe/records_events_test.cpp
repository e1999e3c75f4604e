/*
 * Checks how event payloads become typed records and how records are turned back into text. Lines
 * first pass through a small local reader that takes the tag out and hands the remaining members
 * to the payload reader; a corpus file then fixes the result for each line. Other tests cover the
 * link between tags and record types, values kept whole, the container for telemetry readings, and
 * the exact key order of the two event writers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pipe/events.h"
#include "pipe/records_test_util.h"

namespace kestrova::pipe {
namespace {

using testing::corpus_rows;
using testing::parse_json;
using testing::parse_object;

// What the line protocol does with an event line: the tag out, the other members to the reader.
Result<EventRecord> read_line(std::string_view line) {
  json::Object object = parse_object(line);
  const json::Value* tag = object.find("event");
  if (!tag || !tag->is_string()) return fail("no tag");
  // The name is copied because tag points into the object, and the erase below removes the member
  // it points to.
  const std::string name = tag->as_string();
  object.erase("event");
  return read_event_payload(name, std::move(object));
}

// Records without a schema give an empty string, so a corpus row for one of those cannot check its
// content through a third column.
std::string written_back(const EventRecord& record) {
  return std::visit(
      [](const auto& r) -> std::string {
        if constexpr (schema::IsRecord<std::decay_t<decltype(r)>>) return schema::to_compact(r);
        else return {};
      },
      record);
}

TEST(EventPayloads, Corpus) {
  // The first column is "ok", "unknown" or the exact error text, and the second is the line. An
  // optional third gives the record written back, checked for "ok" rows only.
  for (const auto& row : corpus_rows("event_corpus.tsv")) {
    ASSERT_GE(row.size(), 2u);
    const std::string& expect = row[0];
    const std::string& line = row[1];
    auto read = read_line(line);
    if (expect == "ok") {
      ASSERT_TRUE(read) << line << ": " << read.error();
      EXPECT_FALSE(std::holds_alternative<UnknownEvent>(*read)) << line;
      EXPECT_EQ(event_tag(*read), parse_object(line).find("event")->as_string());
      if (row.size() > 2) {
        EXPECT_EQ(written_back(*read), row[2]) << line;
      }
    } else if (expect == "unknown") {
      ASSERT_TRUE(read) << line;
      EXPECT_TRUE(std::holds_alternative<UnknownEvent>(*read)) << line;
      EXPECT_EQ(event_tag(*read), "");
    } else {
      ASSERT_FALSE(read) << line;
      EXPECT_EQ(read.error(), expect) << line;
    }
  }
}

TEST(EventPayloads, EveryTagSelectsItsOwnRecord) {
  for (std::size_t i = 0; i < kEventTags.size(); ++i) {
    // The strict ones need their required members; a payload good for all of them serves.
    auto read = read_event_payload(
        kEventTags[i], parse_object(R"({"ts":1,"values":{},"reason":"r","control":"c","step":1,"steps":2})"));
    ASSERT_TRUE(read) << kEventTags[i] << ": " << read.error();
    // The position of a tag in kEventTags must equal the position of its record in the variant, so
    // both lists have to be changed together.
    EXPECT_EQ(read->index(), i) << kEventTags[i];
  }
}

TEST(EventPayloads, KeptValuesAreHandedOnWhole) {
  auto read = read_line(R"({"event":"failsafe","reason":"x","orphaned":{"b":[1,2.5,"s"],"a":{"n":null}}})");
  ASSERT_TRUE(read);
  const auto& failsafe = std::get<Failsafe>(*read);
  ASSERT_TRUE(failsafe.orphaned);
  // The expected objects list their members in another order than the line does, which makes no
  // difference to equality.
  EXPECT_EQ(*failsafe.orphaned, parse_json(R"({"a":{"n":null},"b":[1,2.5,"s"]})"));
  EXPECT_FALSE(failsafe.reverted_stateless);

  auto progress = read_line(R"({"event":"tuneProgress","pct":12.5,"phase":"P3","nested":{"k":[true]}})");
  ASSERT_TRUE(progress);
  // The payload keeps every member except the tag, which read_line has already removed.
  EXPECT_EQ(std::get<TuneProgressEvent>(*progress).payload,
            parse_object(R"({"pct":12.5,"phase":"P3","nested":{"k":[true]}})"));
  auto empty = read_line(R"({"event":"tuneProgress"})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<TuneProgressEvent>(*empty).payload.empty());
}

TEST(EventPayloads, TelemetryReadingsAreFloats) {
  auto read = read_line(R"({"event":"telemetry","ts":1700000000000,"values":{"a":45,"b":51.5}})");
  ASSERT_TRUE(read);
  const auto& t = std::get<Telemetry>(*read);
  EXPECT_EQ(t.ts, 1700000000000u);
  // The reading 45 is written as an integer in the line but held as the double 45.0, like its
  // neighbour.
  EXPECT_EQ(t.values.to_map(), (std::map<std::string, double>{{"a", 45.0}, {"b", 51.5}}));
}

// A frame holds its readings as a map of them would: ascending ids, each once, the last of a
// repeated id kept, found by id; frames are equal by their readings whether or not they share ids.
TEST(FrameValues, HoldsItsReadingsAsAMapWould) {
  struct Case {
    std::vector<std::pair<std::string, double>> readings;
    std::map<std::string, double> held;
  };
  // Strings compare by unsigned bytes, so "\xff" sorts after "z" and the empty id comes first. The
  // order in which the expected maps are written here does not matter, since a map sorts itself.
  // In the third row "a" is added three times and keeps its last value, 4.
  const Case cases[] = {
      {{}, {}},
      {{{"b", 2}, {"a", 1}, {"c", 3}}, {{"a", 1}, {"b", 2}, {"c", 3}}},
      {{{"a", 1}, {"a", 2}, {"b", 3}, {"a", 4}}, {{"a", 4}, {"b", 3}}},
      {{{"z", 1}, {"", 2}, {"\xff", 3}, {"Z", 4}}, {{"", 2}, {"Z", 4}, {"\xff", 3}, {"z", 1}}},
  };
  for (const auto& c : cases) {
    FrameBuilder builder;
    for (const auto& [id, value] : c.readings) builder.add(id, value);
    // finish takes the builder as an rvalue and uses it up, so each case starts with a new one.
    const FrameValues frame = std::move(builder).finish();
    EXPECT_EQ(frame.to_map(), c.held);
    EXPECT_EQ(frame, FrameValues::from_map(c.held));
    for (const auto& [id, value] : c.held) EXPECT_EQ(frame.find(id), value) << id;
    EXPECT_EQ(frame.find("absent"), std::nullopt);
  }
  const FrameValues a{{"x", 1}, {"y", 2}};
  // Values are matched to the shared ids by position: x gets 1 and y gets 3.
  const FrameValues shared(a.ids(), {1, 3});
  EXPECT_EQ(shared.to_map(), (std::map<std::string, double>{{"x", 1}, {"y", 3}}));
  EXPECT_NE(shared, a);
  EXPECT_EQ(FrameValues(a.ids(), {1, 2}), a);
  // The values are the same as in a and only one id differs, so equality must look at ids as well
  // as values.
  EXPECT_NE((FrameValues{{"x", 1}, {"z", 2}}), a);
}

TEST(EventWriters, SentinelEventWritesEveryKeyInOrder) {
  // The members not set below keep their defaults, and the expected text shows them: active is
  // true, and sensorId, sensorKind and reason are null.
  SentinelEvent e;
  e.kind = "stall";
  e.channel_ids = {"fan1", "fan\"2"};
  // JSON has no NaN, so the value is expected as null, just like a member that was never set.
  e.value = std::numeric_limits<double>::quiet_NaN();
  e.limit = 300;
  e.quality = "bad";
  e.actuated = false;
  e.detail = "fan stopped";
  e.at_ms = 18446744073709551615u;
  EXPECT_EQ(serialize_sentinel_event(e),
            R"({"kind":"stall","active":true,"channelIds":["fan1","fan\"2"],"sensorId":null,"sensorKind":null,)"
            R"("value":null,"limit":300.0,"quality":"bad","reason":null,"actuated":false,"detail":"fan stopped",)"
            R"("atMs":18446744073709551615})");
}

TEST(EventWriters, SmartEventWritesAbsentGroupAndTuneAsNull) {
  SmartEvent e;
  e.kind = "warning";
  e.at_ms = 12;
  EXPECT_EQ(serialize_smart_event(e),
            R"({"kind":"warning","reason":"","detail":"","atMs":12,"group":null,"tuneId":null})");
  // The same event is written again with just these two set, so the remaining text must stay as it
  // was.
  e.group = "thermal";
  e.tune_id = "t-9";
  EXPECT_EQ(serialize_smart_event(e),
            R"({"kind":"warning","reason":"","detail":"","atMs":12,"group":"thermal","tuneId":"t-9"})");
}

}  // namespace
}  // namespace kestrova::pipe
