#include "app/quit.h"

#include "app/app.h"
#include "app/tray_menu.h"
#include "json/writer.h"
#include "rt/timeout.h"
#include "settings/settings_file.h"
#include "sidecar/config_push.h"
#include "sidecar/smart_handoffs.h"
#include "tune/session.h"

namespace kestrova::app {

namespace {

constexpr std::string_view kReportPrefix = "tunes/";
constexpr std::string_view kReportSuffix = ".json";

// Without a page the tray says it: what could not be saved, try again, quit anyway, show the window.
rt::Async<void> show_held_quit_in_tray(App& app, std::vector<UnsavedItem> items) {
  std::string lang;
  {
    auto locked = co_await app.state().lock();
    lang = locked->ui.ui_lang;
  }
  if (!app.has_shell()) co_return;
  auto& trays = app.shell().trays();
  if (!trays.exists(kMainTrayId)) co_return;
  const auto tray_lang = tray_language(lang);
  const std::string what = unsaved_items_text(items, tray_lang == TrayLanguage::French);
  if (!app.quit_hold().held()) co_return;
  (void)trays.set_menu(kMainTrayId, build_held_quit_menu(tray_lang, what));
  (void)trays.set_tooltip(kMainTrayId, "Kestrova — " + held_quit_heading(tray_lang, what));
  app.quit_hold().put_in_tray();
}

// The question goes where the user is, once: to the open page when there is one (the emit reaches
// it), else to the tray.
rt::Async<void> ask_about_held_quit(App& app, std::vector<UnsavedItem> items) {
  if (app.has_shell() && app.shell().emit(kQuitUnsavedEvent, unsaved_items_json(items))) {
    auto& shell = app.shell();
    // A quit from the tray may have left a window hidden: the page's question must be seen. A
    // browser tab cannot be asked (the shell has no window of its own) and is the page that took
    // the question: opening the page again would bring a tab without it over that one.
    if (shell.is_visible()) {
      (void)shell.show();
      (void)shell.set_focus();
    }
    co_return;
  }
  auto showing = show_held_quit_in_tray(app, std::move(items));
  co_await std::move(showing);
}

void exit_program(App& app) {
  bool delivered = app.has_shell() && app.shell().request_exit(0);
  if (!delivered) app.services().exit_process(0);
}

}  // namespace

std::string unsaved_items_text(const std::vector<UnsavedItem>& items, bool french) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + unsaved_item_text(item, french);
  return out;
}

std::vector<UnsavedItem> unsaved_items(const std::vector<std::string>& unwritten_keys) {
  std::vector<UnsavedItem> items;
  for (const auto& key : unwritten_keys) {
    std::string_view k = key;
    if (k.starts_with(kReportPrefix) && k.ends_with(kReportSuffix)) {
      k.remove_prefix(kReportPrefix.size());
      k.remove_suffix(kReportSuffix.size());
      items.push_back({"report", std::string(k)});
    } else if (k == kLearnedModelKey) {
      items.push_back({"model", ""});
    } else {
      items.push_back({"models", ""});
    }
  }
  return items;
}

std::string unsaved_items_json(const std::vector<UnsavedItem>& items) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("items");
  w.begin_array();
  for (const auto& item : items) {
    w.begin_object();
    w.key("kind");
    w.string(item.kind);
    w.key("id");
    w.string(item.id);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

std::string unsaved_item_text(const UnsavedItem& item, bool french) {
  if (item.kind == "report") return (french ? "le rapport du test " : "the test report ") + item.id;
  if (item.kind == "model") return french ? "le modèle appris" : "the learned model";
  return french ? "les modèles archivés" : "the archived models";
}

std::shared_ptr<sidecar::Notifier> QuitFlushWaiter::install() {
  auto notifier = std::make_shared<sidecar::Notifier>();
  std::lock_guard lock(mutex_);
  notifier_ = notifier;
  return notifier;
}

void QuitFlushWaiter::clear() {
  std::lock_guard lock(mutex_);
  notifier_.reset();
}

bool QuitFlushWaiter::acknowledge() {
  std::lock_guard lock(mutex_);
  auto notifier = std::move(notifier_);
  if (!notifier) return false;
  notifier->notify();
  return true;
}

rt::Async<void> settings_save_task(App& app) {
  std::optional<settings::PendingModelSave> pending;
  {
    auto locked = co_await app.state().lock();
    if (locked->model_save_pending) {
      locked->model_save_pending = false;
      auto save = sidecar::prepare_config_push(*locked);
      pending = settings::PendingModelSave{.request = std::move(save.request), .read_only = save.read_only};
    }
  }
  if (!pending) co_return;
  auto& ctx = app.supervision();
  auto& cell = app.state();
  auto job = [&ctx, &cell, pending = std::move(*pending)] {
    auto& unwritten = ctx.smart.unwritten();
    // As every save does: a displaced model reaches the archive before the configuration that
    // dropped it reaches settings.json, when the disk allows both.
    if (unwritten.size() > 0) (void)unwritten.retry();
    auto saved = settings::save_pending_model(ctx.settings, [&pending] { return std::optional(pending); });
    if (saved) return;
    // The model was learned over a whole test: it is kept with the other files the disk refused,
    // tried again with them, and it holds the quit as they do. Each try saves the configuration as
    // it is then, under a revision of its own (the refused one counts as written already).
    auto& store = ctx.settings;
    auto write = [&store, &cell]() -> Status {
      auto locked = cell.try_lock();
      if (!locked) return fail("the application state is busy");
      auto save = sidecar::prepare_config_push(**locked);
      locked->release();
      return settings::persist_settings(store, save.request, save.read_only);
    };
    sidecar::keep_unwritten(ctx, {.key = std::string(kLearnedModelKey), .write = std::move(write)});
  };
  auto saving = ctx.runtime.blocking().run(std::move(job));
  (void)co_await std::move(saving);
}

rt::Async<void> quit_sequence(App& app) {
  auto notifier = app.quit_flush().install();
  auto& timers = app.runtime().timers();
  if (app.has_shell() && app.shell().emit("app-quitting", "null")) {
    auto acknowledged = notifier->wait();
    auto bounded = rt::with_timeout(timers, kQuitFlushWait, std::move(acknowledged));
    (void)co_await std::move(bounded);
  }
  app.quit_flush().clear();
  auto saving = quit_time_saves(app);
  co_await std::move(saving);
}

rt::Async<void> quit_time_saves(App& app) {
  auto& timers = app.runtime().timers();
  auto save = settings_save_task(app);
  auto bounded_save = rt::with_timeout(timers, kQuitSaveLimit, std::move(save));
  (void)co_await std::move(bounded_save);
  // Archive entries and reports the disk refused earlier get a last try.
  auto retry = sidecar::retry_unwritten(app.supervision());
  auto bounded_retry = rt::with_timeout(timers, kQuitSaveLimit, std::move(retry));
  (void)co_await std::move(bounded_retry);
}

rt::Async<void> quit_task(App& app) {
  // A held quit tried again is no longer held while it tries: its own last try, writing what was
  // held, does not start yet another quit.
  (void)app.quit_hold().release();
  auto sequence = quit_sequence(app);
  co_await std::move(sequence);
  auto& unwritten = app.supervision().smart.unwritten();
  auto items = unsaved_items(unwritten.keys());
  if (items.empty()) {
    exit_program(app);
    co_return;
  }
  // Something learned or measured would be lost: the user decides, never the quit alone.
  app.quit_hold().hold();
  // A retry that landed the last of them just before the hold would have found nothing held.
  if (unwritten.size() == 0) {
    if (app.quit_hold().release()) exit_program(app);
    co_return;
  }
  app.log().app_log("quit: not saved: " + unsaved_items_text(items, false) + "; waiting: try again or quit anyway");
  auto asking = ask_about_held_quit(app, std::move(items));
  co_await std::move(asking);
}

std::vector<UnsavedItem> held_quit_items(App& app) {
  if (!app.quit_hold().held()) return {};
  return unsaved_items(app.supervision().smart.unwritten().keys());
}

void quit_on_signal(App& app) {
  // The first signal quits; one that comes while that quit waits for the user is the user's (or
  // the session's) last word.
  if (app.quit_hold().held()) app.spawn_quit_anyway_task();
  else app.spawn_quit_task();
}

rt::Async<void> show_held_quit_when_pages_gone(App& app) {
  const auto items = held_quit_items(app);
  if (items.empty()) co_return;
  auto showing = show_held_quit_in_tray(app, items);
  co_await std::move(showing);
}

rt::Async<void> quit_anyway_task(App& app) {
  if (!app.quit_hold().release()) co_return;
  // One more try costs nothing and may save it after all.
  auto retry = sidecar::retry_unwritten(app.supervision());
  auto bounded_retry = rt::with_timeout(app.runtime().timers(), kQuitSaveLimit, std::move(retry));
  (void)co_await std::move(bounded_retry);
  for (const auto& item : unsaved_items(app.supervision().smart.unwritten().keys()))
    app.log().app_log("quit: " + unsaved_item_text(item, false) + " lost (not saved)");
  exit_program(app);
}

void on_app_exit(App& app) {
  // A running test is asked to end; the load stops when the engine says so, or 1.5 s later.
  if (auto runner = app.tune_runner()) tune::abort_on_app_exit(*runner);
  auto& clock = app.runtime().clock();
  const auto deadline = clock.steady_now() + kExitLockWait;
  for (;;) {
    if (auto locked = app.state().try_lock()) {
      // The one place that works under the lock: nothing else may start the engine meanwhile.
      (*locked)->supervisor.stop();
      return;
    }
    if (clock.steady_now() >= deadline) {
      app.log().app_log(kExitLockBusy);
      return;
    }
    app.services().pause.pause(std::chrono::duration_cast<std::chrono::milliseconds>(kExitLockRetry));
  }
}

}  // namespace kestrova::app
