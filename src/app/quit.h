#pragma once

// Quitting: the quit sequence on the runtime (tell the page, give it a moment to flush and
// acknowledge, write a learned model whose save was deferred, and the files the disk refused) and the exit handler on the window
// thread (stop engine supervision without ever waiting long for the state's lock).

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

// What the disk still refuses when a quit has tried its last: a test report (`report`, with the
// test's id), the archived models waiting for models.json (`models`, no id) or a learned model
// whose deferred save settings.json refused (`model`, no id).
struct UnsavedItem {
  std::string kind;
  std::string id;
  bool operator==(const UnsavedItem&) const = default;
};
std::vector<UnsavedItem> unsaved_items(const std::vector<std::string>& unwritten_keys);
// {"items":[{"kind":"report","id":"t-5"},{"kind":"models","id":""}]}
std::string unsaved_items_json(const std::vector<UnsavedItem>& items);
// "the test report t-5", "the archived models", "the learned model", in the tray's language.
std::string unsaved_item_text(const UnsavedItem& item, bool french);
// The items joined with commas.
std::string unsaved_items_text(const std::vector<UnsavedItem>& items, bool french);

inline constexpr std::string_view kQuitUnsavedEvent = "app-quit-unsaved";
// The key under which the quit keeps a learned model settings.json refused.
inline constexpr std::string_view kLearnedModelKey = "settings.json";

// Whether a quit waits for the user's word because something could not be saved.
class QuitHold {
 public:
  void hold() { held_.store(true); }
  // True for the one caller that ends the hold.
  bool release() {
    in_tray_.store(false);
    return held_.exchange(false);
  }
  bool held() const { return held_.load(); }
  // The tray's menu carries the question (no page took it): the tray's refresh leaves it there.
  void put_in_tray() { in_tray_.store(true); }
  bool in_tray() const { return in_tray_.load(); }

 private:
  std::atomic<bool> held_{false};
  std::atomic<bool> in_tray_{false};
};

// Never fails: every step that goes wrong is skipped.
rt::Async<void> quit_sequence(App& app);
// The sequence's saves, each within its limit: a learned model waiting for its deferred save, then
// one more try of what the disk refused earlier. What is still unwritten after them would hold a
// quit.
rt::Async<void> quit_time_saves(App& app);
// The sequence, then the exit request with code 0. When a test report, an archived model or a
// learned model is still held in memory after the last try, the quit does not go on: the log names
// each item, the question goes where the user is (the open page, or else the tray's menu), and the
// user chooses to try again (a new quit_task) or to quit anyway (quit_anyway_task). The hold also
// ends with its cause (a later retry that writes everything finishes the quit) and with a later
// interrupt or termination signal (quit anyway).
rt::Async<void> quit_task(App& app);
// Ends a held quit: each item still unsaved is named in the log as lost, then the exit.
rt::Async<void> quit_anyway_task(App& app);
// What a held quit waits for, while it is held: the page that opens meanwhile asks it
// (`quit_unsaved`). Nothing when no quit is held.
std::vector<UnsavedItem> held_quit_items(App& app);
// An interrupt or termination signal: a quit, or, while a quit is held, the quit anyway.
void quit_on_signal(App& app);
// The last page has gone while a quit is held: the question it carried goes to the tray.
rt::Async<void> show_held_quit_when_pages_gone(App& app);

// Saves the settings when a learned model waits for its deferred save; does nothing otherwise.
// A save that fails keeps the model in memory with the other unwritten files, which hold the quit.
rt::Async<void> settings_save_task(App& app);

// The exit handler: blocks the window thread for at most about 400 ms beyond the supervision's
// own shutdown.
void on_app_exit(App& app);

}  // namespace kestrova::app
