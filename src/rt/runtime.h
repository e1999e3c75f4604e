#pragma once

// The runtime: the executor that runs every task, the timers on the injected clock and the
// blocking pool. Start-up creates one and passes it down; nothing reaches it any other way.
//
// With `threads` above 0 it runs by itself: that many threads run the tasks and a timer thread
// fires deadlines as the clock reaches them. With `threads` 0 it runs only when its owner drives
// it (`run_until_idle`, `run_until`, `advance`), which is how tests run it on a virtual clock.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <span>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "platform/clock.h"
#include "platform/fake/virtual_clock.h"
#include "rt/async.h"
#include "rt/blocking.h"
#include "rt/scheduler.h"
#include "rt/task.h"
#include "rt/timers.h"

namespace kestrova::rt {

struct RuntimeOptions {
  // Task threads; 0: the owner drives the runtime.
  unsigned threads = 2;
  unsigned blocking_threads = 4;
};

class Runtime {
 public:
  explicit Runtime(const platform::Clock& clock, RuntimeOptions options = {});
  // Aborts every task still running and waits for them to unwind.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() { return scheduler_.executor(); }
  const platform::Clock& clock() const { return clock_; }
  Timers& timers() { return timers_; }
  BlockingPool& blocking() { return blocking_; }

  template <class T>
  TaskHandle<T> spawn(Async<T> body) {
    auto state = std::make_shared<detail::TaskState<T>>(Executor(asio::make_strand(scheduler_.executor())));
    track(state);
    asio::co_spawn(state->strand, detail::run_task<T>(state, std::move(body)),
                   asio::bind_cancellation_slot(state->signal.slot(), [this, state](std::exception_ptr) {
                     untrack(state.get());
                   }));
    return TaskHandle<T>(state);
  }

  // Runs `body` to its end from a thread outside the runtime; an owner-driven runtime is driven
  // meanwhile (and must be able to finish the task without time passing).
  template <class T>
  Result<T> block_on(Async<T> body) {
    auto task = spawn(std::move(body));
    if (manual()) run_until([&] { return task.finished(); });
    return task.wait();
  }

  // Owner-driven runtimes only.
  bool manual() const { return threads_.empty(); }
  // Runs everything that is ready, fires timers already due and waits out blocking jobs, until
  // nothing is left to do without time passing.
  void run_until_idle();
  // Runs (waiting for input and output) until `done` holds; false if nothing was left to wait for.
  bool run_until(const std::function<bool()>& done);
  // Moves `clock` (the runtime's own) forward by `by`, running every timer at its deadline in turn
  // and everything that follows from it, so a test sees exactly what became due.
  void advance(platform::VirtualClock& clock, Duration by);

  // Tasks spawned and not yet ended.
  std::size_t live_tasks() const;

 private:
  void track(const std::shared_ptr<detail::TaskCore>& task);
  void untrack(detail::TaskCore* task);
  void timer_thread();
  void wake_timer_thread();
  std::size_t poll_once();

  const platform::Clock& clock_;
  // The tasks' queue and the I/O context under it.
  Scheduler scheduler_;
  Timers timers_;
  BlockingPool blocking_;

  mutable std::mutex tasks_mutex_;
  std::condition_variable tasks_cv_;
  std::map<detail::TaskCore*, std::weak_ptr<detail::TaskCore>> tasks_;

  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;

  std::mutex timer_mutex_;
  std::condition_variable timer_cv_;
  bool timer_changed_ = false;
  bool stopping_ = false;
  std::thread timer_thread_;
};

// Aborts each task of `tasks` and, on a runtime with threads of its own, waits until each has
// unwound: a task stops only at its next wait, and what it refers to may go right after this.
// All are aborted before any is waited for, so they unwind together. An owner-driven runtime is
// not waited on (its owner is the one calling): its tasks unwind when it next runs. The handles
// are left empty.
template <std::ranges::range Tasks>
void abort_and_wait(Runtime& runtime, Tasks&& tasks) {
  for (TaskHandle<void>& task : tasks) task.abort();
  if (!runtime.manual()) {
    for (TaskHandle<void>& task : tasks)
      if (task.valid()) (void)task.wait();
  }
  for (TaskHandle<void>& task : tasks) task = {};
}

inline void abort_and_wait(Runtime& runtime, TaskHandle<void>& task) {
  abort_and_wait(runtime, std::span<TaskHandle<void>>(&task, 1));
}

}  // namespace kestrova::rt
