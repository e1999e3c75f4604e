/*
 * Checks how sensor readings, tray settings and the progress of a tuning test turn into tray
 * icons, tooltips and a menu. The first tests call the text, sensor list and alert disc helpers
 * directly. The fixture tests then run update_tray_icons against a fake that logs calls by tray
 * name, and compare that log with the exact calls expected. The TrayIconState handed to each pass
 * remembers what was last sent, so what a pass logs depends on the passes before it. The last two
 * tests drive TrayRefresher, which adds the menu and the interface language.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/tray_refresh.h"
#include "platform/fake/tray_icons_fake.h"

namespace kestrova::app {
namespace {

using platform::FakeTrayIcons;

// Without a label, the expected tooltips name the sensor by the last part of its id: "/a" reads as
// "a".
schema::TraySensor tray_sensor(std::string id, std::string label = "") {
  schema::TraySensor s;
  s.sensor_id = std::move(id);
  s.label = std::move(label);
  return s;  // number, warn 60, hot 75, crit 85
}

// A 4 × 4 program icon of one colour.
platform::RgbaImage app_icon() {
  platform::RgbaImage icon{4, 4, {}};
  // Sixteen pixels of four bytes fill the 4 × 4 size exactly. The alert disc is not drawn on an
  // image whose byte count does not match its size, so a shorter buffer would defeat the alert
  // test.
  for (int i = 0; i < 16; ++i) icon.pixels.insert(icon.pixels.end(), {10, 20, 30, 255});
  return icon;
}

class TrayRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trays_.add("main-tray");
    // The trays must exist before a pass, because a tray the fake does not know gets no calls.
    for (int i = 0; i < kExtraTrayCount; ++i) trays_.add(extra_tray_id(i));
  }

  // Passes share state_, so a second call logs just what changed since the first.
  void update(const std::optional<std::string>& test_tooltip = std::nullopt) {
    update_tray_icons(state_, trays_, icon_, settings_, values_, test_tooltip);
  }
  std::vector<std::string> take_calls() {
    // The log is copied before it is cleared, so each take holds the calls made since the previous
    // take or clear.
    auto calls = trays_.calls();
    trays_.clear_calls();
    return calls;
  }

  FakeTrayIcons trays_;
  TrayIconState state_;
  std::optional<platform::RgbaImage> icon_ = app_icon();
  schema::TraySettings settings_;
  SensorValues values_;
};

TEST(TraySensors, WatchedSensorsAndWhetherAnyAreNeeded) {
  schema::TraySettings t;
  EXPECT_FALSE(tray_needs_sensors(t));
  EXPECT_TRUE(tray_sensor_ids(t).empty());

  t.main.mode = "number";  // shows the main sensor even without an id
  EXPECT_TRUE(tray_needs_sensors(t));
  EXPECT_TRUE(tray_sensor_ids(t).empty());

  // In this mode the main tray draws the program icon, yet a main sensor id alone is enough to
  // need readings.
  t.main.mode = "appIcon";
  t.main.sensor.sensor_id = "/cpu/0";
  EXPECT_TRUE(tray_needs_sensors(t));
  // Five extras are one more than the fixture's four extra trays. Their ids are all still listed,
  // after the main sensor and in settings order.
  t.extras = {tray_sensor("/a"), tray_sensor("/b"), tray_sensor("/c"), tray_sensor("/d"), tray_sensor("/e")};
  EXPECT_EQ(tray_sensor_ids(t), (std::vector<std::string>{"/cpu/0", "/a", "/b", "/c", "/d", "/e"}));

  t.main.sensor.sensor_id.clear();
  t.extras.resize(1);
  EXPECT_TRUE(tray_needs_sensors(t));
  EXPECT_EQ(tray_sensor_ids(t), std::vector<std::string>{"/a"});
}

TEST(TrayTuneTooltip, EveryStateInBothLanguages) {
  struct Case {
    TrayTuneStatus tune;
    std::optional<std::string> en, fr;
  };
  auto running = [](std::optional<std::string> kind, std::uint32_t phase, double t, double total) {
    TrayTuneStatus s;
    s.state = "running";
    s.kind = std::move(kind);
    s.phase_index = phase;
    s.t_s = t;
    s.total_s = total;
    return s;
  };
  TrayTuneStatus starting{.state = "starting"};
  TrayTuneStatus holding{.state = "holding", .hold_max_left_s = 61.5};
  TrayTuneStatus holding_no_hold{.state = "holding"};
  TrayTuneStatus fitting{.state = "fitting"};
  // The time is total minus elapsed, rounded to whole seconds: 300 - 59.6 = 240.4 gives 04:00, and
  // 9.5 gives 00:10. An overrun (300 - 500) or a NaN total gives 00:00, and minutes run past 59,
  // so 6000.4 s reads 100:00. Phase 9 is capped at 7/7, while a quick check shows no phase. State
  // names are case-sensitive: "Running" is not a running test.
  const Case cases[] = {
      {starting, "Kestrova · Optimising · Starting…", "Kestrova · Optimisation · Démarrage…"},
      {running("quick", 3, 59.6, 300), "Kestrova · Quick check · 04:00", "Kestrova · Contrôle rapide · 04:00"},
      {running(std::nullopt, 0, 10, 70.4), "Kestrova · Optimising · Checking… · 01:00",
       "Kestrova · Optimisation · Vérification… · 01:00"},
      {running("standard", 3, 100, 1000), "Kestrova · Optimising 3/7 · 15:00", "Kestrova · Optimisation 3/7 · 15:00"},
      {running("precise", 9, 0, 6000.4), "Kestrova · Optimising 7/7 · 100:00", "Kestrova · Optimisation 7/7 · 100:00"},
      {running("standard", 1, 500, 300), "Kestrova · Optimising 1/7 · 00:00", "Kestrova · Optimisation 1/7 · 00:00"},
      {running("standard", 1, 0, std::nan("")), "Kestrova · Optimising 1/7 · 00:00",
       "Kestrova · Optimisation 1/7 · 00:00"},
      {running("standard", 1, 0, 9.5), "Kestrova · Optimising 1/7 · 00:10", "Kestrova · Optimisation 1/7 · 00:10"},
      {holding, "Kestrova · Cooling down · 01:02", "Kestrova · Refroidissement · 01:02"},
      {holding_no_hold, "Kestrova · Cooling down · 00:00", "Kestrova · Refroidissement · 00:00"},
      {fitting, "Kestrova · Analysing…", "Kestrova · Analyse…"},
      {TrayTuneStatus{.state = "idle"}, std::nullopt, std::nullopt},
      {TrayTuneStatus{.state = "done"}, std::nullopt, std::nullopt},
      {TrayTuneStatus{.state = "failed"}, std::nullopt, std::nullopt},
      {TrayTuneStatus{.state = "Running"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tune_tray_tooltip(c.tune, TrayLanguage::English), c.en) << c.tune.state;
    EXPECT_EQ(tune_tray_tooltip(c.tune, TrayLanguage::French), c.fr) << c.tune.state;
    // A test counts as active exactly when it has a tooltip, so the two functions must agree on
    // each state.
    EXPECT_EQ(tune_is_active(c.tune), c.en.has_value()) << c.tune.state;
  }
}

TEST(TrayTooltips, ValueTexts) {
  EXPECT_EQ(tray_value_text(true, 45.4), "45°C");
  EXPECT_EQ(tray_value_text(true, -3.4), "-3°C");  // no lower clamp, unlike the icon
  EXPECT_EQ(tray_value_text(true, 250), "250°C");
  // A half rounds away from zero; rounding to even would give 2.
  EXPECT_EQ(tray_value_text(true, 2.5), "3°C");
  // Values beyond the range of a 32-bit int stop at its limits instead of overflowing.
  EXPECT_EQ(tray_value_text(true, 1e12), "2147483647°C");
  EXPECT_EQ(tray_value_text(true, -1e12), "-2147483648°C");
  EXPECT_EQ(tray_value_text(false, 45), "--");
  // NaN reads as missing even though the flag says there is a value.
  EXPECT_EQ(tray_value_text(true, std::nan("")), "--");
}

TEST(TrayAlertDisc, RedDiscOverTheLowerRightCorner) {
  platform::RgbaImage icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
  auto alert = app_icon_with_alert(icon);
  // r = max(3, 16 / 4) = 4, centred at (11, 11).
  auto px = [&](int x, int y) {
    // Rows are 16 pixels wide with four bytes per pixel, so (11, 11) starts at byte (11 * 16 + 11)
    // * 4 = 748.
    auto* p = &alert.pixels[static_cast<std::size_t>((y * 16 + x) * 4)];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(11, 11), (std::array<int, 4>{255, 70, 70, 255}));
  // The edge belongs to the disc: (15, 11) is exactly 4 from the centre. (6, 11) is 5 away, and
  // (15, 15) has a squared distance of 32 against 16, so both stay clear.
  EXPECT_EQ(px(15, 11), (std::array<int, 4>{255, 70, 70, 255}));
  EXPECT_EQ(px(15, 15), (std::array<int, 4>{0, 0, 0, 0}));
  EXPECT_EQ(px(6, 11), (std::array<int, 4>{0, 0, 0, 0}));
  int red = 0;
  // Stepping by four reads the red byte of each pixel. The image began as zeros, so 255 can come
  // only from the disc.
  for (std::size_t i = 0; i < alert.pixels.size(); i += 4) red += alert.pixels[i] == 255;
  EXPECT_EQ(red, 49);  // the whole disc of radius 4 fits inside

  // A small icon still gets a disc of radius 3, centred outside it at (-2, -2): only (0, 0) is
  // within reach.
  platform::RgbaImage small{2, 2, std::vector<std::uint8_t>(16, 0)};
  auto cut = app_icon_with_alert(small);
  // (0, 0) has a squared distance of 8 from the centre, within 9; (1, 0) already has 9 + 4 = 13.
  EXPECT_EQ(cut.pixels, (std::vector<std::uint8_t>{255, 70, 70, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Pixels that do not match the size are left alone.
  platform::RgbaImage broken{8, 8, std::vector<std::uint8_t>(10, 0)};
  // An 8 × 8 image needs 256 bytes and this one has 10, so drawing by coordinates would run past
  // the buffer.
  EXPECT_EQ(app_icon_with_alert(broken), broken);
}

TEST_F(TrayRefreshTest, FirstPassInAppIconModeWithNothingWatched) {
  update();
  // Unused extra trays are hidden explicitly on the first pass, since a fresh state does not yet
  // record them as hidden.
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"icon main-tray", "tooltip main-tray Kestrova",
                                                    "hide kestrova-extra-0", "hide kestrova-extra-1",
                                                    "hide kestrova-extra-2", "hide kestrova-extra-3"}));
  EXPECT_EQ(trays_.icon("main-tray")->image, app_icon());
  update();
  EXPECT_TRUE(take_calls().empty()) << "nothing changed, nothing is called";
}

TEST_F(TrayRefreshTest, AppIconAlertFollowsTheCritThresholdOfAnyWatchedSensor) {
  settings_.extras = {tray_sensor("/gpu", "GPU")};
  values_["/gpu"] = 84.4;
  update();
  take_calls();
  EXPECT_EQ(trays_.icon("main-tray")->image, app_icon());

  // The threshold itself raises the alert: 84.4 did not, 85 does. The extra tray gets no "show"
  // here because the first pass already showed it.
  values_["/gpu"] = 85;
  update();
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"icon main-tray", "tooltip main-tray Kestrova\nGPU: 85°C",
                                                    "icon kestrova-extra-0", "tooltip kestrova-extra-0 GPU: 85°C"}));
  EXPECT_EQ(trays_.icon("main-tray")->image, app_icon_with_alert(app_icon()));

  // The alert goes as soon as the reading is back under 85; it does not linger.
  values_["/gpu"] = 80;
  update();
  EXPECT_EQ(take_calls()[0], "icon main-tray");
  EXPECT_EQ(trays_.icon("main-tray")->image, app_icon());
}

TEST_F(TrayRefreshTest, MissingProgramIconIsTriedAgainNextPass) {
  icon_.reset();
  update();
  // With no program icon the pass goes straight to the tooltip and does not record an icon as
  // drawn, so the next pass sends the icon and nothing else.
  EXPECT_EQ(take_calls()[0], "tooltip main-tray Kestrova");
  icon_ = app_icon();
  update();
  EXPECT_EQ(take_calls(), std::vector<std::string>{"icon main-tray"});
}

TEST_F(TrayRefreshTest, SmallChangesOfAValueRedrawNothing) {
  settings_.main.mode = "number";
  settings_.main.sensor = tray_sensor("/cpu/0", "CPU");
  values_["/cpu/0"] = 45.2;
  update();
  EXPECT_EQ(take_calls()[0], "icon main-tray");
  auto drawn = trays_.icon("main-tray")->image;
  EXPECT_EQ(drawn, render_tray_icon(settings_.main.sensor, true, 45.2));

  // 45.2 and 45.4 both display as 45, so neither icon nor tooltip changes; 45.6 displays as 46 and
  // updates both.
  values_["/cpu/0"] = 45.4;
  update();
  EXPECT_TRUE(take_calls().empty());

  values_["/cpu/0"] = 45.6;
  update();
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"icon main-tray", "tooltip main-tray Kestrova\nCPU: 46°C"}));
}

TEST_F(TrayRefreshTest, ExtraWithoutTelemetryShowsDashes) {
  settings_.extras = {tray_sensor("/lpc/nct6798d/temperature/3")};
  update();
  // An extra tray receives its icon and tooltip before it is shown, so it never appears blank. The
  // main tooltip lists the extra too, even in program icon mode.
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"icon main-tray", "tooltip main-tray Kestrova\n3: --",
                                                    "icon kestrova-extra-0", "tooltip kestrova-extra-0 3: --",
                                                    "show kestrova-extra-0", "hide kestrova-extra-1",
                                                    "hide kestrova-extra-2", "hide kestrova-extra-3"}));
  EXPECT_EQ(trays_.icon("kestrova-extra-0")->image, render_tray_icon(settings_.extras[0], false, 0));
}

TEST_F(TrayRefreshTest, FewerExtrasHideOnlyTheTraysNoLongerUsed) {
  settings_.extras = {tray_sensor("/a"), tray_sensor("/b"), tray_sensor("/c"), tray_sensor("/d"), tray_sensor("/e")};
  update();
  auto first = take_calls();
  // Five extras meet four trays: the fifth has no icon of its own but still gets its line in the
  // main tooltip.
  EXPECT_EQ(std::ranges::count_if(first, [](const std::string& c) { return c.starts_with("show "); }), 4);
  EXPECT_EQ(trays_.icon("main-tray")->tooltip, "Kestrova\na: --\nb: --\nc: --\nd: --\ne: --");

  settings_.extras.resize(2);
  update();
  // Trays 0 and 1 keep their content and get no calls. The main icon is unchanged too, so just its
  // tooltip is sent again.
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"tooltip main-tray Kestrova\na: --\nb: --",
                                                    "hide kestrova-extra-2", "hide kestrova-extra-3"}));
}

TEST_F(TrayRefreshTest, TestLineLeadsTheMainTooltip) {
  settings_.main.sensor = tray_sensor("/cpu/0", "CPU");
  values_["/cpu/0"] = -3.4;
  // The test's text replaces the "Kestrova" line and the sensor lines stay below it; the next pass
  // without it restores the name.
  update("Kestrova · Analysing…");
  EXPECT_EQ(trays_.icon("main-tray")->tooltip, "Kestrova · Analysing…\nCPU: -3°C");
  update();
  EXPECT_EQ(trays_.icon("main-tray")->tooltip, "Kestrova\nCPU: -3°C");
}

TEST_F(TrayRefreshTest, MissingTraysAreSkipped) {
  FakeTrayIcons only_extra;
  only_extra.add("kestrova-extra-1");
  settings_.extras = {tray_sensor("/a"), tray_sensor("/b")};
  update_tray_icons(state_, only_extra, icon_, settings_, values_, std::nullopt);
  // Extras are tied to trays by position: "/b" goes to tray 1 even though tray 0 is absent, and
  // does not move up.
  EXPECT_EQ(only_extra.calls(), (std::vector<std::string>{"icon kestrova-extra-1", "tooltip kestrova-extra-1 b: --",
                                                          "show kestrova-extra-1"}));
}

TEST_F(TrayRefreshTest, FailedTrayCallsCountAsDone) {
  trays_.set_failing(true);
  update();
  // The fake logs calls even while failing: icon, tooltip and four hides make six.
  EXPECT_EQ(take_calls().size(), 6u);
  trays_.set_failing(false);
  update();
  EXPECT_TRUE(take_calls().empty()) << "a failed call is not retried";
}

TEST_F(TrayRefreshTest, ResetRedrawsEverything) {
  settings_.extras = {tray_sensor("/a")};
  update();
  take_calls();
  // Without the reset this second pass would log nothing; with it the state is blank and the full
  // first-pass sequence returns.
  state_.reset();
  update();
  EXPECT_EQ(take_calls(), (std::vector<std::string>{"icon main-tray", "tooltip main-tray Kestrova\na: --",
                                                    "icon kestrova-extra-0", "tooltip kestrova-extra-0 a: --",
                                                    "show kestrova-extra-0", "hide kestrova-extra-1",
                                                    "hide kestrova-extra-2", "hide kestrova-extra-3"}));
}

TEST(TrayRefresher, MenuIsRebuiltWhenTheTestStartsOrEndsOrTheSmartItemsChange) {
  FakeTrayIcons trays;
  trays.add("main-tray");
  TrayCache cache;
  TrayIconState state;
  TrayRefresher refresher(trays, cache, state, app_icon());
  schema::TraySettings settings;
  auto menu_calls = [&] {
    auto calls = trays.calls();
    trays.clear_calls();
    // Counts menu calls alone, but clears the whole log, so each count covers the passes since the
    // previous one.
    return std::ranges::count(calls, std::string("menu main-tray"));
  };

  EXPECT_TRUE(cache.refresh(schema::default_smart_settings()));
  refresher.pass(true, settings, "en", {}, TrayTuneStatus{});
  EXPECT_EQ(menu_calls(), 1);
  refresher.pass(false, settings, "en", {}, TrayTuneStatus{});
  EXPECT_EQ(menu_calls(), 0);

  // No kind or elapsed time is set, so the tooltip shows the checking text with the full 300 s,
  // 05:00.
  TrayTuneStatus running{.state = "running", .total_s = 300};
  refresher.pass(false, settings, "fr", {}, running);
  EXPECT_EQ(menu_calls(), 1);
  EXPECT_EQ(trays.icon("main-tray")->menu->at(2).id, "tray_tune_stop");
  EXPECT_EQ(trays.icon("main-tray")->tooltip, "Kestrova · Optimisation · Vérification… · 05:00");
  // The menu depends on whether a test is active, so repeating the same running status does not
  // rebuild it.
  refresher.pass(false, settings, "fr", {}, running);
  EXPECT_EQ(menu_calls(), 0);

  // "done" is not an active state: the stop entry gives way to a separator and the tooltip returns
  // to the plain name.
  refresher.pass(false, settings, "fr", {}, TrayTuneStatus{.state = "done"});
  EXPECT_EQ(menu_calls(), 1);
  EXPECT_EQ(trays.icon("main-tray")->menu->at(2).kind, platform::TrayMenuEntry::Kind::Separator);
  EXPECT_EQ(trays.icon("main-tray")->tooltip, "Kestrova");
}

TEST(TrayRefresher, NewInterfaceSettingsRedrawEveryTray) {
  FakeTrayIcons trays;
  trays.add("main-tray");
  trays.add("kestrova-extra-0");
  TrayCache cache;
  TrayIconState state;
  TrayRefresher refresher(trays, cache, state, app_icon());
  schema::TraySettings settings;
  refresher.pass(true, settings, "en", {}, TrayTuneStatus{});
  trays.clear_calls();

  // The settings are the same as in the pass before and an ordinary pass would skip unchanged
  // icons, yet here the icon, tooltip and hide are all sent again, after the menu in the new
  // language.
  refresher.redraw_all(settings, "fr", {}, TrayTuneStatus{});
  EXPECT_EQ(trays.calls(), (std::vector<std::string>{"menu main-tray", "icon main-tray", "tooltip main-tray Kestrova",
                                                     "hide kestrova-extra-0"}));
  EXPECT_EQ(trays.icon("main-tray")->menu->front().label, "Afficher Kestrova");
}

}  // namespace
}  // namespace kestrova::app
