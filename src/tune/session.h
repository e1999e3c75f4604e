#pragma once

// One running test (`TuneSession`), owned by its task (`tune_session_task`). The session keeps
// the engine's lease alive, relays the engine's load and power targets to the load generator,
// watches the machine and the interface, asks the engine to abort when something goes wrong,
// stops and kills the load, fetches the final report, completes it and has it stored, and keeps
// the shared test state current.
//
// Everything reaches it through its inbox: posted messages, the generator's events (forwarded by
// a small task) and the 50 ms tick. Only this task touches the session.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rt/channel.h"
#include "rt/timers.h"
#include "tune/load_helper.h"
#include "tune/records.h"
#include "tune/runner.h"
#include "tune/whea.h"

namespace kestrova::tune {

using namespace std::chrono_literals;

enum class TuneStage : std::uint8_t { Running, Holding, Fitting, AwaitingReport, EngineLost, Done };

std::string_view tune_stage_name(TuneStage stage);

// Periods and limits of a test.
struct TuneTimings {
  rt::Duration tick = 50ms;
  rt::Duration lease_period = 1s;
  rt::Duration lease_timeout = 900ms;
  rt::Duration heartbeat_period = 500ms;
  rt::Duration heartbeat_lease_age = 2500ms;
  rt::Duration host_check_period = 1s;
  rt::Duration ui_silence = 5s;
  rt::Duration drill_after = 60s;
  rt::Duration whea_period = 2s;
  rt::Duration abort_unanswered = 2200ms;
  rt::Duration abort_timeout = 2s;
  rt::Duration hold_extra = 30s;
  rt::Duration fitting_limit = 90s;
  rt::Duration report_wait = 60s;
  rt::Duration report_wait_after_loss = 360s;
  rt::Duration report_period = 2s;
  rt::Duration report_timeout = 3s;
  rt::Duration exit_code_wait = 1500ms;
  rt::Duration engine_lost_limit = 600s;
  rt::Duration quit_kill_after = 1500ms;
  rt::Duration kill_after_stop = 1s;
  rt::Duration publish_period = 250ms;
  // The longest hold the engine may ask for is kept below this.
  rt::Duration hold_cap = std::chrono::hours(24);
  rt::Duration drop_pipe_hold = 8s;
};

// What the start hands to a new session.
struct TuneSessionStart {
  std::shared_ptr<TuneRunner> runner;
  TuneHandles handles;
  std::shared_ptr<sidecar::EngineLink> link;
  std::unique_ptr<LoadHelper> helper;
  rt::Receiver<LoadEvent> load_events;
  rt::Receiver<TuneMessage> inbox;
  rt::Sender<TuneMessage> inbox_sender;
  std::string tune_id;
  std::string kind;
  std::vector<ReadinessCheck> preflight;
  std::optional<WheaWatch> whea;
  LoadHello hello;
  std::optional<std::string> drill_kind;
  TuneTimings timings = {};
};

class TuneSession;
struct TuneSessionDelete {
  void operator()(TuneSession* session) const;
};
using TuneSessionPtr = std::unique_ptr<TuneSession, TuneSessionDelete>;

TuneSessionPtr new_tune_session(TuneSessionStart start);
rt::Async<void> tune_session_task(TuneSessionPtr session);

// Outside the session: ask a running (or starting) test to stop.
void request_abort_from_shell(TuneRunner& runner, std::string reason);
// The `tune_abort` command's body: "esc", "user" or "smartOff", else "unknown reason {}".
Status tune_abort_request(TuneRunner& runner, std::string_view reason);
// The exit handler: asks a running test to end and waits (at most 2 s) until the load has ended.
void abort_on_app_exit(TuneRunner& runner, std::chrono::milliseconds limit = 2000ms);
// The `tune_drill` command's body.
rt::Async<Status> tune_drill_request(std::shared_ptr<TuneRunner> runner, std::string kind);

}  // namespace kestrova::tune
