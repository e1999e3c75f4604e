#pragma once

// Keeping the tray current: the main icon (the program's icon or a sensor) and up to four sensor
// icons beside it, their tooltips and visibility, and the menu when the test starts or ends or the
// smart items change. Everything here is called with values the refresh task has copied out of the
// program's state; nothing locks that state or waits.
//
// Nothing is redrawn or rewritten unless it changed: each icon remembers the key of its picture,
// its tooltip and whether it is shown (`TrayIconState`), so an unchanged reading costs no drawing
// and no call to the tray.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray_icon.h"
#include "app/tray_menu.h"
#include "platform/tray_icons.h"
#include "schema/ui_settings.h"

namespace kestrova::app {

inline constexpr int kExtraTrayCount = 4;

// "kestrova-extra-0" … "kestrova-extra-3".
std::string extra_tray_id(int index);

// Latest value (°C) per sensor id; an id that is missing has no value.
using SensorValues = std::map<std::string, double, std::less<>>;

// False only when nothing on the tray shows a sensor: "appIcon", no main sensor, no extras.
bool tray_needs_sensors(const schema::TraySettings& tray);
// The main sensor (when it has an id), then every extra, in order.
std::vector<std::string> tray_sensor_ids(const schema::TraySettings& tray);

// What the tray reads of the guided test's state.
struct TrayTuneStatus {
  std::string state = "idle";
  std::optional<std::string> kind{};
  std::uint32_t phase_index = 0;
  double t_s = 0;
  double total_s = 0;
  // `maxLeftS` of `hold`, when the state has a hold.
  std::optional<double> hold_max_left_s{};
};

// "starting", "running", "holding" or "fitting".
bool tune_is_active(const TrayTuneStatus& tune);
// The first line of the main tooltip while a test runs; nothing in any other state.
std::optional<std::string> tune_tray_tooltip(const TrayTuneStatus& tune, TrayLanguage lang);

// "42°C", or "--" without a value.
std::string tray_value_text(bool has_value, double value);
// "Kestrova" (or the test line), then "label: value" per watched sensor, joined by line feeds.
std::string tray_main_tooltip(const schema::TraySettings& tray, const SensorValues& values,
                              const std::optional<std::string>& test_tooltip);

// The program's icon with a red disc over its lower right corner.
platform::RgbaImage app_icon_with_alert(platform::RgbaImage icon);

// What the trays last showed. One per process.
class TrayIconState {
 public:
  enum class Visibility : std::uint8_t { NotSet, Shown, Hidden };

  struct Slot {
    std::optional<std::string> tooltip;
    std::optional<TrayIconKey> key;
    Visibility visibility = Visibility::NotSet;
  };

  // Back to never drawn: the next update redraws every icon, rewrites every tooltip and shows or
  // hides every extra tray.
  void reset();

 private:
  friend void update_tray_icons(TrayIconState&, platform::TrayIcons&, const std::optional<platform::RgbaImage>&,
                                const schema::TraySettings&, const SensorValues&, const std::optional<std::string>&);

  std::mutex mutex_;
  std::optional<std::string> main_tooltip_;
  std::optional<TrayIconKey> main_key_;
  std::array<Slot, kExtraTrayCount> extras_{};
};

// Brings every tray in line with the settings and values, calling the tray only for what changed.
// `app_icon` is the program's own icon (nullopt when it has none, in which case the main icon is
// tried again next time).
void update_tray_icons(TrayIconState& state, platform::TrayIcons& trays, const std::optional<platform::RgbaImage>& app_icon,
                       const schema::TraySettings& tray, const SensorValues& values,
                       const std::optional<std::string>& test_tooltip);

// One refresh pass after the program's state was copied, and the one-off refresh after the
// interface settings changed. Holds the task's memory of whether a test was running.
class TrayRefresher {
 public:
  TrayRefresher(platform::TrayIcons& trays, TrayCache& cache, TrayIconState& state,
                std::optional<platform::RgbaImage> app_icon)
      : trays_(trays), cache_(cache), state_(state), app_icon_(std::move(app_icon)) {}

  // `cache_changed` is what `TrayCache::refresh` answered under the state lock. The menu is rebuilt
  // when it changed or when the test started or ended, unless `keep_menu` (the menu carries a held
  // quit's question); then the icons are brought up to date.
  void pass(bool cache_changed, const schema::TraySettings& tray, std::string_view ui_lang, const SensorValues& values,
            const TrayTuneStatus& tune, bool keep_menu = false);

  // After new interface settings: a fresh menu in the (new) language and every icon redrawn.
  void redraw_all(const schema::TraySettings& tray, std::string_view ui_lang, const SensorValues& values,
                  const TrayTuneStatus& tune);

  // Whether a pass with these inputs rebuilds the menu; remembers the test state.
  bool menu_needs_rebuild(bool test_active, bool cache_changed);

 private:
  platform::TrayIcons& trays_;
  TrayCache& cache_;
  TrayIconState& state_;
  std::optional<platform::RgbaImage> app_icon_;
  bool test_active_ = false;
};

}  // namespace kestrova::app
