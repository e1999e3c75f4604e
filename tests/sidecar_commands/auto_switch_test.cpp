/*
 * Checks how the foreground program selects a profile and what comes back once no rule matches.
 * Most cases run single passes by hand; one spawns the repeating task and moves the virtual clock.
 * Results are read from the profile-changed events, from the configurations pushed to the engine,
 * from the log and from the state. The harness is shared by the steps of a case, so a pass depends
 * on the selection that earlier passes saw.
 */
#include <gtest/gtest.h>

#include "platform/fake/desktop_fake.h"
#include "sidecar/auto_switch.h"
#include "sidecar/profiles.h"
#include "sidecar_commands/harness.h"

namespace kestrova::sidecar {
namespace {

using test::Harness;
using test::Reply;

// The auto-switch task against the fake desktop: the test puts a program in the foreground and
// moves the virtual clock.
class AutoSwitch : public ::testing::Test {
 protected:
  // The initial state is a parameter so that a derived fixture can begin with read-only settings.
  explicit AutoSwitch(EngineStateInit init = {.config = test::sample_config()}) : h(std::move(init)) {}

  void foreground(std::optional<std::string> program) {
    if (program) {
      desktop.set_foreground(platform::DesktopWindow{.process_id = 9, .process_name = std::move(program)});
    } else {
      desktop.set_foreground(std::nullopt);
    }
  }
  // Runs one pass to its end without the clock, so a case decides exactly which foreground each
  // pass sees.
  void pass() { ASSERT_TRUE(h.run(auto_switch_pass(h.ctx, h.cell(), desktop))); }

  // name/auto of each profile-changed event.
  std::vector<std::string> switches() {
    std::vector<std::string> out;
    for (const auto& e : h.emitter.named("profile-changed")) {
      auto v = json::parse(e.payload).value();
      // The base configuration has an empty name, so a return to it reads "/manual", while a rule
      // that selects Gaming reads "Gaming/auto".
      out.push_back(v.find("name")->as_string() + (v.find("auto")->as_bool() ? "/auto" : "/manual"));
    }
    return out;
  }

  EngineState& state() { return h.state(); }

  Harness h;
  platform::FakeDesktop desktop;
};

TEST_F(AutoSwitch, ARuleSwitchesAndTheProfileBeforeItComesBack) {
  h.connect();
  auto task = h.runtime.spawn(profile_auto_switch_task(h.ctx, h.cell(), desktop));
  h.settle();
  EXPECT_TRUE(switches().empty()) << "nothing matches at start";

  foreground("game.exe");
  // Two seconds of virtual time are enough for the task to make its next pass and notice the new
  // program.
  h.advance(2s);
  EXPECT_EQ(switches(), std::vector<std::string>{"Gaming/auto"});
  EXPECT_EQ(h.emitter.named("profile-changed").back().payload,
            R"({"name":"Gaming","auto":true,"profileFields":["ceilingC"]})");
  EXPECT_EQ(h.pushed_pwms(), std::vector<double>{60});
  EXPECT_NE(h.log_text().find("profiles: auto-switched to Gaming"), std::string::npos);
  // Empty here means that the base configuration was in force before the rule and is what to
  // return to.
  EXPECT_EQ(state().auto_switch.restore, "");

  // Unchanged selection: no further work, whatever the clock does.
  h.advance(6s);
  EXPECT_EQ(switches().size(), 1u);

  foreground("notepad.exe");
  h.advance(2s);
  EXPECT_EQ(switches(), (std::vector<std::string>{"Gaming/auto", "/manual"}));
  // 60 comes from Gaming and 20 from the base configuration, so the return reached the engine too,
  // not just the state.
  EXPECT_EQ(h.pushed_pwms(), (std::vector<double>{60, 20}));
  EXPECT_EQ(h.log_text().find("auto-switched to Base"), std::string::npos);
  EXPECT_FALSE(state().profile_auto);
  // The task repeats and does not end by itself; it is aborted and unwound before the desktop and
  // harness it uses are destroyed.
  task.abort();
  h.settle();
}

TEST_F(AutoSwitch, PassesTrackTheSelection) {
  // These rules are added to those of the sample configuration, which already ties game.exe to
  // Gaming.
  state().config.profile_rules.push_back({.match = {.process = "editor.exe"}, .profile = "Quiet"});
  state().config.profile_rules.push_back({.match = {.process = "ghost.exe"}, .profile = "Ghost"});

  // A rule naming no profile: nothing switches, coming or going.
  foreground("ghost.exe");
  pass();
  foreground(std::nullopt);
  pass();
  EXPECT_TRUE(switches().empty());

  // A, then B, then back to what was in force before A.
  state().active_profile = "";
  foreground("game.exe");
  pass();
  foreground("editor.exe");
  pass();
  foreground("calc.exe");
  pass();
  EXPECT_EQ(switches(), (std::vector<std::string>{"Gaming/auto", "Quiet/auto", "/manual"}));

  // The profile to return to was deleted meanwhile: the base configuration comes back.
  h.emitter.clear();
  // Set directly in the state and not through apply_profile, so that no event of its own appears
  // in the list checked below.
  state().active_profile = "Quiet";
  foreground("game.exe");
  pass();
  state().config.profiles.erase("Quiet");
  foreground("calc.exe");
  pass();
  EXPECT_EQ(switches(), (std::vector<std::string>{"Gaming/auto", "/manual"}));
}

TEST_F(AutoSwitch, TheUsersChoiceStaysWhileTheSelectionDoesNotChange) {
  foreground("game.exe");
  pass();
  ASSERT_TRUE(h.run(apply_profile(h.ctx, h.cell(), "Quiet")));
  // The foreground is still game.exe, so this pass finds the same selection and must leave the
  // user's Quiet alone.
  pass();
  // The rule stops matching, but the user has chosen since. Quiet stays, and the profile from
  // before the rule is not brought back.
  foreground("calc.exe");
  pass();
  EXPECT_EQ(switches(), (std::vector<std::string>{"Gaming/auto", "Quiet/manual"}));
  EXPECT_EQ(state().active_profile, "Quiet");

  // Already in force: remembered, no event; the return is then a no-op too.
  h.emitter.clear();
  state().active_profile = "Gaming";
  foreground("game.exe");
  pass();
  foreground("calc.exe");
  pass();
  EXPECT_TRUE(switches().empty());
}

TEST_F(AutoSwitch, NothingIsEvaluatedDuringATest) {
  auto tune = state().supervisor.shared().tune;
  auto s = tune->state();
  s.state = "fitting";
  tune->set_state(s);
  foreground("game.exe");
  pass();
  // No call to the desktop at all shows that the pass ended before it asked for the foreground,
  // not merely that it declined to switch.
  EXPECT_TRUE(desktop.calls().empty());
  EXPECT_TRUE(switches().empty());

  s.state = "done";
  tune->set_state(s);
  // The foreground has not changed since the skipped pass. That the switch comes now shows the
  // earlier pass did not remember game.exe as already dealt with.
  pass();
  EXPECT_EQ(switches(), std::vector<std::string>{"Gaming/auto"});
}

TEST_F(AutoSwitch, NoRulesNeedNoDesktop) {
  state().config.profile_rules.clear();
  pass();
  pass();
  EXPECT_TRUE(desktop.calls().empty());
}

class AutoSwitchReadOnly : public AutoSwitch {
 protected:
  AutoSwitchReadOnly() : AutoSwitch({.config = test::sample_config(), .settings_read_only = true}) {}
};

TEST_F(AutoSwitchReadOnly, SwitchesStillReachTheEngineAndFailuresAreLoggedOnceAMinute) {
  h.connect();
  foreground("game.exe");
  pass();
  foreground("calc.exe");
  pass();
  EXPECT_EQ(switches(), (std::vector<std::string>{"Gaming/auto", "/manual"}));
  // Both switches fail to be saved, yet their events and their configurations still go out.
  EXPECT_EQ(h.pushed_pwms(), (std::vector<double>{60, 20}));
  const std::string line = "profiles: auto-switch failed: " + std::string(settings::kReadOnlyRefusal);
  auto count = [&] {
    auto text = h.log_text();
    std::size_t n = 0;
    // Searching on from one character past each match counts the separate occurrences of the line.
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  // Two switches failed without the clock moving, and one line was logged. After 61 s the limit of
  // a minute has passed, so the next failure is logged again and the count becomes 2.
  EXPECT_EQ(count(), 1u);
  h.advance(61s);
  foreground("game.exe");
  pass();
  EXPECT_EQ(count(), 2u);
}

TEST_F(AutoSwitch, AnEngineRefusalIsLoggedAndNotRetried) {
  h.connect();
  h.script("setControlConfig", Reply{.error = "bad curve"});
  foreground("game.exe");
  pass();
  pass();
  // The second pass sees the same selection and sends nothing, so the refused configuration went
  // out once.
  EXPECT_EQ(h.requests_of("setControlConfig").size(), 1u);
  EXPECT_NE(h.log_text().find("profiles: auto-switch failed: bad curve"), std::string::npos);
  // The refusal does not undo the choice: Gaming remains the active profile in the state.
  EXPECT_EQ(state().active_profile, "Gaming");
}

}  // namespace
}  // namespace kestrova::sidecar
