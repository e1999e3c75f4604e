/*
 * Keeps pending timers in a map ordered by deadline and then id, so its first entry is the next to
 * fire, with a second map from id to deadline that lets a cancel rebuild the queue key. Both maps
 * change together under `mutex_`, while callbacks run with the lock released. The sleeping
 * coroutines at the end park on this queue and resume when their timer fires.
 */
#include "rt/timers.h"

#include <vector>

#include <asio/this_coro.hpp>

namespace kestrova::rt {

std::optional<Deadline> deadline_after(Deadline now, Duration timeout) {
  // Returning here for zero and negative values also keeps the subtraction in the next check from
  // overflowing.
  if (timeout <= Duration::zero()) return now;
  // Compares by subtraction because the sum itself could overflow: were the maximum 100, now 90
  // and timeout 20, 90 > 80 gives nothing.
  if (now.time_since_epoch() > Deadline::duration::max() - timeout) return std::nullopt;
  return now + timeout;
}

Timers::Id Timers::schedule(Deadline deadline, std::move_only_function<void()> fire) {
  std::function<void()> notify;
  Id id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    if (spare_.empty()) {
      queue_.emplace(std::make_pair(deadline, id), std::move(fire));
      by_id_.emplace(id, deadline);
    } else {
      auto& spare = spare_.back();
      // An extracted node's key may be rewritten, and inserting the node allocates nothing. The id
      // is fresh, so neither insert can meet a duplicate.
      spare.entry.key() = std::make_pair(deadline, id);
      spare.entry.mapped() = std::move(fire);
      spare.id.key() = id;
      spare.id.mapped() = deadline;
      queue_.insert(std::move(spare.entry));
      by_id_.insert(std::move(spare.id));
      spare_.pop_back();
    }
    if (!armed_ || deadline < *armed_) {
      // Lowering the mark here avoids repeated wake-ups: with 50 armed, a timer at 30 notifies,
      // and one at 40 after it does not.
      armed_ = deadline;
      notify = earliest_changed_;
    }
  }
  if (notify) notify();
  return id;
}

bool Timers::cancel(Id id) {
  std::move_only_function<void()> dropped;  // destroyed after the lock is released
  std::lock_guard lock(mutex_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return false;
  auto entry = queue_.extract(std::make_pair(it->second, id));
  dropped = std::move(entry.mapped());
  // A moved-from function has no specified content, so it is emptied before the node is kept as a
  // spare.
  entry.mapped() = nullptr;
  keep_spare(std::move(entry), by_id_.extract(it));
  return true;
}

void Timers::keep_spare(Queue::node_type entry, ById::node_type id) {
  if (spare_.size() < kSpareNodes) spare_.push_back(Spare{std::move(entry), std::move(id)});
}

std::optional<Deadline> Timers::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  return queue_.begin()->first.first;
}

std::optional<Deadline> Timers::arm() {
  std::lock_guard lock(mutex_);
  // With nothing queued the mark stays empty, so the next schedule notifies whatever its deadline.
  armed_.reset();
  if (!queue_.empty()) armed_ = queue_.begin()->first.first;
  return armed_;
}

std::size_t Timers::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t Timers::fire_due() {
  // The time is read once. A timer that a callback adds during this pass waits for the next call,
  // even if already due.
  auto now = clock_.steady_now();
  std::vector<std::move_only_function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    while (!queue_.empty() && queue_.begin()->first.first <= now) {
      auto node = queue_.extract(queue_.begin());
      auto id = by_id_.extract(node.key().second);
      due.push_back(std::move(node.mapped()));
      node.mapped() = nullptr;
      keep_spare(std::move(node), std::move(id));
    }
  }
  // Running unlocked lets a callback schedule or cancel. Cancelling a timer already collected in
  // `due` returns false and it still runs.
  for (auto& fire : due) fire();
  return due.size();
}

void Timers::set_earliest_changed(std::function<void()> notify) {
  std::lock_guard lock(mutex_);
  earliest_changed_ = std::move(notify);
}

Async<void> sleep_until(Timers& timers, Deadline deadline) {
  auto executor = co_await asio::this_coro::executor;
  auto sleeping = async_sleep_until(timers, executor, deadline);
  co_await std::move(sleeping);
}

Async<void> sleep_for(Timers& timers, Duration duration) {
  auto deadline = deadline_after(timers.now(), duration);
  auto executor = co_await asio::this_coro::executor;
  if (!deadline) {
    // Longer than the clock can count: a wait that only an abort ends.
    auto sleeping = async_sleep_until(timers, executor, Deadline::max());
    co_await std::move(sleeping);
    co_return;
  }
  auto sleeping = async_sleep_until(timers, executor, *deadline);
  co_await std::move(sleeping);
}

}  // namespace kestrova::rt
