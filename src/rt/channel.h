#pragma once

// An unbounded channel: any number of senders, one receiving end.
//
// Sending never waits. The receiver gets the values in the order they were sent, then nothing
// once every sender is gone and the queue is empty. When the receiving end is gone, sends fail
// and the value is dropped.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <asio/this_coro.hpp>

#include "rt/async.h"
#include "rt/detail/parked.h"

namespace kestrova::rt {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> items;
  std::deque<ParkedPtr<std::optional<T>>> receivers;
  std::size_t senders = 0;
  bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiving end is gone (the value is dropped) or this sender is empty.
  bool send(T value) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    if (state_->receiver_gone) return false;
    while (!state_->receivers.empty()) {
      auto waiter = std::move(state_->receivers.front());
      state_->receivers.pop_front();
      if (waiter->ended()) continue;
      lock.unlock();
      // A receiver aborted between the check and the hand-over takes the value with it.
      waiter->resolve(std::optional<T>(std::move(value)));
      return true;
    }
    state_->items.push_back(std::move(value));
    return true;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  void attach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    auto state = std::move(state_);
    std::deque<detail::ParkedPtr<std::optional<T>>> waiting;
    {
      std::lock_guard lock(state->mutex);
      if (--state->senders > 0) return;
      waiting.swap(state->receivers);
    }
    for (auto& waiter : waiting) waiter->resolve(std::nullopt);
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!state_) return;
    std::deque<T> dropped;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    dropped.swap(state_->items);
  }

  // The next value, or nothing once every sender is gone and the queue is empty.
  Async<std::optional<T>> receive() {
    auto executor = co_await asio::this_coro::executor;
    auto state = state_;
    auto park = [state](const detail::ParkedPtr<std::optional<T>>& op) {
          std::unique_lock lock(state->mutex);
          if (!state->items.empty()) {
            auto value = std::move(state->items.front());
            state->items.pop_front();
            lock.unlock();
            op->resolve(std::move(value));
            return;
          }
          if (state->senders == 0) {
            lock.unlock();
            op->resolve(std::nullopt);
            return;
          }
          state->receivers.push_back(op);
          op->on_abort([state, raw = op.get()] {
            std::lock_guard lock(state->mutex);
            std::erase_if(state->receivers, [raw](const auto& p) { return p.get() == raw; });
          });
    };
    // Named, not a temporary of the co_await expression (see detail/parked.h).
    auto wait = detail::async_park<std::optional<T>>(executor, std::move(park), use_async);
    co_return co_await std::move(wait);
  }

  // A value that is already there, without waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    if (state_->items.empty()) return std::nullopt;
    auto value = std::move(state_->items.front());
    state_->items.pop_front();
    return value;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kestrova::rt
