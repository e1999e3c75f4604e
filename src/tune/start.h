#pragma once

// Starting a test: the guard against a second test, the readiness checks, the load generator's
// launch, its start message and hello, the hardware-error baseline, the engine's `tuneBegin`, and
// the session. Every failure after the guard leaves the state "idle" with the reason in `error`.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "rt/async.h"
#include "sidecar/engine_link.h"
#include "tune/records.h"
#include "tune/runner.h"
#include "tune/session.h"

namespace kestrova::tune {

struct TuneStartArgs {
  std::string kind;
  std::optional<double> room_temp_c;
  bool hardware_changed = false;
  std::optional<json::Value> drill;
  bool allow_busy = false;
};

// The hello must come within 3 s of the start message; the engine answers `tuneBegin` within 3 s.
struct TuneStartTimings {
  rt::Duration hello_wait = 3s;
  rt::Duration hello_poll = 100ms;
  rt::Duration heartbeat = 500ms;
  rt::Duration enumerate_timeout = 2s;
  rt::Duration whea_wait = 2s;
  rt::Duration begin_timeout = 3s;
  rt::Duration late_abort_timeout = 2s;
  TuneTimings session = {};
};

inline constexpr std::uint32_t kTuneLeaseMs = 3000;
inline constexpr std::int64_t kLoadHeartbeatTimeoutMs = 1500;

rt::Async<Result<TunePlan>> start_tune(std::shared_ptr<TuneRunner> runner, std::shared_ptr<sidecar::EngineLink> link,
                                       TuneStartArgs args, TuneStartTimings timings = {});

// The readiness list on the blocking pool; empty when the job itself fails.
rt::Async<std::vector<ReadinessCheck>> run_readiness_checks(rt::BlockingPool& pool, std::shared_ptr<HostProbe> probe);

// The `name` of the first hardware entry of one of `kinds` (ASCII case ignored) that has one.
std::optional<std::string> pick_gpu_adapter_name(const json::Array& hardware, std::initializer_list<std::string_view> kinds);

}  // namespace kestrova::tune
