/*
 * Checks how a stored configuration and a profile name become the configuration in force. The
 * merge tests put override JSON into a profile, call effective_config and compare the returned
 * copy with the stored one, including the pump floors, the sentinel limit and the sensor cut
 * applied on the way. Further tests cover which changes count as a difference for a given profile
 * and the sorted value built from the effective channels. Auto-switching is tested as one sequence
 * of calls on a shared AutoSwitchMemory, where a step depends on the state left by the steps
 * before it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.h"
#include "json/writer.h"
#include "schema/smart.h"
#include "settings/config_text.h"
#include "settings/effective.h"

namespace kestrova::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using test_support::config_from;
using test_support::member_of;
using test_support::normal;

// Collects the lines that effective_config reports through its error callback, in order.
struct Captured {
  std::vector<std::string> lines;
  // The callback holds this object's address, so the object must stay in place and outlive the
  // calls. The view is copied into a string because its text need not live past the call.
  ErrorLines sink() {
    return [this](std::string_view l) { lines.emplace_back(l); };
  }
};

// cpu sets values in both curve and output so that a member lost in a merge shows; rear is the
// neighbour that must not change. profileActive starts with a stale name to show that it gets
// replaced.
constexpr std::string_view kTwoChannels = R"({
  "channels": [
    {"channelId": "cpu", "curve": {"points": [{"tempC": 30, "pwmPct": 20}, {"tempC": 60, "pwmPct": 70}],
                                   "hystDownC": 3.0},
     "output": {"minStartPct": 25, "maxPct": 90}},
    {"channelId": "rear", "output": {"maxPct": 80}}
  ],
  "engine": {"profileActive": "Old"}
})";

// Each case compares one whole member of cpu as normalised JSON, so members that the override does
// not name are checked too. With maxPct 60, for example, the stored minStartPct of 25 must
// survive.
TEST(EffectiveConfig, OverridesMergeOnlyTheirChannelStages) {
  struct Case {
    const char* name;
    const char* override_json;
    const char* member;
    const char* expected;
  };
  const Case cases[] = {
      {"points alone replace the list, other curve members stay", R"({"curve": {"points": [{"tempC": 40, "pwmPct": 50}]}})",
       "curve", R"({"type":"points","points":[{"tempC":40.0,"pwmPct":50.0}],"hystUpC":0.0,"hystDownC":3.0})"},
      {"maxPct alone changes only the maximum", R"({"output": {"maxPct": 60}})", "output",
       R"({"steps":0,"minStartPct":25.0,"stopPct":0.0,"spinupBoostPct":40.0,"spinupTicks":4,"maxPct":60.0})"},
      {"a null stage changes nothing", R"({"curve": null})", "curve",
       R"({"type":"points","points":[{"tempC":30.0,"pwmPct":20.0},{"tempC":60.0,"pwmPct":70.0}],"hystUpC":0.0,"hystDownC":3.0})"},
      {"emergency is not an override stage", R"({"emergency": {"pwmPct": 10}})", "emergency",
       R"({"tempC":90.0,"pwmPct":100.0,"clearHystC":5.0})"},
      {"name is not an override stage", R"({"name": "renamed", "enabled": false})", "name", R"("")"},
      {"an array override changes nothing", R"([{"output": {"maxPct": 10}}])", "output",
       R"({"steps":0,"minStartPct":25.0,"stopPct":0.0,"spinupBoostPct":40.0,"spinupTicks":4,"maxPct":90.0})"},
      {"a text override changes nothing", R"("loud")", "output",
       R"({"steps":0,"minStartPct":25.0,"stopPct":0.0,"spinupBoostPct":40.0,"spinupTicks":4,"maxPct":90.0})"},
      {"slew merges member by member", R"({"slew": {"mode": "linear"}})", "slew",
       R"({"mode":"linear","tauAttackSec":0.2,"tauReleaseSec":14.0,"upRatePctPerSec":1000.0,"downRatePctPerSec":4.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh parse for each case keeps one override from reaching the next.
    schema::KestrovaConfig config = config_from(kTwoChannels);
    config.profiles["P"].channel_overrides["cpu"] = *json::parse(c.override_json);
    schema::KestrovaConfig out = effective_config(config, "P");
    EXPECT_EQ(member_of(out.channels[0], c.member), normal(c.expected));
    EXPECT_EQ(out.channels[1], config.channels[1]);
  }
}

// The readable maxPct of 50 for cpu is dropped along with its bad curve: one unreadable stage
// costs the channel its whole override. rear still goes from 80 to 40, and the override for an id
// without a channel adds none, so the count stays 2.
TEST(EffectiveConfig, UnreadableOverrideKeepsThatChannelOnlyAndTheStoreIsUntouched) {
  schema::KestrovaConfig config = config_from(kTwoChannels);
  config.profiles["P"].channel_overrides["cpu"] = *json::parse(R"({"curve": "steep", "output": {"maxPct": 50}})");
  config.profiles["P"].channel_overrides["rear"] = *json::parse(R"({"output": {"maxPct": 40}})");
  config.profiles["P"].channel_overrides["nobody"] = *json::parse(R"({"output": {"maxPct": 40}})");
  const schema::KestrovaConfig stored = config;
  schema::KestrovaConfig out = effective_config(config, "P");
  EXPECT_EQ(out.channels[0], config.channels[0]);
  EXPECT_EQ(out.channels[1].output.max_pct, 40.0);
  EXPECT_EQ(out.channels.size(), 2u);
  EXPECT_EQ(config, stored);
}

// An empty, unknown or differently cased name clears profileActive instead of leaving the stored
// Old in place.
TEST(EffectiveConfig, ProfileNameDecidesProfileActive) {
  struct Case {
    const char* profile;
    std::optional<std::string> expected;
  };
  const Case cases[] = {{"P", "P"}, {"", std::nullopt}, {"Unknown", std::nullopt}, {"p", std::nullopt}};
  schema::KestrovaConfig config = config_from(kTwoChannels);
  // Indexing the map is enough to create P without overrides; an empty profile still counts as
  // known.
  config.profiles["P"];
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    EXPECT_EQ(effective_config(config, c.profile).engine.profile_active, c.expected);
  }
}

// In the first row maxPct 20 rises to 30 and minStartPct 50 is then cut to that new maximum, so
// the two limits depend on each other. stopPct becomes 0, the emergency value goes from 40 to 60,
// and the curve point from 0 to 30.
TEST(EffectiveConfig, PumpRules) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Pump {
    double max_pct, min_start_pct, stop_pct, emergency_pct, dropout_pct, point_pct;
  };
  struct Case {
    const char* kind;
    Pump in;
    Pump out;
  };
  // Letter case in the kind is ignored, but the whole word must match, so pumps and aio-pump pass
  // through unchanged. A value that is not finite becomes 100, even minus infinity; the exceptions
  // are minStartPct, where NaN gives the floor of 30, and stopPct, which is 0 for a pump anyway.
  const Case cases[] = {
      {"pump", {20, 50, 5, 40, 100, 0}, {30, 30, 0, 60, 100, 30}},
      {"PUMP", {80, 10, 0, 70, 59, 45}, {80, 30, 0, 70, 60, 45}},
      {"Pump", {120, 90, 10, 100, 100, 100}, {100, 90, 0, 100, 100, 100}},
      {"pUmP", {kNan, kNan, kNan, kNan, kInf, -kInf}, {100, 30, 0, 100, 100, 100}},
      {"pumps", {20, 50, 5, 40, 10, 0}, {20, 50, 5, 40, 10, 0}},
      {"aio-pump", {20, 50, 5, 40, 10, 0}, {20, 50, 5, 40, 10, 0}},
      {"fan", {20, 50, 5, 40, 10, 0}, {20, 50, 5, 40, 10, 0}},
  };
  // NaN never equals itself under ==, so a pair of NaN values is matched explicitly.
  auto same = [](double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " maxPct " + std::to_string(c.in.max_pct));
    schema::ChannelConfig ch = schema::default_channel_config();
    ch.kind = c.kind;
    ch.output.max_pct = c.in.max_pct;
    ch.output.min_start_pct = c.in.min_start_pct;
    ch.output.stop_pct = c.in.stop_pct;
    ch.emergency.pwm_pct = c.in.emergency_pct;
    ch.dropout_fallback_pct = c.in.dropout_pct;
    // The second point has a NaN temperature to show that the rules change pwm_pct and leave
    // temperatures alone.
    ch.curve.points = {{.temp_c = 25, .pwm_pct = c.in.point_pct}, {.temp_c = kNan, .pwm_pct = 50}};
    apply_pump_rules(ch);
    EXPECT_TRUE(same(ch.output.max_pct, c.out.max_pct)) << ch.output.max_pct;
    EXPECT_TRUE(same(ch.output.min_start_pct, c.out.min_start_pct)) << ch.output.min_start_pct;
    EXPECT_TRUE(same(ch.output.stop_pct, c.out.stop_pct));
    EXPECT_TRUE(same(ch.emergency.pwm_pct, c.out.emergency_pct));
    EXPECT_TRUE(same(ch.dropout_fallback_pct, c.out.dropout_pct));
    EXPECT_TRUE(same(ch.curve.points[0].pwm_pct, c.out.point_pct)) << ch.curve.points[0].pwm_pct;
    EXPECT_EQ(ch.curve.points[0].temp_c, 25.0);
    EXPECT_TRUE(std::isnan(ch.curve.points[1].temp_c));
  }
}

// Floors apply after the merge: the override's maxPct of 10 ends at 30 and its stopPct of 5 at 0.
// Applied before it, they could be undone by a profile.
TEST(EffectiveConfig, PumpRulesHoldWithoutAProfileAndAfterAnOverride) {
  schema::KestrovaConfig config = config_from(R"({"channels": [{"channelId": "p", "kind": "pump"}]})");
  config.profiles["Silent"].channel_overrides["p"] = *json::parse(R"({"output": {"maxPct": 10, "stopPct": 5}})");
  EXPECT_EQ(effective_config(config, "").channels[0].output.max_pct, 100.0);
  schema::KestrovaConfig out = effective_config(config, "Silent");
  EXPECT_EQ(out.channels[0].output.max_pct, 30.0);
  EXPECT_EQ(out.channels[0].output.stop_pct, 0.0);
}

// A stored 70 goes out as 55 while the stored value stays 70: the limit is enforced on the copy,
// without rewriting the settings.
TEST(EffectiveConfig, SentinelLimitsAreClamped) {
  schema::KestrovaConfig config = schema::default_control_config();
  config.sentinel.limits.coolant_c = 70;
  EXPECT_EQ(effective_config(config, "").sentinel.limits.coolant_c, 55.0);
  EXPECT_EQ(config.sentinel.limits.coolant_c, 70.0);
}

// A count of 256 is the boundary and passes silently; 300 gives one line for the whole list, not
// one for each of the 44 dropped sensors. The first entries are kept, so the last id left is
// vs:255.
TEST(EffectiveConfig, VirtualSensorsAreCutTo256WithOneLine) {
  for (std::size_t count : {256u, 300u}) {
    SCOPED_TRACE(count);
    schema::KestrovaConfig config = schema::default_control_config();
    for (std::size_t i = 0; i < count; ++i) {
      schema::VirtualSensor vs;
      vs.id = "vs:" + std::to_string(i);
      config.virtual_sensors.push_back(vs);
    }
    Captured err;
    schema::KestrovaConfig out = effective_config(config, "", err.sink());
    // Stops on a wrong size, because back() on an empty list is undefined.
    ASSERT_EQ(out.virtual_sensors.size(), 256u);
    EXPECT_EQ(out.virtual_sensors.back().id, "vs:255");
    if (count == 300) {
      EXPECT_THAT(err.lines, ElementsAre("[kestrova] virtualSensors: 300 entries, only the first 256 go to the engine"));
    } else {
      EXPECT_THAT(err.lines, IsEmpty());
    }
  }
}

// profile_smart_fields lists just the fields that the profile sets, by their JSON names, and gives
// an empty list for an unknown profile.
TEST(EffectiveConfig, SmartOverrideAppliesUnlessTheSectionIsNewer) {
  schema::KestrovaConfig config = schema::default_control_config();
  schema::ProfileSmart smart;
  smart.ceiling_c = 70.0;
  smart.character = schema::SmartCharacter::Silent;
  config.profiles["Night"].smart = smart;

  schema::KestrovaConfig out = effective_config(config, "Night");
  EXPECT_EQ(out.smart.ceiling_c, 70.0);
  EXPECT_EQ(out.smart.character, schema::SmartCharacter::Silent);
  EXPECT_THAT(profile_smart_fields(config, "Night"), ElementsAre("ceilingC", "character"));
  EXPECT_THAT(profile_smart_fields(config, "Day"), IsEmpty());

  // A field inside noise is listed as a dotted path. character is left unset and so does not
  // appear.
  config.profiles["Loud"].smart = schema::ProfileSmart{.ceiling_c = 90.0, .character = {}, .noise = {.cap_dba = 40.0}};
  EXPECT_THAT(profile_smart_fields(config, "Loud"), ElementsAre("ceilingC", "noise.capDba"));

  // Version 3 is too new for this code. The same Night override that worked above is now ignored,
  // and the field list is empty to match, so it names no override that has no effect.
  config.smart = schema::read_smart_settings(*json::parse(R"({"version": 3, "mode": "future"})"));
  ASSERT_TRUE(config.smart.too_new());
  out = effective_config(config, "Night");
  EXPECT_TRUE(out.smart.too_new());
  EXPECT_THAT(profile_smart_fields(config, "Night"), IsEmpty());
}

// Channels and virtual sensors, as the named profile yields them, decide the result. Changes to
// rig, sentinel, engine and smart do not count, nor does an override in a profile other than P.
TEST(ControlConfigDiffers, OnlyWhatTheProfileSendsCounts) {
  const schema::KestrovaConfig base = config_from(R"({
    "channels": [{"channelId": "cpu", "curve": {"points": [{"tempC": 30, "pwmPct": 20}, {"tempC": 60, "pwmPct": 70}]}}],
    "virtualSensors": [{"id": "vs:a", "inputs": ["x"]}],
    "profiles": {"P": {"channelOverrides": {}}, "Q": {"channelOverrides": {}}}
  })");
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(schema::KestrovaConfig&);
    bool differs;
  };
  const Case cases[] = {
      {"nothing", [](schema::KestrovaConfig&) {}, false},
      {"curve points reordered",
       [](schema::KestrovaConfig& c) { std::swap(c.channels[0].curve.points[0], c.channels[0].curve.points[1]); }, false},
      {"rig", [](schema::KestrovaConfig& c) { c.rig.tower_size = "full"; }, false},
      {"sentinel", [](schema::KestrovaConfig& c) { c.sentinel.enabled = false; }, false},
      {"engine", [](schema::KestrovaConfig& c) { c.engine.tick_rate_hz = 10; }, false},
      {"smart", [](schema::KestrovaConfig& c) { c.smart.mode = schema::SmartMode::Active; }, false},
      {"another profile's override",
       [](schema::KestrovaConfig& c) { c.profiles["Q"].channel_overrides["cpu"] = *json::parse(R"({"output":{"maxPct":50}})"); },
       false},
      {"the named profile's override",
       [](schema::KestrovaConfig& c) { c.profiles["P"].channel_overrides["cpu"] = *json::parse(R"({"output":{"maxPct":50}})"); },
       true},
      {"a curve point", [](schema::KestrovaConfig& c) { c.channels[0].curve.points[0].pwm_pct = 25; }, true},
      {"a virtual sensor", [](schema::KestrovaConfig& c) { c.virtual_sensors[0].inputs.push_back("y"); }, true},
      {"a channel removed", [](schema::KestrovaConfig& c) { c.channels.clear(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each change starts from a new copy of base, so the cases stay independent.
    schema::KestrovaConfig next = base;
    c.change(next);
    EXPECT_EQ(control_config_differs(base, next, "P"), c.differs);
  }
}

// The profile name comes first here, unlike in effective_config. The point at 30 degrees moves
// ahead of the one at 60 and its pwmPct of 10 rises to the pump floor of 30, which shows that the
// value is built from the effective channels, not the stored ones.
TEST(ControlConfigValue, SortsCurvePointsOfTheEffectiveChannels) {
  schema::KestrovaConfig config = config_from(R"({
    "channels": [{"channelId": "p", "kind": "pump", "curve": {"points": [{"tempC": 60, "pwmPct": 70}, {"tempC": 30, "pwmPct": 10}]}}]
  })");
  ControlConfigValue v = control_config_value("", config);
  const auto& points = v.channels.as_array()[0].find("curve")->find("points")->as_array();
  EXPECT_EQ(json::to_compact(json::Value(points)), normal(R"([{"tempC":30.0,"pwmPct":30.0},{"tempC":60.0,"pwmPct":70.0}])"));
  EXPECT_EQ(json::to_compact(v.virtual_sensors), "[]");
}

// The arguments are the memory, the profile that the rules name now (empty when none matches), the
// profile in force and the known profiles. The flag in the result is true for a switch made by a
// rule and false for going back. All steps share one memory, so their order matters.
TEST(TrackAutoSwitchProfile, RemembersAndRestoresTheProfileInForce) {
  std::map<std::string, schema::ProfileConfig> profiles{{"A", {}}, {"B", {}}};
  AutoSwitchMemory memory;

  // A rule names B while A is in force: switch, remember A.
  EXPECT_EQ(track_auto_switch_profile(memory, "B", "A", profiles), (AutoSwitch{"B", true}));
  // The memory holds the last match and the profile to return to.
  EXPECT_EQ(memory, (AutoSwitchMemory{"B", "A"}));
  // Same match again (the user may have picked another profile meanwhile): nothing.
  EXPECT_EQ(track_auto_switch_profile(memory, "B", "B", profiles), std::nullopt);
  // A is in force again although the rule still names B. Acting only when the match changes is
  // what lets the user's own choice stand.
  EXPECT_EQ(track_auto_switch_profile(memory, "B", "A", profiles), std::nullopt);
  // No rule matches any more: back to A, forgotten.
  EXPECT_EQ(track_auto_switch_profile(memory, "", "B", profiles), (AutoSwitch{"A", false}));
  // With the return profile cleared, a repeated empty match has nothing left to do.
  EXPECT_EQ(memory, (AutoSwitchMemory{"", std::nullopt}));
  EXPECT_EQ(track_auto_switch_profile(memory, "", "A", profiles), std::nullopt);

  // A deleted meanwhile: back to no profile.
  EXPECT_EQ(track_auto_switch_profile(memory, "B", "A", profiles), (AutoSwitch{"B", true}));
  // Erased between the switch and the return, so the remembered name no longer exists when it is
  // needed.
  profiles.erase("A");
  EXPECT_EQ(track_auto_switch_profile(memory, "", "B", profiles), (AutoSwitch{"", false}));

  // A match that names no existing profile: nothing, and nothing to restore.
  EXPECT_EQ(track_auto_switch_profile(memory, "Gone", "", profiles), std::nullopt);
  // The unknown match is recorded all the same, but without a profile to return to, so its end
  // switches nothing.
  EXPECT_EQ(memory, (AutoSwitchMemory{"Gone", std::nullopt}));
  EXPECT_EQ(track_auto_switch_profile(memory, "", "", profiles), std::nullopt);

  // The rule's profile is already in force: nothing to do, but the start is remembered.
  EXPECT_EQ(track_auto_switch_profile(memory, "B", "B", profiles), std::nullopt);
  // B is both the match and the profile to return to, so the end of the match finds B already in
  // force.
  EXPECT_EQ(memory, (AutoSwitchMemory{"B", "B"}));
  EXPECT_EQ(track_auto_switch_profile(memory, "", "B", profiles), std::nullopt);
}

}  // namespace
}  // namespace kestrova::settings
