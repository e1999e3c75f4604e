// Quitting: how long the quit waits for the page, what it saves, and the exit handler's bounded
// wait for the application state.

#include <gtest/gtest.h>

#include "app/quit.h"
#include "app/setup.h"
#include "app_core/harness.h"
#include "json/reader.h"
#include "schema/settings.h"
#include "schema/smart_model.h"
#include "sidecar/config_push.h"
#include "smart/smart_models.h"
#include "smart/smart_paths.h"
#include "smart/tune_reports.h"
#include "tune/reports.h"

namespace kestrova::app::testing {
namespace {

using namespace std::chrono_literals;

struct QuitRig {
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
  // What the main tray's menu says, one "id: label" per entry; empty without a menu.
  std::vector<std::string> tray_says() {
    std::vector<std::string> labels;
    auto tray = fx.shell.fake_trays().icon("main-tray");
    if (!tray || !tray->menu) return labels;
    for (const auto& item : *tray->menu) labels.push_back(item.id + ": " + item.label);
    return labels;
  }
  bool shown() const { return std::ranges::count(fx.shell.calls(), "show") > 0; }
  std::size_t questions() const {
    return std::ranges::count_if(fx.shell.emitted(), [](const auto& e) { return e.event == "app-quit-unsaved"; });
  }
};

struct QuitFixture : ::testing::Test, QuitRig {};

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

// A test report and an archived model held in memory, each waiting for the disk: the forgotten
// model's archive rename was refused, the report's store is kept as the guided test keeps it.
struct HeldRig : QuitRig {
  HeldRig() {
    auto model = schema::read_smart_model(json::parse(R"({"version":1,"revision":3,"epoch":1,"tuneId":"t-1",)"
                                                      R"("accepted":true,"params":{}})").value());
    (*fx.cell->try_lock())->config.smart.model = *model;
    fx.files.fail(platform::FaultyFiles::Op::RenameReplace, 1, {platform::FileErrorKind::Other, "in use"},
                  "models.json");
    EXPECT_TRUE(fx.call_now("smart_forget_model", "{}"));
    auto store = [this]() -> Status {
      auto report = json::parse(R"({"tuneId":"t-5","kind":"standard","startedAtMs":9,"outcome":"completed"})");
      TRY(smart::store_tune_report(fx.files, reports, *report, {}));
      return {};
    };
    sidecar::keep_unwritten(fx.app->supervision(), {.key = tune::kept_report_key("t-5"), .write = store});
    EXPECT_EQ(fx.smart.unwritten().size(), 2u);
  }
  // What a new start lists: the archive and the reports on the disk.
  std::vector<std::string> listed_after_restart() {
    std::vector<std::string> out;
    for (const auto& row : smart::read_model_archive(fx.files, archive, fx.log)) out.push_back(row.reason + " " + row.model.tune_id);
    for (const auto& row : smart::read_tune_report_index(fx.files, reports)) out.push_back("report " + row.id);
    return out;
  }
  // The page's quit: the flush acknowledged at once.
  void quit_from_the_page() {
    fx.shell.on_emit = [this](std::string_view event) {
      if (event != "app-quitting") return;
      Answer ack;
      fx.call("ack_quit_flush", "{}", ack);
    };
    start_quit();
    settle();
  }
  const fs::path archive = smart::smart_models_path(fx.env).value();
  const fs::path reports = smart::tune_reports_dir(fx.env).value();
};

struct HeldAtQuit : ::testing::Test, HeldRig {};

TEST_F(HeldAtQuit, TheLastTryWritesBothAndARestartListsThem) {
  quit_from_the_page();
  EXPECT_EQ(fx.shell.exit_requested(), 0);
  EXPECT_EQ(fx.smart.unwritten().size(), 0u);
  EXPECT_EQ(listed_after_restart(), (std::vector<std::string>{"forgotten t-1", "report t-5"}));
}

// The disk still refuses at the quit: the page is told what, the log names it, and nothing exits
// until the user chooses. Trying again once the disk has room writes both, then quits.
TEST_F(HeldAtQuit, WhatTheDiskStillRefusesHoldsTheQuitUntilTheUserTriesAgain) {
  fx.files.fill_disk(true);
  quit_from_the_page();
  EXPECT_FALSE(fx.shell.exit_requested());
  const auto emitted = fx.shell.emitted();
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.back(), (FakeShell::Emitted{"app-quit-unsaved",
                                            R"({"items":[{"kind":"models","id":""},{"kind":"report","id":"t-5"}]})"}));
  EXPECT_NE(fx.log_text().find("quit: not saved: the archived models, the test report t-5;"), std::string::npos)
      << fx.log_text();

  fx.files.fill_disk(false);
  Answer answer;
  ASSERT_TRUE(fx.call("quit_retry", "{}", answer));
  settle();
  EXPECT_EQ(fx.shell.exit_requested(), 0);
  EXPECT_EQ(listed_after_restart(), (std::vector<std::string>{"forgotten t-1", "report t-5"}));
}

// Quitting anyway names in the log each item lost, then exits.
TEST_F(HeldAtQuit, QuittingAnywayNamesEachItemLost) {
  fx.files.fill_disk(true);
  quit_from_the_page();
  ASSERT_FALSE(fx.shell.exit_requested());
  Answer answer;
  ASSERT_TRUE(fx.call("quit_anyway", "{}", answer));
  settle();
  EXPECT_EQ(fx.shell.exit_requested(), 0);
  const auto log = fx.log_text();
  EXPECT_NE(log.find("quit: the archived models lost (not saved)"), std::string::npos) << log;
  EXPECT_NE(log.find("quit: the test report t-5 lost (not saved)"), std::string::npos) << log;
}

// Without a page the tray's menu says what could not be saved and offers both choices.
TEST_F(HeldAtQuit, WithoutAPageTheTraySaysWhatCouldNotBeSaved) {
  fx.shell.fake_trays().add("main-tray");
  fx.shell.emit_fails = true;
  fx.files.fill_disk(true);
  start_quit();
  settle();
  EXPECT_FALSE(fx.shell.exit_requested());
  auto tray = fx.shell.fake_trays().icon("main-tray");
  ASSERT_TRUE(tray && tray->menu);
  std::vector<std::string> labels;
  for (const auto& item : *tray->menu) labels.push_back(item.id + ": " + item.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"quit_unsaved: Not saved: the archived models, the test report t-5",
                                              "tray_quit: Try saving again", "quit_anyway: Quit without saving", ": ",
                                              "tray_show: Show Kestrova"}));
  fx.app->on_tray_menu_event("quit_anyway");
  settle();
  EXPECT_EQ(fx.shell.exit_requested(), 0);
}

// The question reaches the user once, where they are: the open page takes it (a window hidden by
// the tray's quit is shown again; a browser tab, which the shell cannot ask, is not opened again
// over the one that has it), and only without a page does the tray say it.
TEST(HeldQuitQuestion, GoesOnceWhereTheUserIs) {
  const std::vector<std::string> held_menu = {"quit_unsaved: Not saved: the archived models, the test report t-5",
                                              "tray_quit: Try saving again", "quit_anyway: Quit without saving", ": ",
                                              "tray_show: Show Kestrova"};
  struct Case {
    const char* name;
    bool page;
    Result<bool> window_visible;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"page in a hidden window", true, false, true},
      {"page in a browser tab", true, fail("the program has no window"), false},
      {"no page", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HeldRig t;
    t.fx.shell.fake_trays().add("main-tray");
    t.fx.shell.emit_fails = !c.page;
    // The page flushes and acknowledges at once.
    if (c.page) t.fx.shell.on_emit = [&t](std::string_view event) {
      Answer ack;
      if (event == "app-quitting") t.fx.call("ack_quit_flush", "{}", ack);
    };
    t.fx.shell.visible = c.window_visible;
    t.fx.files.fill_disk(true);
    t.start_quit();
    t.settle();
    EXPECT_FALSE(t.fx.shell.exit_requested());
    EXPECT_EQ(t.questions(), 1u);
    EXPECT_EQ(t.shown(), c.shown);
    EXPECT_EQ(t.tray_says(), c.page ? std::vector<std::string>{} : held_menu);
  }
}

// A page that opens while the quit is held asks for the question the quit put elsewhere; a page
// that goes leaves it to the tray.
TEST_F(HeldAtQuit, APageThatOpensMeanwhileAsksAndOneThatGoesLeavesItToTheTray) {
  EXPECT_EQ(fx.call_now("quit_unsaved", "{}"), R"({"items":[]})");
  fx.shell.fake_trays().add("main-tray");
  fx.files.fill_disk(true);
  quit_from_the_page();
  ASSERT_FALSE(fx.shell.exit_requested());
  EXPECT_EQ(tray_says(), std::vector<std::string>{});
  EXPECT_EQ(fx.call_now("quit_unsaved", "{}"),
            R"({"items":[{"kind":"models","id":""},{"kind":"report","id":"t-5"}]})");

  fx.app->on_pages_gone();
  settle();
  ASSERT_FALSE(tray_says().empty());
  EXPECT_EQ(tray_says()[0], "quit_unsaved: Not saved: the archived models, the test report t-5");

  fx.files.fill_disk(false);
  fx.app->on_tray_menu_event("tray_quit");
  settle();
  EXPECT_EQ(fx.shell.exit_requested(), 0);
  EXPECT_EQ(fx.call_now("quit_unsaved", "{}"), R"({"items":[]})");
}

// The tray's once-a-second refresh leaves the question where the quit put it.
TEST_F(HeldAtQuit, TheTrayRefreshLeavesTheQuestionInTheMenu) {
  fx.shell.fake_trays().add("main-tray");
  fx.shell.emit_fails = true;
  fx.files.fill_disk(true);
  start_quit();
  settle();
  ASSERT_FALSE(fx.shell.exit_requested());
  TrayRefresher refresher(fx.shell.trays(), fx.app->tray_cache(), fx.app->tray_icon_state(), std::nullopt);
  auto pass = tray_refresh_pass(*fx.app, refresher);
  fx.app->spawn(std::move(pass));
  settle();
  ASSERT_FALSE(tray_says().empty());
  EXPECT_EQ(tray_says()[0], "quit_unsaved: Not saved: the archived models, the test report t-5");
}

// The first signal quits; a later one, while the quit is held, quits anyway and names what is lost.
TEST_F(HeldAtQuit, ASignalWhileTheQuitIsHeldQuitsAnyway) {
  fx.shell.emit_fails = true;
  fx.files.fill_disk(true);
  fx.app->on_quit_signal();
  settle();
  ASSERT_FALSE(fx.shell.exit_requested());
  EXPECT_EQ(questions(), 1u);
  EXPECT_EQ(fx.log_text().find("lost (not saved)"), std::string::npos);

  fx.app->on_quit_signal();
  settle();
  EXPECT_EQ(fx.shell.exit_requested(), 0);
  const auto log = fx.log_text();
  EXPECT_NE(log.find("quit: the archived models lost (not saved)"), std::string::npos) << log;
  EXPECT_NE(log.find("quit: the test report t-5 lost (not saved)"), std::string::npos) << log;
}

// The hold ends with its cause: once the half-minute retry writes everything held, the quit goes
// on by itself; while anything is still refused it waits.
TEST_F(HeldAtQuit, TheRetryThatWritesEverythingHeldFinishesTheQuit) {
  fx.shell.emit_fails = true;
  fx.files.fill_disk(true);
  start_quit();
  settle();
  ASSERT_FALSE(fx.shell.exit_requested());

  fx.runtime.advance(fx.clock, sidecar::kUnwrittenRetryInterval);
  settle();
  EXPECT_FALSE(fx.shell.exit_requested());

  fx.files.fill_disk(false);
  fx.runtime.advance(fx.clock, sidecar::kUnwrittenRetryInterval);
  settle();
  settle();
  EXPECT_EQ(fx.shell.exit_requested(), 0);
  EXPECT_EQ(listed_after_restart(), (std::vector<std::string>{"forgotten t-1", "report t-5"}));
  EXPECT_EQ(fx.log_text().find("lost (not saved)"), std::string::npos);
}

// A learned model whose deferred save the quit cannot write is held as a report or an archived
// model is: the log says it is kept in memory, the question names it, and quitting anyway names
// it lost; a disk that takes it again lets the quit finish with the model on disk.
TEST(HeldQuitModel, ALearnedModelTheQuitCannotSaveHoldsIt) {
  struct Case {
    const char* name;
    bool read_only;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"disk full", false, "No space left on device"},
      {"read-only settings", true,
       "settings not saved: settings.json could not be read at startup; restart Kestrova to load it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuitRig t{.fx = AppOverFakes(HarnessOptions{.read_only = c.read_only})};
    {
      auto locked = t.fx.cell->try_lock();
      (*locked)->model_save_pending = true;
      (*locked)->config.rig.tower_size = "full";
    }
    t.fx.shell.fake_trays().add("main-tray");
    t.fx.shell.emit_fails = true;
    t.fx.files.fill_disk(true);
    t.start_quit();
    t.settle();
    ASSERT_FALSE(t.fx.shell.exit_requested());
    const auto log = t.fx.log_text();
    EXPECT_NE(log.find("supervisor: smart: learned model not saved ("), std::string::npos) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    EXPECT_NE(log.find("); kept in memory\n"), std::string::npos) << log;
    EXPECT_NE(log.find("quit: not saved: the learned model;"), std::string::npos) << log;
    ASSERT_FALSE(t.tray_says().empty());
    EXPECT_EQ(t.tray_says()[0], "quit_unsaved: Not saved: the learned model");
    EXPECT_EQ(t.fx.shell.emitted().back(),
              (FakeShell::Emitted{"app-quit-unsaved", R"({"items":[{"kind":"model","id":""}]})"}));

    t.fx.files.fill_disk(false);
    t.fx.app->on_tray_menu_event("tray_quit");
    t.settle();
    if (c.read_only) {
      // Nothing can be saved this session: trying again changes nothing; quitting anyway says so.
      ASSERT_FALSE(t.fx.shell.exit_requested());
      EXPECT_FALSE(fs::exists(t.fx.settings_path()));
      t.fx.app->on_tray_menu_event("quit_anyway");
      t.settle();
      EXPECT_NE(t.fx.log_text().find("quit: the learned model lost (not saved)"), std::string::npos);
    } else {
      auto saved = schema::read_settings_text(read_text(t.fx.settings_path()));
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_EQ(saved->config.rig.tower_size, "full");
    }
    EXPECT_EQ(t.fx.shell.exit_requested(), 0);
  }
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
