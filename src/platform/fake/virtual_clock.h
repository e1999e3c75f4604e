#pragma once

// A clock that moves only when a test moves it.

#include <mutex>

#include "platform/clock.h"

namespace kestrova::platform {

class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(SystemTime wall = SystemTime(std::chrono::milliseconds(1'700'000'000'000)))
      : wall_(wall) {}

  SystemTime system_now() const override {
    std::lock_guard lock(mutex_);
    return wall_;
  }
  SteadyTime steady_now() const override {
    std::lock_guard lock(mutex_);
    return steady_;
  }
  // Moves both clocks forward.
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
    steady_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(d);
  }
  // Sets the wall clock alone (a user changing the time).
  void set_wall(SystemTime t) {
    std::lock_guard lock(mutex_);
    wall_ = t;
  }

 private:
  mutable std::mutex mutex_;
  SystemTime wall_;
  SteadyTime steady_{};
};

}  // namespace kestrova::platform
