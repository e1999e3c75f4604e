/*
 * Reads profile and profile-rule JSON by two routes, text through read_text and a parsed value
 * through from_value, and compares the results with expected records, compact output or error
 * texts. Where one input goes down both routes, the records must be equal, or the errors must
 * match apart from the position that the text route appends. A profile is lenient about its smart
 * part and strict about channelOverrides. Rules are strict, and a single bad profile or rule makes
 * the read of the surrounding KestrovaConfig fail.
 */
#include <gtest/gtest.h>

#include "config_fixture.h"
#include "schema/config.h"
#include "schema/profile.h"

namespace kestrova::schema {
namespace {

using testing::from_value;
using testing::has_position_after;

// Each input must end up as a default profile by a different way. The empty array is the
// positional form with no fields given. In the last input, {} fills channelOverrides and "x" lands
// in the smart position, where a value that is not an object counts as absent instead of failing
// the read.
TEST(ProfileConfig, EmptyProfileWritesOnlyItsOverrides) {
  for (auto text : {"{}", "[]", R"({"smart": null})", R"({"smart": 5})", R"({"smart": [1]})", R"([{}, "x"])"}) {
    auto fromText = read_text<ProfileConfig>(text);
    auto fromValue = from_value<ProfileConfig>(text);
    ASSERT_TRUE(fromText) << text << ": " << fromText.error();
    ASSERT_TRUE(fromValue) << text << ": " << fromValue.error();
    EXPECT_EQ(*fromText, ProfileConfig{}) << text;
    EXPECT_EQ(*fromValue, ProfileConfig{}) << text;
    // An absent smart part leaves its key out of the output, while channelOverrides is written
    // even when it is empty.
    EXPECT_EQ(to_compact(*fromText), R"({"channelOverrides":{}})") << text;
  }
}

// Override values are held as plain JSON, so null, text, objects and arrays all pass. Writing
// sorts the keys at each level, which puts "a" before "b" and "curve" before "z", but keeps array
// order and the kind of number: 1 stays 1 and 4.0 stays 4.0.
TEST(ProfileConfig, OverridesAreKeptAsGivenWhateverTheirKind) {
  const char* text = R"({"channelOverrides": {"b": null, "a": "text", "c": {"z": 1, "curve": {"points": [[1, 2.5]]}}, "d": [4.0]}})";
  auto profile = read_text<ProfileConfig>(text);
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(to_compact(*profile),
            R"({"channelOverrides":{"a":"text","b":null,"c":{"curve":{"points":[[1,2.5]]},"z":1},"d":[4.0]}})");
  EXPECT_EQ(*from_value<ProfileConfig>(text), *profile);
  // A repeated channel keeps its later override.
  EXPECT_EQ(to_compact(*read_text<ProfileConfig>(R"({"channelOverrides": {"a": 1, "a": 2}})")),
            R"({"channelOverrides":{"a":2}})");
}

// Each smart field is mended on its own: 70.5 rounds up to 71.0, the unknown character becomes
// empty, 99 is cut to 60.0, and the unknown key "other" is gone from the output.
TEST(ProfileConfig, SmartOverrideIsNormalisedAndNeverRefuses) {
  auto profile = read_text<ProfileConfig>(
      R"({"smart": {"ceilingC": 70.5, "character": "loud", "noise": {"capDba": 99}, "other": 1}})");
  ASSERT_TRUE(profile) << profile.error();
  ASSERT_TRUE(profile->smart);
  EXPECT_EQ(profile->smart->ceiling_c, 71.0);
  EXPECT_FALSE(profile->smart->character);
  EXPECT_EQ(profile->smart->noise.cap_dba, 60.0);
  EXPECT_EQ(to_compact(*profile),
            R"({"channelOverrides":{},"smart":{"ceilingC":71.0,"character":null,"noise":{"capDba":60.0}}})");
  // An empty smart object is still a present override, so it is written out with null fields; a
  // null smart is absent and writes nothing.
  auto empty = from_value<ProfileConfig>(R"({"smart": {}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(to_compact(*empty), R"({"channelOverrides":{},"smart":{"ceilingC":null,"character":null,"noise":{"capDba":null}}})");
}

TEST(ProfileConfig, RefusalsNameWhatWasExpected) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"channelOverrides": null})", "invalid type: null, expected a map"},
      {R"({"channelOverrides": []})", "invalid type: sequence, expected a map"},
      {R"(["x"])", R"(invalid type: string "x", expected a map)"},
      {"true", "invalid type: boolean `true`, expected struct ProfileConfig"},
  };
  // The value route must give the error text exactly, while the text route gives the same text
  // followed by a position.
  for (const auto& c : cases) {
    EXPECT_EQ(from_value<ProfileConfig>(c.text).error(), c.error) << c.text;
    EXPECT_TRUE(has_position_after(read_text<ProfileConfig>(c.text).error(), c.error)) << c.text;
  }
  // One bad profile refuses the map and the configuration around it.
  EXPECT_EQ(from_value<KestrovaConfig>(R"({"profiles": {"A": {}, "B": {"channelOverrides": null}}})").error(),
            "invalid type: null, expected a map");
}

// Covers defaults, the object form and the array form, whose elements follow the written field
// order: process then fullscreen for a match, match then profile for a rule.
TEST(ProfileRule, MatchConditionsAndPositionalForms) {
  auto empty = from_value<ProfileRule>("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ProfileRule{});
  // Unset conditions are written as null, unlike the smart part of a profile, whose key is left
  // out.
  EXPECT_EQ(to_compact(*empty), R"({"match":{"process":null,"fullscreen":null},"profile":""})");

  auto rule = read_text<ProfileRule>(R"({"match": {}, "profile": "Game"})");
  ASSERT_TRUE(rule);
  EXPECT_FALSE(rule->match.process);
  EXPECT_FALSE(rule->match.fullscreen);

  auto match = from_value<ProfileMatch>("[null, true]");
  ASSERT_TRUE(match);
  EXPECT_EQ(*match, (ProfileMatch{.process = std::nullopt, .fullscreen = true}));
  EXPECT_EQ(from_value<ProfileMatch>("[null, true, 1]").error(), "invalid length 3, expected fewer elements in array");

  // The lone string falls into the first position, which belongs to match, so it is refused as a
  // match and never tried as the profile name.
  EXPECT_EQ(from_value<ProfileRule>(R"(["game.exe"])").error(),
            R"(invalid type: string "game.exe", expected struct ProfileMatch)");
  auto positional = read_text<ProfileRule>(R"([{}, "Quiet"])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->profile, "Quiet");

  auto null_process = from_value<ProfileRule>(R"({"match": {"process": null, "fullscreen": false}})");
  ASSERT_TRUE(null_process);
  EXPECT_FALSE(null_process->match.process);
  // An empty optional does not compare equal to false, so this proves that an explicit false is
  // kept apart from "not set".
  EXPECT_EQ(null_process->match.fullscreen, false);
}

// In the first case the valid rule at the front does not save the list: the process value 5 in the
// second rule fails the whole configuration. The error is the inner field's own text, without
// naming the rule it came from.
TEST(ProfileRule, OneBadRuleRefusesTheWholeList) {
  struct Case {
    const char* rules;
    const char* error;
  };
  const Case cases[] = {
      {R"([{}, {"match": {"process": 5}}])", "invalid type: integer `5`, expected a string"},
      {R"([{"match": {"fullscreen": "yes"}}])", R"(invalid type: string "yes", expected a boolean)"},
      {R"([{"match": null}])", "invalid type: null, expected struct ProfileMatch"},
      {R"([{"profile": null}])", "invalid type: null, expected a string"},
      {R"([7])", "invalid type: integer `7`, expected struct ProfileRule"},
  };
  for (const auto& c : cases) {
    auto config = std::string(R"({"profileRules": )") + c.rules + "}";
    EXPECT_EQ(from_value<KestrovaConfig>(config).error(), c.error) << c.rules;
    EXPECT_TRUE(has_position_after(read_text<KestrovaConfig>(config).error(), c.error)) << c.rules;
  }
}

// Profile names are compared exactly, so "Game" and "game" neither merge nor count as a repeated
// key. The size is asserted before the lookups by name.
TEST(ProfileConfig, NamesDifferingInCaseAreDifferentProfiles) {
  auto config = read_text<KestrovaConfig>(R"({"profiles": {"Game": {}, "game": {"channelOverrides": {"a": 1}}}})");
  ASSERT_TRUE(config) << config.error();
  ASSERT_EQ(config->profiles.size(), 2u);
  EXPECT_TRUE(config->profiles.at("Game").channel_overrides.empty());
  EXPECT_EQ(config->profiles.at("game").channel_overrides.size(), 1u);
}

}  // namespace
}  // namespace kestrova::schema
