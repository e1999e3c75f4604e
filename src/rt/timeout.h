#pragma once

// Bounds any wait by a time-out on the runtime's timers: the work and a timer race, and the loser
// is aborted (it stops at its wait and releases what it holds) before the result is given.

#include <optional>
#include <variant>

#include <asio/experimental/awaitable_operators.hpp>

#include "rt/async.h"
#include "rt/timers.h"

namespace kestrova::rt {

// The work's result, or nothing when `timeout` passed first.
template <class T>
Async<std::optional<T>> with_timeout(Timers& timers, Duration timeout, Async<T> work) {
  using namespace asio::experimental::awaitable_operators;
  auto timer = sleep_for(timers, timeout);
  auto race = std::move(work) || std::move(timer);
  auto outcome = co_await std::move(race);
  if (outcome.index() == 0) co_return std::optional<T>(std::move(std::get<0>(outcome)));
  co_return std::nullopt;
}

// True when the work finished before `timeout`.
inline Async<bool> with_timeout(Timers& timers, Duration timeout, Async<void> work) {
  using namespace asio::experimental::awaitable_operators;
  auto timer = sleep_for(timers, timeout);
  auto race = std::move(work) || std::move(timer);
  auto outcome = co_await std::move(race);
  co_return outcome.index() == 0;
}

}  // namespace kestrova::rt
