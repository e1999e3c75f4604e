#pragma once

// An asynchronous lock: a task that waits for it suspends instead of blocking its thread, and
// waiters get the lock in the order they asked for it. The lock is held by a Guard and released
// when the Guard goes, including when its task is aborted.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/this_coro.hpp>

#include "rt/async.h"
#include "rt/detail/parked.h"

namespace kestrova::rt {

class AsyncMutex {
 public:
  class Guard;

  AsyncMutex() : state_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  Async<Guard> lock();
  std::optional<Guard> try_lock();

 private:
  struct State {
    std::mutex mutex;
    bool locked = false;
    std::deque<detail::ParkedPtr<Guard>> waiters;
  };
  static void unlock(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
};

class AsyncMutex::Guard {
 public:
  Guard() = default;
  Guard(Guard&& other) noexcept : state_(std::move(other.state_)) {}
  Guard& operator=(Guard&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Guard() { release(); }

  bool owns_lock() const { return state_ != nullptr; }
  void release() {
    if (auto state = std::move(state_)) AsyncMutex::unlock(state);
  }

 private:
  friend class AsyncMutex;
  explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

inline std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(state_);
}

inline Async<AsyncMutex::Guard> AsyncMutex::lock() {
  auto executor = co_await asio::this_coro::executor;
  auto state = state_;
  // Built outside the co_await expression: g++ 12 may destroy a temporary closure there twice.
  auto park = [state](const detail::ParkedPtr<Guard>& op) {
    std::unique_lock lock(state->mutex);
    if (!state->locked) {
      state->locked = true;
      lock.unlock();
      op->resolve(Guard(state));
      return;
    }
    state->waiters.push_back(op);
    op->on_abort([state, raw = op.get()] {
      std::lock_guard lock(state->mutex);
      std::erase_if(state->waiters, [raw](const auto& p) { return p.get() == raw; });
    });
  };
  auto wait = detail::async_park<Guard>(executor, std::move(park), use_async);
  co_return co_await std::move(wait);
}

inline void AsyncMutex::unlock(const std::shared_ptr<State>& state) {
  detail::ParkedPtr<Guard> next;
  {
    std::lock_guard lock(state->mutex);
    if (state->waiters.empty()) {
      state->locked = false;
      return;
    }
    next = std::move(state->waiters.front());
    state->waiters.pop_front();
  }
  // The lock passes straight to the next waiter. Should that waiter have been aborted meanwhile,
  // the refused Guard is destroyed inside resolve and passes the lock on again.
  next->resolve(Guard(state));
}

}  // namespace kestrova::rt
