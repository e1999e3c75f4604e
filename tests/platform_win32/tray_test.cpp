// The notification-area icons against the real taskbar (Wine's under a virtual display here):
// icons added, changed, hidden and shown again, pictures made from the given pixels, clicks and
// menu commands arriving through the trays' window, and icons added again when the taskbar
// announces a restart.

#include <windows.h>

#include <shellapi.h>

#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32/tray_icons.h"

namespace kestrova::platform {
namespace {

using namespace std::chrono_literals;

// Drives the trays from the test thread and checks them from three sides: the shell's own answer
// about an icon, the picture read back from its HICON, and the lines the handlers leave in a log.
// The fixture adds two icons, one with a menu and one without, and lets a test body start only
// once the shell holds both. Messages that are sent have been handled when the call returns, so
// their effects are compared at once. What comes later, such as a taskbar starting up or a posted
// message, is polled for every 10 ms, for up to 20 seconds.
template <class F>
bool eventually_true(F done) {
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, so that a condition met during the final sleep still counts.
  return done();
}

// Turns each event into one line of text, so that a test can compare a whole sequence at once. The
// handlers hold a pointer to this object, so it must outlive the trays they are given to.
class EventLog {
 public:
  TrayEvents events() {
    return {.menu = [this](std::string_view id) { add("menu " + std::string(id)); },
            .icon = [this](std::string_view tray, const TrayMouseEvent& e) {
              // Both tables are indexed by the enumerators' numbers, so their order has to follow
              // the enums.
              static constexpr const char* kKinds[] = {"click", "double", "move", "enter", "leave"};
              static constexpr const char* kButtons[] = {"left", "right", "middle"};
              // Kind, button, state, then icon, as in "click left down kestrova-extra-0".
              add(std::string(kKinds[static_cast<int>(e.kind)]) + " " + kButtons[static_cast<int>(e.button)] +
                  (e.state == TrayMouseEvent::ButtonState::Up ? " up " : " down ") + std::string(tray));
            }};
  }
  // Returns a copy made under the lock, so the caller can compare it while handlers go on adding
  // lines.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// A square of one colour whose top left pixel differs. The size must be at least 1, because that
// pixel is always written.
RgbaImage picture(std::uint32_t size, std::array<std::uint8_t, 4> rgba) {
  RgbaImage image{size, size, {}};
  for (std::uint32_t i = 0; i < size * size; ++i) image.pixels.insert(image.pixels.end(), rgba.begin(), rgba.end());
  // One pixel apart, so that a mirrored or turned picture shows.
  std::copy_n(std::array<std::uint8_t, 4>{10, 20, 30, 255}.begin(), 4, image.pixels.begin());
  return image;
}

// What the taskbar knows: a change of nothing succeeds only for an icon it holds.
bool taskbar_holds(HWND window, UINT number) {
  // The zeroed uFlags marks no field as valid, so the call changes nothing. The window and the
  // number together name the icon.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = number;
  return ::Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

// The icon's colour pixels read back, as R G B A rows top to bottom.
std::vector<std::uint8_t> pixels_of(HICON icon, std::uint32_t size) {
  ICONINFO info{};
  // GetIconInfo makes two new bitmaps that the caller owns. Both are deleted before the row count
  // is checked, so a failed read does not leak them.
  if (!::GetIconInfo(icon, &info)) return {};
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = static_cast<LONG>(size);
  // A negative height asks for rows from top to bottom; a positive one would give the picture
  // upside down.
  header.bmiHeader.biHeight = -static_cast<LONG>(size);
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 32;
  header.bmiHeader.biCompression = BI_RGB;
  // Rows of 32-bit pixels need no padding, so a 16 x 16 icon fills exactly 1024 bytes.
  std::vector<std::uint8_t> bgra(std::size_t{size} * size * 4);
  HDC screen = ::GetDC(nullptr);
  int rows = ::GetDIBits(screen, info.hbmColor, 0, size, bgra.data(), &header, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  if (rows != static_cast<int>(size)) return {};
  // Windows stores blue first: the marked pixel arrives as 30 20 10 255 and becomes 10 20 30 255.
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  return bgra;
}

const TrayMenu kMenu{{TrayMenuEntry::Kind::Item, "tray_show", "Show Kestrova", true},
                     TrayMenuEntry::separator(),
                     {TrayMenuEntry::Kind::Item, "tray_quit", "Quit & leave", true}};

class Win32Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = make_notify_icon_trays(log.events(), {.window_class = L"KestrovaTrayTest"});
    ASSERT_TRUE(made) << made.error();
    trays = std::move(*made);
    // The taskbar comes up with the virtual desktop: the first icon may wait for it.
    ASSERT_TRUE(trays->add("main-tray", "Kestrova", picture(16, {0, 128, 255, 255}), kMenu, false));
    // The alpha of 200 lets a test see that partial transparency survives the way into the icon
    // and back.
    ASSERT_TRUE(trays->add("kestrova-extra-0", "CPU: 45°C", picture(16, {255, 0, 0, 200}), std::nullopt, false));
    // The shell calls and the simulated mouse messages both name an icon by this number, not by
    // its text id.
    main = *trays->icon_number("main-tray");
    extra = *trays->icon_number("kestrova-extra-0");
    // An icon the taskbar lacks is shown again and then asked for once more, so an add that came
    // too early is repeated on each round until both are held.
    ASSERT_TRUE(eventually_true([&] {
      bool held = true;
      for (auto [id, number] : {std::pair{"main-tray", main}, std::pair{"kestrova-extra-0", extra}}) {
        if (taskbar_holds(trays->window(), number)) continue;
        (void)trays->set_visible(id, true);
        held = held && taskbar_holds(trays->window(), number);
      }
      return held;
    }));
  }

  // Declared before the trays so that it is destroyed after them; their handlers write into it.
  EventLog log;
  std::unique_ptr<NotifyIconTrays> trays;
  UINT main = 0;
  UINT extra = 0;
};

TEST_F(Win32Tray, IconsAreAddedChangedHiddenAndShownAgain) {
  // Copied now because the taskbar is still asked about this window after the trays are gone.
  HWND window = trays->window();
  EXPECT_TRUE(taskbar_holds(window, extra));
  EXPECT_TRUE(trays->exists("main-tray"));
  EXPECT_FALSE(trays->exists("kestrova-extra-1"));

  auto first = pixels_of(trays->picture("kestrova-extra-0"), 16);
  EXPECT_EQ(first, picture(16, {255, 0, 0, 200}).pixels);
  // Another size as well as another colour, so the new picture cannot pass by reusing the old
  // bitmap's dimensions.
  const auto next = picture(32, {1, 2, 3, 255});
  ASSERT_TRUE(trays->set_icon("kestrova-extra-0", next));
  EXPECT_EQ(pixels_of(trays->picture("kestrova-extra-0"), 32), next.pixels);
  ASSERT_TRUE(trays->set_tooltip("kestrova-extra-0", "CPU: 46°C"));
  EXPECT_TRUE(taskbar_holds(window, extra));

  ASSERT_TRUE(trays->set_visible("kestrova-extra-0", false));
  EXPECT_FALSE(taskbar_holds(window, extra));
  // A hidden icon keeps its changes for when it is shown.
  ASSERT_TRUE(trays->set_tooltip("kestrova-extra-0", "CPU: 47°C"));
  EXPECT_FALSE(taskbar_holds(window, extra));
  ASSERT_TRUE(trays->set_visible("kestrova-extra-0", true));
  EXPECT_TRUE(taskbar_holds(window, extra));

  // Destroying the trays must take both icons off the taskbar.
  trays.reset();
  EXPECT_FALSE(taskbar_holds(window, main));
  EXPECT_FALSE(taskbar_holds(window, extra));
}

TEST_F(Win32Tray, BadCallsFailAndChangeNothing) {
  auto before = pixels_of(trays->picture("main-tray"), 16);
  struct Case {
    const char* what;
    Status result;
    std::string error;
  };
  // 1023 bytes, one short of the 1024 that 16 x 16 pixels need.
  RgbaImage short_rows{16, 16, std::vector<std::uint8_t>(16 * 16 * 4 - 1, 0)};
  // The byte count fits the dimensions here, so it is the size itself that is refused.
  RgbaImage too_big{2048, 2048, std::vector<std::uint8_t>(std::size_t{2048} * 2048 * 4, 0)};
  // The calls run in order while this array is built, before any result is checked. In the bad
  // tooltip, C3 opens a two-byte sequence that "(" cannot finish. The bad label is given its
  // length of 3, or the string would end at the zero byte.
  const Case cases[] = {
      {"unknown icon", trays->set_tooltip("kestrova-extra-9", "x"), "no tray icon kestrova-extra-9"},
      {"unknown icon", trays->set_visible("kestrova-extra-9", true), "no tray icon kestrova-extra-9"},
      {"unknown icon", trays->set_menu("kestrova-extra-9", kMenu), "no tray icon kestrova-extra-9"},
      {"short pixels", trays->set_icon("main-tray", short_rows), "the tray picture is not 16 x 16 RGBA pixels"},
      {"too big", trays->set_icon("main-tray", too_big), "the tray picture is not 2048 x 2048 RGBA pixels"},
      {"bad tooltip", trays->set_tooltip("main-tray", "\xC3("), "the tooltip of tray icon main-tray is not valid UTF-8"},
      {"bad label",
       trays->set_menu("main-tray", {{TrayMenuEntry::Kind::Item, "tray_show", std::string("a\0b", 3), true}}),
       "the tray menu item tray_show has a label that is not valid UTF-8"},
      {"twice", trays->add("main-tray", "Kestrova", picture(16, {0, 0, 0, 255}), std::nullopt, false),
       "the tray icon main-tray exists already"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error(), c.error) << c.what;
  }
  EXPECT_EQ(pixels_of(trays->picture("main-tray"), 16), before);
  // The menu that stands is the one given first.
  EXPECT_TRUE(trays->command_of("tray_quit").has_value());
}

TEST_F(Win32Tray, ClicksAndMenuCommandsReachTheHandlersThroughTheWindow) {
  HWND window = trays->window();
  // Sent, not posted: each message is fully handled before the next, which fixes the order of the
  // log.
  const auto click = [&](UINT number, UINT mouse) {
    ::SendMessageW(window, NotifyIconTrays::kCallbackMessage, number, mouse);
  };
  click(extra, WM_LBUTTONDOWN);
  click(extra, WM_LBUTTONUP);
  // A move has no button or state of its own, yet the log line reads "move left up".
  click(extra, WM_MOUSEMOVE);
  click(extra, WM_LBUTTONDBLCLK);
  click(extra, WM_RBUTTONUP);  // no menu of its own: only the click is reported
  click(main, WM_MBUTTONUP);
  click(999, WM_LBUTTONUP);  // no such icon
  click(main, WM_KEYDOWN);   // not a mouse message

  auto quit = trays->command_of("tray_quit");
  ASSERT_TRUE(quit);
  ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(*quit, 0), 0);
  // A menu replaced: its numbers lapse, the new menu's items answer.
  ASSERT_TRUE(trays->set_menu("main-tray", {{TrayMenuEntry::Kind::Item, "tray_tune_open", "Optimise my PC…", true}}));
  ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(*quit, 0), 0);
  EXPECT_FALSE(trays->command_of("tray_quit"));
  auto tune = trays->command_of("tray_tune_open");
  ASSERT_TRUE(tune);
  // With a reused number, a late command from the old menu would trigger an item of the new one.
  EXPECT_NE(*tune, *quit);
  ::SendMessageW(window, WM_COMMAND, MAKEWPARAM(*tune, 0), 0);

  // Eleven messages leave eight lines: the unknown icon, the key message and the lapsed command
  // add none.
  EXPECT_EQ(log.seen(), (std::vector<std::string>{"click left down kestrova-extra-0", "click left up kestrova-extra-0",
                                                  "move left up kestrova-extra-0", "double left up kestrova-extra-0",
                                                  "click right up kestrova-extra-0", "click middle up main-tray",
                                                  "menu tray_quit", "menu tray_tune_open"}));
}

// Gives the text as stored, with ampersands still doubled. The zeroed buffer makes it empty when
// there is no text to read.
std::wstring item_text(HMENU menu, UINT position) {
  wchar_t text[128] = {};
  ::GetMenuStringW(menu, position, text, 128, MF_BYPOSITION);
  return text;
}

TEST_F(Win32Tray, ARightClickOpensTheMenuAndTheChosenItemComesBack) {
  ASSERT_TRUE(trays->set_menu("main-tray", {{TrayMenuEntry::Kind::Item, "tray_show", "Show Kestrova", true},
                                            TrayMenuEntry::separator(),
                                            {TrayMenuEntry::Kind::Item, "tray_tune_stop", "Stop the test", false},
                                            {TrayMenuEntry::Kind::Item, "tray_quit", "Quit & leave", true}}));
  // Posted: the menu runs its own loop on the trays' thread until an item is chosen.
  ::PostMessageW(trays->window(), NotifyIconTrays::kCallbackMessage, main, WM_RBUTTONUP);
  HWND popup = nullptr;
  ASSERT_TRUE(eventually_true([&] {
    // #32768 is the system's window class for popup menus. The window can exist before it is
    // shown, hence the visibility check.
    popup = ::FindWindowW(L"#32768", nullptr);
    return popup != nullptr && ::IsWindowVisible(popup);
  }));
  // Asks the popup window for the menu it displays, so the items can be read while the menu is
  // open.
  auto menu = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(::GetMenuItemCount(menu), 4);
  EXPECT_EQ(item_text(menu, 0), L"Show Kestrova");
  EXPECT_EQ(::GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
  EXPECT_EQ(item_text(menu, 2), L"Stop the test");
  EXPECT_NE(::GetMenuState(menu, 2, MF_BYPOSITION) & MF_GRAYED, 0u);
  EXPECT_EQ(item_text(menu, 3), L"Quit && leave");  // one ampersand shown, not a mnemonic
  EXPECT_EQ(::GetMenuState(menu, 3, MF_BYPOSITION) & MF_GRAYED, 0u);

  // The first item, chosen from the keyboard.
  ::PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
  ::PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
  // At least two, not exactly two: a surplus line ends the wait too and then shows up in the
  // comparison.
  ASSERT_TRUE(eventually_true([&] { return log.seen().size() >= 2; }));
  EXPECT_EQ(log.seen(), (std::vector<std::string>{"click right up main-tray", "menu tray_show"}));
}

TEST_F(Win32Tray, ARestartedTaskbarGetsTheShownIconsBack) {
  HWND window = trays->window();
  ASSERT_TRUE(trays->set_visible("kestrova-extra-0", false));
  // The taskbar forgets the main icon, as a restarted one has.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = main;
  // Deleted directly through the shell, so the trays are not told and still count the icon as
  // shown.
  ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(taskbar_holds(window, main));

  ::SendMessageW(window, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  EXPECT_TRUE(taskbar_holds(window, main));
  EXPECT_FALSE(taskbar_holds(window, extra));  // hidden stays hidden
}

}  // namespace
}  // namespace kestrova::platform
