#pragma once

// The notification-area icons on Windows: one shell notification icon per tray, all owned by a
// hidden window of their own whose thread receives the icons' callback message, the chosen menu
// items (WM_COMMAND) and the taskbar's "TaskbarCreated" broadcast, after which every shown icon
// is added again (a restarted taskbar has forgotten them).
//
// A left click is reported when the button comes up; the menu opens on a right click (or on a
// left one where the tray asks for it) and its chosen item comes back as a WM_COMMAND whose
// number belongs to that menu only: a number of a menu that has since been replaced is ignored.
// An icon the taskbar refuses to add (there is none yet at log-on) is kept and added when the
// taskbar announces itself.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"
#include "platform/tray_icons.h"

namespace kestrova::platform {

struct NotifyIconOptions {
  std::wstring window_class = L"KestrovaTrayWindow";
};

class NotifyIconTrays : public TrayHost {
 public:
  // The message the icons send to the window: wParam the icon's number, lParam the mouse message.
  static constexpr UINT kCallbackMessage = WM_APP + 1;

  // For tests and diagnostics: the window, an icon's number, the command number of a menu item
  // of the current menus, and the picture an icon shows now (owned by the trays).
  virtual HWND window() const = 0;
  virtual std::optional<UINT> icon_number(std::string_view id) const = 0;
  virtual std::optional<UINT> command_of(std::string_view menu_id) const = 0;
  virtual HICON picture(std::string_view id) const = 0;
};

Result<std::unique_ptr<NotifyIconTrays>> make_notify_icon_trays(TrayEvents events, NotifyIconOptions options = {});

}  // namespace kestrova::platform
