/*
 * Turns the outcomes of the session's own requests, and the aborts, quits and drills asked of it,
 * into changes of stage, stops of the load and published state. Reply handlers first clear the
 * flag that kept the tick from asking again, then act according to the stage, because a reply can
 * arrive after the test has moved on. They tell a request that failed from an answer in which the
 * engine said no. Every abort made here goes through request_tune_abort(), which works only in the
 * running stage and once per reason.
 */
#include "tune/session_impl.h"

namespace kestrova::tune {

namespace {

// The link is taken by value, so the coroutine keeps it for the whole hold.
rt::Async<void> drop_pipe_drill_task(std::shared_ptr<sidecar::EngineLink> link, rt::Duration hold) {
  auto dropping = link->engine_link_drop(hold);
  co_await std::move(dropping);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Replies of the session's requests

void TuneSession::on_lease_reply(EngineOutcome& outcome) {
  // Cleared on every path, otherwise the tick would not send another lease.
  lease_in_flight_ = false;
  if (!outcome) {
    ++lease_failures_;
    // One failure is tolerated and the second in a row counts as a lost engine. Failure, success,
    // failure leaves the count at 1 and the test goes on.
    if (lease_failures_ >= 2 && stage_ == TuneStage::Running)
      fail_engine_lost("lease failed " + std::to_string(lease_failures_) + "×: " + outcome.error());
    return;
  }
  if (outcome->ok) {
    last_good_lease_at_ = now();
    lease_failures_ = 0;
    const auto* state_v = outcome->payload.find("state");
    // A granted lease without a readable state counts as running and changes nothing.
    const std::string state = state_v && state_v->is_string() ? state_v->as_string() : "running";
    // Fallback for a missed end event: the engine has left the running state while this session
    // has not. The stage check keeps it from stopping the load again after a normal end.
    if (stage_ == TuneStage::Running && (state == "done" || state == "holding" || state == "fitting")) {
      log("lease says " + state + ": stopping the load (tuneEnded not seen)");
      stop_load_after_end(state == "holding");
    }
    return;
  }
  if (stage_ == TuneStage::Running) {
    // The engine answered and said no, so the connection works and the report can still be asked
    // for after the load is gone.
    log("lease refused (" + outcome->error.value_or("") + "): load killed");
    stop_and_kill_load("leaseRefused");
    enter_report_wait(timings_.report_wait);
  }
}

void TuneSession::on_abort_reply(EngineOutcome& outcome) {
  // Only a failed request stops the load here. An answer that came, even a refusal, just ends the
  // wait below.
  if (!outcome && stage_ == TuneStage::Running) {
    log("tuneAbort failed (" + outcome.error() + "): load stopped locally");
    stop_and_kill_load("abortFailed");
  }
  abort_sent_at_.reset();
}

void TuneSession::on_report_reply(EngineOutcome& outcome) {
  report_request_in_flight_ = false;
  // Nothing to undo: the tick asks again when the next request time comes, until the deadline.
  if (!outcome) return;
  if (outcome->ok) {
    const auto* report = outcome->payload.find("report");
    // The first report is kept; a later one must not replace it while it waits for the exit code
    // or is being stored.
    if (report && report->is_object() && !report_received_at_ && !report_store_pending_) {
      report_value_ = *report;
      report_received_at_ = now();
    }
    return;
  }
  // Asking again would not help, so the deadline moves to now and the next waiting tick gives up.
  if (outcome->error == "noSuchTune") report_deadline_ = now();
}

void TuneSession::on_report_stored(const std::optional<std::string>& id) {
  report_store_pending_ = false;
  // A failed state and an earlier error survive. If storing gave no id, the test's own id is used
  // and the error says so.
  with_state([&](sidecar::TuneState& s) {
    if (s.state != "failed") s.state = "done";
    s.report_id = id ? *id : tune_id_;
    if (!id && !s.error) s.error = "reportNotStored";
    s.hold.reset();
  });
  if (stage_ != TuneStage::Done) set_stage(TuneStage::Done);
  dirty_ = true;
}

void TuneSession::on_whea_result(Result<std::vector<WheaEvent>>& events) {
  whea_check_pending_ = false;
  if (!events) {
    log("WHEA watch off: " + events.error());
    // Without a watch the tick starts no more checks; the test itself goes on.
    whea_watch_.reset();
    return;
  }
  if (!whea_watch_) return;
  if (auto error = account_whea_events(*whea_watch_, *events))
    request_tune_abort("whea", "WHEA-Logger event " + std::to_string(error->event_id) + " (level " +
                                   std::to_string(error->level) + ")");
}

// ---------------------------------------------------------------------------------------------
// Aborts, quitting and drills

void TuneSession::request_tune_abort(const std::string& reason, const std::string& detail) {
  if (stage_ != TuneStage::Running) return;
  // The tick repeats its conditions at each check, so repeats of a reason end here, before the log
  // and the request.
  if (!aborts_requested_.insert(reason).second) return;
  // Keeps the earliest time: with aborts sent at 0 s and 1 s, the unanswered limit counts from 0
  // s.
  if (!abort_sent_at_) abort_sent_at_ = now();
  log("abort requested: " + reason + " (" + detail + ")");
  auto command = pipe::EngineCommand{pipe::cmd::TuneAbort{tune_id_, reason, detail}};
  auto task = engine_request_task<AbortReply>(link_, std::move(command), timings_.abort_timeout, inbox_sender_);
  spawn(std::move(task));
}

void TuneSession::on_abort_request(const std::string& reason) {
  std::string detail;
  if (reason == "esc") detail = "Esc";
  else if (reason == "user") detail = "stopped by the user";
  else if (reason == "logoff") detail = "the session is closing";
  else if (reason == "smartOff") detail = "Smart turned off";
  else detail = "requested by the shell";
  request_tune_abort(reason, detail);
}

void TuneSession::on_quit_request(std::shared_ptr<QuitAnswer> answer) {
  if (stage_ == TuneStage::Running) {
    request_tune_abort("appQuit", "Kestrova is quitting");
    quit_requested_at_ = now();
    // Called before the new answer is stored, so it concerns an earlier quit and not this one. The
    // new one is answered by the tick at quit_kill_after if nothing answers it sooner.
    answer_quit();
    quit_answer_ = std::move(answer);
    return;
  }
  // Outside the running stage there is no test to abort, so the load is ended and the caller
  // answered at once.
  send_stop(kStopAppQuit);
  if (helper_) helper_->kill_job();
  kill_deadline_.reset();
  if (answer) answer->answer();
}

void TuneSession::on_drill_request(DrillRequest& request) {
  auto outcome = run_drill(request.kind);
  (void)request.answer.send(std::move(outcome));
}

Status TuneSession::run_drill(const std::string& kind) {
  if (!context().state().drill) return fail(std::string("notDrill"));
  if (stage_ != TuneStage::Running) return fail(std::string("notRunning"));
  // A kind asked for before returns success and does nothing. The tick depends on this, since it
  // calls again at every host check once the drill time has passed.
  if (!drills_run_.insert(kind).second) return {};
  log("drill " + kind);
  if (kind == "muteHelperHb") {
    // Mutes only the heartbeats to the generator; leases to the engine continue.
    heartbeats_muted_ = true;
    return {};
  }
  if (kind == "dropPipe") {
    spawn(drop_pipe_drill_task(link_, timings_.drop_pipe_hold));
    return {};
  }
  return fail("unknown drill " + kind);
}
}  // namespace kestrova::tune
