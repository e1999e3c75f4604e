// The machine's physics and the engine's control loop: temperatures that follow load and
// airflow, and the channels that turn readings into header duties.

#include "machine.h"

#include <algorithm>
#include <cmath>

#include "machine_json.h"

namespace kestrova::standin {

using namespace machine_json;

namespace {

// Moves the simulated machine on by dt in two halves that feed each other through the headers and
// temperatures. simulate_physics turns load into watts, duties into rpm, and both into
// temperatures; run_loop picks the source of each header's duty and calls run_channel where an
// enabled channel steers it. Physics reads the duty that the loop wrote, and the loop reads the
// temperatures that physics left, so a change works its way round gradually.
double approach(double current, double target, double dt, double tau) {
  if (tau <= 0) return target;
  // The exponential makes two half steps land where one full step would; a dt equal to tau covers
  // about 63 % of the gap.
  return current + (target - current) * (1.0 - std::exp(-dt / tau));
}

}  // namespace

void Machine::simulate_physics(double dt) {
  // A tuned wattage is turned back into a load, so the power line below reproduces it: 124 W gives
  // load 0.5, which gives 124 W again.
  if (tune_cpu_w_) cpu_load_ = std::clamp((*tune_cpu_w_ - 18.0) / 212.0, 0.0, 1.0);
  else cpu_load_ = std::clamp(base_cpu_load_ + noise(0.02), 0.0, 1.0);
  if (tune_gpu_w_) gpu_load_ = std::clamp((*tune_gpu_w_ - 22.0) / 298.0, 0.0, 1.0);
  else gpu_load_ = std::clamp(base_gpu_load_ + noise(0.015), 0.0, 1.0);
  cpu_w_ = 18.0 + 212.0 * cpu_load_;
  gpu_w_ = 22.0 + 298.0 * gpu_load_;

  for (auto& h : headers_) {
    double target = 0.0;
    if (h.role != HeaderRole::Empty && !h.stalled) {
      bool running = h.rpm > 1.0;
      // A resting fan needs start_duty to begin, but a turning one keeps going down to stop_duty.
      bool turns = running ? h.duty >= h.stop_duty : h.duty >= h.start_duty;
      if (turns) target = h.max_rpm * (0.18 + 0.82 * std::clamp(h.duty, 0.0, 100.0) / 100.0);
    }
    h.rpm = approach(h.rpm, target, dt, h.stalled ? 0.6 : h.tau_s);
    // The decay never quite reaches zero, and run_channel needs a rest below 1 rpm to trigger a
    // spin-up.
    if (h.rpm < 5.0 && target == 0.0) h.rpm = 0.0;
  }

  auto flow = [&](HeaderRole role) {
    double sum = 0.0;
    int n = 0;
    for (const auto& h : headers_)
      if (h.role == role && h.max_rpm > 0) sum += h.rpm / h.max_rpm, ++n;
    return n ? sum / n : 0.0;
  };
  double radiator = flow(HeaderRole::Radiator);
  double pump = flow(HeaderRole::Pump);
  double case_air = flow(HeaderRole::Case);
  double gpu_air = flow(HeaderRole::Gpu);

  double amb = options_.ambient_c;
  // The 0.3 keeps the divisor above zero without airflow: 100 W and 200 W put the target 25
  // degrees over ambient in still air, about 5.8 at full flow.
  double case_target = amb + (cpu_w_ * 0.3 + gpu_w_ * 0.6) * 0.05 / (0.3 + case_air);
  case_c_ = approach(case_c_, case_target, dt, 60.0);
  double ua = (2.0 + 14.0 * std::pow(radiator, 0.8)) * (0.3 + 0.7 * pump);
  // Heat in minus heat out, so the water settles at cpu_w_ / ua above the case: 230 W with fans
  // and pump at full (ua 16) gives about 14.4 degrees.
  coolant_c_ += dt * (cpu_w_ - ua * (coolant_c_ - case_c_)) / 1500.0;
  double tctl_target = coolant_c_ + cpu_w_ * 0.16 / (0.3 + 0.7 * pump);
  tctl_c_ = approach(tctl_c_, tctl_target, dt, 2.0);
  double gpu_target = case_c_ + gpu_w_ * 0.16 / (0.25 + 0.75 * gpu_air);
  gpu_c_ = approach(gpu_c_, gpu_target, dt, 8.0);
  double vrm_target = case_c_ + cpu_w_ * 0.15 / (0.5 + 0.5 * case_air);
  vrm_c_ = approach(vrm_c_, vrm_target, dt, 20.0);
}

double Machine::bios_duty(const Header& h) const {
  if (h.role == HeaderRole::Pump) return 100.0;
  double t = h.role == HeaderRole::Gpu ? gpu_c_ : tctl_c_;
  double lo = h.role == HeaderRole::Gpu ? 50.0 : 40.0;
  // A CPU-led header rises from 30 % at 40 degrees to 100 % at 80, so 60 degrees gives 65 %. The
  // GPU ramp is the same, 10 degrees higher.
  return std::clamp(30.0 + (t - lo) * 70.0 / 40.0, 30.0, 100.0);
}

std::vector<std::string> Machine::auto_serves(const Header& h) const {
  switch (h.role) {
    case HeaderRole::Radiator:
    case HeaderRole::Pump: return {"coolant", "tctl"};
    case HeaderRole::Gpu: return {"gpuCore", "gpuHotspot", "gpuMemory"};
    case HeaderRole::Case: return {"case", "vrm"};
    case HeaderRole::Empty: return {};
  }
  return {};
}

void Machine::run_channel(Channel& ch, Header& h, double dt) {
  std::vector<std::pair<double, double>> values;
  for (const auto& src : ch.sources) {
    auto r = reading(src.sensor_id);
    if (!r) continue;
    values.emplace_back(std::clamp(*r + src.offset, src.clamp_min, src.clamp_max), src.weight);
  }
  h.sources = static_cast<std::uint32_t>(ch.sources.size());
  h.fresh_sources = static_cast<std::uint32_t>(values.size());
  std::optional<double> t;
  if (!values.empty()) {
    // Readings of 60 with weight 1 and 80 with weight 3 give 75 when weighted and 70 as an
    // average. acc holds the minimum or maximum, and also serves when the weights add up to
    // nothing.
    double acc = values[0].first, weights = 0.0, sum = 0.0;
    for (auto [v, w] : values) {
      if (ch.mix_op == "min") acc = std::min(acc, v);
      else acc = std::max(acc, v);
      sum += (ch.mix_op == "weighted" ? v * w : v);
      weights += (ch.mix_op == "weighted" ? w : 1.0);
    }
    if (ch.mix_op == "avg" || ch.mix_op == "weighted") t = weights > 0 ? sum / weights : acc;
    else if (ch.mix_op == "sum") t = sum;
    else t = acc;
  }
  h.tmix_c = t;

  double duty = ch.dropout_pct;
  h.level = "dropout";
  if (t) {
    // The curve follows a held temperature that moves only when the reading leaves the band: held
    // at 50 with hyst_up 2, a reading of 51.9 changes nothing and 52.1 becomes the new held value.
    if (!ch.held_c || *t > *ch.held_c + ch.hyst_up || *t < *ch.held_c - ch.hyst_down) ch.held_c = *t;
    double x = *ch.held_c;
    auto pts = ch.points;
    std::stable_sort(pts.begin(), pts.end(), [](auto& a, auto& b) { return a.first < b.first; });
    if (!pts.empty()) {
      h.level = "curve";
      if (x <= pts.front().first) duty = pts.front().second;
      else if (x >= pts.back().first) duty = pts.back().second;
      else
        for (std::size_t i = 1; i < pts.size(); ++i) {
          if (x > pts[i].first) continue;
          auto [x0, y0] = pts[i - 1];
          auto [x1, y1] = pts[i];
          // Between (40, 30) and (60, 70), 50 degrees gives 50 %, or 30 % with steps.
          duty = ch.curve_type == "steps" || x1 == x0 ? y0 : y0 + (y1 - y0) * (x - x0) / (x1 - x0);
          break;
        }
    }
    // Tested on the live mix, not the held one. With a limit of 95 and a clear of 5 it starts at
    // 95 and lasts until the mix is down to 90.
    if (ch.in_emergency ? *t > ch.emergency_c - ch.emergency_clear : *t >= ch.emergency_c) {
      ch.in_emergency = true;
      duty = ch.emergency_pct;
      h.level = "emergency";
    } else {
      ch.in_emergency = false;
    }
  }
  h.curve_pct = duty;
  h.ff_pct.reset();
  if (ch.ff_enabled) {
    double signal = ch.ff_source == "cpuPower" ? cpu_w_ : gpu_w_;
    double boost = std::clamp(ch.ff_gain * signal, 0.0, std::max(0.0, ch.ff_max));
    h.ff_pct = boost;
    duty += boost;
  }
  h.target_pct = duty;
  double step_up = ch.up_rate * dt, step_down = ch.down_rate * dt;
  double out = ch.out;
  if (duty > out) out = std::min(duty, out + step_up);
  else out = std::max(duty, out - step_down);
  // The ramp is stored before the limits below. If the zero forced under ch.stop were stored
  // instead, a slow ramp would restart from 0 every tick and might never get past the stop.
  ch.out = out;
  out = std::min(out, ch.max_pct);
  if (out < ch.stop) out = 0.0;
  else if (out > 0 && out < ch.min_start) out = ch.min_start;
  // Rounds up to the next level: with 4 steps, 30 % becomes 50 %.
  if (ch.steps > 0 && out > 0) out = std::ceil(out / (100.0 / ch.steps)) * (100.0 / ch.steps);
  h.spinup = false;
  if (out > 0 && h.rpm < 1.0 && ch.spinup_left == 0 && h.role != HeaderRole::Empty) ch.spinup_left = ch.spinup_ticks;
  if (out <= 0) ch.spinup_left = 0;
  if (ch.spinup_left > 0) {
    --ch.spinup_left;
    out = std::max(out, ch.spinup_boost);
    h.spinup = true;
  }
  h.duty = std::clamp(out, 0.0, 100.0);
}

void Machine::run_loop(double dt, std::int64_t now_ms) {
  for (auto& h : headers_) {
    h.curve_pct.reset();
    h.target_pct.reset();
    h.tmix_c.reset();
    h.ff_pct.reset();
    h.sources = h.fresh_sources = 0;
    h.floor_driving = false;
    if (h.role == HeaderRole::Empty) {
      h.duty = bios_duty(h);
      h.level = "bios";
      continue;
    }
    Channel* ch = nullptr;
    for (auto& c : channels_)
      if (c.id == h.control_id && c.enabled) ch = &c;

    bool owned = !released_ && !failsafe_;
    // Leaves before the floor and the guard, either of which would replace the duty being
    // measured.
    if (h.calibration_duty) {
      h.duty = *h.calibration_duty;
      h.level = "calibrate";
      continue;
    }
    if (h.identify_until >= 0) {
      // Full speed and a low pause in turn, so the fan is easy to pick out by ear and eye.
      bool high = ((now_ms - h.identify_start) / 1500) % 2 == 0;
      h.duty = high ? 100.0 : std::max(h.start_duty + 5.0, 30.0);
      h.level = "identify";
      continue;
    }
    if (h.manual_duty) {
      h.duty = std::clamp(*h.manual_duty, 0.0, 100.0);
      h.level = "manual";
    } else if (!owned) {
      h.duty = bios_duty(h);
      h.level = "bios";
      continue;
    } else if (emergency_) {
      h.duty = 100.0;
      h.level = "emergency";
    } else if (ch) {
      run_channel(*ch, h, dt);
    } else {
      h.duty = bios_duty(h);
      h.level = "bios";
      continue;
    }
    // Reached just by manual, emergency and channel duties; the other branches have already
    // continued.
    if (h.floor_pct > h.duty) {
      h.duty = h.floor_pct;
      h.floor_driving = true;
    }
    if (guard_active_ && guard_actuated_) {
      h.duty = 100.0;
      h.level = "guard";
    }
  }
}

}  // namespace kestrova::standin
