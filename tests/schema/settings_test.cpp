/*
 * Checks how a whole settings record passes between JSON text and the struct. Reading accepts an
 * object or a positional array, fills absent members from the defaults and refuses wrong types
 * with a message. Writing gives indented text, which must read back to an equal record and write
 * again to the same bytes. The two repair and read-only flags live only in memory, so the round
 * trip has to leave them out.
 */
#include <gtest/gtest.h>

#include "config_fixture.h"
#include "schema/settings.h"

namespace kestrova::schema {
namespace {

using testing::from_value;
using testing::has_position_after;

TEST(Settings, DefaultsAndTheFileForm) {
  // An empty array is the positional form with no members given, so it equals the empty object;
  // the unknown member `version` is ignored.
  for (auto text : {"{}", "[]", R"({"version": 3})"}) {
    auto settings = read_settings_text(text);
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(*settings, default_settings());
  }
  const auto defaults = default_settings();
  EXPECT_TRUE(defaults.auto_reconnect);
  EXPECT_EQ(defaults.active_profile, "");
  EXPECT_EQ(defaults.config, default_control_config());
  EXPECT_EQ(defaults.ui, default_ui_settings());

  auto text = serialize_settings(defaults);
  EXPECT_TRUE(text.starts_with("{\n  \"config\": {\n    \"schemaVersion\": 1,\n    \"engine\": {\n      \"tickRateHz\": 4,"))
      << text;
  EXPECT_NE(text.find("\n    \"channels\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("\n  \"ui\": {\n    \"uiLang\": \"en\",\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n  \"autoReconnect\": true,\n  \"activeProfile\": \"\"\n}")) << text;
}

TEST(Settings, MembersAreStrict) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"autoReconnect": "true"})", R"(invalid type: string "true", expected a boolean)"},
      {R"({"activeProfile": null})", "invalid type: null, expected a string"},
      {R"({"activeProfile": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"ui": null})", "invalid type: null, expected struct UiSettings"},
      {R"({"config": 1})", "invalid type: integer `1`, expected struct KestrovaConfig"},
      {"5", "invalid type: integer `5`, expected struct Settings"},
  };
  for (const auto& c : cases) {
    auto r = read_settings_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(has_position_after(r.error(), c.error)) << r.error();
    // Reading through a parsed value gives the bare message, while reading from text adds the
    // position after the same words.
    EXPECT_EQ(from_value<Settings>(c.text).error(), c.error);
  }
  // The positional form has four members, so a fifth element counts as trailing characters.
  EXPECT_TRUE(read_settings_text(R"([{}, {}, true, "", 1])").error().starts_with("trailing characters at line 1"));
  EXPECT_TRUE(read_settings_text(R"({"ui": {}, "ui": {}})").error().starts_with("duplicate field `ui` at line 1"));
  EXPECT_TRUE(read_settings_text(R"({"ui": {"uiLang": "en", "uiLang": "fr"}})")
                  .error()
                  .starts_with("duplicate field `uiLang` at line 1"));
  // A byte order mark before the object is not skipped, so the read fails.
  EXPECT_FALSE(read_settings_text("\xEF\xBB\xBF{}"));

  auto positional = read_settings_text(R"([{}, {}, false, "Game"])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_FALSE(positional->auto_reconnect);
  EXPECT_EQ(positional->active_profile, "Game");
}

TEST(Settings, FullSettingsRoundTripByteForByteAndKeepTheFlagsOutOfTheFile) {
  Settings settings;
  settings.config = testing::full_config();
  settings.ui = testing::full_ui_settings();
  settings.auto_reconnect = false;
  settings.active_profile = "Quiet";
  // Both flags are set to true because false is what a read leaves in them: a flag that leaked
  // into the file would show up here.
  settings.settings_repaired = true;
  settings.settings_read_only = true;

  auto text = serialize_settings(settings);
  EXPECT_EQ(text.find("settingsRepaired"), std::string::npos);
  EXPECT_EQ(text.find("settingsReadOnly"), std::string::npos);
  EXPECT_NE(text.back(), '\n');

  auto back = read_settings_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->settings_repaired);
  EXPECT_FALSE(back->settings_read_only);
  auto expected = settings;
  expected.settings_repaired = false;
  expected.settings_read_only = false;
  EXPECT_EQ(*back, expected);
  EXPECT_EQ(serialize_settings(*back), text);
}

}  // namespace
}  // namespace kestrova::schema
