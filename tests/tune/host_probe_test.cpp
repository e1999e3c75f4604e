// The full-screen question of the test against an arranged desktop: which window in front makes
// a test wait, and what name the readiness list then shows.

#include <gtest/gtest.h>

#include "platform/fake/desktop_fake.h"
#include "platform/fake/process_snapshot_fake.h"
#include "platform/fake/test_host_fake.h"
#include "tune/host_probe.h"

namespace kestrova::tune {
namespace {

using platform::DesktopWindow;
using platform::NotificationState;
using platform::ScreenRect;

// The probe is built with this id as its own, so a window with the same process id stands for the
// program itself.
constexpr std::uint32_t kOwnPid = 100;
constexpr ScreenRect kMonitor{0, 0, 2560, 1440};

// Wires one host probe to fakes that a test can rearrange. The tests change the window in front
// after the probe is built and expect a new answer, so the probe has to look at the desktop again
// for each question.
class FullScreenProbe : public ::testing::Test {
 protected:
  FullScreenProbe() {
    desktop.set_monitors({kMonitor});
    probe = make_host_probe({tokens, signers, power, errors, desktop, snapshots, std::nullopt, kOwnPid}, "1.0");
  }

  void front(DesktopWindow window) { desktop.set_foreground(std::move(window)); }
  // A borderless window over the whole monitor.
  static DesktopWindow game(std::uint32_t pid, std::optional<std::string> name) {
    return {.process_id = pid, .process_name = std::move(name), .bounds = kMonitor, .class_name = "GameWindow",
            .notification = NotificationState::AcceptsNotifications};
  }
  // Builds the whole readiness list and picks one entry by its id. If the entry is missing, the
  // test is marked as failed and an empty check is returned, so the caller's expectations still
  // run.
  ReadinessCheck fullscreen_check() {
    for (auto& check : readiness_checks(*probe))
      if (check.id == "fullscreen") return check;
    ADD_FAILURE() << "no fullscreen check";
    return {};
  }

  platform::FakeTokens tokens;
  platform::FakeSigners signers;
  platform::FakeMainsPower power;
  platform::FakeHardwareErrorLog errors;
  platform::FakeDesktop desktop;
  platform::FakeProcessSnapshots snapshots;
  // Declared after the fakes, so it is destroyed before them; members go in reverse order of
  // declaration.
  std::shared_ptr<HostProbe> probe;
};

TEST_F(FullScreenProbe, ABorderlessGameBlocksAndTheUsersMaximisedBrowserDoesNot) {
  front(game(7, "game.exe"));
  auto check = fullscreen_check();
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.level, "block");
  EXPECT_EQ(check.detail, "game.exe is full screen");
  EXPECT_EQ(check.args, (json::Object{{"app", json::Value("game.exe")}}));

  // The browser that shows this program's page, maximised with no taskbar in sight.
  front({.process_id = 8, .process_name = "firefox.exe", .bounds = ScreenRect{-8, -8, 2568, 1448},
         .class_name = "MozillaWindowClass", .maximised = true, .captioned = true,
         .notification = NotificationState::AcceptsNotifications});
  // The bounds reach 8 pixels past the monitor (2568 against 2560, 1448 against 1440), so size
  // alone would make this window count. Being maximised with a caption is what spares it.
  check = fullscreen_check();
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(check.detail, "no full-screen app");
  // The key stays in the list with a null value when no program is in the way.
  EXPECT_EQ(check.args, (json::Object{{"app", json::Value()}}));

  // The desktop clicked: it covers the monitor but is no program.
  front({.process_id = 9, .process_name = "explorer.exe", .bounds = kMonitor, .class_name = "WorkerW"});
  EXPECT_FALSE(probe->fullscreen_app());

  // While a Direct3D program holds the screen, whatever window is in front counts.
  front({.process_id = 8, .process_name = "firefox.exe", .bounds = ScreenRect{-8, -8, 2568, 1448},
         .class_name = "MozillaWindowClass", .maximised = true, .captioned = true,
         .notification = NotificationState::Direct3DFullScreen});
  // Same window as the one that passed above; the notification state alone turns the answer round.
  EXPECT_EQ(probe->fullscreen_app(), "firefox.exe");
}

TEST_F(FullScreenProbe, ThisProgramAndItsOwnWebViewNeverCountButOtherWebViewsDo) {
  // An empty answer means the window does not hold up a test. An unreadable name gives "pid 31"
  // instead, so an unknown program still blocks.
  struct Case {
    const char* what;
    DesktopWindow window;
    std::optional<std::filesystem::path> path;
    std::optional<std::string> answer;
  };
  for (const auto& c : std::vector<Case>{
           {"this program's window", game(kOwnPid, "kestrova.exe"), std::nullopt, std::nullopt},
           {"a window of no known process", game(0, std::nullopt), std::nullopt, std::nullopt},
           {"a process whose name cannot be read", game(31, std::nullopt), std::nullopt, "pid 31"},
           {"our web view", game(32, "msedgewebview2.exe"),
            "C:\\Program Files\\Kestrova\\EBWebView\\msedgewebview2.exe", std::nullopt},
           {"our web view, any case", game(33, "MSEdgeWebView2.exe"), "C:\\Users\\u\\AppData\\KESTROVA\\MSEdgeWebView2.exe",
            std::nullopt},
           {"another program's web view", game(34, "msedgewebview2.exe"),
            "C:\\Program Files\\Teams\\msedgewebview2.exe", "msedgewebview2.exe"},
           {"a web view whose path cannot be read", game(35, "msedgewebview2.exe"), std::nullopt, "msedgewebview2.exe"},
       }) {
    // The web view cases share a file name and differ by folder, so the path has to come from the
    // process snapshot. Where the path is missing, the web view counts as foreign.
    snapshots.add({.process_id = c.window.process_id, .image_name = c.window.process_name.value_or(""),
                   .image_path = c.path});
    front(c.window);
    EXPECT_EQ(probe->fullscreen_app(), c.answer) << c.what;
  }
  desktop.set_foreground(std::nullopt);
  EXPECT_FALSE(probe->fullscreen_app()) << "no window in front";
}

}  // namespace
}  // namespace kestrova::tune
