#pragma once

// The main tray icon's menu: show the window, the guided test, the smart-mode block and quit, in
// English or French; the tray cache of smart settings the smart items are drawn from; and what the
// menu's and the icon's events do.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/shell.h"
#include "platform/tray_icons.h"
#include "schema/smart.h"

namespace kestrova::app {

inline constexpr std::string_view kMainTrayId = "main-tray";

// The menu's items; showing the window and quitting are host::kTrayShow and host::kTrayQuit
// (host/shell.h), which the window hosts know too.
inline constexpr std::string_view kTrayTuneOpen = "tray_tune_open";
inline constexpr std::string_view kTrayTuneStop = "tray_tune_stop";
// Offered while a quit waits because something could not be saved: quit without it.
inline constexpr std::string_view kTrayQuitAnyway = "quit_anyway";
inline constexpr std::string_view kTraySmartActive = "tray_smart_active";
inline constexpr std::string_view kTraySmartTrial = "tray_smart_trial";
inline constexpr std::string_view kTraySmartOff = "tray_smart_off";
inline constexpr std::string_view kTrayCeilDown = "tray_ceil_down";
inline constexpr std::string_view kTrayCeilUp = "tray_ceil_up";
inline constexpr std::string_view kTraySmartBack = "tray_smart_back";

enum class TrayLanguage : std::uint8_t { English, French };

// French only for exactly "fr".
TrayLanguage tray_language(std::string_view ui_lang);

struct TrayMenuItem {
  std::string label;
  std::string id;
  bool enabled = true;

  bool operator==(const TrayMenuItem&) const = default;
};

// The smart items (five, or six with "back to my curves" while the mode is active).
std::vector<TrayMenuItem> tray_smart_menu_items(const schema::SmartSettings& smart, TrayLanguage lang);

// The ceiling as the menu shows it: to the nearest whole degree, 80 when it is not a number.
std::int64_t tray_menu_ceiling(const schema::SmartSettings& smart);

// The copy of the smart settings the current smart items were built from. One per process.
class TrayCache {
 public:
  // Stores `smart` when its items differ from the cached copy's (or nothing is cached); answers
  // whether it did, that is whether the menu must be rebuilt.
  bool refresh(const schema::SmartSettings& smart);
  std::optional<schema::SmartSettings> copy() const;

 private:
  mutable std::mutex mutex_;
  std::optional<schema::SmartSettings> smart_;
};

// show, optimise, [stop the test], [separator, smart items], separator, quit.
platform::TrayMenu build_tray_menu(TrayLanguage lang, bool test_active, const TrayCache& cache);

// While a quit waits for what could not be saved: "Not saved: {what}" (greyed), try saving again
// (the quit item), quit without saving, separator, show the window.
platform::TrayMenu build_held_quit_menu(TrayLanguage lang, std::string_view not_saved);
// The menu's first line, also the tray's tooltip after "Kestrova — ".
std::string held_quit_heading(TrayLanguage lang, std::string_view not_saved);

// Sets a fresh menu on the main tray; a missing tray or a menu that cannot be set leaves the tray
// as it was.
void rebuild_tray_menu(platform::TrayIcons& trays, const TrayCache& cache, TrayLanguage lang, bool test_active);

// Applies a smart item to `smart`; false (and no change) for any id that is not a smart item.
bool tray_smart_item_choice(std::string_view id, schema::SmartSettings& smart);

// What a menu id asks for.
enum class TrayAction : std::uint8_t {
  None,
  ShowWindow,
  OpenTune,    // show the window, then tell the interface to open the test
  StopTune,    // ask a running test to stop, reason "user"
  SmartChoice, // apply the smart item in a task of its own
  Quit,        // start the quit sequence in a task of its own
  QuitAnyway,  // end a quit held for what could not be saved
};

TrayAction tray_menu_action(std::string_view id);

// What the tray's handlers ask of the application. The shell implements it; everything but
// showing the window and emitting must return at once and do its work in a task.
class TrayShellActions {
 public:
  virtual ~TrayShellActions() = default;
  virtual void show_main_window() = 0;
  // Emits `tune-open` (no payload) to the whole application.
  virtual void emit_tune_open() = 0;
  // Asks the test context, when it exists, to stop a running test with this reason.
  virtual void request_tune_abort(std::string_view reason) = 0;
  // Starts the task that applies a smart item with its own copy of the id.
  virtual void spawn_tray_smart_action(std::string id) = 0;
  virtual void spawn_quit_task() = 0;
  // Ends a quit held for what could not be saved; nothing when no quit is held.
  virtual void spawn_quit_anyway_task() {}
};

void on_tray_menu_event(TrayShellActions& shell, std::string_view id);
// Only a left click, as the button comes up, shows the window.
void on_tray_icon_event(TrayShellActions& shell, const platform::TrayMouseEvent& event);

}  // namespace kestrova::app
