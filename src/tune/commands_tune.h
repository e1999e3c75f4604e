#pragma once

// The guided test's interface commands: start, preflight, abort, the interface's heartbeat, the
// state, drills, the stored reports and the choice on a finished test. Each body copies what it
// needs out of the application state without keeping its lock, and hands the work to the start,
// the session's inbox, the readiness checks or the report store. `runner` is empty before the
// set-up step has made the test machinery.

#include <memory>
#include <optional>
#include <string>

#include "json/value.h"
#include "rt/async.h"
#include "sidecar/commands.h"
#include "tune/runner.h"
#include "tune/start.h"

namespace kestrova::tune {

using sidecar::CommandReply;

rt::Async<CommandReply> tune_start(std::shared_ptr<TuneRunner> runner, TuneStartArgs args);
rt::Async<CommandReply> tune_preflight(std::shared_ptr<TuneRunner> runner, std::string kind);
CommandReply tune_abort(const std::shared_ptr<TuneRunner>& runner, std::string_view reason);
CommandReply tune_ui_alive(const std::shared_ptr<TuneRunner>& runner, bool visible);
rt::Async<CommandReply> tune_state(sidecar::EngineStateCell& cell);
rt::Async<CommandReply> tune_drill(std::shared_ptr<TuneRunner> runner, std::string kind);
rt::Async<CommandReply> tune_reports(std::shared_ptr<TuneRunner> runner);
rt::Async<CommandReply> tune_report(std::shared_ptr<TuneRunner> runner, std::string id);
rt::Async<CommandReply> tune_report_delete(sidecar::EngineStateCell& cell, std::shared_ptr<TuneRunner> runner,
                                           std::string id);
// "ignore" records the decision only; "apply" and "trial" put the learned model in force first.
rt::Async<CommandReply> tune_apply(sidecar::SupervisionContext& ctx, sidecar::EngineStateCell& cell,
                                   std::shared_ptr<TuneRunner> runner, std::string id, std::string choice);

// The preflight's checks and phases: the engine's situation first, then this program's checks.
rt::Async<TunePreflight> run_tune_preflight(std::shared_ptr<TuneRunner> runner, std::shared_ptr<sidecar::EngineLink> link,
                                            std::string kind);

}  // namespace kestrova::tune
