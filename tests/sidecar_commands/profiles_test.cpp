/*
 * Tests profile selection from the rule table up to the commands. The first three tests call plain
 * functions: rules are matched against foreground facts, the facts are read from a fake desktop,
 * and visible windows are reduced to program names. The fixture then runs the commands on a
 * harness, where a switch must show in the active profile, the pending slot, the engine push, the
 * event and the settings file. The base curve pushes 20, Quiet 10 and Gaming 60, so a pushed
 * number tells which configuration was sent.
 */
#include <gtest/gtest.h>

#include "platform/fake/desktop_fake.h"
#include "sidecar/profiles.h"
#include "sidecar/status.h"
#include "sidecar_commands/harness.h"

namespace kestrova::sidecar {
namespace {

using test::Harness;
using test::Reply;

// An absent process or full-screen value puts no constraint on the match; with both absent the
// rule matches everything.
schema::ProfileRule rule(std::optional<std::string> process, std::optional<bool> fullscreen, std::string profile) {
  return schema::ProfileRule{.match = {.process = std::move(process), .fullscreen = fullscreen},
                             .profile = std::move(profile)};
}

TEST(ProfileRuleMatch, FirstRulePassingBothTestsWins) {
  const ForegroundFacts game{.process_name = "game.exe", .full_screen = true};
  // No foreground window: the name is missing and full_screen is false, so a rule asking for a
  // window that is not full-screen still matches.
  const ForegroundFacts nothing{};
  // A window whose program name is missing can still satisfy a rule that tests only full-screen.
  const ForegroundFacts unnamed_full{.process_name = std::nullopt, .full_screen = true};
  struct Case {
    const char* what;
    std::vector<schema::ProfileRule> rules;
    ForegroundFacts facts;
    std::optional<std::string> expected;
  };
  // Rules are tried in order and the expected letter tells which one won. A process name must
  // equal the bare file name, with case folded for ASCII letters only, so é and É stay different.
  // A name made only of blanks counts as absent, but a leading blank before a real name is
  // compared as written and fails.
  const std::vector<Case> cases = {
      {"no rules", {}, game, std::nullopt},
      {"empty match always matches", {rule({}, {}, "A"), rule("game.exe", {}, "B")}, game, "A"},
      {"ASCII case ignored", {rule("GAME.EXE", {}, "A")}, game, "A"},
      {"a folder path never matches", {rule("C:\\Games\\game.exe", {}, "A")}, game, std::nullopt},
      {"a leading blank never matches", {rule(" game.exe", {}, "A")}, game, std::nullopt},
      {"a blank process is no constraint", {rule("   ", {}, "A")}, game, "A"},
      {"the earlier of two matches", {rule("game.exe", {}, "A"), rule({}, true, "B")}, game, "A"},
      {"full-screen must agree", {rule("game.exe", false, "A"), rule("game.exe", true, "B")}, game, "B"},
      {"no foreground: a process rule fails", {rule("game.exe", {}, "A")}, nothing, std::nullopt},
      {"no foreground: not full-screen", {rule({}, true, "A"), rule({}, false, "B")}, nothing, "B"},
      {"no name: full-screen still tested", {rule("x.exe", {}, "A"), rule("  ", true, "B")}, unnamed_full, "B"},
      {"a profile that does not exist is still named", {rule({}, {}, "Missing")}, game, "Missing"},
      {"non-ASCII letters must match exactly", {rule("Jéu.exe", {}, "A")}, {.process_name = "JÉu.exe"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(match_profile_rule(c.rules, c.facts), c.expected) << c.what;
}

TEST(ForegroundFacts, FullScreenIsMeasuredAgainstTheWindowsOwnMonitor) {
  platform::FakeDesktop desktop;
  // Rectangles are left, top, right, bottom, so the second monitor is 2560 by 1440 and begins at x
  // = 1920. A window of 1920 by 1080 placed there fills the first monitor's size but not its own
  // monitor, and is not full-screen.
  desktop.set_monitors({{0, 0, 1920, 1080}, {1920, 0, 4480, 1440}});
  struct Case {
    const char* what;
    platform::ScreenRect bounds;
    bool full;
  };
  const std::vector<Case> cases = {
      {"borderless, exactly the monitor", {0, 0, 1920, 1080}, true},
      {"maximised above a taskbar", {0, 0, 1920, 1040}, false},
      {"larger than its monitor", {-8, -8, 1928, 1088}, true},
      {"the whole second monitor", {1920, 0, 4480, 1440}, true},
      {"first monitor's size on the second", {1920, 0, 3840, 1080}, false},
  };
  for (const auto& c : cases) {
    desktop.set_foreground(platform::DesktopWindow{.process_id = 7, .process_name = "C:\\Games\\Game.exe", .bounds = c.bounds});
    auto facts = read_foreground_facts(desktop);
    EXPECT_EQ(facts.full_screen, c.full) << c.what;
    // The folder is cut off and the letter case kept; rule matching needs the bare file name.
    EXPECT_EQ(facts.process_name, "Game.exe") << c.what;
  }
  desktop.set_foreground(std::nullopt);
  auto none = read_foreground_facts(desktop);
  EXPECT_FALSE(none.process_name);
  EXPECT_FALSE(none.full_screen);
  desktop.set_foreground(platform::DesktopWindow{.process_id = 7, .process_name = "", .bounds = std::nullopt});
  EXPECT_FALSE(read_foreground_facts(desktop).process_name) << "an empty name counts as missing";
}

TEST(VisibleWindowProcesses, OneNamePerProgramSortedByLowerCaseForm) {
  platform::FakeDesktop desktop;
  auto window = [](std::optional<std::string> name) { return platform::DesktopWindow{.process_id = 1, .process_name = std::move(name)}; };
  desktop.set_visible_windows({window("Zoom.exe"), window("Steam.exe"), window("C:\\x\\chrome.exe"), window(std::nullopt),
                               window(""), window("steam.exe"), window("Discord.exe"), window("Éditeur.exe"),
                               window("zoom.exe")});
  // Nine windows give five names. The missing and the empty name are dropped, and Steam.exe and
  // Zoom.exe keep the spelling seen first although lower-case twins follow. Sorting by the
  // lower-case form puts chrome before Discord, and the accented name comes after z.
  EXPECT_EQ(visible_window_processes(desktop),
            (std::vector<std::string>{"chrome.exe", "Discord.exe", "Steam.exe", "Zoom.exe", "Éditeur.exe"}));
  desktop.set_visible_windows({});
  EXPECT_TRUE(visible_window_processes(desktop).empty());
}

// The switch step and the profile commands against a fake engine.
class ProfileCommands : public ::testing::Test {
 protected:
  ProfileCommands() : h(EngineStateInit{.config = test::sample_config()}) {}

  std::string reply(rt::Async<CommandReply> body) { return h.reply(std::move(body)); }
  EngineState& state() { return h.state(); }

  Harness h;
};

TEST_F(ProfileCommands, ApplyProfilePutsItInForceEverywhere) {
  h.connect();
  // The command has no value to return, so success reads as JSON null.
  EXPECT_EQ(reply(apply_profile(h.ctx, h.cell(), "Quiet")), "null");
  EXPECT_EQ(h.pushed_pwms(), std::vector<double>{10});
  EXPECT_EQ(h.pending_pwm(), 10);
  auto events = h.emitter.named("profile-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"name":"Quiet","auto":false,"profileFields":[]})");
  EXPECT_NE(h.settings_text().find(R"("activeProfile": "Quiet")"), std::string::npos) << h.settings_text();
  EXPECT_EQ(reply(get_profile_state(h.cell())), R"({"name":"Quiet","auto":false,"profileFields":[]})");

  // The base configuration, and the same profile again: the whole switch each time.
  EXPECT_EQ(reply(apply_profile(h.ctx, h.cell(), "")), "null");
  EXPECT_EQ(reply(apply_profile(h.ctx, h.cell(), "")), "null");
  // Applying the base twice pushes 20 twice: an unchanged profile is not skipped, so the command
  // also serves to send the configuration again.
  EXPECT_EQ(h.pushed_pwms(), (std::vector<double>{10, 20, 20}));
  EXPECT_EQ(h.emitter.named("profile-changed").back().payload, R"({"name":"","auto":false,"profileFields":[]})");
  EXPECT_EQ(h.log_text().find("auto-switched"), std::string::npos) << "a manual switch writes no switch line";
}

TEST_F(ProfileCommands, ApplyProfileRefusals) {
  h.connect();
  // Stands for a profile that an automatic switch would later return to; a manual choice must drop
  // it.
  state().auto_switch.restore = "Quiet";
  EXPECT_EQ(reply(apply_profile(h.ctx, h.cell(), "Nope")), "error: no profile named Nope");
  EXPECT_FALSE(state().auto_switch.restore) << "the return profile is forgotten before the name is checked";
  EXPECT_EQ(state().active_profile, "");

  state().auto_switch.restore = "Quiet";
  auto tune = state().supervisor.shared().tune;
  // The tune state is read as a copy, so the change takes effect only through set_state.
  auto running = tune->state();
  running.state = "running";
  tune->set_state(running);
  EXPECT_EQ(reply(apply_profile(h.ctx, h.cell(), "Gaming")), "error: tuning");
  // The tuning check comes before the return profile is cleared, and that clearing comes before
  // the name check. This is why the unknown name above lost the return profile and this refusal
  // keeps it.
  EXPECT_EQ(state().auto_switch.restore, "Quiet") << "nothing at all changes during a test";
  EXPECT_TRUE(h.emitter.sent().empty());
  EXPECT_TRUE(h.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(h.settings_path()));
}

TEST_F(ProfileCommands, AFailedPushOrSaveIsReportedAfterTheSwitch) {
  h.connect();
  h.script("setControlConfig", Reply{.error = "config rejected"});
  EXPECT_EQ(reply(apply_profile(h.ctx, h.cell(), "Gaming")), "error: config rejected");
  // The engine's refusal does not undo the switch: profile, slot and event already hold Gaming,
  // and the error only reports the failed push.
  EXPECT_EQ(state().active_profile, "Gaming");
  EXPECT_EQ(h.pending_pwm(), 60);
  EXPECT_EQ(h.emitter.named("profile-changed").size(), 1u);

  // Read-only settings: the save's refusal, unless the push failed too (the push's text wins).
  Harness ro(EngineStateInit{.config = test::sample_config(), .settings_read_only = true});
  ro.connect();
  // Uses run instead of reply to compare the error itself. The outer result says whether the task
  // finished, the inner one what the command returned.
  auto r = ro.run(apply_profile(ro.ctx, ro.cell(), "Quiet"));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, fail(std::string(settings::kReadOnlyRefusal)));
  ro.script("setControlConfig", Reply{.error = "nope"});
  r = ro.run(apply_profile(ro.ctx, ro.cell(), "Gaming"));
  ASSERT_TRUE(r);
  // Both steps fail here, the push with its scripted text and the save because settings are
  // read-only; only one error can be returned.
  EXPECT_EQ(*r, fail(std::string("nope")));
  EXPECT_FALSE(std::filesystem::exists(ro.settings_path()));
}

// Outside words come back quoted, never whole: a wrong name, and the engine's own refusal text,
// each at most 200 characters and then "…".
TEST_F(ProfileCommands, AWrongNameAndTheEnginesRefusalAreQuotedAtMostTwoHundredCharacters) {
  h.connect();
  const std::string huge(5000, 'n');
  const std::string quoted = std::string(200, 'n') + "…";
  EXPECT_EQ(reply(apply_profile(h.ctx, h.cell(), huge)), "error: no profile named " + quoted);
  h.script("setControlConfig", Reply{.error = std::string(5000, 'e')});
  EXPECT_EQ(reply(apply_profile(h.ctx, h.cell(), "Gaming")), "error: " + std::string(200, 'e') + "…");
}

TEST_F(ProfileCommands, WithoutAnEngineTheSlotWaitsForTheNextConnection) {
  // A missing engine is no error for the caller, unlike an engine that refuses the configuration.
  EXPECT_EQ(reply(apply_profile(h.ctx, h.cell(), "Gaming")), "null");
  EXPECT_EQ(h.pending_pwm(), 60);
  EXPECT_EQ(h.emitter.named("profile-changed").back().payload,
            R"({"name":"Gaming","auto":false,"profileFields":["ceilingC"]})");
}

TEST_F(ProfileCommands, ReadOnlyCommandsNameOnlyExistingProfiles) {
  EXPECT_EQ(reply(get_profiles(h.cell())), R"(["Gaming","Quiet"])");
  EXPECT_EQ(reply(get_active_profile(h.cell())), R"("")");

  state().active_profile = "Gaming";
  state().profile_auto = true;
  EXPECT_EQ(reply(get_active_profile(h.cell())), R"("Gaming")");
  // profileFields names the settings the profile overrides besides its curves; Gaming has the
  // smart ceiling, while Quiet gives an empty list.
  EXPECT_EQ(reply(get_profile_state(h.cell())), R"({"name":"Gaming","auto":true,"profileFields":["ceilingC"]})");

  // The profile in force deleted meanwhile: read as the base configuration.
  state().config.profiles.erase("Gaming");
  EXPECT_EQ(reply(get_active_profile(h.cell())), R"("")");
  // The automatic flag set above also reads as false once its profile is gone, so the reply never
  // pairs the base configuration with an automatic switch.
  EXPECT_EQ(reply(get_profile_state(h.cell())), R"({"name":"","auto":false,"profileFields":[]})");

  state().config.profiles.clear();
  EXPECT_EQ(reply(get_profiles(h.cell())), "[]");
}

TEST_F(ProfileCommands, DesktopCommands) {
  platform::FakeDesktop desktop;
  desktop.set_foreground(platform::DesktopWindow{.process_id = 3, .process_name = "GAME.exe"});
  // Matches the rules against the current foreground window and returns the profile they would
  // choose, not the one in force. GAME.exe meets the rule for game.exe because ASCII case is
  // ignored.
  EXPECT_EQ(reply(active_profile(h.ctx, h.cell(), desktop)), R"("Gaming")");
  desktop.set_foreground(platform::DesktopWindow{.process_id = 3, .process_name = "notepad.exe"});
  EXPECT_EQ(reply(active_profile(h.ctx, h.cell(), desktop)), R"("")");
  state().config.profile_rules.clear();
  // With no rules left the answer is the same empty name as with no match, which stands for the
  // base configuration.
  EXPECT_EQ(reply(active_profile(h.ctx, h.cell(), desktop)), R"("")");
  EXPECT_EQ(state().active_profile, "") << "asking changes nothing";

  desktop.set_visible_windows({{.process_id = 1, .process_name = "b.exe"}, {.process_id = 2, .process_name = "A.exe"}});
  // The names come back sorted, not in window order.
  EXPECT_EQ(reply(list_processes(h.ctx, desktop)), R"(["A.exe","b.exe"])");
}

}  // namespace
}  // namespace kestrova::sidecar
