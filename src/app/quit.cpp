#include "app/quit.h"

#include "app/app.h"
#include "rt/timeout.h"
#include "sidecar/config_push.h"
#include "tune/session.h"

namespace kestrova::app {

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
  bool delivered = app.has_shell() && app.shell().request_exit(0);
  if (!delivered) app.services().exit_process(0);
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
