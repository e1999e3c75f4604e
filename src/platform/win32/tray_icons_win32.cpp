/*
 * Keeps a set of notification-area icons in step with the taskbar and turns their messages into
 * tray events. Callers' threads change the entries in icons_ under mutex_, and notify() passes
 * each shown change to the shell. The hidden window's thread gets the answers through on_message:
 * mouse messages find their icon by number and may open its menu, and a chosen command number is
 * looked up again to find the item's id. start() has to succeed before an icon is added, because
 * notify() uses the window's handle.
 */
#include "platform/win32/tray_icons.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/win32/message_window.h"
#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

constexpr std::uint32_t kLargestPicture = 1024;
// Menu command numbers: WM_COMMAND carries 16 bits; 0 means no choice.
constexpr UINT kFirstCommand = 0x100;
constexpr UINT kLastCommand = 0x7FFF;

// Accepts 1 to 1024 pixels each way and exactly four bytes a pixel, so 16 x 16 needs 1024 bytes.
// The product is worked out in std::size_t, and make_icon relies on this check when it copies by
// the input's length.
Status check_picture(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.width > kLargestPicture || image.height > kLargestPicture ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return fail("the tray picture is not " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                " RGBA pixels");
  }
  return {};
}

// A NUL would end the text early once it is handed on as a C string. Empty text is accepted
// beforehand, because MultiByteToWideChar reports a length of 0 as a failure.
bool valid_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  if (text.empty()) return true;
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr,
                               0) > 0;
}

// Run before anything is changed, so one bad label leaves the current menu and icons as they were.
Status check_menu_labels(const TrayMenu& menu) {
  for (const auto& entry : menu) {
    if (!valid_text(entry.label)) return fail("the tray menu item " + entry.id + " has a label that is not valid UTF-8");
  }
  return {};
}

// The icon from RGBA rows: a 32-bit colour bitmap with its alpha (rows top to bottom, B G R A in
// memory) and an empty mask, as the shell draws icons with an alpha channel.
Result<HICON> make_icon(const RgbaImage& image) {
  TRY(check_picture(image));
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(image.width);
  // A negative height makes the bitmap top-down, matching the row order of the input; a positive
  // one would turn the picture upside down.
  header.bV5Height = -static_cast<LONG>(image.height);
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP colour =
      ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (!colour || !bits) {
    // The text is taken before DeleteObject, which may change the last error.
    const std::string why = win32::last_error_text();
    if (colour) ::DeleteObject(colour);
    return fail("the tray picture cannot be made: " + why);
  }
  auto* out = static_cast<std::uint8_t*>(bits);
  const auto& in = image.pixels;
  // Swaps red and blue: the input pixel 10 20 30 FF is stored as 30 20 10 FF. Rows of 32-bit
  // pixels have no padding, so one index serves both buffers.
  for (std::size_t i = 0; i < in.size(); i += 4) {
    out[i] = in[i + 2];
    out[i + 1] = in[i + 1];
    out[i + 2] = in[i];
    out[i + 3] = in[i + 3];
  }
  // Monochrome rows are padded to 16 bits; an all-clear mask leaves the alpha channel in charge.
  const std::size_t mask_row = (std::size_t{image.width} + 15) / 16 * 2;
  // A row of 20 pixels takes (20 + 15) / 16 * 2 = 4 bytes, so a 20 x 20 mask is 80 zero bytes.
  std::vector<std::uint8_t> clear(mask_row * image.height, 0);
  HBITMAP mask = ::CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, clear.data());
  ICONINFO info{TRUE, 0, 0, mask, colour};
  // CreateIconIndirect copies both bitmaps, so they are deleted below whether or not it worked;
  // the error text is taken before that.
  HICON icon = mask ? ::CreateIconIndirect(&info) : nullptr;
  const std::string why = icon ? std::string() : win32::last_error_text();
  if (mask) ::DeleteObject(mask);
  ::DeleteObject(colour);
  if (!icon) return fail("the tray picture cannot be made: " + why);
  return icon;
}

// The tooltip field holds 127 characters and its end; a longer text is cut, never inside a
// surrogate pair.
void copy_tip(const std::wstring& text, wchar_t (&tip)[128]) {
  std::size_t n = std::min<std::size_t>(text.size(), 127);
  // With 200 units and a high surrogate at index 126, n drops from 127 to 126 and the pair is left
  // out whole. A text that fits uncut skips this test.
  if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  std::memcpy(tip, text.data(), n * sizeof(wchar_t));
  tip[n] = L'\0';
}

// A menu label as the menu reads it: an ampersand alone would underline the next letter.
std::wstring menu_label(std::string_view label) {
  std::wstring out;
  for (wchar_t c : win32::widen(label)) {
    out += c;
    // "R&D" becomes "R&&D", which the menu draws as "R&D".
    if (c == L'&') out += L'&';
  }
  return out;
}

// Messages without an entry here are dropped by on_icon_message. A double click has its own kind,
// so it does not count as the click that opens a menu. A move names no button; Left and Up only
// fill the fields.
std::optional<TrayMouseEvent> mouse_event(UINT message) {
  using K = TrayMouseEvent::Kind;
  using B = TrayMouseEvent::Button;
  using S = TrayMouseEvent::ButtonState;
  switch (message) {
    case WM_LBUTTONDOWN: return TrayMouseEvent{K::Click, B::Left, S::Down};
    case WM_LBUTTONUP: return TrayMouseEvent{K::Click, B::Left, S::Up};
    case WM_RBUTTONDOWN: return TrayMouseEvent{K::Click, B::Right, S::Down};
    case WM_RBUTTONUP: return TrayMouseEvent{K::Click, B::Right, S::Up};
    case WM_MBUTTONDOWN: return TrayMouseEvent{K::Click, B::Middle, S::Down};
    case WM_MBUTTONUP: return TrayMouseEvent{K::Click, B::Middle, S::Up};
    case WM_LBUTTONDBLCLK: return TrayMouseEvent{K::DoubleClick, B::Left, S::Up};
    case WM_RBUTTONDBLCLK: return TrayMouseEvent{K::DoubleClick, B::Right, S::Up};
    case WM_MBUTTONDBLCLK: return TrayMouseEvent{K::DoubleClick, B::Middle, S::Up};
    case WM_MOUSEMOVE: return TrayMouseEvent{K::Move, B::Left, S::Up};
    default: return std::nullopt;
  }
}

// Holds all that is needed to add the icon again from nothing after the taskbar restarts.
// `visible` is what the caller asked for, `added` what the taskbar last accepted, and the two
// differ while there is no taskbar. `commands` runs parallel to `menu`, index by index, so both
// must change together. The picture belongs to this entry and is destroyed when it is replaced or
// when the trays go.
struct NotifyIcon {
  UINT number = 0;
  std::wstring tooltip;
  HICON picture = nullptr;
  std::optional<TrayMenu> menu;
  // The command number of each item of `menu` (0 for a separator).
  std::vector<UINT> commands;
  bool menu_on_left_click = false;
  bool visible = true;
  // Known to the taskbar now.
  bool added = false;
};

// mutex_ guards icons_ and both counters, which callers and the window's thread share. It is not
// recursive, so event handlers are called after it is released and may call back into the trays.
class Win32NotifyIcons final : public NotifyIconTrays {
 public:
  explicit Win32NotifyIcons(TrayEvents events) : events_(std::move(events)) {}

  ~Win32NotifyIcons() override {
    {
      // The icons are removed while the window still exists, as the shell identifies them by its
      // handle. The lock ends before the window goes, because the window's thread may still be in
      // on_message wanting it.
      std::lock_guard lock(mutex_);
      for (auto& [id, icon] : icons_) {
        if (icon.added) (void)notify(NIM_DELETE, icon);
      }
    }
    window_.reset();
    for (auto& [id, icon] : icons_) {
      if (icon.picture) ::DestroyIcon(icon.picture);
    }
  }

  Status start(std::wstring window_class) {
    // Registered before the window starts, so on_message can compare from the first message on. It
    // stays 0 if registering fails.
    taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // A top-level window: message-only windows miss the taskbar's broadcast.
    TRY_ASSIGN(window_, win32::MessageWindow::start(std::move(window_class), win32::MessageWindow::Kind::HiddenTopLevel,
                                                    [this](HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
                                                      return on_message(window, message, wparam, lparam);
                                                    }));
    return {};
  }

  Status add(std::string_view id, std::string_view tooltip, const RgbaImage& image,
             const std::optional<TrayMenu>& menu, bool menu_on_left_click) override {
    // Text, labels and picture are all checked before the map is touched, so bad input leaves no
    // half-made entry.
    if (!valid_text(tooltip)) return fail("the tooltip of tray icon " + std::string(id) + " is not valid UTF-8");
    if (menu) TRY(check_menu_labels(*menu));
    TRY_ASSIGN(HICON picture, make_icon(image));
    std::lock_guard lock(mutex_);
    // Looked up only now, under the same lock as the insertion, so two calls with one id cannot
    // both succeed. The picture already made has to be destroyed by hand.
    if (icons_.contains(id)) {
      ::DestroyIcon(picture);
      return fail("the tray icon " + std::string(id) + " exists already");
    }
    NotifyIcon& icon = icons_[std::string(id)];
    icon.number = next_number_++;
    icon.tooltip = win32::widen(tooltip);
    icon.picture = picture;
    icon.menu_on_left_click = menu_on_left_click;
    if (menu) assign_menu(icon, *menu);
    // Refused while the taskbar is not there yet: added again when it announces itself.
    icon.added = notify(NIM_ADD, icon);
    return {};
  }

  bool exists(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    return icons_.contains(id);
  }

  Status set_icon(std::string_view id, const RgbaImage& image) override {
    // Saves making a picture for an unknown id. The lock is dropped in between, so the id is
    // looked up again below.
    if (!exists(id)) return missing(id);
    TRY_ASSIGN(HICON picture, make_icon(image));
    std::lock_guard lock(mutex_);
    NotifyIcon* icon = find(id);
    if (!icon) {
      ::DestroyIcon(picture);
      return missing(id);
    }
    // The old picture is destroyed only after the taskbar has been offered the new one. That holds
    // on failure too, since the entry already has the new picture.
    HICON old = std::exchange(icon->picture, picture);
    auto shown = show_change(*icon);
    if (old) ::DestroyIcon(old);
    return shown;
  }

  Status set_tooltip(std::string_view id, std::string_view text) override {
    if (!valid_text(text)) return fail("the tooltip of tray icon " + std::string(id) + " is not valid UTF-8");
    std::lock_guard lock(mutex_);
    NotifyIcon* icon = find(id);
    if (!icon) return missing(id);
    // Stored in full and kept even if the taskbar refuses the change; notify() cuts it to the
    // field's size each time.
    icon->tooltip = win32::widen(text);
    return show_change(*icon);
  }

  Status set_visible(std::string_view id, bool visible) override {
    std::lock_guard lock(mutex_);
    NotifyIcon* icon = find(id);
    if (!icon) return missing(id);
    // Recorded before the taskbar is asked, so an icon that is refused now is still added at the
    // next "TaskbarCreated".
    icon->visible = visible;
    if (!visible) {
      if (icon->added) (void)notify(NIM_DELETE, *icon);
      icon->added = false;
      return {};
    }
    // Skipped for an icon already there, since the shell refuses to add the same window and number
    // twice.
    if (!icon->added) icon->added = notify(NIM_ADD, *icon);
    if (!icon->added) return fail("the taskbar did not take the tray icon " + std::string(id));
    return {};
  }

  Status set_menu(std::string_view id, const TrayMenu& menu) override {
    TRY(check_menu_labels(menu));
    std::lock_guard lock(mutex_);
    NotifyIcon* icon = find(id);
    if (!icon) return missing(id);
    // The taskbar needs no word of this: the popup is built afresh at each opening. A choice from
    // a popup still open carries an old number and is ignored.
    assign_menu(*icon, menu);
    return {};
  }

  HWND window() const override { return window_ ? window_->handle() : nullptr; }

  std::optional<UINT> icon_number(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return std::nullopt;
    return it->second.number;
  }

  std::optional<UINT> command_of(std::string_view menu_id) const override {
    std::lock_guard lock(mutex_);
    // Goes through the icons in the order of their ids, so if two menus share an item id the first
    // icon's number is returned.
    for (const auto& [id, icon] : icons_) {
      if (!icon.menu) continue;
      for (std::size_t i = 0; i < icon.menu->size(); ++i) {
        const auto& entry = (*icon.menu)[i];
        if (entry.kind == TrayMenuEntry::Kind::Item && entry.id == menu_id) return icon.commands[i];
      }
    }
    return std::nullopt;
  }

  HICON picture(std::string_view id) const override {
    std::lock_guard lock(mutex_);
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : it->second.picture;
  }

 private:
  static Status missing(std::string_view id) { return fail("no tray icon " + std::string(id)); }

  // The pointer leads into icons_, so it is to be used only while the caller holds mutex_.
  NotifyIcon* find(std::string_view id) {
    auto it = icons_.find(id);
    return it == icons_.end() ? nullptr : &it->second;
  }

  // Under the lock.
  bool notify(DWORD action, const NotifyIcon& icon) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_->handle();
    data.uID = icon.number;
    // Removal needs only the window and the number, which together name the icon.
    if (action != NIM_DELETE) {
      data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
      data.uCallbackMessage = kCallbackMessage;
      data.hIcon = icon.picture;
      copy_tip(icon.tooltip, data.szTip);
    }
    return ::Shell_NotifyIconW(action, &data) != FALSE;
  }

  // Under the lock: a shown icon takes its new picture and tooltip at once; a hidden one shows
  // them when it is shown again.
  Status show_change(NotifyIcon& icon) {
    if (!icon.visible) return {};
    if (icon.added && notify(NIM_MODIFY, icon)) return {};
    // The taskbar has forgotten the icon (restarted, or not there when it was added).
    icon.added = notify(NIM_ADD, icon);
    if (!icon.added) return fail("the taskbar did not take the change of a tray icon");
    return {};
  }

  // Under the lock: fresh command numbers for the new items; the old menu's numbers lapse.
  void assign_menu(NotifyIcon& icon, const TrayMenu& menu) {
    icon.menu = menu;
    // Drops the old numbers before new ones are drawn. As next_command_ keeps moving on, a menu
    // that had 0x100 to 0x102 gets 0x103 onwards, and a late choice with an old number finds
    // nothing.
    icon.commands.assign(menu.size(), 0);
    for (std::size_t i = 0; i < menu.size(); ++i) {
      if (menu[i].kind == TrayMenuEntry::Kind::Item) icon.commands[i] = next_command();
    }
  }

  // Call under the lock. Numbers go round: after 0x7FFF comes 0x100 again, and those still held by
  // a menu are passed over. The loop ends once one of the 32512 numbers is free.
  UINT next_command() {
    for (;;) {
      UINT candidate = next_command_;
      next_command_ = next_command_ >= kLastCommand ? kFirstCommand : next_command_ + 1;
      if (!command_in_use(candidate)) return candidate;
    }
  }

  bool command_in_use(UINT command) const {
    for (const auto& [id, icon] : icons_) {
      if (std::find(icon.commands.begin(), icon.commands.end(), command) != icon.commands.end()) return true;
    }
    return false;
  }

  // On the window's thread.
  std::optional<LRESULT> on_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kCallbackMessage) {
      // No NIM_SETVERSION is sent, so the shell uses its older layout: the icon's number in wParam
      // and the mouse message in lParam.
      on_icon_message(window, static_cast<UINT>(wparam), LOWORD(lparam));
      return 0;
    }
    // A high word of 0 marks a menu choice rather than an accelerator.
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
      on_command(LOWORD(wparam));
      return 0;
    }
    // The test for 0 matters: WM_NULL is message 0 and open_menu posts it, so after a failed
    // registration each menu would otherwise add the icons again.
    if (taskbar_created_ != 0 && message == taskbar_created_) {
      std::lock_guard lock(mutex_);
      for (auto& [id, icon] : icons_) {
        // The old value of `added` speaks of a taskbar that is gone, so it is overwritten, not
        // consulted.
        if (icon.visible) icon.added = notify(NIM_ADD, icon);
      }
      return 0;
    }
    return std::nullopt;
  }

  void on_icon_message(HWND window, UINT number, UINT mouse) {
    auto event = mouse_event(mouse);
    if (!event) return;
    std::string id;
    std::optional<TrayMenu> menu;
    std::vector<UINT> commands;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(icons_.begin(), icons_.end(), [&](const auto& e) { return e.second.number == number; });
      if (it == icons_.end()) return;
      id = it->first;
      const bool opens_menu = event->kind == TrayMouseEvent::Kind::Click &&
                              event->state == TrayMouseEvent::ButtonState::Up &&
                              (event->button == TrayMouseEvent::Button::Right ||
                               (event->button == TrayMouseEvent::Button::Left && it->second.menu_on_left_click));
      if (opens_menu && it->second.menu) {
        // Menu and numbers are copied together, so their indexes still match if set_menu replaces
        // both while the popup is open.
        menu = it->second.menu;
        commands = it->second.commands;
      }
    }
    // Called without the lock and before the menu, because open_menu returns only when the popup
    // has closed. A menu set by this handler appears at the next opening.
    if (events_.icon) events_.icon(id, *event);
    if (menu) open_menu(window, *menu, commands);
  }

  // The menu at the pointer; the chosen item comes back to the window as WM_COMMAND.
  static void open_menu(HWND window, const TrayMenu& menu, const std::vector<UINT>& commands) {
    HMENU popup = ::CreatePopupMenu();
    if (!popup) return;
    for (std::size_t i = 0; i < menu.size(); ++i) {
      const auto& entry = menu[i];
      if (entry.kind == TrayMenuEntry::Kind::Separator) {
        ::AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
      } else {
        const std::wstring label = menu_label(entry.label);
        ::AppendMenuW(popup, MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED), commands[i], label.c_str());
      }
    }
    // Stays at 0, 0 if the pointer cannot be read. The empty message posted after TrackPopupMenu
    // lets the popup close properly the next time it is opened.
    POINT at{};
    ::GetCursorPos(&at);
    // The menu closes when the user clicks elsewhere only while our window is in front.
    ::SetForegroundWindow(window);
    ::TrackPopupMenu(popup, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window, nullptr);
    ::PostMessageW(window, WM_NULL, 0, 0);
    ::DestroyMenu(popup);
  }

  void on_command(UINT command) {
    std::string chosen;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, icon] : icons_) {
        auto at = std::find(icon.commands.begin(), icon.commands.end(), command);
        if (at != icon.commands.end() && icon.menu) {
          chosen = (*icon.menu)[static_cast<std::size_t>(at - icon.commands.begin())].id;
          break;
        }
      }
    }
    // A number that no current menu holds leaves `chosen` empty and is dropped here, as is an item
    // whose id is empty.
    if (!chosen.empty() && events_.menu) events_.menu(chosen);
  }

  TrayEvents events_;
  UINT taskbar_created_ = 0;
  mutable std::mutex mutex_;
  // std::less<> allows lookups by string_view without building a string.
  std::map<std::string, NotifyIcon, std::less<>> icons_;
  UINT next_number_ = 1;
  UINT next_command_ = kFirstCommand;
  // Last: it goes first, so no message reaches the trays while they go.
  std::unique_ptr<win32::MessageWindow> window_;
};

}  // namespace

Result<std::unique_ptr<NotifyIconTrays>> make_notify_icon_trays(TrayEvents events, NotifyIconOptions options) {
  auto trays = std::make_unique<Win32NotifyIcons>(std::move(events));
  // If the window cannot be made, its error is returned and the trays are destroyed; they hold no
  // icons yet, so the destructor does not need the window.
  TRY(trays->start(std::move(options.window_class)));
  return std::unique_ptr<NotifyIconTrays>(std::move(trays));
}

}  // namespace kestrova::platform
