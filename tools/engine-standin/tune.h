#pragma once

// The guided load test as the stand-in engine runs it: a plan of phases per kind, the load it
// asks for in each phase, the lease that keeps the test alive, the hold and the fit after the
// last phase, the result and the learned model, and the report.
//
// The phase lengths are multiplied by the time scale, so a test can run through in seconds.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine.h"
#include "outcome.h"

namespace kestrova::standin {

class Tune {
 public:
  Tune(Machine& machine, const platform::Clock& clock, EventSink events, double time_scale);

  Outcome preflight(const std::string& kind) const;
  Outcome begin(const json::Object& request, std::int64_t now_ms);
  Outcome lease(const std::string& tune_id, const json::Object& helper, std::int64_t now_ms);
  Outcome abort(const std::string& tune_id, const std::string& reason, const std::string& detail, std::int64_t now_ms);
  Outcome report(const std::string& tune_id) const;

  void step(std::int64_t now_ms);
  // The `tune` section of the ping reply.
  json::Object ping_section(std::int64_t now_ms) const;

 private:
  struct Phase {
    std::string id;
    double start_s = 0, dur_s = 0;
    double cpu_w = 0, gpu_w = 0;  // 0: off
    std::string why;
  };
  enum class State { Idle, Running, Holding, Fitting, Done };

  std::vector<Phase> plan_for(const std::string& kind) const;
  // The readiness checks of a test of `kind`: the test's own, then the machine's.
  json::Array checks(const std::string& kind) const;
  json::Object live_readings() const;
  json::Array learned_so_far() const;
  void end(std::string outcome, std::optional<std::string> level, std::optional<std::string> reason,
           std::string detail, std::int64_t now_ms);
  void finish_full();
  void finish_quick();
  void send(json::Object e);
  double elapsed_s(std::int64_t now_ms) const;
  static const char* word(State s);

  Machine& machine_;
  const platform::Clock& clock_;
  EventSink events_;
  double scale_;

  State state_ = State::Idle;
  std::string tune_id_;
  std::string kind_;
  bool drill_ = false;
  std::uint64_t started_at_ms_ = 0;  // wall clock
  std::int64_t started_ = 0;         // steady
  std::int64_t lease_ms_ = 3000;
  std::int64_t last_lease_ = 0;
  std::vector<Phase> phases_;
  std::size_t phase_ = 0;
  bool phase_sent_ = false;
  std::uint64_t load_seq_ = 0;
  std::int64_t next_report_ = 0;
  std::int64_t hold_until_ = 0;
  std::int64_t stage_started_ = 0;
  std::uint64_t tunes_ = 0;
  std::uint32_t model_revision_ = 0;

  std::optional<json::Object> report_;
  std::string last_id_;
  std::string last_outcome_;
};

}  // namespace kestrova::standin
