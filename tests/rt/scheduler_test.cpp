#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include "platform/clock.h"
#include "rt/oneshot.h"
#include "rt/runtime.h"

// The runtime's threads on the real clock: who runs what, and that nothing waits for a thread that
// will not come. Every wait here has a generous limit, so a fault fails the case instead of hanging it.

namespace kestrova::rt {
namespace {

using namespace std::chrono_literals;
using Tcp = asio::ip::tcp;

constexpr auto kLimit = 20s;
constexpr auto kAsTuple = asio::experimental::as_tuple(use_async);

// Threads meeting: each arrives and waits until `count` have, at most kLimit; false on a time-out.
class Meeting {
 public:
  explicit Meeting(int count) : count_(count) {}
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    if (++arrived_ == count_) cv_.notify_all();
    return cv_.wait_for(lock, kLimit, [&] { return arrived_ >= count_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  const int count_;
  int arrived_ = 0;
};

// A flag one thread raises and another waits for, at most kLimit.
class Signal {
 public:
  void raise() {
    std::lock_guard lock(mutex_);
    raised_ = true;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kLimit, [&] { return raised_; });
  }
  bool raised() {
    std::lock_guard lock(mutex_);
    return raised_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// A peer outside the runtime on a loopback connection: echoes every line, on a thread of its own
// with blocking calls, as the engine's side of a pipe would. Given a gate, it raises `first_line`
// when the first line is in and holds its answer until the gate is raised.
class EchoPeer {
 public:
  explicit EchoPeer(Signal* gate = nullptr)
      : gate_(gate), acceptor_(context_, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    thread_ = std::thread([this] {
      std::error_code error;
      Tcp::socket socket(context_);
      acceptor_.accept(socket, error);
      if (error) return;
      std::string buffer;
      for (;;) {
        auto n = asio::read_until(socket, asio::dynamic_buffer(buffer), '\n', error);
        if (error) return;
        if (gate_) {
          first_line.raise();
          if (!gate_->wait()) return;
          gate_ = nullptr;
        }
        asio::write(socket, asio::buffer(buffer.data(), n), error);
        if (error) return;
        buffer.erase(0, n);
      }
    });
  }
  ~EchoPeer() {
    std::error_code ignored;
    acceptor_.close(ignored);
    thread_.join();
  }
  Tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }

  Signal first_line;

 private:
  Signal* gate_;
  asio::io_context context_;
  Tcp::acceptor acceptor_;
  std::thread thread_;
};

// `count` lines sent to the peer and read back, one at a time.
Async<int> round_trips(Tcp::endpoint peer, int count) {
  auto executor = co_await asio::this_coro::executor;
  Tcp::socket socket(executor);
  auto connect = socket.async_connect(peer, kAsTuple);
  auto [connect_error] = co_await std::move(connect);
  if (connect_error) co_return -1;
  std::string buffer;
  int done = 0;
  for (; done < count; ++done) {
    auto line = "line " + std::to_string(done) + "\n";
    auto write = asio::async_write(socket, asio::buffer(line), kAsTuple);
    auto [write_error, written] = co_await std::move(write);
    if (write_error) break;
    auto read = asio::async_read_until(socket, asio::dynamic_buffer(buffer), '\n', kAsTuple);
    auto [read_error, n] = co_await std::move(read);
    if (read_error || buffer.substr(0, n) != line) break;
    buffer.erase(0, n);
  }
  co_return done;
}

// A coroutine lambda's captures live in the lambda, which is gone once the task has been made: the
// bodies below take what they use as parameters, which live in the coroutine's frame.
Async<int> sleep_ticks(Timers& timers, int count) {
  for (int i = 0; i < count; ++i) co_await sleep_for(timers, 1ms);
  co_return count;
}

Async<bool> meet(Meeting& meeting) { co_return meeting.arrive_and_wait(); }

class ThreadedScheduler : public ::testing::TestWithParam<unsigned> {
 protected:
  platform::SystemClock clock;
};

// Work handed in from a thread the runtime does not know, a timer and a socket's reply each get a
// runtime thread, however many there are: with one, that thread is the one waiting for the system
// and must come out for the posted work.
TEST_P(ThreadedScheduler, WorkFromOutsideTimersAndRepliesAllRun) {
  Runtime runtime(clock, RuntimeOptions{.threads = GetParam(), .blocking_threads = 1});
  EchoPeer peer;
  auto talker = runtime.spawn(round_trips(peer.endpoint(), 200));

  std::atomic<int> posted{0};
  std::thread outside([&] {
    for (int i = 0; i < 500; ++i) {
      asio::post(runtime.executor(), [&] { ++posted; });
      if (i % 50 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  auto sleeper = runtime.spawn(sleep_ticks(runtime.timers(), 20));
  outside.join();

  EXPECT_EQ(talker.wait().value(), 200);
  EXPECT_EQ(sleeper.wait().value(), 20);
  for (int i = 0; i < 2000 && posted < 500; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(posted, 500);
}

// A thread kept busy by work that a reply resumed (so it left the wait for the system to run it)
// does not hold up the other sockets, even when every other thread sleeps and nothing but a reply
// could wake one: one of them is sent to wait for the system in its place.
TEST_P(ThreadedScheduler, WorkThatHoldsItsThreadDoesNotHoldUpTheOtherSockets) {
  if (GetParam() < 2) GTEST_SKIP() << "needs a second thread";
  Runtime runtime(clock, RuntimeOptions{.threads = GetParam(), .blocking_threads = 1});
  Signal gate;
  EchoPeer talker_peer(&gate);
  EchoPeer blocker_peer;
  Signal holding;
  Signal others_done;
  bool held_to_the_end = false;

  // Waiting for its first reply, which comes only once the other task holds its thread.
  auto talker = runtime.spawn(round_trips(talker_peer.endpoint(), 50));
  ASSERT_TRUE(talker_peer.first_line.wait());

  // Resumed by its reply, then keeps its thread until the other task's round trips are over.
  auto body = [](Tcp::endpoint peer, Signal& holding, Signal& others_done, bool& held_to_the_end) -> Async<int> {
    auto done = co_await round_trips(peer, 1);
    holding.raise();
    held_to_the_end = others_done.wait();
    co_return done;
  };
  auto blocker = runtime.spawn(body(blocker_peer.endpoint(), holding, others_done, held_to_the_end));
  ASSERT_TRUE(holding.wait());
  gate.raise();
  auto talked = talker.wait();
  others_done.raise();

  EXPECT_EQ(talked.value(), 50);
  EXPECT_EQ(blocker.wait().value(), 1);
  EXPECT_TRUE(held_to_the_end);
}

// Tasks handed in together run side by side, on as many threads as there are: four that can only
// go on once all four have started.
TEST_P(ThreadedScheduler, QueuedTasksRunSideBySide) {
  const int threads = static_cast<int>(GetParam());
  Runtime runtime(clock, RuntimeOptions{.threads = GetParam(), .blocking_threads = 1});
  Meeting all(threads);
  std::vector<TaskHandle<bool>> tasks;
  for (int i = 0; i < threads; ++i) {
    tasks.push_back(runtime.spawn(meet(all)));
  }
  for (auto& task : tasks) EXPECT_TRUE(task.wait().value());
}

// Waiters that one task's step resumes all at once are shared out to the idle threads rather than
// run one after another on the thread of that step.
TEST_P(ThreadedScheduler, WaitersResumedTogetherRunSideBySide) {
  const int waiters = static_cast<int>(GetParam()) - 1;
  if (waiters < 2) GTEST_SKIP() << "needs two waiters and the thread that wakes them";
  Runtime runtime(clock, RuntimeOptions{.threads = GetParam(), .blocking_threads = 1});
  Meeting all(waiters);
  std::vector<OneShotSender<int>> wake;
  std::vector<TaskHandle<bool>> tasks;
  std::atomic<int> parked{0};
  for (int i = 0; i < waiters; ++i) {
    auto [tx, rx] = oneshot<int>();
    wake.push_back(std::move(tx));
    auto body = [](OneShotReceiver<int> rx, Meeting& all, std::atomic<int>& parked) -> Async<bool> {
      auto wait = rx.receive();
      ++parked;
      auto value = co_await std::move(wait);
      co_return value && all.arrive_and_wait();
    };
    tasks.push_back(runtime.spawn(body(std::move(rx), all, parked)));
  }
  for (int i = 0; i < 2000 && parked < waiters; ++i) std::this_thread::sleep_for(1ms);
  // Give the parked tasks a moment to reach their waits; a late one just finds its value there.
  std::this_thread::sleep_for(20ms);
  auto send_all = [](std::vector<OneShotSender<int>>& wake) -> Async<void> {
    for (auto& tx : wake) tx.send(1);
    co_return;
  };
  auto waker = runtime.spawn(send_all(wake));
  EXPECT_TRUE(waker.wait().has_value());
  for (auto& task : tasks) EXPECT_TRUE(task.wait().value());
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadedScheduler, ::testing::Values(1u, 2u, 4u),
                         [](const auto& info) { return std::to_string(info.param) + "_threads"; });

}  // namespace
}  // namespace kestrova::rt
