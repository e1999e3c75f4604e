#pragma once

// Quitting: the quit sequence on the runtime (tell the page, give it a moment to flush and
// acknowledge, write a learned model whose save was deferred, and the files the disk refused) and the exit handler on the window
// thread (stop engine supervision without ever waiting long for the state's lock).

#include <chrono>
#include <memory>
#include <mutex>

#include "rt/async.h"
#include "sidecar/supervisor.h"

namespace kestrova::app {

class App;

using namespace std::chrono_literals;

inline constexpr auto kQuitFlushWait = 500ms;
inline constexpr auto kQuitSaveLimit = 2s;
inline constexpr auto kExitLockWait = 400ms;
inline constexpr auto kExitLockRetry = 5ms;
inline constexpr std::string_view kExitLockBusy = "exit: engine lock busy for 400 ms; skipping the sidecar shutdown";

// The slot through which `ack_quit_flush` wakes a quit that waits for the page. The notifier keeps
// a wake-up that comes before the wait, so an acknowledgement is never lost to that race.
class QuitFlushWaiter {
 public:
  // A fresh notifier in the slot, replacing any earlier one.
  std::shared_ptr<sidecar::Notifier> install();
  void clear();
  // Takes the notifier out and wakes it; false when no quit was waiting.
  bool acknowledge();

 private:
  std::mutex mutex_;
  std::shared_ptr<sidecar::Notifier> notifier_;
};

// Never fails: every step that goes wrong is skipped.
rt::Async<void> quit_sequence(App& app);
// The sequence, then the exit request with code 0.
rt::Async<void> quit_task(App& app);

// Saves the settings when a learned model waits for its deferred save; does nothing otherwise.
rt::Async<void> settings_save_task(App& app);

// The exit handler: blocks the window thread for at most about 400 ms beyond the supervision's
// own shutdown.
void on_app_exit(App& app);

}  // namespace kestrova::app
