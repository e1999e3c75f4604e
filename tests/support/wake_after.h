#pragma once

// Wakes a runtime's driving thread once a real time has passed, so that run_until looks at its
// condition again instead of waiting on a socket for ever. Header-only, like child_process.h.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <asio/post.hpp>

#include "rt/runtime.h"

namespace kestrova::test_support {

class WakeAfter {
 public:
  WakeAfter(rt::Executor executor, std::chrono::milliseconds after) {
    thread_ = std::thread([this, executor, after] {
      std::unique_lock lock(mutex_);
      if (cv_.wait_for(lock, after, [&] { return done_; })) return;
      fired_ = true;
      asio::post(executor, [] {});
    });
  }
  ~WakeAfter() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  WakeAfter(const WakeAfter&) = delete;
  WakeAfter& operator=(const WakeAfter&) = delete;

  // Whether the time passed (and the runtime was woken).
  bool fired() const { return fired_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace kestrova::test_support
