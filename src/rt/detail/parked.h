#pragma once

// One suspended wait of a task, held by whatever will end it (a queue, a timer, a pool job).
//
// It ends exactly once: with a value (`resolve`), or with `operation_aborted` when its task is
// aborted, which unwinds the task at that wait. The completion is queued on the waiter's own
// executor, not run inline, so no caller ever holds its locks while a task resumes; the one
// exception is a caller that says it holds none (`ResumeWaitersHere`, below).
//
// The thread that ends a wait may be one the runtime does not know (a pipe reader, a pool job), and
// may keep holding the wait afterwards. It lets go of the waiter's executor before the task
// resumes: the completion holds back until the ending call has returned, and the wait keeps no
// executor once it has ended. Otherwise the task could end, its runtime go, and that thread then
// drop the last hold on a strand of a context already destroyed.
//
// A caution for every coroutine of the program: g++ 12 destroys a temporary that has a destructor
// twice when it is created inside a co_await expression (`co_await f(std::string("x"))`,
// `co_await park([state] {...})`). Name such values first, the awaited call's result too, then
// co_await the name; every wait here does, and kestrova-await-check holds the program to it.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/execution/context.hpp>
#include <asio/query.hpp>

#include "rt/async.h"
#include "rt/scheduler.h"

namespace kestrova::rt {

namespace detail {
inline thread_local bool tl_resume_waiters_here = false;
}  // namespace detail

// Within this scope, a wait that the running thread ends resumes its task at once, on this thread,
// before the ending call returns, when that thread is one of the task's runtime and the task is not
// running elsewhere (otherwise it resumes as always, once the task is free). A reply handed from
// the link's reader to the request waiting for it so goes on without a queue, and without a second
// thread woken for either of them. Only for a caller that holds no lock and whose state may change
// under it while the resumed task runs its next step; a task resumed so ends its own waits the
// usual way, so the nesting goes no deeper than one.
class ResumeWaitersHere {
 public:
  ResumeWaitersHere() noexcept : saved_(std::exchange(detail::tl_resume_waiters_here, true)) {}
  ~ResumeWaitersHere() { detail::tl_resume_waiters_here = saved_; }
  ResumeWaitersHere(const ResumeWaitersHere&) = delete;
  ResumeWaitersHere& operator=(const ResumeWaitersHere&) = delete;

 private:
  bool saved_;
};

}  // namespace kestrova::rt

namespace kestrova::rt::detail {

template <class T>
class Parked : public std::enable_shared_from_this<Parked<T>> {
 public:
  // Takes the value as it is handed on, so that it is moved once less on its way to the waiter.
  using Handler = std::move_only_function<void(std::error_code, T&&)>;

  Parked(Executor executor, asio::cancellation_slot slot, Handler handler)
      : executor_(std::move(executor)), slot_(slot), handler_(std::move(handler)) {}

  // Ends the wait with `value`; false when it had already ended.
  bool resolve(T value) { return finish(std::error_code(), std::move(value)); }

  // Runs without any lock held, once, when the wait is aborted: the holder forgets the wait.
  void on_abort(std::move_only_function<void()> forget) {
    std::lock_guard lock(mutex_);
    forget_ = std::move(forget);
  }

  bool ended() const { return ended_.load(std::memory_order_acquire); }

  void abort() {
    std::move_only_function<void()> forget;
    {
      std::lock_guard lock(mutex_);
      forget = std::move(forget_);
    }
    if (finish(asio::error::operation_aborted, T{}) && forget) forget();
  }

 private:
  // The completion queued on the waiter's executor. The outcome waits in the wait itself, so the
  // completion is no more than two words and a handler to hand from queue to queue. A completion
  // dropped unrun (its runtime gone) lets go of the outcome with it.
  class Resume {
   public:
    Resume(std::shared_ptr<Parked> self, Handler handler, bool handed_over)
        : self_(std::move(self)), handler_(std::move(handler)), handed_over_(handed_over) {}
    Resume(Resume&&) noexcept = default;
    Resume& operator=(Resume&&) = delete;
    ~Resume() {
      if (self_) self_->outcome_.reset();
    }

    void operator()() {
      auto self = std::move(self_);
      if (handed_over_) {
        // Only a few instructions away: the ending call lets go of the executor it used.
        std::lock_guard handed_over(self->handover_);
      }
      // The slot belongs to the waiter's executor, so it is released there, just before resuming.
      if (self->slot_.is_connected()) self->slot_.clear();
      auto& [error, value] = *self->outcome_;
      handler_(error, std::move(value));
      self->outcome_.reset();
    }

   private:
    std::shared_ptr<Parked> self_;
    Handler handler_;
    bool handed_over_;
  };

  bool finish(std::error_code error, T&& value) {
    Handler handler;
    Executor executor;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return false;
      handler = std::move(handler_);
      handler_ = nullptr;
      executor = std::move(executor_);
      ended_.store(true, std::memory_order_release);
    }
    // Only the completion reads it, and it runs after this.
    outcome_.emplace(error, std::move(value));
    auto self = this->shared_from_this();
    if (tl_resume_waiters_here && Scheduler::runs_on_this_thread(asio::query(executor, asio::execution::context))) {
      // On a thread of the waiter's own runtime, which outlives this call: no hand-over to wait for.
      // The strand runs the completion right here when the task is free, else after its step.
      // The task resumed so ends its own waits the usual way.
      struct Nested {
        Nested() noexcept { tl_resume_waiters_here = false; }
        ~Nested() { tl_resume_waiters_here = true; }
      } nested;
      asio::dispatch(executor, Resume(std::move(self), std::move(handler), false));
      return true;
    }
    // Held until this call has let go of the executor: the completion takes it before resuming.
    std::unique_lock handing(handover_);
    // Deferred rather than posted: when the wait ends from a task thread (a reply handed on by the
    // reader, a lock passed on), the waiter resumes on that same thread once the current step is
    // done, instead of waking another thread for it. Never inline either way.
    asio::defer(executor, Resume(std::move(self), std::move(handler), true));
    executor = Executor();
    handing.unlock();
    return true;
  }

  mutable std::mutex mutex_;
  Executor executor_;
  asio::cancellation_slot slot_;
  Handler handler_;
  // Set with the handler taken; read without the lock.
  std::atomic<bool> ended_{false};
  std::move_only_function<void()> forget_;
  // How the wait ended, from its end until the completion takes it.
  std::optional<std::pair<std::error_code, T>> outcome_;
  // Held by an ending call until it has let go of the waiter's executor (see finish).
  std::mutex handover_;
};

template <class T>
using ParkedPtr = std::shared_ptr<Parked<T>>;

// Starts a wait whose completion is `void(std::error_code, T)`: `park` receives the wait and hands
// it to whoever will end it (it may also resolve it at once). It completes on `executor`, the one
// its completion names (`fallback` when it names none, see async_park).
template <class T, class Handler, class Park>
void start_park(Handler handler, Executor executor, Park& park) {
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto op = std::make_shared<Parked<T>>(
      std::move(executor), slot,
      [h = std::move(handler)](std::error_code error, T&& value) mutable { std::move(h)(error, std::move(value)); });
  park(op);
  if (slot.is_connected() && !op->ended()) {
    slot.assign([weak = std::weak_ptr<Parked<T>>(op)](asio::cancellation_type type) {
      if (type == asio::cancellation_type::none) return;
      if (auto strong = weak.lock()) strong->abort();
    });
  }
}

template <class T, class Park, class Token>
auto async_park(Executor fallback, Park park, Token&& token) {
  return asio::async_initiate<Token, void(std::error_code, T)>(
      [](auto handler, Executor fallback, Park park) {
        Executor executor = asio::get_associated_executor(handler, fallback);
        start_park<T>(std::move(handler), std::move(executor), park);
      },
      token, std::move(fallback), std::move(park));
}

// The same wait for a task's own `use_async`, whose completion names the task's executor: the wait
// itself, with no coroutine around it to learn the executor first.
template <class T, class Park>
Async<T> park_task(Park park) {
  return asio::async_initiate<const asio::use_awaitable_t<Executor>&, void(std::error_code, T)>(
      [](auto handler, Park park) {
        Executor executor = asio::get_associated_executor(handler);
        start_park<T>(std::move(handler), std::move(executor), park);
      },
      use_async, std::move(park));
}

}  // namespace kestrova::rt::detail
