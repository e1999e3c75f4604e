#pragma once

// Sleep, wake-up and the end of the session. A suspend is only logged. A wake-up re-asserts the
// configuration 4 s later (the pending configuration pushed again, the driver health refreshed,
// `engine-health` emitted once more); the second of two wake-up messages within 10 s is ignored.
// When the session is about to end, a running guided test is asked to abort ("logoff"); the
// session's end is never held up.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/power.h"
#include "rt/task.h"
#include "sidecar/engine_state.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar {

inline constexpr std::chrono::seconds kResumeRepushDelay{4};
// A wake-up message this soon after the last one acted on is the same wake-up.
inline constexpr std::chrono::seconds kResumeDebounce{10};

// Asks the guided test to abort with a reason; set by the test code once its context exists.
using TestAbortRequest = std::function<void(std::string_view reason)>;

class PowerHook {
 public:
  PowerHook(SupervisionContext& ctx, EngineStateCell& cell, TestAbortRequest abort_test = {});
  PowerHook(const PowerHook&) = delete;
  PowerHook& operator=(const PowerHook&) = delete;

  // Starts following the system's messages; they stop when the subscription goes.
  std::unique_ptr<platform::PowerSubscription> follow(platform::PowerEvents& events);

  // One message, on the seam's thread; never waits beyond a short lock and a log line.
  void on_power_event(platform::PowerEvent event);

  // The re-push of the last wake-up acted on (tests wait for it).
  rt::TaskHandle<void> last_repush() const;

 private:
  // "user" or "automatic".
  void on_power_resume(std::string_view kind);

  SupervisionContext& ctx_;
  EngineStateCell& cell_;
  TestAbortRequest abort_test_;
  mutable std::mutex mutex_;
  std::optional<platform::Clock::SteadyTime> last_resume_at_;  // under mutex_
  rt::TaskHandle<void> last_repush_;                           // under mutex_
};

// Waits 4 s, then pushes the pending configuration (holding the slot through the exchange),
// refreshes the driver health with `enumerate` and forces an `engine-health`.
rt::Async<void> resume_repush_task(SupervisionContext& ctx, EngineStateCell& cell);

}  // namespace kestrova::sidecar
