#include "app/quit.h"

#include "app/app.h"
#include "app/tray_menu.h"
#include "json/writer.h"
#include "rt/timeout.h"
#include "sidecar/config_push.h"
#include "sidecar/smart_handoffs.h"
#include "tune/session.h"

namespace kestrova::app {

namespace {

constexpr std::string_view kReportPrefix = "tunes/";
constexpr std::string_view kReportSuffix = ".json";

std::string items_text(const std::vector<UnsavedItem>& items, bool french) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + unsaved_item_text(item, french);
  return out;
}

// Without a page the tray says it: what could not be saved, try again, quit anyway, show the window.
void show_held_quit_in_tray(App& app, const std::vector<UnsavedItem>& items, TrayLanguage lang) {
  if (!app.has_shell()) return;
  auto& trays = app.shell().trays();
  if (!trays.exists(kMainTrayId)) return;
  const std::string what = items_text(items, lang == TrayLanguage::French);
  (void)trays.set_menu(kMainTrayId, build_held_quit_menu(lang, what));
  (void)trays.set_tooltip(kMainTrayId, "Kestrova — " + held_quit_heading(lang, what));
}

void exit_program(App& app) {
  bool delivered = app.has_shell() && app.shell().request_exit(0);
  if (!delivered) app.services().exit_process(0);
}

}  // namespace

std::vector<UnsavedItem> unsaved_items(const std::vector<std::string>& unwritten_keys) {
  std::vector<UnsavedItem> items;
  for (const auto& key : unwritten_keys) {
    std::string_view k = key;
    if (k.starts_with(kReportPrefix) && k.ends_with(kReportSuffix)) {
      k.remove_prefix(kReportPrefix.size());
      k.remove_suffix(kReportSuffix.size());
      items.push_back({"report", std::string(k)});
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
  std::optional<sidecar::SettingsSave> save;
  {
    auto locked = co_await app.state().lock();
    if (locked->model_save_pending) {
      locked->model_save_pending = false;
      save = sidecar::prepare_config_push(*locked);
    }
  }
  if (!save) co_return;
  // The save logs its own failures.
  auto saving = sidecar::persist_settings_async(app.supervision(), std::move(*save));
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
  auto save = settings_save_task(app);
  auto bounded_save = rt::with_timeout(timers, kQuitSaveLimit, std::move(save));
  (void)co_await std::move(bounded_save);
  // Archive entries and reports the disk refused earlier get a last try.
  auto retry = sidecar::retry_unwritten(app.supervision());
  auto bounded_retry = rt::with_timeout(timers, kQuitSaveLimit, std::move(retry));
  (void)co_await std::move(bounded_retry);
}

rt::Async<void> quit_task(App& app) {
  auto sequence = quit_sequence(app);
  co_await std::move(sequence);
  const auto items = unsaved_items(app.supervision().smart.unwritten().keys());
  if (items.empty()) {
    (void)app.quit_hold().release();
    exit_program(app);
    co_return;
  }
  // Something learned or measured would be lost: the user decides, never the quit alone.
  app.quit_hold().hold();
  app.log().app_log("quit: not saved: " + items_text(items, false) + "; waiting: try again or quit anyway");
  if (app.has_shell() && app.shell().emit(kQuitUnsavedEvent, unsaved_items_json(items))) {
    // A quit from the tray may have left the window hidden: the page's question must be seen.
    (void)app.shell().show();
    (void)app.shell().set_focus();
    co_return;
  }
  std::string lang;
  {
    auto locked = co_await app.state().lock();
    lang = locked->ui.ui_lang;
  }
  show_held_quit_in_tray(app, items, tray_language(lang));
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
