// The desktop layer against real windows (Wine's, on a virtual display here): the window in
// front with its program, class and style, the desktop and the taskbar, and what the guided test
// and the profile rules each make of a window that covers its monitor.

#include <windows.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/foreground.h"
#include "platform/process.h"
#include "platform/win32/autostart.h"
#include "platform/win32/desktop.h"
#include "platform_win32/test_window.h"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;
using test::bring_to_front;
using test::serving_until;
using test::TestWindow;

class Win32Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    monitors_ = desktop_->monitors();
    ASSERT_FALSE(monitors_.empty());
  }
  const ScreenRect& monitor() const { return monitors_.front(); }

  ProcessEnvironment env_;
  std::unique_ptr<Desktop> desktop_ = make_system_desktop(env_);
  std::vector<ScreenRect> monitors_;
};

TEST_F(Win32Desktop, ClassAndStyleOfTheWindowInFrontDecideWhetherItHoldsTheScreen) {
  const ScreenRect m = monitor();
  const ScreenRect small{m.left + 50, m.top + 50, m.left + 450, m.top + 350};
  struct Case {
    const char* what;
    const wchar_t* class_name;
    DWORD style;
    bool maximise;
    ScreenRect bounds;  // where the window is made; a maximised one goes where the system puts it
    bool captioned;
    bool covers;  // what profile rules see
    bool app;     // what the guided test sees
  };
  for (const auto& c : std::vector<Case>{
           {"borderless over the monitor", L"KestrovaGame", WS_POPUP, false, m, false, true, true},
           {"captioned window sized to the monitor", L"KestrovaEditor", WS_OVERLAPPEDWINDOW, false, m, true, true, false},
           // With no taskbar in sight, a maximised frame reaches past its monitor by its borders.
           {"maximised captioned window", L"KestrovaBrowser", WS_OVERLAPPEDWINDOW, true, small, true, true, false},
           {"maximised borderless window", L"KestrovaPlayer", WS_POPUP, true, small, false, true, false},
           {"a window of the desktop's class", L"Progman", WS_POPUP, false, m, false, true, false},
           {"a window of the desktop icons' class", L"WorkerW", WS_POPUP, false, m, false, true, false},
           {"small borderless window", L"KestrovaTool", WS_POPUP, false, small, false, false, false},
       }) {
    SCOPED_TRACE(c.what);
    TestWindow window(c.class_name, c.style, c.bounds);
    ASSERT_TRUE(window.get());
    if (c.maximise) {
      ASSERT_TRUE(window.maximise());
    }
    ASSERT_TRUE(bring_to_front(window.get()));

    auto front = desktop_->foreground_window();
    ASSERT_TRUE(front);
    EXPECT_EQ(front->process_id, current_process_id());
    EXPECT_EQ(front->process_name, "test_platform_win32.exe");
    EXPECT_EQ(front->class_name, fs::path(c.class_name).string());
    if (!c.maximise) {
      EXPECT_EQ(front->bounds, c.bounds);
    }
    EXPECT_EQ(front->maximised, c.maximise);
    EXPECT_EQ(front->captioned, c.captioned);
    EXPECT_NE(front->notification, NotificationState::Unknown) << "the shell answers the notification state";
    EXPECT_EQ(is_full_screen(*front, monitors_), c.covers);
    EXPECT_EQ(is_full_screen_app(*front, monitors_), c.app);
  }
}

TEST_F(Win32Desktop, TheDesktopAndTheTaskbarNeverHoldTheScreen) {
  HWND desktop_window = ::GetDesktopWindow();
  ASSERT_TRUE(bring_to_front(desktop_window));
  auto front = desktop_->foreground_window();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->class_name, "#32769");
  EXPECT_TRUE(is_full_screen(*front, monitors_)) << "the desktop covers its monitor";
  EXPECT_FALSE(is_full_screen_app(*front, monitors_));

  HWND taskbar = ::FindWindowW(L"Shell_TrayWnd", nullptr);
  ASSERT_TRUE(taskbar) << "the shell has a taskbar window";
  auto described = describe_window(taskbar);
  EXPECT_EQ(described.class_name, "Shell_TrayWnd");
  EXPECT_NE(described.process_id, 0u);
  EXPECT_TRUE(is_shell_window(described));
}

// What profile switching reads: the program behind the window in front, here another program
// (copied under a name of its own, with spaces), and the visible windows' programs. (Wine starts
// no program from a path of 260 characters or more, so the long path is not tried here.)
TEST_F(Win32Desktop, TheProgramBehindAnotherProgramsWindowIsNamed) {
  auto self = make_run_key_autostart()->program_path();
  ASSERT_TRUE(self) << self.error();
  fs::path folder = fs::temp_directory_path() / ("kestrova-desktop-" + std::to_string(current_process_id()));
  fs::path deep = folder / "Some Game";
  const std::string name = "My Game Launcher.exe";
  fs::create_directories(deep);
  fs::copy_file(self->parent_path() / "win32_seam_child.exe", deep / name);

  auto processes = make_system_processes();
  auto containment = processes->create_containment({});
  ASSERT_TRUE(containment) << containment.error();
  auto child = processes->start(**containment, ProcessOptions{.program = deep / name,
                                                              .arguments = {"window"},
                                                              .standard_output = StreamMode::Pipe});
  ASSERT_TRUE(child) << child.error();
  auto out = (*child)->take_stdout();
  char buffer[16] = {};
  auto n = out->read_some(buffer, sizeof buffer);
  ASSERT_TRUE(n && std::string(buffer, *n).starts_with("shown"));
  const std::uint32_t pid = (*child)->process_id();

  HWND window = ::FindWindowW(L"KestrovaSeamChild", nullptr);
  ASSERT_TRUE(window);
  ASSERT_TRUE(bring_to_front(window));
  auto front = desktop_->foreground_window();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->process_id, pid);
  EXPECT_EQ(front->process_name, name);
  EXPECT_EQ(front->class_name, "KestrovaSeamChild");
  EXPECT_TRUE(front->captioned);
  EXPECT_FALSE(is_full_screen(*front, monitors_));

  bool listed = false;
  for (const auto& w : desktop_->visible_windows())
    if (w.process_id == pid) listed = w.process_name == name;
  EXPECT_TRUE(listed) << "the child's window is among the visible windows, with its program";

  // Once the program has ended, its window and its name are gone with it.
  ASSERT_TRUE((*child)->terminate(1));
  EXPECT_TRUE(serving_until([&] {
    auto now = desktop_->foreground_window();
    return !now || now->process_id != pid;
  }));
  containment->reset();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace kestrova::platform
