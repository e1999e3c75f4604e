#pragma once

// Tray icons for tests: the ids the test creates exist, every call is recorded, and each icon
// keeps what it was last given.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/tray_icons.h"

namespace kestrova::platform {

class FakeTrayIcons final : public TrayIcons {
 public:
  struct Icon {
    std::optional<RgbaImage> image;
    std::optional<std::string> tooltip;
    std::optional<bool> visible;
    std::optional<TrayMenu> menu;
  };

  void add(std::string id);
  // While set, every call fails (and still is recorded); what the icon shows does not change.
  void set_failing(bool failing);

  // One line per call on an existing icon: "icon <id>", "tooltip <id> <text>", "show <id>",
  // "hide <id>", "menu <id>".
  std::vector<std::string> calls() const;
  void clear_calls();
  // What the icon shows now; nullopt for an id that was never added.
  std::optional<Icon> icon(const std::string& id) const;

  bool exists(std::string_view id) const override;
  Status set_icon(std::string_view id, const RgbaImage& image) override;
  Status set_tooltip(std::string_view id, std::string_view text) override;
  Status set_visible(std::string_view id, bool visible) override;
  Status set_menu(std::string_view id, const TrayMenu& menu) override;

 private:
  // The icon to change, or nullptr when the call must fail; records the call.
  Icon* begin_call(std::string_view id, std::string line);

  mutable std::mutex mutex_;
  std::map<std::string, Icon, std::less<>> icons_;
  std::vector<std::string> calls_;
  bool failing_ = false;
};

}  // namespace kestrova::platform
