/*
 * Covers the tray menu from the Smart settings to the action behind an entry. Settings become menu
 * items, TrayCache keeps the settings whose items were last shown, and build_tray_menu joins both
 * with the fixed entries. In the other direction an entry's id leads to a call on the shell or to
 * a change of the settings. Menus are flattened to text lines, so one comparison covers labels,
 * ids, enabled state and order together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/tray_menu.h"
#include "platform/fake/tray_icons_fake.h"

namespace kestrova::app {
namespace {

using schema::SmartMode;
using schema::SmartSettings;

// Fields other than mode and ceiling keep their defaults, so two results differ just by the
// arguments.
SmartSettings smart(SmartMode mode, double ceiling) {
  SmartSettings s = schema::default_smart_settings();
  s.mode = mode;
  s.ceiling_c = ceiling;
  return s;
}

// The presence of verbatim is what marks the settings as too new; an empty object is enough. The
// mode is Active on purpose, to show that it is then disregarded.
SmartSettings too_new() {
  SmartSettings s = schema::default_smart_settings();
  s.mode = SmartMode::Active;
  s.verbatim = json::Value(json::Object{});
  return s;
}

// "label|id|enabled" per item, so a whole menu compares in one line.
std::vector<std::string> lines(const std::vector<TrayMenuItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.label + "|" + i.id + "|" + (i.enabled ? "on" : "off"));
  return out;
}

std::vector<std::string> lines(const platform::TrayMenu& menu) {
  std::vector<std::string> out;
  for (const auto& e : menu) {
    if (e.kind == platform::TrayMenuEntry::Kind::Separator) out.push_back("---");
    else out.push_back(e.label + "|" + e.id + "|" + (e.enabled ? "on" : "off"));
  }
  return out;
}

// The code is compared as it stands, with no folding of case, trimming or cutting of a region;
// whatever is not "fr" gives English.
TEST(TrayLanguageChoice, OnlyExactlyFrIsFrench) {
  EXPECT_EQ(tray_language("fr"), TrayLanguage::French);
  for (std::string_view other : {"en", "FR", "fr-FR", "Fr", "", "de", " fr"}) {
    EXPECT_EQ(tray_language(other), TrayLanguage::English) << other;
  }
}

// The ceiling is shown in whole degrees with halves going up, so 72.5 reads 73. The check mark is
// part of the label of the current mode.
TEST(TraySmartItems, TrialWithAHalfDegreeCeiling) {
  EXPECT_EQ(lines(tray_smart_menu_items(smart(SmartMode::Trial, 72.5), TrayLanguage::English)),
            (std::vector<std::string>{"Smart: Active|tray_smart_active|on", "✓ Smart: Trial|tray_smart_trial|on",
                                      "Smart: Off|tray_smart_off|on", "Ceiling 73 °C − 1|tray_ceil_down|on",
                                      "Ceiling 73 °C + 1|tray_ceil_up|on"}));
}

// 95 is the upper limit, so the step up is disabled while the step down stays. The entry that goes
// back to the user's own curves is added for the Active mode.
TEST(TraySmartItems, ActiveAtTheTopCeilingInFrench) {
  EXPECT_EQ(lines(tray_smart_menu_items(smart(SmartMode::Active, 95), TrayLanguage::French)),
            (std::vector<std::string>{"✓ Smart : Actif|tray_smart_active|on", "Smart : Essai|tray_smart_trial|on",
                                      "Smart : Arrêt|tray_smart_off|on", "Plafond 95 °C − 1|tray_ceil_down|on",
                                      "Plafond 95 °C + 1|tray_ceil_up|off",
                                      "Revenir à mes courbes|tray_smart_back|on"}));
}

TEST(TraySmartItems, CeilingLimitsAndUnreadableCeilings) {
  struct Case {
    double ceiling;
    std::string shown;
    bool down, up;
  };
  // The steps are enabled by the rounded ceiling, within 55 to 95: 55.4 counts as 55 and cannot go
  // down, 55.5 counts as 56 and can. NaN and infinity are taken as 80, where both steps work.
  const Case cases[] = {{55, "55", false, true},  {55.4, "55", false, true}, {55.5, "56", true, true},
                        {94.4, "94", true, true}, {94.5, "95", true, false}, {std::nan(""), "80", true, true},
                        {std::numeric_limits<double>::infinity(), "80", true, true}};
  for (const auto& c : cases) {
    auto items = tray_smart_menu_items(smart(SmartMode::Off, c.ceiling), TrayLanguage::English);
    ASSERT_EQ(items.size(), 5u) << c.ceiling;
    EXPECT_EQ(items[2].label, "✓ Smart: Off");
    EXPECT_EQ(items[3].label, "Ceiling " + c.shown + " °C − 1") << c.ceiling;
    EXPECT_EQ(items[3].enabled, c.down) << c.ceiling;
    EXPECT_EQ(items[4].enabled, c.up) << c.ceiling;
  }
}

// Although the mode is Active there is no check mark and no entry for going back, and the items
// stay visible but disabled.
TEST(TraySmartItems, SettingsTooNewForThisProgramDisableEverything) {
  EXPECT_EQ(lines(tray_smart_menu_items(too_new(), TrayLanguage::English)),
            (std::vector<std::string>{"Smart: Active|tray_smart_active|off", "Smart: Trial|tray_smart_trial|off",
                                      "Smart: Off|tray_smart_off|off", "Ceiling 80 °C − 1|tray_ceil_down|off",
                                      "Ceiling 80 °C + 1|tray_ceil_up|off"}));
}

// A cache that was never refreshed adds no Smart items, and the separator that would set them
// apart is left out too.
TEST(TrayMenuBuild, EmptyCacheAndNoTestGiveFourEntries) {
  TrayCache cache;
  EXPECT_EQ(lines(build_tray_menu(TrayLanguage::English, false, cache)),
            (std::vector<std::string>{"Show Kestrova|tray_show|on", "Optimise my PC…|tray_tune_open|on", "---",
                                      "Quit|tray_quit|on"}));
}

// The entry that stops a test appears just while one runs, and the Smart items sit between two
// separators.
TEST(TrayMenuBuild, RunningTestAndSmartItemsInFrench) {
  TrayCache cache;
  cache.refresh(smart(SmartMode::Active, 70));
  EXPECT_EQ(lines(build_tray_menu(TrayLanguage::French, true, cache)),
            (std::vector<std::string>{"Afficher Kestrova|tray_show|on", "Optimiser mon PC…|tray_tune_open|on",
                                      "Arrêter le test|tray_tune_stop|on", "---",
                                      "✓ Smart : Actif|tray_smart_active|on", "Smart : Essai|tray_smart_trial|on",
                                      "Smart : Arrêt|tray_smart_off|on", "Plafond 70 °C − 1|tray_ceil_down|on",
                                      "Plafond 70 °C + 1|tray_ceil_up|on", "Revenir à mes courbes|tray_smart_back|on",
                                      "---", "Quitter|tray_quit|on"}));
}

// A quit held for what could not be saved: the same words as the rest of the tray, in its language.
TEST(TrayMenuBuild, HeldQuitInEitherLanguage) {
  // The heading is a disabled entry, there to be read. Trying again uses the id of the normal
  // quit, so it takes the same path, while quitting without saving has an id of its own.
  EXPECT_EQ(lines(build_held_quit_menu(TrayLanguage::French, "le rapport de test t-5")),
            (std::vector<std::string>{"Non enregistré : le rapport de test t-5|quit_unsaved|off",
                                      "Réessayer d'enregistrer|tray_quit|on", "Quitter sans enregistrer|quit_anyway|on",
                                      "---", "Afficher Kestrova|tray_show|on"}));
  EXPECT_EQ(held_quit_heading(TrayLanguage::English, "the archived models"), "Not saved: the archived models");
}

// The result of refresh tells whether the visible items changed, which is not the same as whether
// the settings did.
TEST(TrayCacheRefresh, ReplacesOnlyWhenTheItemsChange) {
  TrayCache cache;
  auto base = smart(SmartMode::Trial, 72.2);
  EXPECT_TRUE(cache.refresh(base));  // first call

  auto quieter = base;
  quieter.noise.cap_dba = 30;  // not shown by any item
  // 72.2 and 71.6 both round to 72, so the items are equal line for line.
  quieter.ceiling_c = 71.6;    // still 72 in the menu
  EXPECT_FALSE(cache.refresh(quieter));
  // An unchanged menu also leaves the stored settings alone, so the cache may lag behind in fields
  // that no item shows and is no source for their current values.
  EXPECT_EQ(cache.copy()->noise.cap_dba, std::nullopt) << "the old copy stays";

  EXPECT_TRUE(cache.refresh(smart(SmartMode::Trial, 73)));
  EXPECT_TRUE(cache.refresh(smart(SmartMode::Active, 73)));
  // The too-new settings disable the items, which counts as a change although some labels stay the
  // same.
  EXPECT_TRUE(cache.refresh(too_new()));
  EXPECT_FALSE(cache.refresh(too_new()));
}

TEST(TraySmartChoice, ItemsChangeTheSmartSettings) {
  struct Case {
    std::string id;
    double ceiling_before;
    SmartMode mode_after;
    double ceiling_after;
  };
  // A step starts from the rounded ceiling and is limited afterwards: 70.5 becomes 71 and then 72,
  // and 55.2 becomes 55, then 54, then 55 again. The order shows at 200, which steps to 199 and
  // ends at 95; limiting first would give 94. NaN counts as 80, so one step up is 81. Going back
  // to the curves has the same effect as Off.
  const Case cases[] = {
      {"tray_ceil_up", 94.6, SmartMode::Trial, 95},   {"tray_ceil_up", 94.4, SmartMode::Trial, 95},
      {"tray_ceil_up", 70.5, SmartMode::Trial, 72},   {"tray_ceil_down", 55.2, SmartMode::Trial, 55},
      {"tray_ceil_down", 70.4, SmartMode::Trial, 69}, {"tray_ceil_down", 200, SmartMode::Trial, 95},
      {"tray_ceil_up", std::nan(""), SmartMode::Trial, 81},
      {"tray_smart_active", 70, SmartMode::Active, 70}, {"tray_smart_trial", 70, SmartMode::Trial, 70},
      {"tray_smart_off", 70, SmartMode::Off, 70},       {"tray_smart_back", 70, SmartMode::Off, 70},
  };
  for (const auto& c : cases) {
    auto s = smart(SmartMode::Trial, c.ceiling_before);
    EXPECT_TRUE(tray_smart_item_choice(c.id, s)) << c.id;
    EXPECT_EQ(s.mode, c.mode_after) << c.id;
    EXPECT_EQ(s.ceiling_c, c.ceiling_after) << c.id << " from " << c.ceiling_before;
  }
  // For an id that is not a Smart item the result is false and the settings stay exactly as they
  // were; even the fraction in 70.4 is not rounded.
  for (std::string_view other : {"tray_show", "tray_quit", "tray_tune_stop", "", "TRAY_CEIL_UP"}) {
    auto s = smart(SmartMode::Trial, 70.4);
    EXPECT_FALSE(tray_smart_item_choice(other, s)) << other;
    EXPECT_EQ(s, smart(SmartMode::Trial, 70.4)) << other;
  }
}

TEST(TrayMenuRebuild, SetsTheMenuOnlyOnAnExistingMainTray) {
  platform::FakeTrayIcons trays;
  TrayCache cache;
  // Without an icon named main-tray the rebuild must not call the tray at all.
  rebuild_tray_menu(trays, cache, TrayLanguage::English, false);
  EXPECT_TRUE(trays.calls().empty());

  trays.add("main-tray");
  rebuild_tray_menu(trays, cache, TrayLanguage::English, true);
  ASSERT_EQ(trays.calls(), (std::vector<std::string>{"menu main-tray"}));
  // The cache is empty, so these are the four fixed entries and the one that stops the running
  // test.
  EXPECT_EQ(trays.icon("main-tray")->menu->size(), 5u);

  // A menu the tray refuses leaves the previous one in place.
  trays.set_failing(true);
  rebuild_tray_menu(trays, cache, TrayLanguage::French, false);
  // The refused menu was French, so the English label proves that the earlier one is still there.
  EXPECT_EQ(trays.icon("main-tray")->menu->front().label, "Show Kestrova");
}

// Writes each call down as text, arguments included, so a test can compare both the calls and
// their order.
class RecordingShell final : public TrayShellActions {
 public:
  void show_main_window() override { calls.push_back("show"); }
  void emit_tune_open() override { calls.push_back("emit tune-open"); }
  void request_tune_abort(std::string_view reason) override { calls.push_back("abort " + std::string(reason)); }
  void spawn_tray_smart_action(std::string id) override { calls.push_back("smart " + id); }
  void spawn_quit_task() override { calls.push_back("quit"); }

  std::vector<std::string> calls;
};

TEST(TrayMenuEvents, EachIdDoesItsAction) {
  struct Case {
    std::string id;
    std::vector<std::string> calls;
  };
  // The expected lists are ordered: opening the tuning page shows the window first and emits the
  // event after it. The Smart ids are passed on unchanged, and an unknown or empty id does
  // nothing.
  const Case cases[] = {
      {"tray_show", {"show"}},
      {"tray_tune_open", {"show", "emit tune-open"}},
      {"tray_tune_stop", {"abort user"}},
      {"tray_smart_active", {"smart tray_smart_active"}},
      {"tray_smart_trial", {"smart tray_smart_trial"}},
      {"tray_smart_off", {"smart tray_smart_off"}},
      {"tray_smart_back", {"smart tray_smart_back"}},
      {"tray_ceil_up", {"smart tray_ceil_up"}},
      {"tray_ceil_down", {"smart tray_ceil_down"}},
      {"tray_quit", {"quit"}},
      {"tray_unknown", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    RecordingShell shell;
    on_tray_menu_event(shell, c.id);
    EXPECT_EQ(shell.calls, c.calls) << c.id;
  }
}

// One click arrives as a press and a release, so reacting to both would show the window twice.
TEST(TrayIconEvents, OnlyALeftClickReleaseShowsTheWindow) {
  using E = platform::TrayMouseEvent;
  const E shows{E::Kind::Click, E::Button::Left, E::ButtonState::Up};
  const E ignored[] = {{E::Kind::Click, E::Button::Left, E::ButtonState::Down},
                       {E::Kind::Click, E::Button::Right, E::ButtonState::Up},
                       {E::Kind::Click, E::Button::Middle, E::ButtonState::Up},
                       {E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up},
                       {E::Kind::Move, E::Button::Left, E::ButtonState::Up},
                       {E::Kind::Enter, E::Button::Left, E::ButtonState::Up},
                       {E::Kind::Leave, E::Button::Left, E::ButtonState::Up}};
  RecordingShell shell;
  on_tray_icon_event(shell, shows);
  EXPECT_EQ(shell.calls, std::vector<std::string>{"show"});
  // The same shell is used again, so the count stays at 1 just when none of these events adds a
  // call.
  for (const auto& e : ignored) on_tray_icon_event(shell, e);
  EXPECT_EQ(shell.calls.size(), 1u);
}

}  // namespace
}  // namespace kestrova::app
