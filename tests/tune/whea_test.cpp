/*
 * Checks how Windows hardware error events are read from XML and judged during a tune. The text of
 * an event becomes a record with id, time and level, a week of records becomes a baseline, and a
 * watch started from that baseline then accounts for new batches. The watch keeps state between
 * batches: the highest record id seen, the corrected count and the events that happened during the
 * test.
 */
#include <gtest/gtest.h>

#include "json/writer.h"
#include "tune/whea.h"

namespace kestrova::tune {
namespace {

// Pastes its arguments into the XML unescaped, so a test can put malformed numbers and times in
// place.
std::string event_xml(std::string record, std::string level, std::string time, std::string id = "17") {
  return "<Event><System><Provider Name='Microsoft-Windows-WHEA-Logger'/><EventID Qualifiers=''>" + id +
         "</EventID><Level>" + level + "</Level><TimeCreated SystemTime='" + time +
         "'/><EventRecordID>" + record + "</EventRecordID></System></Event>";
}

TEST(WheaXml, ElementTextMatchesWholeNamesOnly) {
  // EventIDx starts with the wanted name and comes first, so a plain prefix search would return 3.
  EXPECT_EQ(find_xml_tag_value("<EventIDx>3</EventIDx><EventID>  19 </EventID>", "EventID"), "19");
  EXPECT_EQ(find_xml_tag_value("<Level />", "Level"), "");
  EXPECT_FALSE(find_xml_tag_value("<Level>2", "Level"));
  EXPECT_FALSE(find_xml_tag_value("<Levels>2</Levels>", "Level"));
}

TEST(WheaXml, EventsWithoutRecordIdOrLevelAreSkipped) {
  auto e = whea_event_from_xml(event_xml("+120", "3", "2026-03-01T12:34:56.1234567Z"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->record_id, 120u);
  EXPECT_EQ(e->level, 3);
  EXPECT_EQ(e->event_id, 17u);
  // The seven fraction digits are cut to three, giving 123 ms.
  EXPECT_EQ(e->time_ms, parse_system_time_ms("2026-03-01T12:34:56.123Z"));

  EXPECT_FALSE(whea_event_from_xml("<Event><EventRecordID /><Level>2</Level></Event>"));
  EXPECT_FALSE(whea_event_from_xml(event_xml("+", "2", "")));
  // This is 2^64, one more than a 64-bit id can hold; 256 in the next line is one more than a byte
  // holds.
  EXPECT_FALSE(whea_event_from_xml(event_xml("18446744073709551616", "2", "")));
  EXPECT_FALSE(whea_event_from_xml(event_xml("5", "256", "")));
  // An unreadable event id or time becomes 0 and the event is kept, unlike a bad record id or
  // level.
  auto no_id = whea_event_from_xml(event_xml("5", "2", "nonsense", "x"));
  ASSERT_TRUE(no_id);
  EXPECT_EQ(no_id->event_id, 0u);
  EXPECT_EQ(no_id->time_ms, 0u);
}

TEST(WheaTime, TextsReadAsUnixMilliseconds) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // 30 years of 365 days, 7 leap days, then 31 and 29 days of 2000: 10950 + 7 + 60 = 11017.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(parse_system_time_ms("1970-01-01T00:00:01.5Z"), 1500u);
  // 45296 is 12:34:56 in seconds: 43200 + 2040 + 56.
  EXPECT_EQ(parse_system_time_ms("2026-03-01 12:34:56"), (days_from_civil(2026, 3, 1) * 86400 + 45296) * 1000u);
  EXPECT_EQ(parse_system_time_ms("2026-13-01T00:00:00Z"), 0u);
  EXPECT_EQ(parse_system_time_ms("1969-12-31T23:59:59Z"), 0u);
  EXPECT_EQ(parse_system_time_ms("2026-03-01T12:34"), 0u);
}

TEST(WheaSummaryTest, TheNewestEventOfAnyLevelRaisesTheBaseline) {
  std::vector<WheaEvent> week = {{10, 0, 1, 2}, {11, 0, 1, 1}, {12, 0, 1, 3}, {13, 0, 1, 3}, {14, 0, 1, 3},
                                 {15, 0, 1, 3}, {16, 0, 1, 3}};
  std::vector<WheaEvent> newest = {{40, 0, 1, 4}};
  // Levels 1 and 2 count as errors (2), level 3 as warnings (5). Record 40 has level 4 and counts
  // as neither, but still sets the highest id.
  EXPECT_EQ(summarise_whea_week(week, newest), (WheaSummary{40, 2, 5}));
  EXPECT_EQ(summarise_whea_week({}, {}), (WheaSummary{0, 0, 0}));
}

TEST(WheaAccounting, CorrectedErrorsAreCountedAfterANoisyWeekAndAbortAfterACleanOne) {
  const std::uint64_t start = 10'000'000;
  // Four warnings in the baseline week make corrected errors ordinary for this machine, so the
  // level 3 event is counted and does not abort.
  auto noisy = new_whea_watch({100, 0, 4}, start);
  std::vector<WheaEvent> batch = {{101, start, 19, 3}};
  EXPECT_FALSE(account_whea_events(noisy, batch));
  EXPECT_EQ(noisy.corrected, 1u);

  auto clean = new_whea_watch({100, 0, 0}, start);
  auto hit = account_whea_events(clean, batch);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->event_id, 19u);
  EXPECT_EQ(clean.corrected, 0u);
}

TEST(WheaAccounting, OldEventsAndRepeatsAreNotCounted) {
  const std::uint64_t start = 10'000'000;
  auto watch = new_whea_watch({100, 0, 0}, start);
  // Record 121 lies 50 s before the start and is still accepted; record 120 lies 70 s before and
  // is too old.
  std::vector<WheaEvent> first = {{121, start - 50'000, 1, 2}, {120, start - 70'000, 2, 2}};
  auto hit = account_whea_events(watch, first);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->event_id, 1u);
  EXPECT_EQ(watch.last_record_id, 121u);
  // Both ids are at or below the last one seen, 121, so they are passed over despite their new
  // time and severe level.
  std::vector<WheaEvent> again = {{120, start, 3, 1}, {121, start, 3, 1}};
  EXPECT_FALSE(account_whea_events(watch, again));
  EXPECT_EQ(watch.during.size(), 1u);
  EXPECT_EQ(json::to_compact(whea_report_section(watch)),
            R"({"baseline7d":{"error":0,"warning":0},"corrected":0,"during":[{"atMs":9950000,"id":1,"level":2}]})");
}

}  // namespace
}  // namespace kestrova::tune
