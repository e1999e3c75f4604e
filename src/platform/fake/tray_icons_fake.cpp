/*
 * Keeps icons in memory by id and notes the calls made on them, so that a test can check both. The
 * four setters take the lock, go through begin_call and change the icon only if it returns one;
 * otherwise they answer with an error. The test adds ids first, since no setter creates an icon.
 * One mutex guards the icons, the call list and the failing switch, and the getters return copies.
 */
#include "platform/fake/tray_icons_fake.h"

namespace kestrova::platform {

void FakeTrayIcons::add(std::string id) {
  std::lock_guard lock(mutex_);
  // Adding an id again leaves its icon as it was, with what it already shows.
  icons_.try_emplace(std::move(id));
}

void FakeTrayIcons::set_failing(bool failing) {
  std::lock_guard lock(mutex_);
  failing_ = failing;
}

std::vector<std::string> FakeTrayIcons::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeTrayIcons::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::optional<FakeTrayIcons::Icon> FakeTrayIcons::icon(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = icons_.find(id);
  if (it == icons_.end()) return std::nullopt;
  return it->second;
}

bool FakeTrayIcons::exists(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return icons_.contains(id);
}

// The caller must hold mutex_ and keep it while it uses the pointer. An unknown id returns before
// the line is recorded, but a failing call is recorded first.
FakeTrayIcons::Icon* FakeTrayIcons::begin_call(std::string_view id, std::string line) {
  auto it = icons_.find(id);
  if (it == icons_.end()) return nullptr;
  calls_.push_back(std::move(line));
  return failing_ ? nullptr : &it->second;
}

Status FakeTrayIcons::set_icon(std::string_view id, const RgbaImage& image) {
  std::lock_guard lock(mutex_);
  Icon* icon = begin_call(id, "icon " + std::string(id));
  if (!icon) return fail("tray icon unavailable");
  icon->image = image;
  return {};
}

Status FakeTrayIcons::set_tooltip(std::string_view id, std::string_view text) {
  std::lock_guard lock(mutex_);
  Icon* icon = begin_call(id, "tooltip " + std::string(id) + " " + std::string(text));
  if (!icon) return fail("tray icon unavailable");
  icon->tooltip = std::string(text);
  return {};
}

Status FakeTrayIcons::set_visible(std::string_view id, bool visible) {
  std::lock_guard lock(mutex_);
  Icon* icon = begin_call(id, (visible ? "show " : "hide ") + std::string(id));
  if (!icon) return fail("tray icon unavailable");
  icon->visible = visible;
  return {};
}

Status FakeTrayIcons::set_menu(std::string_view id, const TrayMenu& menu) {
  std::lock_guard lock(mutex_);
  Icon* icon = begin_call(id, "menu " + std::string(id));
  if (!icon) return fail("tray menu unavailable");
  icon->menu = menu;
  return {};
}

}  // namespace kestrova::platform
