#pragma once

// The tray icons of the Linux window: one AppIndicator item per icon. AppIndicator takes pictures
// only as files, so every picture is written as a PNG into a private folder of the runtime
// directory, under a new name each time (the desktop's tray caches pictures by name).
//
// AppIndicator knows no clicks on the icon: a click opens the menu. The secondary activation
// (middle click) stands in for the click that shows the window, and an icon without a menu of its
// own gets a one-item menu that does the same, since an item without a menu is never shown.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/webkit/main_thread.h"
#include "json/result.h"
#include "platform/tray_icons.h"

typedef struct _AppIndicator AppIndicator;

namespace kestrova::host::webkit {

struct TrayHandlers {
  std::function<void(std::string_view menu_id)> menu;
  std::function<void(std::string_view tray_id, const platform::TrayMouseEvent& event)> icon;
};

class IndicatorTrays final : public platform::TrayIcons {
 public:
  // Makes the private picture folder (mode 0700) inside `parent`; removed again with the trays.
  static Result<std::unique_ptr<IndicatorTrays>> create(const std::filesystem::path& parent, TrayHandlers handlers);
  ~IndicatorTrays() override;

  // On the window thread. `menu` empty: the icon gets the one-item menu that shows the window.
  Status add(std::string_view id, std::string_view tooltip, const platform::RgbaImage& icon,
             const std::optional<platform::TrayMenu>& menu);

  // Any thread. A call that cannot be checked at once (every picture, tooltip and menu is checked
  // before it is queued) is carried out on the window thread.
  bool exists(std::string_view id) const override;
  Status set_icon(std::string_view id, const platform::RgbaImage& image) override;
  Status set_tooltip(std::string_view id, std::string_view text) override;
  Status set_visible(std::string_view id, bool visible) override;
  Status set_menu(std::string_view id, const platform::TrayMenu& menu) override;

  // Window thread; for tests and diagnostics.
  AppIndicator* indicator(std::string_view id) const;
  const std::filesystem::path& folder() const;

  struct State;

 private:
  explicit IndicatorTrays(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The picture as a PNG file.
Status write_png(const platform::RgbaImage& image, const std::filesystem::path& path);

}  // namespace kestrova::host::webkit
