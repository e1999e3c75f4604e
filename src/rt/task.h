#pragma once

// Spawned tasks and their handles.
//
// A task runs on a strand of its own. `abort` makes it stop at its next wait: the wait ends with
// `operation_aborted`, which unwinds the coroutine, so every guard, lock and reply end it holds is
// released on the way out. Dropping a handle does not stop the task.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <asio/cancellation_signal.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>

#include "json/result.h"
#include "rt/async.h"
#include "rt/detail/parked.h"

namespace kestrova::rt {

inline constexpr std::string_view kTaskAborted = "task aborted";

namespace detail {

struct TaskCore {
  explicit TaskCore(Executor s) : strand(std::move(s)) {}
  virtual ~TaskCore() = default;

  void abort(const std::shared_ptr<TaskCore>& self) {
    if (abort_requested.exchange(true)) return;
    // The cancellation signal belongs to the strand: it is only ever emitted there.
    asio::post(strand, [self] { self->signal.emit(asio::cancellation_type::terminal); });
  }
  bool finished() const {
    std::lock_guard lock(mutex);
    return done;
  }
  void wait_finished() const {
    std::unique_lock lock(mutex);
    finished_cv.wait(lock, [&] { return done; });
  }

  Executor strand;
  asio::cancellation_signal signal;
  std::atomic<bool> abort_requested{false};
  mutable std::mutex mutex;
  mutable std::condition_variable finished_cv;
  bool done = false;
};

template <class T>
struct TaskState : TaskCore {
  using TaskCore::TaskCore;

  void finish(Result<T> result) {
    std::vector<ParkedPtr<Result<T>>> joiners;
    {
      std::lock_guard lock(mutex);
      outcome = std::move(result);
      done = true;
      joiners.swap(this->joiners);
    }
    finished_cv.notify_all();
    for (auto& j : joiners) j->resolve(*outcome);
  }

  std::optional<Result<T>> outcome;
  std::vector<ParkedPtr<Result<T>>> joiners;
};

inline std::string describe_task_failure(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& error) {
    if (error.code() == asio::error::operation_aborted) return std::string(kTaskAborted);
    return std::string("task failed: ") + error.what();
  } catch (const std::exception& error) {
    return std::string("task failed: ") + error.what();
  } catch (...) {
    return "task failed: unknown exception";
  }
}

// The body of every spawned task: runs the coroutine and records how it ended.
template <class T>
Async<void> run_task(std::shared_ptr<TaskState<T>> state, Async<T> body) {
  if (state->abort_requested) {
    state->finish(fail(std::string(kTaskAborted)));
    co_return;
  }
  std::exception_ptr failure;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
      state->finish({});
    } else {
      T value = co_await std::move(body);
      state->finish(std::move(value));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) state->finish(fail(describe_task_failure(failure)));
}

}  // namespace detail

template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  // The task stops at its next wait. Harmless once it has finished.
  void abort() const {
    if (state_) state_->abort(state_);
  }
  bool finished() const { return !state_ || state_->finished(); }
  bool valid() const { return state_ != nullptr; }

  // How the task ended: its value, "task aborted", or "task failed: {what}" for an exception.
  Async<Result<T>> join() const {
    auto executor = co_await asio::this_coro::executor;
    auto state = state_;
    auto park = [state](const detail::ParkedPtr<Result<T>>& op) {
          std::unique_lock lock(state->mutex);
          if (state->done) {
            auto copy = *state->outcome;
            lock.unlock();
            op->resolve(std::move(copy));
            return;
          }
          state->joiners.push_back(op);
    };
    auto wait = detail::async_park<Result<T>>(executor, std::move(park), use_async);
    co_return co_await std::move(wait);
  }

  // Blocks the calling thread until the task has ended (never from a task thread).
  Result<T> wait() const {
    state_->wait_finished();
    std::lock_guard lock(state_->mutex);
    return *state_->outcome;
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

}  // namespace kestrova::rt
