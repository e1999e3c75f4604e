// Which monitor a window is on and whether it covers it, and the Linux desktop read from a real
// X server the test starts for itself.

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/foreground.h"
#include "server_process.h"

namespace kestrova::platform {
namespace {

constexpr ScreenRect kLeft{0, 0, 1920, 1080};
constexpr ScreenRect kRight{1920, 0, 4480, 1440};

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
  EXPECT_FALSE(is_full_screen(DesktopWindow{.bounds = kLeft}, {})) << "no monitor";
}

TEST(FullScreen, MonitorOfPicksTheLargestOverlapElseTheNearest) {
  std::vector<ScreenRect> monitors{kLeft, kRight};
  EXPECT_EQ(monitor_of({1800, 0, 2100, 100}, monitors), kRight);  // 120 px on the left, 180 on the right
  EXPECT_EQ(monitor_of({1700, 0, 2000, 100}, monitors), kLeft);   // 220 against 80
  EXPECT_EQ(monitor_of({1820, 0, 2020, 100}, monitors), kLeft);   // equal: the first
  EXPECT_EQ(monitor_of({5000, 0, 5100, 100}, monitors), kRight);  // off every monitor: nearest
  EXPECT_EQ(monitor_of({-300, 2000, -100, 2100}, monitors), kLeft);
  EXPECT_FALSE(monitor_of(kLeft, {}));
}

TEST(SystemDesktop, WithoutADisplayThereIsNothing) {
  FakeEnvironment env;
  auto desktop = make_system_desktop(env);
  EXPECT_FALSE(desktop->foreground_window());
  EXPECT_TRUE(desktop->visible_windows().empty());
  EXPECT_TRUE(desktop->monitors().empty());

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
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~XClient() { xcb_disconnect(c_); }
  bool ok() const { return !xcb_connection_has_error(c_); }

  xcb_window_t window(ScreenRect r) {
    auto w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, static_cast<std::int16_t>(r.left),
                      static_cast<std::int16_t>(r.top), static_cast<std::uint16_t>(r.right - r.left),
                      static_cast<std::uint16_t>(r.bottom - r.top), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c_, w);
    return w;
  }
  void set(xcb_window_t w, const char* name, xcb_atom_t type, std::vector<std::uint32_t> values) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(name), type, 32, static_cast<std::uint32_t>(values.size()),
                        values.data());
  }
  xcb_window_t root() const { return root_; }
  // Waits until the server has done everything asked so far.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    auto a = reply->atom;
    std::free(reply);
    return a;
  }
  xcb_connection_t* c_;
  xcb_window_t root_;
};

TEST(SystemDesktop, ReadsTheActiveWindowItsProgramAndTheMonitorsOfAnXServer) {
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
  auto tool = x.window({40, 50, 440, 350});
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

  // Without a window manager's list, the mapped top-level windows, topmost first.
  auto windows = desktop->visible_windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].bounds, (ScreenRect{40, 50, 440, 350}));
  EXPECT_EQ(windows[0].process_id, 0u);
  EXPECT_FALSE(windows[0].process_name);
  EXPECT_EQ(windows[1].process_name, own);

  // The window manager's stacking list, bottom first, decides when it is there.
  x.set(x.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {tool, game});
  x.set(x.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {tool});
  x.sync();
  windows = desktop->visible_windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].process_name, own);
  fg = desktop->foreground_window();
  ASSERT_TRUE(fg);
  EXPECT_FALSE(fg->process_name);
  EXPECT_FALSE(is_full_screen(*fg, desktop->monitors()));

  // An active window that no longer exists: no program, no bounds, and no failure.
  x.set(x.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {0x3fffff0});
  x.sync();
  fg = desktop->foreground_window();
  ASSERT_TRUE(fg);
  EXPECT_EQ(*fg, DesktopWindow{});
}

}  // namespace
}  // namespace kestrova::platform
