/*
 * Checks how Windows folder names are answered from XDG variables or HOME, and how wall-clock time
 * becomes unsigned Unix milliseconds.
 */
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/fake/virtual_clock.h"

namespace kestrova::platform {
namespace {

TEST(KnownFolders, WindowsNamesMapToXdgFolders) {
  FakeEnvironment env;
  env.set("HOME", "/home/u");
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case from_home[] = {{"APPDATA", "/home/u/.config"},
                            {"LOCALAPPDATA", "/home/u/.local/share"},
                            {"ProgramData", "/home/u/.local/state"},
                            {"TEMP", "/tmp"}};
  // With only HOME set, three names resolve below it, while TEMP falls back to a fixed folder.
  for (const auto& c : from_home) EXPECT_EQ(xdg_folder_for(c.name, env), c.expected) << c.name;

  env.set("XDG_CONFIG_HOME", "/cfg");
  env.set("XDG_DATA_HOME", "/data");
  env.set("TMPDIR", "/scratch");
  EXPECT_EQ(xdg_folder_for("APPDATA", env), "/cfg");
  EXPECT_EQ(xdg_folder_for("LOCALAPPDATA", env), "/data");
  EXPECT_EQ(xdg_folder_for("TEMP", env), "/scratch");
  EXPECT_EQ(xdg_folder_for("PATH", env), std::nullopt);

  FakeEnvironment bare;
  // Without HOME or an XDG variable there is no base to build on, so the answer is empty, not a
  // relative path.
  EXPECT_EQ(xdg_folder_for("APPDATA", bare), std::nullopt);
}

TEST(KnownFolders, ProcessEnvironmentPrefersTheRealVariable) {
  ::setenv("APPDATA", "/explicit/appdata", 1);
  EXPECT_EQ(ProcessEnvironment().get("APPDATA"), "/explicit/appdata");
  ::unsetenv("APPDATA");
  ::setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  // APPDATA is gone by now, so this value can only come through the XDG mapping.
  EXPECT_EQ(ProcessEnvironment().get("APPDATA"), "/xdg/config");
}

TEST(Clock, UnixMillisecondsNeverNegative) {
  // Five milliseconds before the epoch must clamp to 0; converted straight to unsigned, it would
  // wrap to a huge number.
  VirtualClock clock(Clock::SystemTime(std::chrono::milliseconds(-5)));
  EXPECT_EQ(unix_now_ms(clock), 0u);
  clock.set_wall(Clock::SystemTime(std::chrono::milliseconds(1234)));
  EXPECT_EQ(unix_now_ms(clock), 1234u);
}

}  // namespace
}  // namespace kestrova::platform
