// Which monitor a window is on, whether it covers it, whether it is a program holding the
// screen, and the Linux desktop read from a real X server the test starts for itself.

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/foreground.h"
#include "server_process.h"

namespace kestrova::platform {
namespace {

// Checks two decisions about windows on tables of made-up values, then the reader that supplies
// such windows against a live X server. The tables share two monitors side by side, the right one
// larger. The live test plays the window manager through XClient: it writes properties on windows
// and on the root, waits until the server has handled them, and only then asks the desktop object
// what it sees. What comes back is passed to the same two decisions, so the last test joins both
// halves.
constexpr ScreenRect kLeft{0, 0, 1920, 1080};
// Right and bottom edges are exclusive, so this monitor starts at the very x where kLeft ends and
// measures 2560 by 1440.
constexpr ScreenRect kRight{1920, 0, 4480, 1440};

// The fifth case shows that the size must match the monitor the window is on: 1920 by 1080 would
// fill kLeft, but on kRight it leaves 640 pixels free at the side and 360 below.
TEST(FullScreen, WindowMeasuredAgainstTheMonitorItIsOn) {
  struct Case {
    const char* what;
    ScreenRect window;
    bool full_screen;
  };
  std::vector<ScreenRect> monitors{kLeft, kRight};
  for (const auto& c : std::vector<Case>{
           {"borderless, exactly the monitor", kLeft, true},
           {"larger than its monitor", {-8, -8, 1928, 1088}, true},
           {"maximised above a taskbar", {0, 0, 1920, 1040}, false},
           {"exactly the second monitor", kRight, true},
           {"the first monitor's size, on the larger second", {1920, 0, 3840, 1080}, false},
           {"small window", {100, 100, 800, 600}, false},
       }) {
    EXPECT_EQ(is_full_screen(DesktopWindow{.bounds = c.window}, monitors), c.full_screen) << c.what;
  }
  EXPECT_FALSE(is_full_screen(DesktopWindow{}, monitors)) << "bounds unknown";
  // An empty monitor list must answer false, since there is nothing the window could cover.
  EXPECT_FALSE(is_full_screen(DesktopWindow{.bounds = kLeft}, {})) << "no monitor";
}

// The table fixes which fact wins. A desktop or taskbar class, or the shell flag, refuses the
// window whatever else holds. After that, Direct3DFullScreen accepts even a small or captioned
// window. Without it, the window must cover its monitor and be neither maximised nor captioned.
TEST(FullScreenApp, StyleClassAndNotificationStateDecideBeyondCovering) {
  using enum NotificationState;
  struct Case {
    const char* what;
    DesktopWindow window;
    bool app;
  };
  // A null class stands for a window whose class could not be read, which becomes an empty
  // optional rather than an empty string.
  auto window = [](ScreenRect bounds, const char* klass, bool maximised, bool captioned, NotificationState state) {
    return DesktopWindow{.process_id = 40,
                         .process_name = "x.exe",
                         .bounds = bounds,
                         .class_name = klass ? std::optional<std::string>(klass) : std::nullopt,
                         .maximised = maximised,
                         .captioned = captioned,
                         .notification = state};
  };
  // Takes its window by value, so the flag is set on a copy and the row stays one expression.
  auto shell = [](DesktopWindow w) {
    w.shell = true;
    return w;
  };
  constexpr ScreenRect kMaximised{-8, -8, 1928, 1088};  // a maximised frame overhangs its monitor
  constexpr ScreenRect kSmall{100, 100, 800, 600};
  std::vector<ScreenRect> monitors{kLeft, kRight};
  for (const auto& c : std::vector<Case>{
           {"borderless, exactly the monitor", window(kLeft, "Game", false, false, AcceptsNotifications), true},
           {"borderless on the second monitor", window(kRight, "Game", false, false, AcceptsNotifications), true},
           {"borderless, state unknown (query failed, or Linux)", window(kLeft, nullptr, false, false, Unknown), true},
           {"borderless but stopping at a taskbar", window({0, 0, 1920, 1040}, "Game", false, false, Busy), false},
           {"captioned window sized to the monitor", window(kLeft, "Editor", false, true, AcceptsNotifications), false},
           {"maximised captioned browser", window(kMaximised, "Chrome_WidgetWin_1", true, true, AcceptsNotifications), false},
           {"maximised borderless window", window(kLeft, "Game", true, false, AcceptsNotifications), false},
           {"captioned window sized to the monitor, Direct3D", window(kLeft, "Game", false, true, Direct3DFullScreen), true},
           {"maximised browser while Direct3D holds the screen", window(kMaximised, "Browser", true, true, Direct3DFullScreen), true},
           {"small window while Direct3D holds the screen", window(kSmall, "Game", false, true, Direct3DFullScreen), true},
           {"small borderless window", window(kSmall, "Game", false, false, PresentationMode), false},
           {"presentation mode is not Direct3D", window(kMaximised, "Slides", true, true, PresentationMode), false},
           {"the desktop", window(kLeft, "Progman", false, false, AcceptsNotifications), false},
           {"the desktop behind the icons", window(kLeft, "WorkerW", false, false, Direct3DFullScreen), false},
           {"the desktop window itself", window(kLeft, "#32769", false, false, AcceptsNotifications), false},
           {"the taskbar", window({0, 1040, 1920, 1080}, "Shell_TrayWnd", false, false, Direct3DFullScreen), false},
           {"a second monitor's taskbar", window(kRight, "Shell_SecondaryTrayWnd", false, false, Busy), false},
           {"a window declared the desktop or a panel", shell(window(kLeft, "Xfdesktop", false, false, Unknown)), false},
           {"a class that only starts like the desktop's", window(kLeft, "ProgmanX", false, false, Busy), true},
       }) {
    EXPECT_EQ(is_full_screen_app(c.window, monitors), c.app) << c.what;
    // Profile rules look at the covering alone: style, class and state never change their answer.
    auto bare = DesktopWindow{.bounds = c.window.bounds};
    // Compares the full window with one that has only its bounds. If is_full_screen began to read
    // style, class or state, the two answers would part on some row, for example the small window
    // under Direct3D.
    EXPECT_EQ(is_full_screen(c.window, monitors), is_full_screen(bare, monitors)) << c.what;
  }
  EXPECT_FALSE(is_full_screen_app(window(kLeft, "Game", false, false, Unknown), {})) << "no monitor";
  // Uses the state that accepts even small windows, to show that missing bounds still refuse.
  auto unplaced = window(kLeft, "Game", false, false, Direct3DFullScreen);
  unplaced.bounds.reset();
  EXPECT_FALSE(is_full_screen_app(unplaced, monitors)) << "bounds unknown";
}

TEST(FullScreen, MonitorOfPicksTheLargestOverlapElseTheNearest) {
  std::vector<ScreenRect> monitors{kLeft, kRight};
  // These windows are 100 high and lie within the height of both monitors, so comparing overlap
  // areas comes down to comparing the widths on either side of x = 1920.
  EXPECT_EQ(monitor_of({1800, 0, 2100, 100}, monitors), kRight);  // 120 px on the left, 180 on the right
  EXPECT_EQ(monitor_of({1700, 0, 2000, 100}, monitors), kLeft);   // 220 against 80
  EXPECT_EQ(monitor_of({1820, 0, 2020, 100}, monitors), kLeft);   // equal: the first
  // The gap is 520 pixels to kRight, which ends at 4480, and 3080 to kLeft.
  EXPECT_EQ(monitor_of({5000, 0, 5100, 100}, monitors), kRight);  // off every monitor: nearest
  // Left of and below both monitors: kLeft is 100 pixels away sideways and 920 vertically, while
  // kRight is 2020 and 560 away, so kLeft is nearer overall.
  EXPECT_EQ(monitor_of({-300, 2000, -100, 2100}, monitors), kLeft);
  EXPECT_FALSE(monitor_of(kLeft, {}));
}

TEST(SystemDesktop, WithoutADisplayThereIsNothing) {
  FakeEnvironment env;
  // Creating the desktop must succeed without a display; the absence shows only as empty answers
  // from its methods.
  auto desktop = make_system_desktop(env);
  EXPECT_FALSE(desktop->foreground_window());
  EXPECT_TRUE(desktop->visible_windows().empty());
  EXPECT_TRUE(desktop->monitors().empty());

  // The variable changes after the desktop was made, and the same object is asked again. A display
  // name that leads to no server has to give the same empty answers as no name at all.
  env.set("DISPLAY", ":none-such");
  EXPECT_FALSE(desktop->foreground_window());
  EXPECT_TRUE(desktop->monitors().empty());
}

// A client of the test's X server that arranges windows the way a window manager would announce
// them.
class XClient {
 public:
  explicit XClient(const std::string& display) {
    int screen = 0;
    c_ = xcb_connect(display.c_str(), &screen);
    // The iterator starts at the first screen, and its root is both the parent of the test's
    // windows and the place where a window manager publishes its properties.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  // Disconnecting makes the server destroy the windows this client created, so the object has to
  // live as long as the windows are being examined.
  ~XClient() { xcb_disconnect(c_); }
  bool ok() const { return !xcb_connection_has_error(c_); }

  // Turns edges into the position and size X expects: {40, 50, 440, 350} becomes 400 by 300 at
  // (40, 50). The border width is 0, so the outer size equals the rectangle. The request is only
  // queued here; sync() makes sure it has taken effect.
  xcb_window_t window(ScreenRect r) {
    auto w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, static_cast<std::int16_t>(r.left),
                      static_cast<std::int16_t>(r.top), static_cast<std::uint16_t>(r.right - r.left),
                      static_cast<std::uint16_t>(r.bottom - r.top), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c_, w);
    return w;
  }
  // Format 32 suits the process ids, atoms and window ids passed here. Replace mode drops the
  // former value, so a later call with a shorter list really removes the states left out of it.
  void set(xcb_window_t w, const char* name, xcb_atom_t type, std::vector<std::uint32_t> values) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(name), type, 32, static_cast<std::uint32_t>(values.size()),
                        values.data());
  }
  // Format 8 with an explicit length, so NUL bytes inside the text reach the server as part of the
  // value.
  void set_text(xcb_window_t w, xcb_atom_t property, std::string_view bytes) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, property, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(bytes.size()), bytes.data());
  }
  // The 0 asks the server to create the atom if nobody has used the name yet. This waits for the
  // reply, which the caller has to free.
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    auto a = reply->atom;
    std::free(reply);
    return a;
  }
  xcb_window_t root() const { return root_; }
  // Waits until the server has done everything asked so far.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
};

TEST(SystemDesktop, ReadsTheActiveWindowItsProgramAndTheMonitorsOfAnXServer) {
  // With -displayfd 1 the server picks a free display number and writes it to its standard output,
  // where it becomes first_line. A fixed number could collide with a display already running.
  auto server = testing::start_server("/usr/bin/Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1600x900x24"});
  ASSERT_TRUE(server) << "Xvfb did not start";
  auto display = ":" + server->first_line;
  XClient x(display);
  ASSERT_TRUE(x.ok());
  FakeEnvironment env;
  env.set("DISPLAY", display);
  auto desktop = make_system_desktop(env);

  EXPECT_FALSE(desktop->foreground_window()) << "nothing is active yet";
  EXPECT_EQ(desktop->monitors(), (std::vector<ScreenRect>{{0, 0, 1600, 900}}));

  auto game = x.window({0, 0, 1600, 900});
  // Created after the game, so it lies on top of it. It gets no _NET_WM_PID, which makes it the
  // window without a known program further down.
  auto tool = x.window({40, 50, 440, 350});
  // Claims the test's own process as the owner, so the program name can be checked against
  // /proc/self/exe.
  x.set(game, "_NET_WM_PID", XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(::getpid())});
  x.set(x.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {game});
  x.sync();

  auto own = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  auto fg = desktop->foreground_window();
  ASSERT_TRUE(fg);
  EXPECT_EQ(fg->process_id, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(fg->process_name, own);
  EXPECT_EQ(fg->bounds, (ScreenRect{0, 0, 1600, 900}));
  EXPECT_TRUE(is_full_screen(*fg, desktop->monitors()));
  // Neither WM_CLASS nor _NET_WM_STATE has been set so far: the class stays empty and the flags
  // stay false.
  EXPECT_FALSE(fg->class_name);
  EXPECT_FALSE(fg->maximised);
  EXPECT_FALSE(fg->captioned);
  EXPECT_EQ(fg->notification, NotificationState::Unknown);
  EXPECT_TRUE(is_full_screen_app(*fg, desktop->monitors())) << "covering, and nothing says maximised";

  // The class half of WM_CLASS; a window the window manager maximised is no full-screen program,
  // unless it also declares itself full screen.
  using namespace std::string_view_literals;
  // WM_CLASS holds two NUL-ended strings, instance then class. The sv suffix keeps both NULs; a
  // conversion from a plain literal would stop after "navigator".
  x.set_text(game, XCB_ATOM_WM_CLASS, "navigator\0Browser\0"sv);
  x.set(game, "_NET_WM_STATE", XCB_ATOM_ATOM, {x.atom("_NET_WM_STATE_MAXIMIZED_VERT"), x.atom("_NET_WM_STATE_MAXIMIZED_HORZ")});
  x.sync();
  fg = desktop->foreground_window();
  ASSERT_TRUE(fg);
  EXPECT_EQ(fg->class_name, "Browser");
  EXPECT_TRUE(fg->maximised);
  EXPECT_TRUE(is_full_screen(*fg, desktop->monitors())) << "profile rules still see it cover the monitor";
  EXPECT_FALSE(is_full_screen_app(*fg, desktop->monitors()));
  x.set(game, "_NET_WM_STATE", XCB_ATOM_ATOM, {x.atom("_NET_WM_STATE_MAXIMIZED_HORZ")});
  x.sync();
  EXPECT_FALSE(desktop->foreground_window()->maximised) << "maximised one way only";
  x.set(game, "_NET_WM_STATE", XCB_ATOM_ATOM,
        {x.atom("_NET_WM_STATE_MAXIMIZED_VERT"), x.atom("_NET_WM_STATE_FULLSCREEN"), x.atom("_NET_WM_STATE_MAXIMIZED_HORZ")});
  x.sync();
  fg = desktop->foreground_window();
  ASSERT_TRUE(fg);
  // The full-screen state stands between the two maximised ones, so it must count wherever it is
  // in the list.
  EXPECT_FALSE(fg->maximised);
  EXPECT_FALSE(fg->shell);
  EXPECT_TRUE(is_full_screen_app(*fg, desktop->monitors()));

  // The desktop shell's own desktop covers the monitor and is no program holding it.
  x.set(game, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {x.atom("_NET_WM_WINDOW_TYPE_DESKTOP")});
  x.sync();
  fg = desktop->foreground_window();
  ASSERT_TRUE(fg);
  EXPECT_TRUE(fg->shell);
  EXPECT_TRUE(is_full_screen(*fg, desktop->monitors()));
  // The state property still says full screen from the step before, so the window type alone turns
  // the answer to false.
  EXPECT_FALSE(is_full_screen_app(*fg, desktop->monitors()));
  x.set(game, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {x.atom("_NET_WM_WINDOW_TYPE_NORMAL")});
  x.sync();
  EXPECT_FALSE(desktop->foreground_window()->shell);

  // Without a window manager's list, the mapped top-level windows, topmost first.
  auto windows = desktop->visible_windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].bounds, (ScreenRect{40, 50, 440, 350}));
  // No process id was announced for the tool window, which reads as 0 and no name.
  EXPECT_EQ(windows[0].process_id, 0u);
  EXPECT_FALSE(windows[0].process_name);
  EXPECT_EQ(windows[1].process_name, own);

  // The window manager's stacking list, bottom first, decides when it is there.
  x.set(x.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {tool, game});
  x.set(x.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {tool});
  x.sync();
  windows = desktop->visible_windows();
  ASSERT_EQ(windows.size(), 2u);
  // The list names the tool first, so the game is topmost and comes first in the result. That is
  // the reverse of the server's own order checked above, which proves the list was used.
  EXPECT_EQ(windows[0].process_name, own);
  fg = desktop->foreground_window();
  ASSERT_TRUE(fg);
  EXPECT_FALSE(fg->process_name);
  EXPECT_FALSE(is_full_screen(*fg, desktop->monitors()));

  // An active window that no longer exists: no program, no bounds, and no failure.
  x.set(x.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {0x3fffff0});
  x.sync();
  fg = desktop->foreground_window();
  // The root still names an active window, so the result is present but has nothing filled in,
  // unlike the empty result when no window is active.
  ASSERT_TRUE(fg);
  EXPECT_EQ(*fg, DesktopWindow{});
}

}  // namespace
}  // namespace kestrova::platform
