#pragma once

// A one-shot reply: one sender, one receiver, at most one value.
//
// The receiver waits for the value, optionally until a deadline; it learns whether the sender went
// away without sending (`Closed`) or the deadline passed first (`TimedOut`). A value that is there
// when the deadline is reached is still taken. The sender learns whether anyone still waits.

#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/this_coro.hpp>

#include "rt/async.h"
#include "rt/detail/parked.h"
#include "rt/timers.h"

namespace kestrova::rt {

enum class RecvError { Closed, TimedOut };

template <class T>
using Received = std::expected<T, RecvError>;

namespace detail {

template <class T>
struct OneShotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  ParkedPtr<Received<T>> waiter;
  Timers* timers = nullptr;
  Timers::Id timer = 0;

  // Under `mutex`: takes the waiter and the timer that guards it.
  std::pair<ParkedPtr<Received<T>>, Timers::Id> take_waiter() {
    auto id = std::exchange(timer, 0);
    return {std::exchange(waiter, nullptr), id};
  }
  void cancel_timer(Timers::Id id) {
    if (id && timers) timers->cancel(id);
  }
};

}  // namespace detail

template <class T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~OneShotSender() { close(); }

  // Hands the value over; false (the value dropped) when the receiver is gone or a value was sent.
  bool send(T value) {
    if (!state_) return false;
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    if (state->receiver_gone) return false;
    auto [waiter, timer] = state->take_waiter();
    if (!waiter) {
      state->value = std::move(value);
      return true;
    }
    lock.unlock();
    state->cancel_timer(timer);
    if (waiter->resolve(std::move(value))) return true;
    // The waiter was aborted or timed out in the meantime: nobody takes the value.
    return false;
  }

 private:
  void close() {
    if (!state_) return;
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    state->sender_gone = true;
    auto [waiter, timer] = state->take_waiter();
    lock.unlock();
    state->cancel_timer(timer);
    if (waiter) waiter->resolve(std::unexpected(RecvError::Closed));
  }

  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&&) noexcept = default;
  ~OneShotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  // Waits for the value or the end of the sender; with `timers` and a deadline, until then at most.
  // The wait itself, not a coroutine around it: a reply's hand-over resumes one frame fewer.
  Async<Received<T>> receive(Timers* timers = nullptr, std::optional<Deadline> deadline = std::nullopt) {
    auto state = state_;
    auto park = [state, timers, deadline](const detail::ParkedPtr<Received<T>>& op) {
          std::unique_lock lock(state->mutex);
          if (state->value) {
            auto value = std::move(*state->value);
            state->value.reset();
            lock.unlock();
            op->resolve(std::move(value));
            return;
          }
          if (state->sender_gone) {
            lock.unlock();
            op->resolve(std::unexpected(RecvError::Closed));
            return;
          }
          if (timers && deadline && *deadline <= timers->now()) {
            lock.unlock();
            op->resolve(std::unexpected(RecvError::TimedOut));
            return;
          }
          state->waiter = op;
          if (timers && deadline) {
            state->timers = timers;
            state->timer = timers->schedule(*deadline, [state] {
              std::unique_lock lock(state->mutex);
              auto [waiter, timer] = state->take_waiter();
              lock.unlock();
              if (waiter) waiter->resolve(std::unexpected(RecvError::TimedOut));
            });
          }
          op->on_abort([state] {
            std::unique_lock lock(state->mutex);
            auto [waiter, timer] = state->take_waiter();
            lock.unlock();
            state->cancel_timer(timer);
          });
    };
    return detail::park_task<Received<T>>(std::move(park));
  }

  Async<Received<T>> receive_until(Timers& timers, std::optional<Deadline> deadline) {
    return receive(&timers, deadline);
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace kestrova::rt
