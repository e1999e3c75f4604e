// The readiness checks the machine answers before a guided test: the sensors the test reads, the
// control state the test needs, the pump, the faults and whether the machine is at rest.

#include "machine.h"

#include <cmath>

#include "machine_json.h"

namespace kestrova::standin {

using namespace machine_json;

namespace {

// Above these powers the machine is not at rest: the test would measure the other load too.
constexpr double kIdleCpuW = 60.0;
constexpr double kIdleGpuW = 60.0;
// A pump slower than this moves too little water for the test to heat the loop safely.
constexpr double kPumpMinRpm = 500.0;

json::Object check(const char* id, bool ok, const char* level, std::string detail, json::Object args = {}) {
  return json::Object{{"id", id}, {"ok", ok}, {"level", level}, {"detail", std::move(detail)}, {"args", std::move(args)}};
}

}  // namespace

json::Array Machine::readiness_checks() const {
  json::Array out;
  auto bound = [&](const char* id, const char* role, const char* level) {
    const std::string sensor = role_sensor(role);
    const bool reads = !sensor.empty() && reading(sensor).has_value();
    out.emplace_back(check(id, reads, level, reads ? sensor + " reads" : std::string("no reading for ") + role,
                           json::Object{{"id", sensor}}));
  };
  bound("coolantBound", "coolant", "block");
  bound("cpuPower", "cpuPower", "block");
  bound("tctlBound", "tctl", "block");
  bound("gpuPower", "gpuPower", "warn");
  bound("gpuTemp", "gpuCore", "warn");

  const bool normal = !released_ && !emergency_ && !failsafe_;
  out.emplace_back(check("safetyMode", normal, "block",
                         released_ ? "released to the board" : emergency_ ? "full-speed boost" : failsafe_ ? "fail-safe in force" : "normal control"));

  json::Array pinned;
  json::Array faulty;
  const Header* pump = nullptr;
  for (const auto& h : headers_) {
    if (h.role == HeaderRole::Empty) continue;
    if (h.manual_duty) pinned.emplace_back(h.control_id);
    if (h.fault) faulty.emplace_back(h.control_id);
    if (h.role == HeaderRole::Pump && !pump) pump = &h;
  }
  const std::size_t pins = pinned.size();
  out.emplace_back(check("manualPins", pins == 0, "block", std::to_string(pins) + " set by hand",
                         json::Object{{"n", pins}, {"ids", std::move(pinned)}}));
  out.emplace_back(check("busy", !busy(), "block", busy() ? "a calibration or identification is running" : "nothing running"));

  if (pump) {
    const double rpm = std::round(pump->rpm);
    const bool turning = rpm >= kPumpMinRpm && pump->fault != "pumpFault";
    out.emplace_back(check("pump", turning, "block", std::to_string(static_cast<long>(rpm)) + " rpm",
                           json::Object{{"rpm", rpm}, {"id", pump->control_id}}));
  }
  const bool no_fault = faulty.empty();
  out.emplace_back(check("fanFaults", no_fault, "warn", no_fault ? "no fault" : "a header reports a fault",
                         json::Object{{"ids", std::move(faulty)}}));

  const double cpu = std::round(cpu_w_), gpu = std::round(gpu_w_);
  const bool rest = cpu <= kIdleCpuW && gpu <= kIdleGpuW;
  out.emplace_back(check("idle", rest, "block",
                         "cpu " + std::to_string(static_cast<long>(cpu)) + " W, gpu " + std::to_string(static_cast<long>(gpu)) + " W",
                         json::Object{{"cpuW", cpu}, {"gpuW", gpu}}));
  return out;
}

}  // namespace kestrova::standin
