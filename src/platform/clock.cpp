/*
 * Turns wall-clock time into unsigned Unix milliseconds, clamping times before the epoch to 0 so
 * they cannot wrap.
 */
#include "platform/clock.h"

namespace kestrova::platform {

std::uint64_t to_unix_ms(Clock::SystemTime t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t unix_now_ms(const Clock& clock) { return to_unix_ms(clock.system_now()); }

}  // namespace kestrova::platform
