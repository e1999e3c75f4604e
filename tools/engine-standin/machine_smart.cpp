// The machine's part in the smart learning: what the learner reads of the machine each step, and
// the events it sends.

#include "machine.h"

namespace kestrova::standin {

void Machine::run_smart_learning(std::int64_t now_ms) {
  MachineReadings readings;
  readings.cpu_w = cpu_w_;
  readings.gpu_w = gpu_w_;
  readings.coolant_c = coolant_c_;
  readings.ambient_c = options_.ambient_c;
  for (const auto& h : headers_)
    if (h.role != HeaderRole::Empty) readings.fans_at_60.emplace_back(h.control_id, h.max_rpm * 0.6);
  for (auto& event : learner_.step(now_ms, wall_ms(), readings)) send(std::move(event));
}

}  // namespace kestrova::standin
