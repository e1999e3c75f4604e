/*
 * Builds the tray menus and turns the ids of clicked items back into actions. The smart items are
 * derived from settings alone, which lets TrayCache compare two sets of settings by the items they
 * would produce and report whether the menu is out of date. build_tray_menu reads that cache, so
 * refresh has to run before a change can appear in a rebuilt menu. A click goes through
 * on_tray_menu_event and tray_menu_action to the shell, and tray_smart_item_choice applies a smart
 * item to the settings.
 */
#include "app/tray_menu.h"

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {

constexpr std::int64_t kCeilingShownWhenUnreadable = 80;
// Limits for a step from the menu. The enabled conditions in tray_smart_menu_items repeat them as
// 56 and 95, so the two places must change together.
constexpr double kCeilingMin = 55;
constexpr double kCeilingMax = 95;

// Holds views only, so both texts must outlive the label; the constants here point at string
// literals.
struct Label {
  std::string_view en;
  std::string_view fr;

  std::string_view in(TrayLanguage lang) const { return lang == TrayLanguage::French ? fr : en; }
};

constexpr Label kShowLabel{"Show Kestrova", "Afficher Kestrova"};
constexpr Label kTuneOpenLabel{"Optimise my PC…", "Optimiser mon PC…"};
constexpr Label kTuneStopLabel{"Stop the test", "Arrêter le test"};
constexpr Label kSmartActiveLabel{"Smart: Active", "Smart : Actif"};
constexpr Label kSmartTrialLabel{"Smart: Trial", "Smart : Essai"};
constexpr Label kSmartOffLabel{"Smart: Off", "Smart : Arrêt"};
constexpr Label kCeilingWord{"Ceiling", "Plafond"};
constexpr Label kSmartBackLabel{"Back to my curves", "Revenir à mes courbes"};
constexpr Label kQuitLabel{"Quit", "Quitter"};
constexpr Label kNotSavedLabel{"Not saved: ", "Non enregistré : "};
constexpr Label kSaveAgainLabel{"Try saving again", "Réessayer d'enregistrer"};
constexpr Label kQuitAnywayLabel{"Quit without saving", "Quitter sans enregistrer"};

platform::TrayMenuEntry entry(std::string_view id, std::string label, bool enabled = true) {
  return {platform::TrayMenuEntry::Kind::Item, std::string(id), std::move(label), enabled};
}

// The ceiling as the menu reads it, kept as a double for the item choice.
double whole_ceiling(double ceiling_c) {
  // Infinity counts as unreadable just like NaN. Halves round away from zero, so 72.5 reads as 73.
  return std::isfinite(ceiling_c) ? std::round(ceiling_c) : static_cast<double>(kCeilingShownWhenUnreadable);
}

// "Ceiling 73 °C − 1": the step is written with the minus sign U+2212 or the ASCII plus.
std::string ceiling_label(std::string_view word, std::int64_t ceiling, std::string_view step) {
  return std::string(word) + " " + std::to_string(ceiling) + " °C " + std::string(step);
}

}  // namespace

TrayLanguage tray_language(std::string_view ui_lang) {
  return ui_lang == "fr" ? TrayLanguage::French : TrayLanguage::English;
}

// The bound of 9.0e18 lies just under the int64 limit of about 9.22e18.
std::int64_t tray_menu_ceiling(const schema::SmartSettings& smart) {
  // Clamped before the conversion so that a huge value cannot overflow it.
  return static_cast<std::int64_t>(std::clamp(whole_ceiling(smart.ceiling_c), -9.0e18, 9.0e18));
}

std::vector<TrayMenuItem> tray_smart_menu_items(const schema::SmartSettings& smart, TrayLanguage lang) {
  // When too_new answers true the mode is left as an empty word: no item gets the tick, "back to
  // my curves" is left out, and the remaining items are greyed.
  const bool understood = !smart.too_new();
  const std::string_view mode = understood ? schema::enum_word(smart.mode) : std::string_view();
  const std::int64_t ceiling = tray_menu_ceiling(smart);

  auto mode_item = [&](std::string_view id, const Label& label, std::string_view word) {
    std::string text(label.in(lang));
    if (mode == word) text = "✓ " + text;
    return TrayMenuItem{std::move(text), std::string(id), understood};
  };
  std::vector<TrayMenuItem> items;
  items.push_back(mode_item(kTraySmartActive, kSmartActiveLabel, "active"));
  items.push_back(mode_item(kTraySmartTrial, kSmartTrialLabel, "trial"));
  items.push_back(mode_item(kTraySmartOff, kSmartOffLabel, "off"));
  // Enabled from 56 so that a step down lands on 55 or higher. A ceiling above 95 can still be
  // stepped down, and one below 55 can still be stepped up.
  items.push_back({ceiling_label(kCeilingWord.in(lang), ceiling, "− 1"), std::string(kTrayCeilDown),
                   understood && ceiling >= 56});
  items.push_back({ceiling_label(kCeilingWord.in(lang), ceiling, "+ 1"), std::string(kTrayCeilUp),
                   understood && ceiling < 95});
  if (mode == "active") items.push_back({std::string(kSmartBackLabel.in(lang)), std::string(kTraySmartBack), true});
  return items;
}

// Settings count as changed only when a label, an id or an enabled flag differs; one language is
// enough to see that. A ceiling going from 72.6 to 73.4 reads 73 both times, so the answer is
// false and the older copy stays. The cached settings therefore serve to build the items and may
// lag behind the real ones.
bool TrayCache::refresh(const schema::SmartSettings& smart) {
  std::lock_guard lock(mutex_);
  if (smart_ && tray_smart_menu_items(*smart_, TrayLanguage::English) ==
                    tray_smart_menu_items(smart, TrayLanguage::English)) {
    return false;
  }
  smart_ = smart;
  return true;
}

// Returns a copy so that the caller can build a menu from it without holding the lock.
std::optional<schema::SmartSettings> TrayCache::copy() const {
  std::lock_guard lock(mutex_);
  return smart_;
}

platform::TrayMenu build_tray_menu(TrayLanguage lang, bool test_active, const TrayCache& cache) {
  platform::TrayMenu menu;
  menu.push_back(entry(host::kTrayShow, std::string(kShowLabel.in(lang))));
  menu.push_back(entry(kTrayTuneOpen, std::string(kTuneOpenLabel.in(lang))));
  if (test_active) menu.push_back(entry(kTrayTuneStop, std::string(kTuneStopLabel.in(lang))));
  // Until the first refresh nothing is cached, and the smart block is left out together with its
  // separator.
  if (auto smart = cache.copy()) {
    menu.push_back(platform::TrayMenuEntry::separator());
    for (auto& item : tray_smart_menu_items(*smart, lang)) menu.push_back(entry(item.id, item.label, item.enabled));
  }
  menu.push_back(platform::TrayMenuEntry::separator());
  menu.push_back(entry(host::kTrayQuit, std::string(kQuitLabel.in(lang))));
  return menu;
}

std::string held_quit_heading(TrayLanguage lang, std::string_view not_saved) {
  return std::string(kNotSavedLabel.in(lang)) + std::string(not_saved);
}

// "Try saving again" carries the ordinary quit id, so clicking it starts the same quit task as the
// normal menu's last item.
platform::TrayMenu build_held_quit_menu(TrayLanguage lang, std::string_view not_saved) {
  return {
      entry("quit_unsaved", held_quit_heading(lang, not_saved), false),
      entry(host::kTrayQuit, std::string(kSaveAgainLabel.in(lang))),
      entry(kTrayQuitAnyway, std::string(kQuitAnywayLabel.in(lang))),
      platform::TrayMenuEntry::separator(),
      entry(host::kTrayShow, std::string(kShowLabel.in(lang))),
  };
}

// Replaces the whole menu rather than editing single items. Failure is not reported, so a caller
// cannot tell whether the new menu is in place.
void rebuild_tray_menu(platform::TrayIcons& trays, const TrayCache& cache, TrayLanguage lang, bool test_active) {
  if (!trays.exists(kMainTrayId)) return;
  // A menu that cannot be set leaves the previous one; there is nobody to tell.
  (void)trays.set_menu(kMainTrayId, build_tray_menu(lang, test_active, cache));
}

bool tray_smart_item_choice(std::string_view id, schema::SmartSettings& smart) {
  using schema::SmartMode;
  if (id == kTrayCeilUp || id == kTrayCeilDown) {
    // An unreadable ceiling steps from the 80 the menu showed rather than staying unreadable.
    const double step = id == kTrayCeilUp ? 1.0 : -1.0;
    // The step starts from the rounded ceiling the menu shows: 72.6 reads 73 and steps up to 74.
    // The clamp also pulls in values from outside the range, so 100 stepped down gives 95, not 99.
    smart.ceiling_c = std::clamp(whole_ceiling(smart.ceiling_c) + step, kCeilingMin, kCeilingMax);
  } else if (id == kTraySmartActive) {
    smart.mode = SmartMode::Active;
  } else if (id == kTraySmartTrial) {
    smart.mode = SmartMode::Trial;
  } else if (id == kTraySmartOff || id == kTraySmartBack) {
    smart.mode = SmartMode::Off;
  } else {
    return false;
  }
  return true;
}

// Ids match exactly, and an unknown one gives None. A new smart item has to be added here as well
// as in tray_smart_item_choice, or clicking it does nothing.
TrayAction tray_menu_action(std::string_view id) {
  if (id == host::kTrayShow) return TrayAction::ShowWindow;
  if (id == kTrayTuneOpen) return TrayAction::OpenTune;
  if (id == kTrayTuneStop) return TrayAction::StopTune;
  if (id == kTraySmartActive || id == kTraySmartTrial || id == kTraySmartOff || id == kTraySmartBack ||
      id == kTrayCeilUp || id == kTrayCeilDown) {
    return TrayAction::SmartChoice;
  }
  if (id == host::kTrayQuit) return TrayAction::Quit;
  if (id == kTrayQuitAnyway) return TrayAction::QuitAnyway;
  return TrayAction::None;
}

void on_tray_menu_event(TrayShellActions& shell, std::string_view id) {
  switch (tray_menu_action(id)) {
    case TrayAction::ShowWindow:
      shell.show_main_window();
      break;
    case TrayAction::OpenTune:
      shell.show_main_window();
      shell.emit_tune_open();
      break;
    case TrayAction::StopTune:
      shell.request_tune_abort("user");
      break;
    case TrayAction::SmartChoice:
      // The id is copied into a string because the view may not outlive this event, while the task
      // runs on its own.
      shell.spawn_tray_smart_action(std::string(id));
      break;
    case TrayAction::Quit:
      shell.spawn_quit_task();
      break;
    case TrayAction::QuitAnyway:
      shell.spawn_quit_anyway_task();
      break;
    case TrayAction::None:
      break;
  }
}

void on_tray_icon_event(TrayShellActions& shell, const platform::TrayMouseEvent& event) {
  using E = platform::TrayMouseEvent;
  // Requiring the button to come up means the press of the same click does nothing.
  if (event.kind == E::Kind::Click && event.button == E::Button::Left && event.state == E::ButtonState::Up) {
    shell.show_main_window();
  }
}

}  // namespace kestrova::app
