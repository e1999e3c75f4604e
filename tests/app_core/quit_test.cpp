// Quitting: how long the quit waits for the page, what it saves, and the exit handler's bounded
// wait for the application state.

#include <gtest/gtest.h>

#include "app/quit.h"
#include "app_core/harness.h"
#include "json/reader.h"
#include "schema/settings.h"
#include "schema/smart_model.h"
#include "smart/smart_models.h"
#include "smart/smart_paths.h"

namespace kestrova::app::testing {
namespace {

using namespace std::chrono_literals;

struct QuitFixture : ::testing::Test {
  AppOverFakes fx;
  platform::Clock::SteadyTime start = fx.clock.steady_now();

  void start_quit() {
    auto quitting = quit_task(*fx.app);
    fx.app->spawn(std::move(quitting));
    fx.runtime.run_until_idle();
  }
  void settle() {
    fx.runtime.run_until_idle();
    fx.runtime.blocking().wait_idle();
    fx.runtime.run_until_idle();
  }
  std::chrono::milliseconds exit_after() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(*fx.shell.exit_requested_at() - start);
  }
};

TEST_F(QuitFixture, AnAcknowledgementAfter50MsEndsTheWaitThen) {
  start_quit();
  ASSERT_EQ(fx.shell.emitted().size(), 1u);
  EXPECT_EQ(fx.shell.emitted()[0], (FakeShell::Emitted{"app-quitting", "null"}));
  fx.runtime.advance(fx.clock, 50ms);
  EXPECT_FALSE(fx.shell.exit_requested());
  Answer ack;
  ASSERT_TRUE(fx.call("ack_quit_flush", "{}", ack));
  settle();
  ASSERT_EQ(fx.shell.exit_requested(), 0);
  EXPECT_EQ(exit_after(), 50ms);
}

TEST_F(QuitFixture, WithoutAnAcknowledgementTheQuitGoesOnAfter500Ms) {
  start_quit();
  fx.runtime.advance(fx.clock, 499ms);
  EXPECT_FALSE(fx.shell.exit_requested());
  fx.runtime.advance(fx.clock, 1ms);
  settle();
  ASSERT_EQ(fx.shell.exit_requested(), 0);
  EXPECT_EQ(exit_after(), 500ms);
}

TEST_F(QuitFixture, AnAcknowledgementBeforeTheWaitBeginsIsNotLost) {
  // The page answers while the event is still being emitted.
  fx.shell.on_emit = [this](std::string_view) {
    Answer ack;
    fx.call("ack_quit_flush", "{}", ack);
  };
  start_quit();
  settle();
  ASSERT_EQ(fx.shell.exit_requested(), 0);
  EXPECT_EQ(exit_after(), 0ms);
}

TEST_F(QuitFixture, AFailedEmitSkipsTheWait) {
  fx.shell.emit_fails = true;
  start_quit();
  settle();
  ASSERT_EQ(fx.shell.exit_requested(), 0);
  EXPECT_EQ(exit_after(), 0ms);
}

TEST_F(QuitFixture, AnExitTheLoopCannotReceiveEndsTheProcessWithZero) {
  fx.shell.exit_deliverable = false;
  fx.shell.emit_fails = true;
  start_quit();
  settle();
  EXPECT_EQ(fx.process_exit, 0);
}

TEST_F(QuitFixture, ALaterQuitReplacesTheEarlierWaiter) {
  start_quit();
  fx.runtime.advance(fx.clock, 100ms);
  start_quit();
  Answer ack;
  ASSERT_TRUE(fx.call("ack_quit_flush", "{}", ack));
  settle();
  // The later quit went on at once; the earlier one still waits for its 500 ms.
  EXPECT_EQ(fx.shell.calls(), std::vector<std::string>{"request-exit 0"});
  EXPECT_EQ(exit_after(), 100ms);
  fx.runtime.advance(fx.clock, 400ms);
  settle();
  EXPECT_EQ(fx.shell.calls(), (std::vector<std::string>{"request-exit 0", "request-exit 0"}));
}

TEST_F(QuitFixture, NoPendingModelWritesNoFile) {
  fx.shell.emit_fails = true;
  start_quit();
  settle();
  EXPECT_EQ(fx.shell.exit_requested(), 0);
  EXPECT_FALSE(fs::exists(fx.settings_path()));
  EXPECT_EQ((*fx.cell->try_lock())->save_revision, 0u);
}

TEST_F(QuitFixture, APendingModelIsSavedBeforeTheExit) {
  {
    auto locked = fx.cell->try_lock();
    (*locked)->model_save_pending = true;
    (*locked)->config.rig.tower_size = "full";
  }
  fx.shell.emit_fails = true;
  start_quit();
  settle();
  EXPECT_EQ(fx.shell.exit_requested(), 0);
  auto saved = schema::read_settings_text(read_text(fx.settings_path()));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->config.rig.tower_size, "full");
  auto locked = fx.cell->try_lock();
  EXPECT_FALSE((*locked)->model_save_pending);
  EXPECT_EQ((*locked)->save_revision, 1u);
}

// A model the archive could not take (its rename refused) waits in the shared list of unwritten
// files; the quit writes it before the exit.
TEST_F(QuitFixture, AModelTheArchiveRefusedIsWrittenAtTheQuit) {
  auto model = schema::read_smart_model(json::parse(R"({"version":1,"revision":3,"epoch":1,"tuneId":"t-1",)"
                                                    R"("accepted":true,"params":{}})").value());
  ASSERT_TRUE(model);
  (*fx.cell->try_lock())->config.smart.model = *model;
  fx.files.fail(platform::FaultyFiles::Op::RenameReplace, 1, {platform::FileErrorKind::Other, "in use"},
                "models.json");
  ASSERT_TRUE(fx.call_now("smart_forget_model", "{}"));
  const auto archive = smart::smart_models_path(fx.env).value();
  EXPECT_FALSE(fs::exists(archive));
  EXPECT_EQ(fx.smart.unwritten().size(), 1u);

  fx.shell.emit_fails = true;
  start_quit();
  settle();
  EXPECT_EQ(fx.shell.exit_requested(), 0);
  const auto rows = smart::read_model_archive(fx.files, archive, fx.log);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].reason, "forgotten");
  EXPECT_EQ(rows[0].model.tune_id, "t-1");
  EXPECT_EQ(fx.smart.unwritten().size(), 0u);
}

TEST_F(QuitFixture, ExitWithTheStateHeldSkipsTheShutdownAndSaysSo) {
  auto held = fx.cell->try_lock();
  ASSERT_TRUE(held);
  on_app_exit(*fx.app);
  EXPECT_EQ(fx.clock.steady_now() - start, 400ms);
  auto log = fx.log_text();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.ends_with(std::string(kExitLockBusy) + "\n")) << log;
}

TEST_F(QuitFixture, ExitWithTheStateFreeStopsSupervisionAtOnce) {
  {
    auto locked = fx.cell->try_lock();
    (*locked)->supervisor.start();
  }
  on_app_exit(*fx.app);
  EXPECT_EQ(fx.clock.steady_now(), start);
  auto locked = fx.cell->try_lock();
  ASSERT_TRUE(locked);
  EXPECT_TRUE((*locked)->supervisor.shutdown_requested()->load());
  EXPECT_EQ(fx.log_text().find(kExitLockBusy), std::string::npos);
}

}  // namespace
}  // namespace kestrova::app::testing
