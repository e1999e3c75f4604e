#pragma once

// A private X display (Xvfb) and session bus for the window tests, started once per test program,
// so that the tests neither need nor disturb the desktop they run on. Suites call
// `KESTROVA_NEED_DISPLAY()` first; without Xvfb they are skipped with the reason.

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace kestrova::host::webkit::testing {

// Empty when the display is up; else why the window tests cannot run.
const std::string& display_problem();

// Runs the window thread's loop until `done` answers true or `limit` has passed; the answer of
// `done` at the end. A bound against hangs, never a measured wait.
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30));

}  // namespace kestrova::host::webkit::testing

#define KESTROVA_NEED_DISPLAY()                                                                   \
  do {                                                                                            \
    if (!::kestrova::host::webkit::testing::display_problem().empty())                            \
      GTEST_SKIP() << ::kestrova::host::webkit::testing::display_problem();                       \
  } while (false)
