#pragma once

// The runtime's own scheduler: a queue of work shared by the runtime's threads, in front of the
// I/O context, which only waits for the system (sockets, pipes, signals).
//
// One thread at a time waits in the I/O context (the leader). A reply the system hands it is run
// right there, on that thread, as is whatever that work hands on as its continuation (a task it
// resumes); then the same thread waits in the context again. So a request and its reply go back
// and forth on one thread, the way a plain blocking client would, instead of each reply waking a
// second thread to take the leader's place, which on a machine with idle processors costs more
// than the rest of a round trip. Other threads are woken only for work that is really queued.
//
// While the leader runs work, nobody waits for the system. Short work does not matter; work that
// runs long must not hold up every socket of the program, so a watch (driven by the runtime's timer
// thread, see `watch`) wakes an idle thread to take the leader's place once the context has been
// left alone for `kLeaderlessLimit`.

#include <asio/execution.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kestrova::rt {

class Scheduler;

// What the scheduler keeps of a piece of work until it runs.
using SchedulerWork = std::move_only_function<void()>;

// Submits work to a Scheduler. It behaves as the I/O context's own executor does: work may run
// at once when the caller is one of the scheduler's threads and did not ask for never-blocking;
// otherwise it is queued. Its execution context is the I/O context, so sockets and timers made
// with it belong there.
class SchedulerExecutor {
 public:
  explicit SchedulerExecutor(Scheduler& scheduler) noexcept : bits_(reinterpret_cast<std::uintptr_t>(&scheduler)) {}

  template <class Function>
  void execute(Function&& f) const;

  asio::io_context& query(asio::execution::context_t) const noexcept;
  static constexpr asio::execution::mapping_t query(asio::execution::mapping_t) noexcept {
    return asio::execution::mapping.thread;
  }
  asio::execution::blocking_t query(asio::execution::blocking_t) const noexcept {
    return never() ? asio::execution::blocking_t(asio::execution::blocking.never)
                   : asio::execution::blocking_t(asio::execution::blocking.possibly);
  }
  asio::execution::relationship_t query(asio::execution::relationship_t) const noexcept {
    return continuation() ? asio::execution::relationship_t(asio::execution::relationship.continuation)
                          : asio::execution::relationship_t(asio::execution::relationship.fork);
  }

  SchedulerExecutor require(asio::execution::blocking_t::possibly_t) const noexcept {
    return with(false, continuation());
  }
  SchedulerExecutor require(asio::execution::blocking_t::never_t) const noexcept { return with(true, continuation()); }
  SchedulerExecutor require(asio::execution::relationship_t::fork_t) const noexcept { return with(never(), false); }
  SchedulerExecutor require(asio::execution::relationship_t::continuation_t) const noexcept {
    return with(never(), true);
  }

  friend bool operator==(const SchedulerExecutor& a, const SchedulerExecutor& b) noexcept { return a.bits_ == b.bits_; }
  friend bool operator!=(const SchedulerExecutor& a, const SchedulerExecutor& b) noexcept { return !(a == b); }

 private:
  // The scheduler's address with the two properties in its low bits: one word, so that a strand
  // over this executor fits inside an `any_io_executor` rather than in a heap copy of its own, and
  // every copy of a task's executor stays a copy of two words.
  static constexpr std::uintptr_t kNever = 1;
  static constexpr std::uintptr_t kContinuation = 2;
  static constexpr std::uintptr_t kFlags = kNever | kContinuation;

  Scheduler* scheduler() const noexcept { return reinterpret_cast<Scheduler*>(bits_ & ~kFlags); }
  bool never() const noexcept { return (bits_ & kNever) != 0; }
  bool continuation() const noexcept { return (bits_ & kContinuation) != 0; }
  SchedulerExecutor with(bool never, bool continuation) const noexcept {
    SchedulerExecutor e(*this);
    e.bits_ = (bits_ & ~kFlags) | (never ? kNever : 0) | (continuation ? kContinuation : 0);
    return e;
  }

  std::uintptr_t bits_;
};

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;
  // How long the I/O context may be left without a thread waiting in it, while an idle thread
  // could take its place, before the watch wakes one.
  static constexpr Clock::duration kLeaderlessLimit = std::chrono::milliseconds(2);

  Scheduler() = default;
  // Drops the work still queued (see `close`).
  ~Scheduler() { close(); }
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  SchedulerExecutor executor() noexcept { return SchedulerExecutor(*this); }
  asio::io_context& context() noexcept { return context_; }

  // Queues `work`, or runs it at once when `inline_allowed` and the caller is one of this
  // scheduler's threads. A continuation queued by one of its threads runs on that same thread
  // next.
  void submit(SchedulerWork work, bool inline_allowed, bool continuation);
  // True when the caller is one of this scheduler's threads, which may then run work at once
  // (the leader among them no longer waits in the context from here on).
  bool enter_inline();
  // True on a thread running the work of the scheduler whose I/O context is `context`.
  static bool runs_on_this_thread(const asio::execution_context& context) noexcept;

  // A runtime thread's whole life: runs work and leads until `stop`.
  void run_thread();
  // Ends every `run_thread` (work still queued stays queued until `close`).
  void stop();
  // After the threads have ended: drops the work still queued, and any submitted later.
  void close();

  // Owner-driven use (no runtime threads). Runs everything queued and every ready completion of
  // the context without waiting; returns how much ran.
  std::size_t poll();
  // Waits in the context for one completion (at most `limit` when given); 0 when the context has
  // nothing left to wait for (or the limit passed).
  std::size_t wait_one(std::optional<Clock::duration> limit = std::nullopt);

  // The watch, for the thread that drives it (the runtime's timer thread): wakes an idle thread to
  // lead when the context has been left alone too long; returns how soon to look again, or nothing
  // when nothing has run since the last look, and the watch may sleep until `notify` (below) calls.
  std::optional<Clock::duration> watch();
  // `notify` is called (under the scheduler's lock, by the thread that leaves the context) when
  // the watch sleeps and is needed again.
  void set_watch_needed(std::function<void()> notify);

  // What a thread keeps while it runs this scheduler's work (defined with the scheduler).
  struct ThreadState;
  struct Idler;

 private:
  // Runs `work`, then the continuations queued on this thread meanwhile.
  void run_here(SchedulerWork work, ThreadState& here);
  // Runs the continuations queued on this thread, handing all but the next one to the shared
  // queue when idle threads could take them.
  void run_local(ThreadState& here);
  // Waits in the context as leader for one completion (at most `limit`), then flushes what that
  // left behind; `lock` is held on entry and on return.
  std::size_t lead(std::unique_lock<std::mutex>& lock, ThreadState& here, std::optional<Clock::duration> limit);
  // The leader runs work it was handed in the context: it no longer waits there. `mutex_` is not
  // held.
  void left_to_work(ThreadState& here);
  // The context has no thread waiting in it while work runs: the watch starts counting.
  void mark_leaderless();
  // Hands the most recently idle thread its wake-up; false when no thread is idle. Under `mutex_`.
  bool wake_idler_locked();
  // The empty work posted to the context to bring its leader out for queued work.
  void interrupted();

  std::mutex mutex_;
  std::deque<SchedulerWork> queue_;
  // The idle threads, the most recently idle last: it is woken first, its processor the likeliest
  // to be awake still.
  std::vector<Idler*> idlers_;
  // Threads waiting in the context: at most one. A leader that runs work it was handed there no
  // longer counts, so another thread may go and wait in the context while it does.
  unsigned leaders_ = 0;
  bool interrupt_posted_ = false;
  bool stopped_ = false;
  bool closed_ = false;

  // When the context was left without a waiting thread (steady ticks); 0 while one waits in it.
  std::atomic<std::int64_t> leaderless_since_{0};
  std::atomic<std::uint64_t> leaderless_count_{0};
  std::atomic<bool> watching_{false};
  std::uint64_t watch_seen_ = 0;
  std::mutex watch_mutex_;
  std::function<void()> watch_needed_;

  // Last, so that it goes first: work it drops while it shuts down still finds the rest here.
  asio::io_context context_;
};

static_assert(sizeof(SchedulerExecutor) == sizeof(void*));
static_assert(alignof(Scheduler) > 2, "the executor keeps its two properties in the scheduler address's low bits");

template <class Function>
void SchedulerExecutor::execute(Function&& f) const {
  Scheduler& scheduler = *this->scheduler();
  // Work run at once is called as it is: no copy of it is made to be queued.
  if (!never() && scheduler.enter_inline()) {
    std::forward<Function>(f)();
    return;
  }
  scheduler.submit(SchedulerWork(std::forward<Function>(f)), false, continuation());
}

inline asio::io_context& SchedulerExecutor::query(asio::execution::context_t) const noexcept {
  return scheduler()->context();
}

}  // namespace kestrova::rt
