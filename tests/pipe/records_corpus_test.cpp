/*
 * Checks that the records the engine sends are read, refused and written back exactly as laid
 * down, mainly from a corpus file whose rows name a record kind, the expected outcome and the JSON
 * to read. A map from kind name to a read-and-write function lets one loop drive every row
 * whatever the record's type. Further tests cover whole replies from fixture files, lists that
 * fail on one bad element, lenient reading of milliseconds, and floats that JSON cannot express.
 * Error texts are mostly compared in full, so rewording one means changing the expected text with
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "pipe/channel_status.h"
#include "pipe/hardware.h"
#include "pipe/records_test_util.h"
#include "pipe/sentinel_runtime.h"

namespace kestrova::pipe {
namespace {

using testing::corpus_rows;
using testing::parse_json;

// Reads one record of the named kind and writes it back compact.
using ReadWrite = std::function<Result<std::string>(const json::Value&)>;

// Hides the record type behind one function signature, so kinds of different types can sit in the
// same map and be chosen by a name read from the corpus.
template <class R>
ReadWrite read_write() {
  return [](const json::Value& v) -> Result<std::string> {
    // A read error leaves the lambda here and becomes its result, which is how the corpus test
    // gets the text to compare.
    TRY_ASSIGN(R r, schema::read_value<R>(v));
    // Written text must read back to the same record.
    auto again = schema::read_value<R>(parse_json(schema::to_compact(r)));
    // A failed round trip is recorded but does not stop the row; the written text is still
    // returned and compared with the corpus.
    EXPECT_TRUE(again && *again == r) << schema::to_compact(r);
    return schema::to_compact(r);
  };
}

// The keys are the names used in the first column of the corpus, so a new record kind needs an
// entry here before a row can use it. The map is built once, on first use.
const std::map<std::string, ReadWrite>& record_kinds() {
  static const std::map<std::string, ReadWrite> kinds = {
      {"SensorInfo", read_write<SensorInfo>()},
      {"HardwareInfo", read_write<HardwareInfo>()},
      {"DriverHealth", read_write<DriverHealth>()},
      {"ChannelStatus", read_write<ChannelStatus>()},
      {"LoopStats", read_write<LoopStats>()},
      {"EngineFight", read_write<EngineFight>()},
      {"ConflictorInfo", read_write<ConflictorInfo>()},
      {"SentinelRuntime", read_write<SentinelRuntime>()},
      {"SentinelGuardState", read_write<SentinelGuardState>()},
      {"SentinelGuardTrigger", read_write<SentinelGuardTrigger>()},
      {"SentinelGuardEpisode", read_write<SentinelGuardEpisode>()},
      {"SentinelSensorState", read_write<SentinelSensorState>()},
      {"SentinelFault", read_write<SentinelFault>()},
      {"SentinelPumpWatch", read_write<SentinelPumpWatch>()},
      {"SentinelInjection", read_write<SentinelInjection>()},
  };
  return kinds;
}

TEST(EngineRecords, Corpus) {
  // A row holds the kind, then "ok" or the exact error text, then the JSON to read; an "ok" row
  // has a fourth column with the text expected back.
  for (const auto& row : corpus_rows("record_corpus.tsv")) {
    ASSERT_GE(row.size(), 3u);
    auto kind = record_kinds().find(row[0]);
    ASSERT_NE(kind, record_kinds().end()) << row[0];
    auto written = kind->second(parse_json(row[2]));
    if (row[1] == "ok") {
      ASSERT_TRUE(written) << row[0] << " " << row[2] << ": " << written.error();
      ASSERT_EQ(row.size(), 4u) << row[2];
      // "=" in the last column means the record is written exactly as it was read; otherwise the
      // column gives the changed text, for instance where defaults are filled in.
      EXPECT_EQ(*written, row[3] == "=" ? row[2] : row[3]) << row[0] << " " << row[2];
    } else {
      ASSERT_FALSE(written) << row[0] << " " << row[2] << " gave " << *written;
      EXPECT_EQ(written.error(), row[1]) << row[0] << " " << row[2];
    }
  }
}

TEST(EngineRecords, EnumerateReplyFixture) {
  json::Value reply = parse_json(testing::fixture_text("enumerate_reply.json"));
  // The result of find is used without a check, so the fixture must contain hardware, and driver
  // further down.
  auto hardware = read_hardware_list(*reply.find("hardware"));
  ASSERT_TRUE(hardware) << hardware.error();
  ASSERT_EQ(hardware->size(), 3u);
  EXPECT_EQ((*hardware)[0].sensors.size(), 4u);
  std::string expected = testing::fixture_text("enumerate_hardware_written.json");
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  // Trailing line feeds were taken off the fixture above because the serializer's text has none at
  // its end.
  EXPECT_EQ(serialize_hardware_reply(*hardware), expected);

  auto driver = read_driver_health(*reply.find("driver"));
  ASSERT_TRUE(driver) << driver.error();
  EXPECT_TRUE(driver->opened);
  EXPECT_EQ(driver->lhm_version, std::nullopt);
  EXPECT_EQ(driver->fights.size(), 1u);
}

TEST(EngineRecords, OneBadSensorRefusesTheWholeList) {
  // The same reply with one sensor's name set to null, deep in the second device.
  json::Value reply = parse_json(testing::fixture_text("enumerate_reply_bad_sensor.json"));
  auto hardware = read_hardware_list(*reply.find("hardware"));
  ASSERT_FALSE(hardware);
  // The message names neither device nor sensor, as the list passes on the error of the value that
  // failed.
  EXPECT_EQ(hardware.error(), "invalid type: null, expected a string");
  // The driver record beside it is unaffected.
  EXPECT_TRUE(read_driver_health(*reply.find("driver")));
  EXPECT_FALSE(read_hardware_list(json::Value()));
  EXPECT_FALSE(read_hardware_list(parse_json("{}")));
}

TEST(EngineRecords, ListsFailOnTheirFirstBadElement) {
  // The first element is accepted with control alone, so the error comes from the second, where
  // control is a number.
  EXPECT_EQ(read_fight_list(parse_json(R"([{"control":"a"},{"control":5}])")).error(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(read_conflictor_list(json::Value()).error(), "invalid type: null, expected a sequence");
  EXPECT_EQ(read_injection_list(parse_json(R"([{"untilMs":"x"}])")).error(), "expected milliseconds, got \"x\"");
  // The first injection is given as an array in member order and the second as an object with
  // members missing. Both are accepted, and the writer below turns both into full objects, with
  // null for the missing value and 0 for untilMs.
  auto good = read_injection_list(parse_json(R"([["a","value",55.5,1],{"sensorId":"b","mode":"nan"}])"));
  ASSERT_TRUE(good);
  ASSERT_EQ(good->size(), 2u);
  std::string out;
  json::Writer w(out);
  write_injection_list(*good, w);
  EXPECT_EQ(out, R"([{"sensorId":"a","mode":"value","value":55.5,"untilMs":1},)"
                 R"({"sensorId":"b","mode":"nan","value":null,"untilMs":0}])");
}

TEST(EngineRecords, LenientMillis) {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* value;
    std::uint64_t expected;
  };
  // Fractions round to the nearest whole number with halves going up, so 12.5 gives 13 and 12.4
  // gives 12. Null and negative numbers give 0, and values too large stop at the 64-bit maximum.
  // 18446744073709549568 is 2^64 - 2048, the largest double below 2^64, so it must come through
  // exactly and not be capped.
  const Case cases[] = {
      {"null", 0},      {"900", 900},         {"9e2", 900},       {"12.5", 13},    {"12.4", 12},
      {"0.5", 1},       {"0.4", 0},           {"-5", 0},          {"-0.7", 0},     {"0", 0},
      {"2.6", 3},       {"1e30", max},        {"18446744073709551615", max},
      {"18446744073709551616", max},          {"18446744073709549568.0", 18446744073709549568u},
  };
  for (const auto& c : cases) {
    auto ms = read_lenient_millis(parse_json(c.value));
    ASSERT_TRUE(ms) << c.value;
    EXPECT_EQ(*ms, c.expected) << c.value;
  }
  // The error repeats the refused value as compact JSON, so these inputs are spelled without
  // spaces to match it.
  for (const char* refused : {"true", "\"12\"", "[]", "{\"a\":1}"}) {
    auto ms = read_lenient_millis(parse_json(refused));
    ASSERT_FALSE(ms) << refused;
    EXPECT_EQ(ms.error(), std::string("expected milliseconds, got ") + refused);
  }
}

TEST(EngineRecords, NonFiniteFloatsAreWrittenAsNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  SensorInfo sensor;
  sensor.value = nan;
  sensor.max = std::numeric_limits<double>::infinity();
  std::string out;
  json::Writer w(out);
  write_sensor_info(sensor, w);
  EXPECT_EQ(out, R"({"id":"","type":"","name":"","value":null,"controllable":false,"min":0.0,"max":null,)"
                 R"("drivesFan":false,"mode":""})");

  ChannelStatus channel;
  channel.tmix_c = nan;
  // Only the members of interest are searched for, so other channel members can change freely. rpm
  // was not set, so null here stands for absent, while in tmixC it comes from NaN.
  EXPECT_NE(schema::to_compact(channel).find(R"("tmixC":null)"), std::string::npos);
  EXPECT_NE(schema::to_compact(channel).find(R"("rpm":null)"), std::string::npos);

  SentinelSensorState state;
  state.floor_f = nan;
  const std::string text = schema::to_compact(state);
  EXPECT_NE(text.find(R"("value":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("floorF":null)"), std::string::npos);
  // The reader refuses null in floorF, so such a text does not read back.
  EXPECT_FALSE(schema::read_value<SentinelSensorState>(parse_json(text)));
}

}  // namespace
}  // namespace kestrova::pipe
