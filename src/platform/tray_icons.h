#pragma once

// The notification-area icons: the main icon with its menu and the sensor icons beside it.
//
// Icons are addressed by id ("main-tray", "kestrova-extra-0" …); whoever builds the window creates
// them and hands this interface to the tray code, which only sets pictures, tooltips, visibility
// and the main menu. The menu is plain data here; turning it into native items happens in the
// layer, so a native item that cannot be created fails `set_menu` and the previous menu stays.
//
// Windows: the shell's notification icons. Linux: AppIndicator items (a pixmap per icon; the
// tooltip is the indicator's title).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"

namespace kestrova::platform {

// Rows top to bottom, four bytes per pixel in the order R, G, B, A.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  bool operator==(const RgbaImage&) const = default;
};

struct TrayMenuEntry {
  enum class Kind : std::uint8_t { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool enabled = true;

  static TrayMenuEntry separator() { return {Kind::Separator, {}, {}, true}; }
  bool operator==(const TrayMenuEntry&) const = default;
};

using TrayMenu = std::vector<TrayMenuEntry>;

// A mouse event on a tray icon, as far as the program tells them apart.
struct TrayMouseEvent {
  enum class Kind : std::uint8_t { Click, DoubleClick, Move, Enter, Leave };
  enum class Button : std::uint8_t { Left, Right, Middle };
  enum class ButtonState : std::uint8_t { Down, Up };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};

class TrayIcons {
 public:
  virtual ~TrayIcons() = default;

  virtual bool exists(std::string_view id) const = 0;
  virtual Status set_icon(std::string_view id, const RgbaImage& image) = 0;
  virtual Status set_tooltip(std::string_view id, std::string_view text) = 0;
  virtual Status set_visible(std::string_view id, bool visible) = 0;
  virtual Status set_menu(std::string_view id, const TrayMenu& menu) = 0;
};

// Where native tray icons report what the user did: a chosen menu item by its id, a mouse event
// by the icon's id. Called on the tray's own thread; the receiver hands them on to its loop.
struct TrayEvents {
  std::function<void(std::string_view menu_id)> menu;
  std::function<void(std::string_view tray_id, const TrayMouseEvent& event)> icon;
};

// Tray icons a shell makes itself, each with its first picture, tooltip and (for the main icon)
// menu. An icon without a menu reports its clicks only.
class TrayHost : public TrayIcons {
 public:
  virtual Status add(std::string_view id, std::string_view tooltip, const RgbaImage& icon,
                     const std::optional<TrayMenu>& menu, bool menu_on_left_click) = 0;
};

}  // namespace kestrova::platform
