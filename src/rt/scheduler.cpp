#include "rt/scheduler.h"

#include <algorithm>
#include <condition_variable>

#include <asio/post.hpp>

namespace kestrova::rt {

// An idle runtime thread, waiting to be handed work. Each has its own wake-up, so that every wake
// reaches a thread that was idle and no longer is: counting idle threads instead could wake the
// same thread twice while the second piece of work stayed queued.
struct Scheduler::Idler {
  std::condition_variable cv;
  bool woken = false;
};

struct Scheduler::ThreadState {
  Scheduler* owner = nullptr;
  // Continuations queued by the work this thread runs: they run here next.
  std::deque<SchedulerWork> local;
  // Inside the context as leader, and still counted as the thread waiting there (until the first
  // work it runs).
  bool leading = false;
  bool waiting = false;
};

namespace {

// The scheduler state of the running thread, while it runs a scheduler's work. A plain pointer, so
// nothing of it has to be torn down when a thread ends.
thread_local Scheduler::ThreadState* tl_here = nullptr;

// Makes `state` the running thread's for a scope (a runtime thread's life, or one drive by its
// owner); an enclosing one of the same scheduler is kept instead.
class HereScope {
 public:
  HereScope(Scheduler& scheduler, Scheduler::ThreadState& state) : saved_(tl_here) {
    if (saved_ && saved_->owner == &scheduler) {
      active_ = saved_;
      return;
    }
    state.owner = &scheduler;
    tl_here = active_ = &state;
  }
  ~HereScope() { tl_here = saved_; }
  HereScope(const HereScope&) = delete;
  HereScope& operator=(const HereScope&) = delete;

  Scheduler::ThreadState& here() { return *active_; }

 private:
  Scheduler::ThreadState* saved_;
  Scheduler::ThreadState* active_ = nullptr;
};

std::int64_t ticks_now() {
  // Never 0, which stands for "not leaderless".
  auto t = Scheduler::Clock::now().time_since_epoch().count();
  return t == 0 ? 1 : t;
}

}  // namespace

bool Scheduler::runs_on_this_thread(const asio::execution_context& context) noexcept {
  const ThreadState* here = tl_here;
  return here && &here->owner->context_ == &context;
}

bool Scheduler::enter_inline() {
  ThreadState* here = tl_here;
  if (!here || here->owner != this) return false;
  if (here->waiting) left_to_work(*here);
  return true;
}

void Scheduler::submit(SchedulerWork work, bool inline_allowed, bool continuation) {
  ThreadState* here = tl_here;
  const bool ours = here && here->owner == this;
  if (inline_allowed && enter_inline()) {
    work();
    return;
  }
  if (ours && continuation) {
    here->local.push_back(std::move(work));
    return;
  }
  SchedulerWork dropped;  // destroyed outside the lock: dropping work can submit more
  bool interrupt = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      dropped = std::move(work);
    } else {
      queue_.push_back(std::move(work));
      if (!wake_idler_locked() && leaders_ > 0 && !interrupt_posted_) {
        // Every thread is busy but the one waiting in the context: it comes out for this.
        interrupt_posted_ = true;
        interrupt = true;
      }
    }
  }
  if (interrupt) asio::post(context_, [this] { interrupted(); });
}

bool Scheduler::wake_idler_locked() {
  if (idlers_.empty()) return false;
  Idler* idler = idlers_.back();
  idlers_.pop_back();
  idler->woken = true;
  // Under the lock: the idler cannot leave its wait (and perhaps its thread) before this returns.
  idler->cv.notify_one();
  return true;
}

void Scheduler::interrupted() {
  std::lock_guard lock(mutex_);
  interrupt_posted_ = false;
}

void Scheduler::left_to_work(ThreadState& here) {
  std::lock_guard lock(mutex_);
  here.waiting = false;
  if (--leaders_ == 0) mark_leaderless();
}

void Scheduler::run_here(SchedulerWork work, ThreadState& here) {
  work();
  run_local(here);
}

void Scheduler::run_local(ThreadState& here) {
  while (!here.local.empty()) {
    if (here.local.size() > 1) {
      // More than this thread takes next: what the idle threads can take goes to the shared queue.
      std::lock_guard lock(mutex_);
      if (!idlers_.empty() && !closed_) {
        std::size_t moved = 0;
        while (here.local.size() > 1) {
          queue_.push_back(std::move(here.local.back()));
          here.local.pop_back();
          ++moved;
        }
        // Back in their order, after what was already shared.
        std::reverse(queue_.end() - static_cast<std::ptrdiff_t>(moved), queue_.end());
        while (moved-- > 0 && wake_idler_locked()) {
        }
      }
    }
    auto next = std::move(here.local.front());
    here.local.pop_front();
    next();
  }
}

std::size_t Scheduler::lead(std::unique_lock<std::mutex>& lock, ThreadState& here,
                            std::optional<Clock::duration> limit) {
  ++leaders_;
  leaderless_since_.store(0);
  here.leading = here.waiting = true;
  lock.unlock();
  std::size_t ran = limit ? context_.run_one_for(*limit) : context_.run_one();
  here.leading = false;
  lock.lock();
  if (here.waiting) {
    here.waiting = false;
    if (--leaders_ == 0) mark_leaderless();
  }
  const bool others_lead = leaders_ > 0;
  lock.unlock();
  // What ran here in the context may have left completions in its queue that the thread waiting
  // in it now would not see until the system next wakes it.
  if (others_lead) ran += context_.poll();
  run_local(here);
  lock.lock();
  return ran;
}

void Scheduler::mark_leaderless() {
  if (leaderless_since_.load(std::memory_order_relaxed) != 0) return;
  leaderless_since_.store(ticks_now());
  leaderless_count_.fetch_add(1);
  if (!watching_.exchange(true)) {
    std::function<void()> notify;
    {
      std::lock_guard lock(watch_mutex_);
      notify = watch_needed_;
    }
    if (notify) notify();
  }
}

void Scheduler::run_thread() {
  ThreadState state;
  HereScope scope(*this, state);
  auto& here = scope.here();
  Idler idler;
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    if (!queue_.empty()) {
      auto work = std::move(queue_.front());
      queue_.pop_front();
      if (!queue_.empty()) wake_idler_locked();
      lock.unlock();
      run_here(std::move(work), here);
      lock.lock();
      continue;
    }
    if (leaders_ == 0) {
      lead(lock, here, std::nullopt);
      continue;
    }
    idler.woken = false;
    idlers_.push_back(&idler);
    idler.cv.wait(lock, [&] { return idler.woken; });
  }
  // Continuations this thread still held stay with the rest, for `close`.
  while (!here.local.empty()) {
    queue_.push_back(std::move(here.local.front()));
    here.local.pop_front();
  }
}

void Scheduler::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    while (wake_idler_locked()) {
    }
  }
  context_.stop();
}

void Scheduler::close() {
  std::deque<SchedulerWork> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  if (auto* here = tl_here; here && here->owner == this) {
    for (auto& work : here->local) dropped.push_back(std::move(work));
    here->local.clear();
  }
}

std::size_t Scheduler::poll() {
  ThreadState state;
  HereScope scope(*this, state);
  auto& here = scope.here();
  std::size_t ran = 0;
  for (;;) {
    SchedulerWork work;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    run_here(std::move(work), here);
    ++ran;
  }
  if (context_.stopped()) context_.restart();
  ran += context_.poll();
  run_local(here);
  return ran;
}

std::size_t Scheduler::wait_one(std::optional<Clock::duration> limit) {
  ThreadState state;
  HereScope scope(*this, state);
  auto& here = scope.here();
  std::unique_lock lock(mutex_);
  // Queued since the caller last looked: nothing to wait for.
  if (!queue_.empty()) return 1;
  if (context_.stopped()) context_.restart();
  return lead(lock, here, limit);
}

std::optional<Scheduler::Clock::duration> Scheduler::watch() {
  const auto since = leaderless_since_.load();
  const auto count = leaderless_count_.load();
  if (since != 0) {
    const auto now = Clock::now().time_since_epoch().count();
    const auto waited = Clock::duration(now - since);
    if (waited < kLeaderlessLimit) {
      watch_seen_ = count;
      return kLeaderlessLimit - waited;
    }
    // The thread woken finds nobody waiting in the context and goes there itself.
    std::lock_guard lock(mutex_);
    if (leaders_ == 0 && !stopped_) wake_idler_locked();
    watch_seen_ = count;
    return kLeaderlessLimit;
  }
  if (count != watch_seen_) {
    // Busy since the last look: keep looking.
    watch_seen_ = count;
    return kLeaderlessLimit;
  }
  // Quiet: the watch sleeps, unless the context was left again while it was deciding so.
  watching_.store(false);
  if (leaderless_count_.load() != count || leaderless_since_.load() != 0) {
    watching_.store(true);
    return kLeaderlessLimit;
  }
  return std::nullopt;
}

void Scheduler::set_watch_needed(std::function<void()> notify) {
  std::lock_guard lock(watch_mutex_);
  watch_needed_ = std::move(notify);
}

}  // namespace kestrova::rt
