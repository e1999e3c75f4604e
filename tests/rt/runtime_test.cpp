#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/post.hpp>

#include "platform/fake/virtual_clock.h"
#include "rt/channel.h"
#include "rt/mutex.h"
#include "rt/oneshot.h"
#include "rt/runtime.h"
#include "rt/timeout.h"

namespace kestrova::rt {
namespace {

using namespace std::chrono_literals;

// A runtime on a virtual clock that the test drives.
class VirtualRuntime : public ::testing::Test {
 protected:
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start);
  }
  void advance(Duration d) { runtime.advance(clock, d); }

  platform::VirtualClock clock;
  Deadline start = clock.steady_now();
  Runtime runtime{clock, RuntimeOptions{.threads = 0, .blocking_threads = 2}};
};

// Counts how many of its kind are alive, to see that an aborted task let go of what it held.
struct Held {
  explicit Held(std::atomic<int>& n) : n(n) { ++n; }
  ~Held() { --n; }
  std::atomic<int>& n;
};

TEST_F(VirtualRuntime, SleepEndsExactlyAtItsDeadline) {
  auto body1 = [](Timers& timers) -> Async<void> { co_await sleep_for(timers, 2s); };
  auto task = runtime.spawn(body1(runtime.timers()));
  runtime.run_until_idle();
  advance(1999ms);
  EXPECT_FALSE(task.finished());
  advance(1ms);
  EXPECT_TRUE(task.finished());
}

TEST_F(VirtualRuntime, AdvancingRunsEveryTickThatBecameDueAtItsOwnTime) {
  std::vector<std::chrono::milliseconds> ticks;
  auto body2 = [&]() -> Async<void> {
    for (;;) {
      co_await sleep_for(runtime.timers(), 2s);
      ticks.push_back(elapsed());
    }
  };
  runtime.spawn(body2());
  advance(9s);
  EXPECT_EQ(ticks, (std::vector<std::chrono::milliseconds>{2s, 4s, 6s, 8s}));
  advance(1s);
  EXPECT_EQ(ticks.size(), 5u);
  EXPECT_EQ(runtime.timers().pending(), 1u);
}

TEST_F(VirtualRuntime, AbortedTaskStopsAtItsWaitAndReleasesWhatItHolds) {
  AsyncMutex mutex;
  std::atomic<int> held{0};
  auto [tx, rx] = channel<int>();
  bool went_on = false;
  auto body3 = [&](Receiver<int> rx) -> Async<void> {
    Held h(held);
    auto guard = co_await mutex.lock();
    co_await rx.receive();
    went_on = true;
  };
  auto task = runtime.spawn(body3(std::move(rx)));
  runtime.run_until_idle();
  ASSERT_EQ(held, 1);
  ASSERT_FALSE(mutex.try_lock());

  task.abort();
  runtime.run_until_idle();
  EXPECT_TRUE(task.finished());
  EXPECT_EQ(task.wait().error(), "task aborted");
  EXPECT_FALSE(went_on);
  EXPECT_EQ(held, 0);
  EXPECT_TRUE(mutex.try_lock());
  // The receiving end went with the task.
  EXPECT_FALSE(tx.send(1));
}

TEST_F(VirtualRuntime, AbortBeforeTheTaskRanAndAfterItEndedIsHarmless) {
  bool ran = false;
  auto body4 = [&]() -> Async<void> {
    ran = true;
    co_return;
  };
  auto early = runtime.spawn(body4());
  early.abort();
  runtime.run_until_idle();
  EXPECT_FALSE(ran);
  EXPECT_EQ(early.wait().error(), "task aborted");

  auto body5 = []() -> Async<int> { co_return 7; };
  auto done = runtime.spawn(body5());
  runtime.run_until_idle();
  done.abort();
  runtime.run_until_idle();
  EXPECT_EQ(done.wait().value(), 7);
}

TEST_F(VirtualRuntime, TaskThatThrowsEndsWithTheTextOfTheFailure) {
  auto body6 = []() -> Async<int> {
    throw std::runtime_error("boom");
    co_return 1;
  };
  auto task = runtime.spawn(body6());
  runtime.run_until_idle();
  EXPECT_EQ(task.wait().error(), "task failed: boom");
  auto body7 = [](TaskHandle<int> t) -> Async<std::string> {
    auto r = co_await t.join();
    co_return r.error();
  };
  auto joiner = runtime.spawn(body7(task));
  runtime.run_until_idle();
  EXPECT_EQ(joiner.wait().value(), "task failed: boom");
}

TEST_F(VirtualRuntime, OneShotOutcomes) {
  struct Case {
    const char* name;
    // 0: send before waiting, 1: send while waiting, 2: drop the sender, 3: let the deadline pass
    int act;
    Received<int> expected;
  };
  const Case cases[] = {
      {"value sent before the wait", 0, 5},
      {"value sent during the wait", 1, 5},
      {"sender dropped", 2, std::unexpected(RecvError::Closed)},
      {"deadline passed", 3, std::unexpected(RecvError::TimedOut)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [tx, rx] = oneshot<int>();
    auto sender = std::make_unique<OneShotSender<int>>(std::move(tx));
    if (c.act == 0) sender->send(5);
    auto deadline = runtime.timers().now() + 5s;
    auto body8 = [](OneShotReceiver<int> rx, Timers& timers, Deadline d) -> Async<Received<int>> {
          co_return co_await rx.receive_until(timers, d);
        };
    auto task = runtime.spawn(body8(std::move(rx), runtime.timers(), deadline));
    runtime.run_until_idle();
    if (c.act == 1) sender->send(5);
    if (c.act == 2) sender.reset();
    if (c.act == 3) advance(5s);
    runtime.run_until_idle();
    ASSERT_TRUE(task.finished());
    EXPECT_EQ(task.wait().value(), c.expected);
    // Nothing is left scheduled once the wait is over.
    EXPECT_EQ(runtime.timers().pending(), 0u);
  }
}

// A wait ended inside ResumeWaitersHere on a thread of the runtime resumes its task before the
// ending call returns; the task resumed so ends its own waits the usual way, and so does every
// other caller (outside the scope, or on a thread the runtime does not know).
TEST_F(VirtualRuntime, AWaitEndedWhereItsCallerSaysSoResumesBeforeTheCallReturns) {
  std::vector<std::string> log;
  auto [tx1, rx1] = oneshot<int>();
  auto [tx2, rx2] = oneshot<int>();
  auto [tx3, rx3] = oneshot<int>();
  auto [tx4, rx4] = oneshot<int>();
  auto passing_on = [&](OneShotReceiver<int> rx, OneShotSender<int> next) -> Async<void> {
    auto got = co_await rx.receive();
    log.push_back("first got " + std::to_string(got.value()));
    next.send(2);
    log.push_back("first sent 2");
  };
  auto waiting = [&](OneShotReceiver<int> rx, std::string name) -> Async<void> {
    auto got = co_await rx.receive();
    log.push_back(name + " got " + std::to_string(got.value()));
  };
  auto first = runtime.spawn(passing_on(std::move(rx1), std::move(tx2)));
  auto second = runtime.spawn(waiting(std::move(rx2), "second"));
  auto third = runtime.spawn(waiting(std::move(rx3), "third"));
  auto fourth = runtime.spawn(waiting(std::move(rx4), "fourth"));
  runtime.run_until_idle();
  ASSERT_TRUE(log.empty());

  auto sending = [&]() -> Async<void> {
    {
      ResumeWaitersHere here;
      tx1.send(1);
    }
    log.push_back("sender sent 1");
    tx3.send(3);
    log.push_back("sender sent 3");
    co_return;
  };
  auto sender = runtime.spawn(sending());
  runtime.run_until_idle();
  ASSERT_TRUE(sender.finished());
  ASSERT_GE(log.size(), 6u);
  const std::vector<std::string> start(log.begin(), log.begin() + 4);
  EXPECT_EQ(start, (std::vector<std::string>{"first got 1", "first sent 2", "sender sent 1", "sender sent 3"}));
  EXPECT_EQ(std::set<std::string>(log.begin() + 4, log.end()), (std::set<std::string>{"second got 2", "third got 3"}));

  // From a thread the runtime does not know, the scope changes nothing: the task resumes when the
  // runtime next runs.
  std::thread outside([&] {
    ResumeWaitersHere here;
    tx4.send(4);
  });
  outside.join();
  EXPECT_EQ(log.size(), 6u);
  runtime.run_until_idle();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log.back(), "fourth got 4");
  EXPECT_TRUE(first.finished() && second.finished() && third.finished() && fourth.finished());
}

TEST_F(VirtualRuntime, OneShotValueThereAtTheDeadlineIsStillTaken) {
  auto [tx, rx] = oneshot<int>();
  tx.send(9);
  auto past = runtime.timers().now() - 1s;
  auto body9 = [](OneShotReceiver<int> rx, Timers& t, Deadline d) -> Async<Received<int>> {
    co_return co_await rx.receive_until(t, d);
  };
  auto task = runtime.spawn(body9(std::move(rx), runtime.timers(), past));
  runtime.run_until_idle();
  EXPECT_EQ(task.wait().value(), 9);
}

TEST_F(VirtualRuntime, OneShotSenderLearnsThatNobodyWaits) {
  auto [tx, rx] = oneshot<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

TEST_F(VirtualRuntime, ChannelKeepsOrderAndClosesAfterTheLastSenderOnceDrained) {
  auto [tx, rx] = channel<int>();
  auto second = tx;
  tx.send(1);
  second.send(2);
  std::vector<int> got;
  auto body10 = [&](Receiver<int> rx) -> Async<void> {
    while (auto v = co_await rx.receive()) got.push_back(*v);
  };
  auto task = runtime.spawn(body10(std::move(rx)));
  runtime.run_until_idle();
  tx.send(3);
  { auto drop = std::move(tx); }
  runtime.run_until_idle();
  EXPECT_FALSE(task.finished());
  second.send(4);
  { auto drop = std::move(second); }
  runtime.run_until_idle();
  EXPECT_TRUE(task.finished());
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(VirtualRuntime, LockIsHandedOutInTheOrderAsked) {
  AsyncMutex mutex;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  std::vector<int> order;
  std::vector<TaskHandle<void>> tasks;
  for (int i = 0; i < 3; ++i) {
    auto body11 = [](AsyncMutex& m, std::vector<int>& order, int i, Timers& t) -> Async<void> {
      auto guard = co_await m.lock();
      order.push_back(i);
      co_await sleep_for(t, 1s);
    };
    tasks.push_back(runtime.spawn(body11(mutex, order, i, runtime.timers())));
    runtime.run_until_idle();
  }
  // A waiter that gives up keeps its place from blocking the others.
  tasks[1].abort();
  first.reset();
  advance(5s);
  EXPECT_EQ(order, (std::vector<int>{0, 2}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST_F(VirtualRuntime, TimeoutAbortsTheSlowerWork) {
  std::atomic<int> held{0};
  auto slow = [&](Duration d) -> Async<int> {
    Held h(held);
    co_await sleep_for(runtime.timers(), d);
    co_return 1;
  };
  auto body12 = [&]() -> Async<std::vector<std::optional<int>>> {
    std::vector<std::optional<int>> out;
    // Each awaited value is named first (see rt/detail/parked.h).
    auto quick = slow(1s);
    out.push_back(co_await with_timeout(runtime.timers(), 2s, std::move(quick)));
    auto late = slow(3s);
    out.push_back(co_await with_timeout(runtime.timers(), 2s, std::move(late)));
    co_return out;
  };
  auto task = runtime.spawn(body12());
  advance(10s);
  ASSERT_TRUE(task.finished());
  EXPECT_EQ(task.wait().value(), (std::vector<std::optional<int>>{1, std::nullopt}));
  // One second for the first, two for the second, which was cut off there.
  EXPECT_EQ(held, 0);
  EXPECT_EQ(runtime.timers().pending(), 0u);
}

TEST_F(VirtualRuntime, BlockingPoolGivesResultsAndFailuresAsValues) {
  auto body13 = [&]() -> Async<std::vector<std::string>> {
    std::vector<std::string> out;
    auto sum = co_await runtime.blocking().run([] { return 40 + 2; });
    out.push_back(std::to_string(*sum));
    auto refused = co_await runtime.blocking().run([]() -> Result<int> { return fail("disk full"); });
    out.push_back(refused.error());
    auto thrown = co_await runtime.blocking().run([]() -> int { throw std::runtime_error("boom"); });
    out.push_back(thrown.error());
    co_return out;
  };
  auto task = runtime.spawn(body13());
  runtime.run_until_idle();
  EXPECT_EQ(task.wait().value(), (std::vector<std::string>{"42", "disk full", "blocking task failed: boom"}));
}

// A job may end while the owner looks for work: the owner's run still resumes its task. Jobs of
// many lengths, so that now and then one ends just after the queue was found empty (a race: this
// catches it in some runs, not in every one).
TEST_F(VirtualRuntime, RunningUntilIdleResumesATaskWhoseJobEndsAsItLooks) {
  int unfinished = 0;
  for (int i = 0; i < 4000; ++i) {
    const auto spin = std::chrono::nanoseconds(i % 97 * 200);
    auto body = [&]() -> Async<int> {
      auto job = runtime.blocking().run([spin] {
        const auto until = std::chrono::steady_clock::now() + spin;
        while (std::chrono::steady_clock::now() < until) {
        }
        return 1;
      });
      auto done = co_await std::move(job);
      co_return *done;
    };
    auto task = runtime.spawn(body());
    runtime.run_until_idle();
    if (!task.finished()) {
      ++unfinished;
      runtime.run_until_idle();
    }
  }
  EXPECT_EQ(unfinished, 0);
}

// Timers made and cancelled over and over (as every request's time-out is), others firing between
// them: each fires once, at its deadline and in order, with its own work, and a cancelled or fired
// one never fires again.
TEST_F(VirtualRuntime, TimersMadeAndCancelledOverAndOverFireOnlyWhatIsLeft) {
  auto& timers = runtime.timers();
  std::vector<int> fired;
  std::vector<std::pair<int, Timers::Id>> live;
  for (int round = 0; round < 40; ++round) {
    // One that fires this round, one kept for the end, and a handful made and cancelled at once.
    timers.schedule(timers.now() + 1ms, [&fired, round] { fired.push_back(round); });
    live.emplace_back(1000 + round, timers.schedule(start + 1h + std::chrono::seconds(40 - round),
                                                    [&fired, round] { fired.push_back(1000 + round); }));
    for (int i = 0; i < 1 + round % 20; ++i) {
      auto id = timers.schedule(timers.now() + std::chrono::seconds(i), [&fired] { fired.push_back(-1); });
      ASSERT_TRUE(timers.cancel(id));
      ASSERT_FALSE(timers.cancel(id));
    }
    if (round % 3 == 0) {
      ASSERT_TRUE(timers.cancel(live.back().second));
      live.pop_back();
    }
    advance(1ms);
    ASSERT_EQ(fired.size(), static_cast<std::size_t>(round + 1));
    EXPECT_EQ(fired.back(), round);
  }
  fired.clear();
  advance(2h);
  std::vector<int> expected;
  for (auto it = live.rbegin(); it != live.rend(); ++it) expected.push_back(it->first);
  EXPECT_EQ(fired, expected);
  for (const auto& [name, id] : live) EXPECT_FALSE(timers.cancel(id)) << name;
  EXPECT_EQ(timers.pending(), 0u);
}

TEST(Deadlines, TooLargeTimeOutMeansNoDeadline) {
  Deadline now{std::chrono::hours(1)};
  EXPECT_EQ(deadline_after(now, 5s), now + 5s);
  EXPECT_EQ(deadline_after(now, Duration::max()), std::nullopt);
  EXPECT_EQ(deadline_after(now, -1s), now);
}

// A wait that only a thread outside the runtime ends (here one that does not hear the abort, and
// answers late): going away, the runtime keeps its context until that task has resumed and ended,
// instead of leaving the thread to hand its answer to a context that is gone.
TEST(ManualRuntime, GoingAwayWaitsForATaskThatAnotherThreadResumes) {
  platform::VirtualClock clock;
  std::atomic<bool> ended{false};
  std::thread outside;
  {
    Runtime runtime(clock, RuntimeOptions{.threads = 0, .blocking_threads = 1});
    auto body = [&]() -> Async<void> {
      auto answered_late = [&](auto handler) {
        outside = std::thread([handler = std::move(handler)]() mutable {
          std::this_thread::sleep_for(100ms);
          // As the runtime's own waits do: the answer runs only once this thread has let go of the
          // executor it used, or the last hold on the task's strand could go after the runtime.
          auto let_go = std::make_shared<std::atomic<bool>>(false);
          {
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, [let_go, handler = std::move(handler)]() mutable {
              let_go->wait(false);
              std::move(handler)();
            });
          }
          *let_go = true;
          let_go->notify_one();
        });
      };
      auto wait = asio::async_initiate<const asio::use_awaitable_t<Executor>&, void()>(answered_late, use_async);
      co_await std::move(wait);
      ended = true;
    };
    runtime.spawn(body());
    runtime.run_until_idle();
  }
  EXPECT_TRUE(ended);
  outside.join();
}

// Whatever ended a wait may hold it after the task has resumed and the runtime has gone (a reader
// thread still holding the waiter it handed a line to): by then the wait keeps nothing of the
// runtime, so letting go of it touches no context that is gone.
TEST(ManualRuntime, AWaitHeldPastTheRuntimeKeepsNothingOfIt) {
  platform::VirtualClock clock;
  for (bool aborted : {false, true}) {
    detail::ParkedPtr<int> held;
    std::optional<int> got;
    {
      Runtime runtime(clock, RuntimeOptions{.threads = 0, .blocking_threads = 1});
      auto body = [&]() -> Async<void> {
        auto executor = co_await asio::this_coro::executor;
        auto park = [&](const detail::ParkedPtr<int>& op) { held = op; };
        auto wait = detail::async_park<int>(executor, std::move(park), use_async);
        got = co_await std::move(wait);
      };
      auto task = runtime.spawn(body());
      runtime.run_until_idle();
      ASSERT_TRUE(held);
      if (!aborted) {
        std::thread outside([&] { EXPECT_TRUE(held->resolve(42)); });
        outside.join();
        runtime.run_until_idle();
        EXPECT_TRUE(task.finished());
      }
      // Aborted: the runtime going away ends the wait.
    }
    EXPECT_EQ(got, aborted ? std::nullopt : std::optional<int>(42));
    EXPECT_FALSE(held->resolve(7));
    held.reset();
  }
}

// A value that counts its copies alive and has no move of its own: a copy left behind shows.
struct CountedCopy {
  explicit CountedCopy(std::atomic<int>& n) : n(&n) { ++n; }
  CountedCopy(const CountedCopy& other) : n(other.n) { ++*n; }
  CountedCopy& operator=(const CountedCopy&) = delete;
  ~CountedCopy() { --*n; }
  std::atomic<int>* n;
};

// How a wait ended stays with it only until its completion takes it: once the task has it, or once
// the completion is dropped unrun (its scheduler closed), the wait, still held by whoever ended it,
// holds no copy of the value.
TEST(ManualRuntime, AnEndedWaitKeepsNoCopyOfItsValue) {
  using Value = std::optional<CountedCopy>;
  for (bool run : {true, false}) {
    SCOPED_TRACE(run ? "completion run" : "completion dropped");
    std::atomic<int> alive{0};
    std::optional<Value> taken;
    detail::ParkedPtr<Value> held;
    {
      Scheduler scheduler;
      held = std::make_shared<detail::Parked<Value>>(Executor(scheduler.executor()), asio::cancellation_slot(),
                                                     [&](std::error_code, Value value) { taken.emplace(std::move(value)); });
      std::thread outside([&] { EXPECT_TRUE(held->resolve(Value(CountedCopy(alive)))); });
      outside.join();
      EXPECT_GE(alive, 1);
      if (run) {
        scheduler.poll();
        ASSERT_TRUE(taken);
        EXPECT_EQ(alive, 1);
      } else {
        scheduler.close();
        EXPECT_FALSE(taken);
        EXPECT_EQ(alive, 0);
      }
    }
    EXPECT_FALSE(held->resolve(Value()));
    taken.reset();
    EXPECT_EQ(alive, 0);
  }
}

TEST(ThreadedRuntime, TasksTalkAcrossThreadsAndShutdownAbortsTheRest) {
  platform::SystemClock clock;
  auto [tx, rx] = channel<int>();
  std::atomic<int> held{0};
  {
    Runtime runtime(clock, RuntimeOptions{.threads = 3, .blocking_threads = 1});
    auto body14 = [](Receiver<int> rx) -> Async<int> {
      int sum = 0;
      for (int i = 0; i < 100; ++i) sum += *co_await rx.receive();
      co_return sum;
    };
    auto consumer = runtime.spawn(body14(std::move(rx)));
    for (int i = 1; i <= 100; ++i) tx.send(i);
    EXPECT_EQ(consumer.wait().value(), 5050);

    // Parked forever: only the shutdown ends it.
    auto [never_tx, never_rx] = oneshot<int>();
    auto body15 = [&](OneShotReceiver<int> rx) -> Async<void> {
      Held h(held);
      co_await rx.receive();
    };
    runtime.spawn(body15(std::move(never_rx)));
    EXPECT_EQ(runtime.block_on([]() -> Async<int> { co_return 3; }()).value(), 3);
    // The parked task runs on another thread, which may start it after the one above ended.
    for (int i = 0; i < 2000 && held != 1; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(held, 1);
  }
  EXPECT_EQ(held, 0);
}

// What the supervisor and the application do before what their tasks refer to goes: abort them
// all, and return only once each has let go of what it held.
TEST(ThreadedRuntime, AbortAndWaitReturnsOnceEveryTaskHasUnwound) {
  platform::SystemClock clock;
  Runtime runtime(clock, RuntimeOptions{.threads = 2, .blocking_threads = 1});
  std::atomic<int> held{0};
  std::vector<OneShotSender<int>> keep;
  std::vector<TaskHandle<void>> tasks;
  auto parked = [&](OneShotReceiver<int> rx) -> Async<void> {
    Held h(held);
    co_await rx.receive();
  };
  for (int i = 0; i < 3; ++i) {
    auto [tx, rx] = oneshot<int>();
    keep.push_back(std::move(tx));
    tasks.push_back(runtime.spawn(parked(std::move(rx))));
  }
  for (int i = 0; i < 2000 && held != 3; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(held, 3);
  abort_and_wait(runtime, tasks);
  EXPECT_EQ(held, 0);
  for (const auto& task : tasks) EXPECT_FALSE(task.valid());
}

TEST_F(VirtualRuntime, AbortAndWaitLeavesAnOwnerDrivenRuntimesTasksToItsNextRun) {
  std::atomic<int> held{0};
  auto [tx, rx] = oneshot<int>();
  auto parked = [&](OneShotReceiver<int> rx) -> Async<void> {
    Held h(held);
    co_await rx.receive();
  };
  auto task = runtime.spawn(parked(std::move(rx)));
  runtime.run_until_idle();
  ASSERT_EQ(held, 1);
  // The caller is the one who drives the runtime: waiting here would never end.
  abort_and_wait(runtime, task);
  EXPECT_FALSE(task.valid());
  EXPECT_EQ(held, 1);
  runtime.run_until_idle();
  EXPECT_EQ(held, 0);
}

}  // namespace
}  // namespace kestrova::rt
