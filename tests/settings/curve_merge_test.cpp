/*
 * Checks how curves kept in a snapshot are put back into a current configuration. The restore
 * tests parse one shared configuration, hand it with a list of saved channels to
 * restore_snapshot_curves, and look at the copy it returns. Pump floors are expected on that copy
 * even where nothing was restored. The last test reads a saved channel straight from JSON instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "schema/smart.h"
#include "settings/config_text.h"
#include "settings/curve_merge.h"

namespace kestrova::settings {
namespace {

using test_support::config_from;
using test_support::member_of;
using test_support::normal;

// Both texts must be valid JSON, because the parse results are dereferenced unchecked. Leaving
// output out stores JSON null, which stands for a section that was not saved.
SnapshotChannel saved(std::string id, const char* curve, const char* output = "null") {
  SnapshotChannel s;
  s.channel_id = std::move(id);
  s.curve = *json::parse(curve);
  s.output = *json::parse(output);
  return s;
}

// The pump gives no output, so its limits come from the defaults. Smart mode starts as active so
// that its switch to Off shows.
constexpr std::string_view kConfig = R"({
  "channels": [
    {"channelId": "cpu", "curve": {"points": [{"tempC": 30, "pwmPct": 20}], "hystDownC": 3.0},
     "output": {"maxPct": 90}, "slew": {"mode": "linear"}, "gust": {"enabled": true}},
    {"channelId": "pump", "kind": "pump", "curve": {"points": [{"tempC": 30, "pwmPct": 50}]}},
    {"channelId": "", "name": "unnamed"},
    {"channelId": "Rear"}
  ],
  "smart": {"mode": "active"}
})";

TEST(RestoreSnapshotCurves, RestoresSavedSectionsWhole) {
  const schema::KestrovaConfig config = config_from(kConfig);
  const schema::KestrovaConfig before = config;
  std::vector<SnapshotChannel> snapshot = {
      saved("cpu", R"({"points": [{"tempC": 50, "pwmPct": 60}]})", R"({"maxPct": 70})"),
      saved("cpu", R"({"points": [{"tempC": 99, "pwmPct": 99}]})"),  // a later duplicate is never used
      saved("", R"({"points": []})"),                                 // an empty id matches nothing
      saved("rear", R"({"points": []})"),                             // case counts
      saved("ghost", R"({"points": []})"),
  };
  schema::KestrovaConfig out = restore_snapshot_curves(config, snapshot);
  EXPECT_EQ(config, before);
  ASSERT_EQ(out.channels.size(), 4u);
  // The saved curve replaces the whole curve: hystDownC is back at its default.
  EXPECT_EQ(member_of(out.channels[0], "curve"),
            normal(R"({"type":"points","points":[{"tempC":50.0,"pwmPct":60.0}],"hystUpC":0.0,"hystDownC":2.0})"));
  EXPECT_EQ(out.channels[0].output.max_pct, 70.0);
  // Neither the configuration nor the snapshot names minStartPct, so 20 is the default.
  EXPECT_EQ(out.channels[0].output.min_start_pct, 20.0);
  EXPECT_EQ(out.channels[0].slew, config.channels[0].slew);  // null in the snapshot: kept
  EXPECT_EQ(out.channels[0].gust, config.channels[0].gust);  // never restored
  EXPECT_EQ(out.channels[1], config.channels[1]);            // pump not in the snapshot: untouched
  EXPECT_EQ(out.channels[2], config.channels[2]);
  EXPECT_EQ(out.channels[3], config.channels[3]);
  EXPECT_EQ(out.smart.mode, schema::SmartMode::Off);
}

// One unreadable section blocks the other: the saved output can be read by itself, yet cpu keeps
// its maxPct of 90 instead of taking 10.
TEST(RestoreSnapshotCurves, UnreadableSavedCurveKeepsTheWholeChannelButPumpFloorsStillApply) {
  const schema::KestrovaConfig config = config_from(kConfig);
  std::vector<SnapshotChannel> snapshot = {saved("cpu", R"("steep")", R"({"maxPct": 10})"),
                                           saved("pump", R"("steep")", R"({"maxPct": 10})")};
  schema::KestrovaConfig out = restore_snapshot_curves(config, snapshot);
  EXPECT_EQ(out.channels[0], config.channels[0]);
  EXPECT_EQ(out.channels[1].output.max_pct, 100.0);  // its own, floored; the saved 10 was not taken
  EXPECT_EQ(out.channels[1].curve.points[0].pwm_pct, 50.0);
  EXPECT_EQ(out.channels[1].output.stop_pct, 0.0);
}

// A saved pwmPct of 10 comes back as 30, so the floors are applied after the saved curve is taken.
TEST(RestoreSnapshotCurves, RestoredPumpGetsItsFloors) {
  const schema::KestrovaConfig config = config_from(kConfig);
  schema::KestrovaConfig out = restore_snapshot_curves(config, {saved("pump", R"({"points": [{"tempC": 40, "pwmPct": 10}]})")});
  EXPECT_EQ(out.channels[1].curve.points[0].pwm_pct, 30.0);
}

// Comparing whole values against a copy with one changed field catches any other change. The pump
// passes because its values already meet the floors.
TEST(RestoreSnapshotCurves, EmptySnapshotOnlyTurnsSmartModeOff) {
  const schema::KestrovaConfig config = config_from(kConfig);
  schema::KestrovaConfig out = restore_snapshot_curves(config, {});
  schema::KestrovaConfig expected = config;
  expected.smart.mode = schema::SmartMode::Off;
  EXPECT_EQ(out, expected);
}

// A section of version 5 keeps its held content, so the switch to Off is skipped, while cpu's
// curve is still restored. An empty point list is a readable curve and is taken.
TEST(RestoreSnapshotCurves, NewerSmartSectionIsLeftAsHeld) {
  schema::KestrovaConfig config = config_from(kConfig);
  config.smart = schema::read_smart_settings(*json::parse(R"({"version": 5, "mode": "active"})"));
  schema::KestrovaConfig out = restore_snapshot_curves(config, {saved("cpu", R"({"points": []})")});
  EXPECT_EQ(out.smart, config.smart);
  EXPECT_TRUE(out.channels[0].curve.points.empty());
}

// Null for an absent section keeps "not saved" apart from a saved value, and the empty id matches
// no channel.
TEST(SnapshotChannel, MissingMembersReadAsEmptyIdAndNull) {
  auto s = schema::read_value<SnapshotChannel>(*json::parse(R"({"curve": {"points": []}})"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->channel_id, "");
  EXPECT_FALSE(s->curve.is_null());
  EXPECT_TRUE(s->output.is_null());
  EXPECT_TRUE(s->feed_forward.is_null());
}

}  // namespace
}  // namespace kestrova::settings
