// The window "main": which changes the page hears of, and the telemetry rate that follows them.

#include <gtest/gtest.h>

#include "app/window_events.h"
#include "app_core/harness.h"

namespace kestrova::app::testing {
namespace {

using Emitted = FakeShell::Emitted;

// Sends window events to the app over fakes. What the page was told is read from the shell's
// emitted events.
struct WindowFixture : ::testing::Test {
  AppOverFakes fx;

  // Runs the loop until it is idle, so whatever the event caused is visible when this returns.
  void event(host::WindowEventKind kind, std::string_view label = "main") {
    on_main_window_event(*fx.app, label, kind);
    fx.runtime.run_until_idle();
  }
  std::vector<Emitted> visibility() const { return fx.shell.emitted(); }
  // The result of `try_lock` is used unchecked, so call this only when nothing else holds the
  // cell, as after `event`.
  bool telemetry_fast() {
    auto shared = (*fx.cell->try_lock())->supervisor.shared();
    return shared.telemetry_fast->load();
  }
};

const Emitted kShown{"window-visibility", "true"};
const Emitted kHidden{"window-visibility", "false"};

TEST_F(WindowFixture, MinimisingTellsOnceAndRestoringTellsOnce) {
  fx.shell.minimized = true;
  // The event does not say what changed: the handler asks the shell whether the window is
  // minimised. The second event gets the same answer and is not passed on.
  event(host::WindowEventKind::Resized);
  event(host::WindowEventKind::Resized);
  EXPECT_EQ(visibility(), std::vector<Emitted>{kHidden});
  EXPECT_FALSE(telemetry_fast());

  fx.shell.minimized = false;
  event(host::WindowEventKind::Resized);
  event(host::WindowEventKind::Resized);
  EXPECT_EQ(visibility(), (std::vector<Emitted>{kHidden, kShown}));
  EXPECT_TRUE(telemetry_fast());
}

TEST_F(WindowFixture, ResizesThatChangeNothingOrCannotBeAskedTellNothing) {
  // The window starts out as shown, so this resize brings no news. The failed query after it
  // counts as no news either, not as hidden.
  event(host::WindowEventKind::Resized);
  fx.shell.minimized = fail(std::string("gone"));
  event(host::WindowEventKind::Resized);
  // Restored while hidden: nothing to see.
  fx.shell.minimized = true;
  event(host::WindowEventKind::Resized);
  fx.shell.minimized = false;
  // Not minimised is not enough to count as shown; the window must be visible too. The one event
  // expected below comes from the minimising before this.
  fx.shell.visible = false;
  event(host::WindowEventKind::Resized);
  EXPECT_EQ(visibility(), std::vector<Emitted>{kHidden});
}

TEST_F(WindowFixture, CloseHidesAndTells) {
  event(host::WindowEventKind::CloseRequested);
  EXPECT_EQ(fx.shell.calls(), std::vector<std::string>{"hide"});
  EXPECT_EQ(visibility(), std::vector<Emitted>{kHidden});
}

TEST_F(WindowFixture, OtherWindowsAndOtherEventsAreIgnored) {
  // Labels are compared with case, so "Main" is another window.
  event(host::WindowEventKind::CloseRequested, "Main");
  event(host::WindowEventKind::Other);
  event(host::WindowEventKind::Destroyed);
  EXPECT_TRUE(fx.shell.calls().empty());
  EXPECT_TRUE(visibility().empty());
}

TEST_F(WindowFixture, ShowingBringsTheWindowForwardAndAlwaysTells) {
  show_main_window(*fx.app);
  fx.runtime.run_until_idle();
  // Unlike a repeated resize, a second showing is told again although nothing changed.
  show_main_window(*fx.app);
  fx.runtime.run_until_idle();
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"show", "unminimize", "focus", "show", "unminimize", "focus"}));
  EXPECT_EQ(visibility(), (std::vector<Emitted>{kShown, kShown}));
  EXPECT_TRUE(telemetry_fast());
}

TEST_F(WindowFixture, ShowingWithoutAWindowDoesNothing) {
  // Without a window even the event is left out, so the page is not told of a showing that did not
  // happen.
  fx.shell.window_exists = false;
  show_main_window(*fx.app);
  fx.runtime.run_until_idle();
  EXPECT_TRUE(fx.shell.calls().empty());
  EXPECT_TRUE(visibility().empty());
}

}  // namespace
}  // namespace kestrova::app::testing
