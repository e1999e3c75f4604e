#pragma once

// Timers on the injectable clock.
//
// Every timed wait of the program (pings, back-off, debounces, request time-outs, test stage
// limits) is a deadline on `platform::Clock::steady_now()` held here. Something outside drives the
// queue by calling `fire_due`: in the program a thread that sleeps until the earliest deadline; in
// tests the virtual clock's owner, after moving the clock (see Runtime::advance), so a test never
// sleeps and runs exactly the timers that became due.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "platform/clock.h"
#include "rt/async.h"
#include "rt/detail/parked.h"

namespace kestrova::rt {

using Deadline = platform::Clock::SteadyTime;
using Duration = std::chrono::steady_clock::duration;

// `now + timeout`, or nothing when the sum does not fit the clock (a time-out that large never
// ends).
std::optional<Deadline> deadline_after(Deadline now, Duration timeout);

class Timers {
 public:
  using Id = std::uint64_t;

  explicit Timers(const platform::Clock& clock) : clock_(clock) {}
  Timers(const Timers&) = delete;
  Timers& operator=(const Timers&) = delete;

  const platform::Clock& clock() const { return clock_; }
  Deadline now() const { return clock_.steady_now(); }

  // Runs `fire` once the clock has reached `deadline`; timers with the same deadline fire in the
  // order they were scheduled. `fire` runs on the driving thread: it must only hand work on.
  Id schedule(Deadline deadline, std::move_only_function<void()> fire);
  // False when the timer has fired or was cancelled already.
  bool cancel(Id id);

  std::optional<Deadline> next_deadline() const;
  std::size_t pending() const;

  // Fires every timer whose deadline is at or before the clock's present; returns how many.
  std::size_t fire_due();

  // For the thread that drives the queue: the earliest deadline, which it is now going to wait
  // for. Only a timer due before that wakes it again.
  std::optional<Deadline> arm();
  // Called (without the queue's lock) when a new timer is due before the deadline last armed, or
  // when nothing is armed. A timer due later needs no call: the driver wakes at the armed deadline
  // anyway and arms again; so a request's time-out, scheduled and cancelled many times a second,
  // does not wake the driving thread each time.
  void set_earliest_changed(std::function<void()> notify);

 private:
  using Queue = std::map<std::pair<Deadline, Id>, std::move_only_function<void()>>;
  using ById = std::map<Id, Deadline>;
  // The nodes of a timer gone (fired or cancelled), for the next one: a request's time-out, made
  // and cancelled for every request, then costs no memory of its own. Under `mutex_`.
  struct Spare {
    Queue::node_type entry;
    ById::node_type id;
  };
  static constexpr std::size_t kSpareNodes = 16;
  void keep_spare(Queue::node_type entry, ById::node_type id);

  const platform::Clock& clock_;
  mutable std::mutex mutex_;
  Id next_id_ = 1;
  Queue queue_;
  ById by_id_;
  std::vector<Spare> spare_;
  std::optional<Deadline> armed_;
  std::function<void()> earliest_changed_;
};

// Waits until the clock reaches `deadline`. Completes at once when it already has.
template <class Token = const asio::use_awaitable_t<Executor>&>
auto async_sleep_until(Timers& timers, Executor fallback, Deadline deadline, Token&& token = use_async) {
  return detail::async_park<std::monostate>(
      std::move(fallback),
      [&timers, deadline](const detail::ParkedPtr<std::monostate>& op) {
        if (deadline <= timers.now()) {
          op->resolve({});
          return;
        }
        auto id = timers.schedule(deadline, [op] { op->resolve({}); });
        op->on_abort([&timers, id] { timers.cancel(id); });
      },
      std::forward<Token>(token));
}

// Sleeps on the calling task's own executor.
Async<void> sleep_until(Timers& timers, Deadline deadline);
Async<void> sleep_for(Timers& timers, Duration duration);

}  // namespace kestrova::rt
