#pragma once

// One injectable source of time. Everything timed reads it, so tests run on a virtual clock and
// never sleep.

#include <chrono>
#include <cstdint>

namespace kestrova::platform {

class Clock {
 public:
  using SystemTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // The wall clock.
  virtual SystemTime system_now() const = 0;
  // The monotonic clock.
  virtual SteadyTime steady_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  SteadyTime steady_now() const override { return std::chrono::steady_clock::now(); }
};

// The wall clock in milliseconds since the Unix epoch; 0 when it reads earlier than the epoch.
std::uint64_t unix_now_ms(const Clock& clock);
std::uint64_t to_unix_ms(Clock::SystemTime t);

}  // namespace kestrova::platform
