#pragma once

// The blocking pool: file and process work runs on threads of its own, never on the task threads.
//
// `run` hands a function to the pool and waits for its result without blocking the task. A
// function that throws becomes the error text "blocking task failed: {what}". An aborted task stops
// waiting at once; its function still runs to its end on the pool (it must own what it uses) and
// its result is dropped.

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <type_traits>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>

#include "json/result.h"
#include "rt/async.h"
#include "rt/detail/parked.h"

namespace kestrova::rt {

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<std::expected<T, std::string>> : std::true_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

class BlockingPool {
 public:
  explicit BlockingPool(unsigned threads) : pool_(threads == 0 ? 1 : threads) {}
  ~BlockingPool() { pool_.join(); }
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // The result of `f` (a Result passes through as it is), or the text of what it threw.
  template <class F, class R = std::invoke_result_t<F&>>
  auto run(F f) -> Async<std::conditional_t<IsResult<R>::value, R, Result<R>>> {
    using Out = std::conditional_t<IsResult<R>::value, R, Result<R>>;
    auto executor = co_await asio::this_coro::executor;
    auto park = [this, f = std::move(f)](const detail::ParkedPtr<Out>& op) mutable {
      started();
      asio::post(pool_, [this, op, f = std::move(f)]() mutable {
        op->resolve(call<Out>(f));
        finished();
      });
    };
    auto wait = detail::async_park<Out>(executor, std::move(park), use_async);
    co_return co_await std::move(wait);
  }

  // Jobs handed over and not yet finished.
  std::size_t in_flight() const { return in_flight_.load(); }
  // Blocks until no job is in flight (tests that drive the runtime by hand use it to settle).
  void wait_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return in_flight_.load() == 0; });
  }

 private:
  template <class Out, class F>
  static Out call(F& f) {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        f();
        return {};
      } else {
        return f();
      }
    } catch (const std::exception& e) {
      return fail(std::string("blocking task failed: ") + e.what());
    } catch (...) {
      return fail("blocking task failed: unknown exception");
    }
  }

  void started() { in_flight_.fetch_add(1); }
  void finished() {
    std::lock_guard lock(mutex_);
    if (in_flight_.fetch_sub(1) == 1) idle_.notify_all();
  }

  asio::thread_pool pool_;
  std::atomic<std::size_t> in_flight_{0};
  std::mutex mutex_;
  std::condition_variable idle_;
};

}  // namespace kestrova::rt
