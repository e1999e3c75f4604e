#pragma once

// The system's power and end-of-session messages: going to sleep, waking up, and the question
// whether the user may sign out or shut down.
//
// Windows: WM_POWERBROADCAST (PBT_APMSUSPEND, PBT_APMRESUMESUSPEND, PBT_APMRESUMEAUTOMATIC) and
// WM_QUERYENDSESSION on the main window. Linux: logind's PrepareForSleep (true: suspend, false:
// an automatic resume) and PrepareForShutdown (true: the end of the session) on the system bus;
// without a system bus or logind nothing arrives.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/env.h"

namespace kestrova::platform {

enum class PowerEvent : std::uint8_t {
  Suspend,
  // The machine woke up and the user is there.
  ResumeUser,
  // The machine woke up by itself (or the system cannot tell who woke it).
  ResumeAutomatic,
  // The session is about to end (sign-out or shutdown); the answer is never changed.
  QueryEndSession,
};

std::string_view power_event_name(PowerEvent event);

// Messages are delivered while this lives. Releasing it stops the delivery and waits for a
// handler that is running to return, unless it is released from inside that handler.
class PowerSubscription {
 public:
  virtual ~PowerSubscription() = default;
};

class PowerEvents {
 public:
  using Handler = std::function<void(PowerEvent)>;

  virtual ~PowerEvents() = default;
  // `handler` runs on a thread of the seam's own (on Windows, the window's thread), one message
  // at a time, in the order they arrive.
  virtual std::unique_ptr<PowerSubscription> subscribe(Handler handler) = 0;
};

// The messages of this machine; `env` may name the system bus on Linux
// (DBUS_SYSTEM_BUS_ADDRESS).
std::unique_ptr<PowerEvents> make_system_power_events(const Environment& env);

}  // namespace kestrova::platform
