// Calibration sweeps: each control stepped through its duties, its speed read at each step.

#include "machine.h"

#include <algorithm>
#include <cmath>

#include "machine_json.h"

namespace kestrova::standin {

using namespace machine_json;

// Runs duty sweeps as jobs that advance one step at a time instead of blocking. calibrate checks
// and queues a job; run_calibration then measures the step whose dwell is over and puts the next
// duty in calibration_duty, which run_loop applies ahead of a header's other duty sources. The
// simulation has to run between those calls, or the rpm read would still belong to the earlier
// duty. calibrate_cancel just marks a control, leaving it to run_calibration to end the job and
// call its callback.
void Machine::run_calibration(std::int64_t now_ms) {
  for (auto it = calibrations_.begin(); it != calibrations_.end();) {
    CalibrationJob& job = *it;
    bool all_cancelled = job.cancelled.size() == job.controls.size();
    if (!all_cancelled && now_ms < job.next_at) {
      ++it;
      continue;
    }
    // The sweep goes from full speed downward: 5 steps give 100, 75, 50, 25 and 0. A single step
    // would divide by zero, so it measures at 100.
    auto duty_at = [&](std::uint32_t step) {
      if (job.steps <= 1) return 100.0;
      return 100.0 - 100.0 * step / (job.steps - 1);
    };
    // A job of N steps takes N + 1 passes: the first just sets a duty, the last just measures.
    if (!all_cancelled && job.step > 0) {
      // The dwell of step `job.step` is over: measure it.
      double duty = duty_at(job.step - 1);
      for (const auto& c : job.controls) {
        if (job.cancelled.contains(c)) continue;
        Header* h = header(c);
        double rpm = h ? std::round(std::max(0.0, h->rpm)) : 0.0;
        job.points[c].emplace_back(json::Object{{"dutyPct", static_cast<std::uint64_t>(std::lround(duty))},
                                                {"rpm", static_cast<std::uint64_t>(rpm)}});
        send(json::Object{{"event", "calibrationProgress"}, {"control", c}, {"step", job.step},
                          {"steps", job.steps}, {"dutyPct", duty}, {"rpm", rpm}});
      }
    }
    if (all_cancelled || job.step >= job.steps) {
      for (const auto& c : job.controls)
        if (Header* h = header(c)) h->calibration_duty.reset();
      // erase destroys the job, so its callback and id are taken out first, and the callback runs
      // with the job no longer listed.
      CalibrationDone done = std::move(job.done);
      std::uint64_t id = job.id;
      Result<json::Object> result = json::Object{};
      auto make = [&](const std::string& c) {
        json::Array pts = job.points[c];
        std::uint64_t start = 0, min = 0, stop = 0;
        bool any = false;
        double lo_rpm = 1e18, hi_rpm = 0;
        for (const auto& p : pts) {
          const auto& o = p.as_object();
          std::uint64_t d = count(o, "dutyPct", 0), r = count(o, "rpm", 0);
          lo_rpm = std::min<double>(lo_rpm, r);
          hi_rpm = std::max<double>(hi_rpm, r);
          if (r > 0) {
            any = true;
            // Zero marks min as not yet set.
            if (min == 0 || d < min) min = d;
          } else if (d > stop) {
            stop = d;
          }
        }
        const Header* h = header(c);
        // A downward sweep cannot show where a resting fan starts, so this comes from the header's
        // own setting, and stays 0 when no step saw rotation.
        start = h && any ? static_cast<std::uint64_t>(std::lround(h->start_duty)) : 0;
        // The rpm must spread by more than 50 to count as controllable: 1200 down to 1160 does
        // not. Without any rotation controllable stays true and drivesFan is false.
        return json::Object{{"startDuty", start},        {"minDuty", min},
                            {"stopDuty", stop},          {"rpmCurve", pts},
                            {"controllable", hi_rpm - lo_rpm > 50 || !any}, {"drivesFan", any}};
      };
      if (all_cancelled) {
        result = fail("calibration cancelled");
      } else if (job.batch) {
        json::Object results;
        for (const auto& c : job.controls)
          if (!job.cancelled.contains(c)) results.set(c, make(c));
        result = json::Object{{"results", std::move(results)}};
      } else {
        result = json::Object{{"result", make(job.controls.front())}};
      }
      it = calibrations_.erase(it);
      if (done) done(id, std::move(result));
      continue;
    }
    double duty = duty_at(job.step);
    for (const auto& c : job.controls)
      if (Header* h = header(c); h && !job.cancelled.contains(c)) h->calibration_duty = duty;
    ++job.step;
    // Counted from this pass, not from the planned time, so a late call cannot shorten the next
    // dwell.
    job.next_at = now_ms + job.dwell_ms;
    ++it;
  }
}

Result<std::uint64_t> Machine::calibrate(const std::vector<std::string>& controls, bool batch, std::uint32_t steps,
                                         std::uint64_t dwell_ms, CalibrationDone done) {
  if (controls.empty()) return fail("no control to calibrate");
  for (const auto& c : controls) {
    if (!has_control(c)) return fail("unknown control `" + c + "`");
    for (const auto& job : calibrations_)
      if (std::find(job.controls.begin(), job.controls.end(), c) != job.controls.end())
        return fail("calibration of `" + c + "` already running");
  }
  CalibrationJob job;
  job.id = next_job_++;
  job.batch = batch;
  job.steps = std::clamp<std::uint32_t>(steps == 0 ? 10 : steps, 1, 1000);
  job.dwell_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(dwell_ms == 0 ? 1500 : dwell_ms, 600'000));
  // Duplicates are dropped because a job counts as fully cancelled once cancelled is as large as
  // controls.
  for (const auto& c : controls)
    if (std::find(job.controls.begin(), job.controls.end(), c) == job.controls.end()) job.controls.push_back(c);
  job.done = std::move(done);
  job.next_at = sim_now_ms();
  calibrations_.push_back(std::move(job));
  return calibrations_.back().id;
}

json::Object Machine::calibrate_cancel(const std::string& control) {
  bool cancelled = false;
  for (auto& job : calibrations_)
    if (std::find(job.controls.begin(), job.controls.end(), control) != job.controls.end() &&
        !job.cancelled.contains(control)) {
      job.cancelled.insert(control);
      job.next_at = 0;  // a fully cancelled job ends on the next step
      if (Header* h = header(control)) h->calibration_duty.reset();
      cancelled = true;
    }
  return json::Object{{"control", control}, {"cancelled", cancelled}};
}

}  // namespace kestrova::standin
