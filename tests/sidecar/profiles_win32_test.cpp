// Profile rules against the real desktop (Wine's, on a virtual display here): the program in
// front and its covering of the monitor, read as profile switching reads them, and the programs
// behind the visible windows as the rule editor offers them.

// The command layer brings in the socket library, whose headers must come before windows.h.
#include "sidecar/profiles.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/foreground.h"
#include "platform_win32/test_window.h"

namespace kestrova::sidecar {
namespace {

schema::ProfileRule rule(std::optional<std::string> process, std::optional<bool> fullscreen, std::string profile) {
  return {.match = {.process = std::move(process), .fullscreen = fullscreen}, .profile = std::move(profile)};
}

TEST(Win32ProfileRules, TheProgramInFrontAndItsCoveringPickTheRule) {
  platform::ProcessEnvironment env;
  auto desktop = platform::make_system_desktop(env);
  auto monitors = desktop->monitors();
  ASSERT_FALSE(monitors.empty());
  const auto m = monitors.front();
  const std::vector<schema::ProfileRule> rules{rule("TEST_WINDOWS_LINK.EXE", true, "game"),
                                               rule("test_windows_link.exe", false, "work"),
                                               rule("notepad.exe", {}, "notes")};

  // A maximised captioned window covers its monitor when no taskbar shows: for profile rules
  // that is full screen, whatever its title bar.
  const platform::ScreenRect small{m.left + 40, m.top + 40, m.left + 640, m.top + 440};
  platform::test::TestWindow window(L"KestrovaProfileWindow", WS_OVERLAPPEDWINDOW, small);
  ASSERT_TRUE(window.get());
  ASSERT_TRUE(window.maximise());
  ASSERT_TRUE(platform::test::bring_to_front(window.get()));
  auto facts = read_foreground_facts(*desktop);
  EXPECT_EQ(facts.process_name, "test_windows_link.exe");
  EXPECT_TRUE(facts.full_screen);
  EXPECT_EQ(match_foreground_profile_rule(*desktop, rules), "game");

  ::ShowWindow(window.get(), SW_RESTORE);
  ASSERT_TRUE(window.place(small));
  ASSERT_TRUE(platform::test::serving_until([&] { return !read_foreground_facts(*desktop).full_screen; }));
  EXPECT_EQ(match_foreground_profile_rule(*desktop, rules), "work");

  auto names = visible_window_processes(*desktop);
  EXPECT_EQ(std::ranges::count(names, "test_windows_link.exe"), 1) << "one entry for the program's windows";
  EXPECT_TRUE(std::ranges::is_sorted(names, {}, [](const std::string& n) {
    std::string lower = n;
    std::ranges::transform(lower, lower.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return lower;
  }));
}

}  // namespace
}  // namespace kestrova::sidecar
