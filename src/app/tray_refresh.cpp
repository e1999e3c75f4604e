/*
 * Keeps the tray icons, tooltips and main menu in step with the settings, the sensor values and
 * the guided test. TrayRefresher::pass rebuilds the menu when the test starts or stops or the
 * smart cache changed, then calls update_tray_icons. That function compares what each tray should
 * show with what TrayIconState remembers and sends only the differences. redraw_all forgets the
 * remembered state first, so the icons and tooltips are sent again.
 */
#include "app/tray_refresh.h"

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {

// Same numbers as kCritColour but a separate constant, so changing one leaves the other as it is.
constexpr Rgba kAlertDisc{255, 70, 70, 255};

// has tells only whether the id was found. A NaN arrives with has set, and the functions that draw
// or print the value treat it as no reading.
struct Reading {
  bool has = false;
  double value = 0;
};

Reading reading_of(const SensorValues& values, std::string_view id) {
  auto it = values.find(id);
  if (it == values.end()) return {};
  return {true, it->second};
}

// The watched sensors: the main one when it has an id, then every extra.
std::vector<const schema::TraySensor*> watched_sensors(const schema::TraySettings& tray) {
  // The pointers lead into `tray`, so the list must not outlive it or a change to its extras. The
  // main sensor is included whatever the mode, which lets it count for the alert and the tooltip
  // in "appIcon" mode.
  std::vector<const schema::TraySensor*> sensors;
  if (!tray.main.sensor.sensor_id.empty()) sensors.push_back(&tray.main.sensor);
  for (const auto& extra : tray.extras) sensors.push_back(&extra);
  return sensors;
}

std::string sensor_line(const schema::TraySensor& sensor, const SensorValues& values) {
  Reading r = reading_of(values, sensor.sensor_id);
  return tray_sensor_label(sensor) + ": " + tray_value_text(r.has, r.value);
}

// "mm:ss" of a number of seconds: never negative, to the nearest second, 0 when not a number.
std::string minutes_seconds(double seconds) {
  // Minutes run on past an hour: 125.4 seconds gives "02:05" and 3725 gives "62:05".
  double s = std::isfinite(seconds) ? std::round(std::max(seconds, 0.0)) : 0.0;
  // The cap of 1.8e19 is below the uint64 limit of about 1.845e19, so the conversion stays
  // defined.
  auto whole = static_cast<std::uint64_t>(std::min(s, 1.8e19));
  const std::uint64_t minutes = whole / 60, secs = whole % 60;
  // Appended piece by piece: g++ 12's -Wrestrict misreads `"0" + std::to_string(..)` at -O2 and above.
  std::string text = minutes < 10 ? "0" : "";
  text += std::to_string(minutes);
  text += secs < 10 ? ":0" : ":";
  text += std::to_string(secs);
  return text;
}

// An empty `stored` differs from every key, so the first call draws. A change between "appIcon"
// and a sensor drawing also counts, because the two key types never compare equal. The key is
// stored whatever set_icon answers, so a refused icon is not tried again until the key changes or
// the state is reset.
void set_icon_if_changed(platform::TrayIcons& trays, std::string_view id, std::optional<TrayIconKey>& stored,
                         const schema::TraySensor& sensor, Reading r) {
  TrayIconKey key = tray_icon_key(sensor, r.has, r.value);
  if (stored == key) return;
  stored = key;
  (void)trays.set_icon(id, render_tray_icon(sensor, r.has, r.value));
}

void set_tooltip_if_changed(platform::TrayIcons& trays, std::string_view id, std::optional<std::string>& stored,
                            std::string text) {
  if (stored == text) return;
  (void)trays.set_tooltip(id, text);
  // Moved only after set_tooltip has read the text.
  stored = std::move(text);
}

}  // namespace

std::string extra_tray_id(int index) { return "kestrova-extra-" + std::to_string(index); }

// False only when the program's icon is shown with no main sensor and no extras, so no value could
// affect a tray.
bool tray_needs_sensors(const schema::TraySettings& tray) {
  return !(tray.main.mode == "appIcon" && tray.main.sensor.sensor_id.empty() && tray.extras.empty());
}

// Main sensor first, then the extras in order; repeated ids are kept.
std::vector<std::string> tray_sensor_ids(const schema::TraySettings& tray) {
  std::vector<std::string> ids;
  for (const auto* sensor : watched_sensors(tray)) ids.push_back(sensor->sensor_id);
  return ids;
}

// These are the states for which tune_tray_tooltip has a text; a new active state belongs in both
// functions.
bool tune_is_active(const TrayTuneStatus& tune) {
  return tune.state == "starting" || tune.state == "running" || tune.state == "holding" || tune.state == "fitting";
}

std::optional<std::string> tune_tray_tooltip(const TrayTuneStatus& tune, TrayLanguage lang) {
  const bool fr = lang == TrayLanguage::French;
  const std::string_view state = tune.state;
  if (state == "starting") return fr ? "Kestrova · Optimisation · Démarrage…" : "Kestrova · Optimising · Starting…";
  if (state == "running") {
    // A test that runs past its planned length gives a negative difference, which minutes_seconds
    // shows as 00:00.
    const std::string left = minutes_seconds(tune.total_s - tune.t_s);
    // Tested before the phase, so a quick check never shows a phase count.
    if (tune.kind == "quick") {
      return std::string(fr ? "Kestrova · Contrôle rapide" : "Kestrova · Quick check") + " · " + left;
    }
    if (tune.phase_index == 0) {
      return std::string(fr ? "Kestrova · Optimisation · Vérification…" : "Kestrova · Optimising · Checking…") +
             " · " + left;
    }
    // Phases above 7 show as 7/7.
    return std::string(fr ? "Kestrova · Optimisation " : "Kestrova · Optimising ") +
           std::to_string(std::min<std::uint32_t>(tune.phase_index, 7)) + "/7 · " + left;
  }
  if (state == "holding") {
    return std::string(fr ? "Kestrova · Refroidissement" : "Kestrova · Cooling down") + " · " +
           minutes_seconds(tune.hold_max_left_s.value_or(0));
  }
  if (state == "fitting") return fr ? "Kestrova · Analyse…" : "Kestrova · Analysing…";
  return std::nullopt;
}

std::string tray_value_text(bool has_value, double value) {
  // A reading that is not a number has no temperature to show.
  if (!has_value || std::isnan(value)) return "--";
  // Clamped to the int32 range before the conversion. The tooltip is not held to the icon's 0 to
  // 199: a value of 215 reads "215°C" here while the icon shows 199.
  const double whole = std::clamp(std::round(value), -2147483648.0, 2147483647.0);
  return std::to_string(static_cast<std::int32_t>(whole)) + "°C";
}

std::string tray_main_tooltip(const schema::TraySettings& tray, const SensorValues& values,
                              const std::optional<std::string>& test_tooltip) {
  // The test's text takes the place of the plain name on the first line; the sensor lines follow
  // either way.
  std::string text = test_tooltip.value_or("Kestrova");
  for (const auto* sensor : watched_sensors(tray)) {
    text += '\n';
    text += sensor_line(*sensor, values);
  }
  return text;
}

platform::RgbaImage app_icon_with_alert(platform::RgbaImage icon) {
  const auto w = static_cast<std::int64_t>(icon.width), h = static_cast<std::int64_t>(icon.height);
  // The loops below index by width and height, so a buffer of any other size is returned
  // untouched.
  if (icon.pixels.size() != static_cast<std::size_t>(w * h * 4)) return icon;
  // The disc sits in the lower right corner and touches both edges. A 32 × 32 icon gives r = 8 and
  // a centre at 23, so it covers 15 to 31 both ways. On very small icons the minimum radius of 3
  // can reach past the top or left edge, which is why the loops start at 0 or later.
  const std::int64_t r = std::max<std::int64_t>(3, std::min(w, h) / 4);
  const std::int64_t cx = w - 1 - r, cy = h - 1 - r;
  for (std::int64_t y = std::max<std::int64_t>(0, cy - r); y < h && y <= cy + r; ++y) {
    for (std::int64_t x = std::max<std::int64_t>(0, cx - r); x < w && x <= cx + r; ++x) {
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > r * r) continue;
      auto* p = &icon.pixels[static_cast<std::size_t>((y * w + x) * 4)];
      p[0] = kAlertDisc.r;
      p[1] = kAlertDisc.g;
      p[2] = kAlertDisc.b;
      p[3] = kAlertDisc.a;
    }
  }
  return icon;
}

void TrayIconState::reset() {
  std::lock_guard lock(mutex_);
  main_tooltip_.reset();
  main_key_.reset();
  extras_ = {};
}

void update_tray_icons(TrayIconState& state, platform::TrayIcons& trays, const std::optional<platform::RgbaImage>& app_icon,
                       const schema::TraySettings& tray, const SensorValues& values,
                       const std::optional<std::string>& test_tooltip) {
  // Held for the whole pass, so that two passes cannot mix their comparing, storing and sending.
  // reset takes the same lock and so has to run before or after a pass, not inside one.
  std::lock_guard lock(state.mutex_);

  if (trays.exists(kMainTrayId)) {
    if (tray.main.mode != "appIcon") {
      set_icon_if_changed(trays, kMainTrayId, state.main_key_, tray.main.sensor,
                          reading_of(values, tray.main.sensor.sensor_id));
    } else {
      bool alert = false;
      for (const auto* sensor : watched_sensors(tray)) {
        Reading r = reading_of(values, sensor->sensor_id);
        // Any one watched sensor at or above its own crit raises the alert, extras included. A NaN
        // compares false and a missing reading is ignored.
        alert = alert || (r.has && r.value >= sensor->crit);
      }
      TrayIconKey key = AppIconKey{alert};
      // The width is widened before multiplying, so the product is computed in size_t.
      const std::size_t icon_bytes = app_icon ? std::size_t{app_icon->width} * app_icon->height * 4 : 0;
      if (!app_icon || app_icon->pixels.size() != icon_bytes) {
        // Without an icon of its own to show there is nothing to draw; the next pass tries again.
        state.main_key_.reset();
      } else if (state.main_key_ != key) {
        state.main_key_ = key;
        (void)trays.set_icon(kMainTrayId, alert ? app_icon_with_alert(*app_icon) : *app_icon);
      }
    }
    set_tooltip_if_changed(trays, kMainTrayId, state.main_tooltip_, tray_main_tooltip(tray, values, test_tooltip));
  }

  // Visits every slot, not only the configured ones, so that a tray whose extra was removed gets
  // hidden.
  for (int i = 0; i < kExtraTrayCount; ++i) {
    const std::string id = extra_tray_id(i);
    if (!trays.exists(id)) continue;
    auto& slot = state.extras_[static_cast<std::size_t>(i)];
    if (static_cast<std::size_t>(i) < tray.extras.size()) {
      const auto& sensor = tray.extras[static_cast<std::size_t>(i)];
      set_icon_if_changed(trays, id, slot.key, sensor, reading_of(values, sensor.sensor_id));
      set_tooltip_if_changed(trays, id, slot.tooltip, sensor_line(sensor, values));
      // Shown only after its icon and tooltip are set, so it does not appear with what an earlier
      // sensor left there.
      if (slot.visibility != TrayIconState::Visibility::Shown) {
        slot.visibility = TrayIconState::Visibility::Shown;
        (void)trays.set_visible(id, true);
      }
    } else if (slot.visibility != TrayIconState::Visibility::Hidden) {
      // The slot's key and tooltip are kept while it is hidden; if the same content returns, only
      // the visibility has to be sent.
      slot.visibility = TrayIconState::Visibility::Hidden;
      (void)trays.set_visible(id, false);
    }
  }
}

// Also records the new test state, so a change is reported once and a second call with the same
// arguments no longer sees it.
bool TrayRefresher::menu_needs_rebuild(bool test_active, bool cache_changed) {
  const bool changed = test_active != test_active_;
  test_active_ = test_active;
  return changed || cache_changed;
}

void TrayRefresher::pass(bool cache_changed, const schema::TraySettings& tray, std::string_view ui_lang,
                         const SensorValues& values, const TrayTuneStatus& tune, bool keep_menu) {
  const TrayLanguage lang = tray_language(ui_lang);
  const bool active = tune_is_active(tune);
  // menu_needs_rebuild stands first because it must run even when keep_menu is set, to record the
  // test state. A change seen in such a pass is used up by it, and later passes do not rebuild the
  // menu for it; redraw_all builds the menu regardless.
  if (menu_needs_rebuild(active, cache_changed) && !keep_menu) rebuild_tray_menu(trays_, cache_, lang, active);
  update_tray_icons(state_, trays_, app_icon_, tray, values, tune_tray_tooltip(tune, lang));
}

void TrayRefresher::redraw_all(const schema::TraySettings& tray, std::string_view ui_lang, const SensorValues& values,
                               const TrayTuneStatus& tune) {
  const TrayLanguage lang = tray_language(ui_lang);
  rebuild_tray_menu(trays_, cache_, lang, tune_is_active(tune));
  // Has to come before the update, which would otherwise skip everything whose key or text is
  // unchanged.
  state_.reset();
  update_tray_icons(state_, trays_, app_icon_, tray, values, tune_tray_tooltip(tune, lang));
}

}  // namespace kestrova::app
