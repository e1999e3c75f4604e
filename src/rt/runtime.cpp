#include "rt/runtime.h"

#include <algorithm>

namespace kestrova::rt {

namespace {
// A deadline far away is waited for in slices, so a clock that is not the system's own still gets
// looked at now and then.
constexpr auto kLongestTimerWait = std::chrono::minutes(1);
// Aborted tasks unwind at their next wait; one that does not within this bound is left behind
// rather than holding up the exit.
constexpr auto kShutdownBound = std::chrono::seconds(2);
}  // namespace

Runtime::Runtime(const platform::Clock& clock, RuntimeOptions options)
    : clock_(clock), timers_(clock), blocking_(options.blocking_threads) {
  if (options.threads == 0) return;
  work_.emplace(asio::make_work_guard(scheduler_.context()));
  timers_.set_earliest_changed([this] { wake_timer_thread(); });
  scheduler_.set_watch_needed([this] { wake_timer_thread(); });
  timer_thread_ = std::thread([this] { timer_thread(); });
  for (unsigned i = 0; i < options.threads; ++i) threads_.emplace_back([this] { scheduler_.run_thread(); });
}

Runtime::~Runtime() {
  std::vector<std::shared_ptr<detail::TaskCore>> live;
  {
    std::lock_guard lock(tasks_mutex_);
    for (auto& [raw, weak] : tasks_)
      if (auto task = weak.lock()) live.push_back(task);
  }
  for (auto& task : live) task->abort(task);
  live.clear();

  if (manual()) {
    // A wait ended by a thread outside the runtime (a pipe reader, a blocking job) resumes its task
    // through this context a moment later: the context stays until every task has unwound, so such
    // a thread never hands work to a context that is gone.
    const auto until = std::chrono::steady_clock::now() + kShutdownBound;
    for (;;) {
      run_until_idle();
      if (live_tasks() == 0 || std::chrono::steady_clock::now() >= until) break;
      scheduler_.wait_one(std::chrono::milliseconds(5));
    }
    scheduler_.close();
  } else {
    {
      std::unique_lock lock(tasks_mutex_);
      tasks_cv_.wait_for(lock, kShutdownBound, [&] { return tasks_.empty(); });
    }
    {
      std::lock_guard lock(timer_mutex_);
      stopping_ = true;
      timer_cv_.notify_one();
    }
    timer_thread_.join();
    timers_.set_earliest_changed(nullptr);
    work_.reset();
    scheduler_.stop();
    for (auto& t : threads_) t.join();
    scheduler_.set_watch_needed(nullptr);
    scheduler_.close();
  }
}

void Runtime::track(const std::shared_ptr<detail::TaskCore>& task) {
  std::lock_guard lock(tasks_mutex_);
  tasks_.emplace(task.get(), task);
}

void Runtime::untrack(detail::TaskCore* task) {
  std::lock_guard lock(tasks_mutex_);
  tasks_.erase(task);
  if (tasks_.empty()) tasks_cv_.notify_all();
}

std::size_t Runtime::live_tasks() const {
  std::lock_guard lock(tasks_mutex_);
  return tasks_.size();
}

std::size_t Runtime::poll_once() { return scheduler_.poll(); }

void Runtime::run_until_idle() {
  for (;;) {
    // Counted before looking: a job that ends while the queue is looked at has queued its
    // completion after the look, and must still be waited for and run.
    const bool jobs_running = blocking_.in_flight() > 0;
    if (timers_.fire_due() + poll_once() > 0) continue;
    if (jobs_running || blocking_.in_flight() > 0) {
      blocking_.wait_idle();
      continue;
    }
    break;
  }
}

bool Runtime::run_until(const std::function<bool()>& done) {
  while (!done()) {
    if (timers_.fire_due() + poll_once() > 0) continue;
    if (scheduler_.wait_one() == 0) return done();
  }
  return true;
}

void Runtime::advance(platform::VirtualClock& clock, Duration by) {
  auto target = clock.steady_now() + by;
  for (;;) {
    run_until_idle();
    auto next = timers_.next_deadline();
    if (!next || *next > target) break;
    if (*next > clock.steady_now()) clock.advance(*next - clock.steady_now());
    timers_.fire_due();
  }
  if (target > clock.steady_now()) clock.advance(target - clock.steady_now());
  run_until_idle();
}

void Runtime::wake_timer_thread() {
  std::lock_guard lock(timer_mutex_);
  timer_changed_ = true;
  timer_cv_.notify_one();
}

void Runtime::timer_thread() {
  std::unique_lock lock(timer_mutex_);
  while (!stopping_) {
    timer_changed_ = false;
    lock.unlock();
    // The scheduler's watch rides along: while work runs it wants a look every few milliseconds.
    auto look_again = scheduler_.watch();
    lock.lock();
    auto next = timers_.arm();
    std::optional<Duration> wait;
    if (next) {
      auto remaining = *next - clock_.steady_now();
      if (remaining <= Duration::zero()) {
        lock.unlock();
        timers_.fire_due();
        lock.lock();
        continue;
      }
      wait = std::min<Duration>(remaining, kLongestTimerWait);
    }
    if (look_again) wait = wait ? std::min<Duration>(*wait, *look_again) : Duration(*look_again);
    auto woken = [&] { return stopping_ || timer_changed_; };
    if (wait) {
      timer_cv_.wait_for(lock, *wait, woken);
    } else {
      timer_cv_.wait(lock, woken);
    }
  }
}

}  // namespace kestrova::rt
