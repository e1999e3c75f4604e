#pragma once

// The simulated machine in process on a virtual clock, stepped as the server steps it.

#include <functional>
#include <string>
#include <vector>

#include "machine.h"
#include "platform/fake/virtual_clock.h"

namespace kestrova::standin {

struct Rig {
  explicit Rig(std::uint64_t seed = 1) : machine(MachineOptions{seed, 24.0, true, false, {}, {}}, clock, sink()) {}
  EventSink sink() {
    return [this](json::Object e) { events.push_back(std::move(e)); };
  }
  // Runs the machine for `ms` in the server's 50 ms steps; `each` runs after every step.
  void run(std::int64_t ms, const std::function<void(std::int64_t now)>& each = {}) {
    for (std::int64_t t = 0; t < ms; t += 50) {
      clock.advance(std::chrono::milliseconds(50));
      now += 50;
      machine.step(now);
      if (each) each(now);
    }
  }
  double value(const std::string& id) { return machine.telemetry_values({id}).find(id)->to_double(); }
  std::vector<std::string> tags() const {
    std::vector<std::string> t;
    for (const auto& e : events) t.push_back(e.find("event")->as_string());
    return t;
  }

  platform::VirtualClock clock;
  std::vector<json::Object> events;
  std::int64_t now = 0;
  Machine machine;
};

}  // namespace kestrova::standin
