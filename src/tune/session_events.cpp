/*
 * Turns what the engine and the load generator report into commands for the load, changes of the
 * shared test state and moves between stages. Engine events that name another test are ignored. An
 * ended event decides whether the load is killed at once, which leads to Holding, or stopped with
 * a delay, which leads to Fitting or to the wait for the report. From Holding, a release event or
 * a later ping section leads on to that wait. Generator errors request an abort, and the loss of
 * its connection records the exit code.
 */
#include "tune/session_impl.h"

#include <thread>

namespace kestrova::tune {

// ---------------------------------------------------------------------------------------------
// Engine events

void TuneSession::handle_engine_event(const pipe::Event& event) {
  if (const auto* e = std::get_if<pipe::TunePhaseEvent>(&event)) on_phase(*e);
  else if (const auto* e = std::get_if<pipe::TuneLoadEvent>(&event)) on_load(*e);
  else if (const auto* e = std::get_if<pipe::TunePowerEvent>(&event)) on_power(*e);
  else if (const auto* e = std::get_if<pipe::TuneProgressEvent>(&event)) on_progress(*e);
  else if (const auto* e = std::get_if<pipe::TuneEndedEvent>(&event)) on_ended(*e);
  else if (const auto* e = std::get_if<pipe::TuneHoldEvent>(&event)) on_hold(*e);
  else if (const auto* e = std::get_if<pipe::TuneResultEvent>(&event)) on_result(*e);
}

void TuneSession::on_phase(const pipe::TunePhaseEvent& e) {
  if (other_test(e.tune_id)) return;
  log("phase " + e.phase + " at " + number_text(e.start_s) + " s");
  with_state([&](sidecar::TuneState& s) {
    s.phase = e.phase;
    s.phase_index = e.phase_index;
    // A count of 0 keeps the count already known.
    if (e.phase_count != 0) s.phase_count = e.phase_count;
    s.t_s = e.start_s;
  });
  runner_->emit("tune-phase", pipe::serialize_tune_phase_event(e));
  dirty_ = true;
}

void TuneSession::on_load(const pipe::TuneLoadEvent& e) {
  if (other_test(e.tune_id)) return;
  // Targets go out just while the test runs and no stop was sent, so a late event cannot load the
  // machine again; the shown targets below are updated regardless.
  if (stage_ == TuneStage::Running && !stop_sent_ && helper_) send_load(load_set_message(e.seq, e.cpu, e.gpu));
  with_state([&](sidecar::TuneState& s) {
    if (!s.helper) return;
    // Off clears the shown target even when the event carries a number for it.
    s.helper->cpu_target_w = e.cpu.mode == pipe::TuneLoadMode::Off ? std::nullopt : e.cpu.target_w;
    s.helper->gpu_target_w = e.gpu.mode == pipe::TuneLoadMode::Off ? std::nullopt : e.gpu.target_w;
  });
  dirty_ = true;
}

void TuneSession::on_power(const pipe::TunePowerEvent& e) {
  if (other_test(e.tune_id)) return;
  if (stage_ == TuneStage::Running && !stop_sent_ && helper_) send_load(load_power_message(e.cpu_w, e.gpu_w, e.at_ms));
  with_state([&](sidecar::TuneState& s) {
    if (!s.helper) return;
    s.helper->cpu_w = e.cpu_w;
    s.helper->gpu_w = e.gpu_w;
  });
}

void TuneSession::on_progress(const pipe::TuneProgressEvent& e) {
  // Worked on as a copy, because two fields are removed before the rest goes to the interface.
  json::Object payload = e.payload;
  // A payload without a tuneId string is taken as belonging to this test.
  if (const auto* id = payload.find("tuneId"); id && id->is_string() && other_test(id->as_string())) return;
  payload.erase("id");
  payload.erase("event");
  // Fields that are missing or of the wrong type stay empty here and leave the state's earlier
  // values in place.
  std::optional<std::string> phase;
  std::optional<std::uint32_t> phase_index;
  std::optional<double> t_s, total_s;
  if (const auto* v = payload.find("phase"); v && v->is_string()) phase = v->as_string();
  if (const auto* v = payload.find("phaseIndex"); v && v->is_integer()) {
    std::uint64_t n = 0;
    // Capped instead of wrapped: 5000000000 becomes 4294967295, where a bare cast would give
    // 705032704.
    if (v->get_u64(n)) phase_index = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 4294967295ULL));
  }
  if (const auto* v = payload.find("tS"); v && v->is_number()) t_s = v->to_double();
  if (const auto* v = payload.find("totalS"); v && v->is_number()) total_s = v->to_double();
  with_state([&](sidecar::TuneState& s) {
    if (phase) s.phase = phase;
    if (phase_index) s.phase_index = *phase_index;
    if (t_s) s.t_s = t_s;
    if (total_s) s.total_s = total_s;
  });
  runner_->emit("tune-progress", json::Value(std::move(payload)));
  dirty_ = true;
}

void TuneSession::on_ended(const pipe::TuneEndedEvent& e) {
  // The first ended event counts; a repeated one would restart the hold or the report wait.
  if (other_test(e.tune_id) || ended_) return;
  bool kill;
  // The level decides before the outcome. An abort at A2 stops the load without an immediate kill,
  // while an abort with no level kills it. A test that was not aborted and has none of these
  // levels is killed just when the engine asks to hold the fans.
  if (e.level == "A3" || e.level == "A4") kill = true;
  else if (e.level == "A2") kill = false;
  else if (e.outcome == "aborted") kill = true;
  else kill = e.hold_fans;
  log("ended " + e.tune_id + " " + e.outcome + " " + debug_optional(e.level) + " " + debug_optional(e.reason) + " (" +
      e.detail + ") at " + number_text(e.at_s) + " s → " +
      (kill ? "load killed at once" : "load stopped"));
  if (helper_) {
    send_stop(kStopTuneEnded);
    // The delayed kill covers a generator that does not end on the stop message; an earlier
    // deadline is not moved.
    if (kill) kill_now();
    else if (!kill_deadline_) kill_deadline_ = now() + timings_.kill_after_stop;
  }
  const bool aborted = e.outcome == "aborted";
  with_state([&](sidecar::TuneState& s) {
    if (aborted)
      s.abort = sidecar::TuneAbortInfo{e.level.value_or("A3"), e.reason.value_or("unknown"), e.detail, e.value, e.limit};
    else
      s.abort.reset();
    if (kill) {
      s.state = "holding";
      s.hold = sidecar::TuneHoldStatus{true, e.hold_max_s};
    } else {
      // Fitting is shown just for a test that was not aborted and whose result has not come yet;
      // an A2 abort goes straight to "done".
      s.state = aborted || result_seen_ ? "done" : "fitting";
    }
  });
  runner_->emit("tune-ended", pipe::serialize_tune_ended_event(e));
  ended_ = e;
  // The stage follows the same cases as the state above, so the two have to be changed together.
  if (kill) {
    if (stage_ != TuneStage::Holding) set_stage(TuneStage::Holding);
  } else if (aborted || result_seen_) {
    enter_report_wait(timings_.report_wait);
  } else if (stage_ != TuneStage::Fitting) {
    set_stage(TuneStage::Fitting);
  }
  dirty_ = true;
  // A waiting program exit cannot sit out the kill delay: the job is killed now, and then the exit
  // is answered.
  if (quit_answer_) {
    send_stop(kStopAppQuit);
    if (helper_) helper_->kill_job();
    kill_deadline_.reset();
    answer_quit();
  }
}

void TuneSession::on_hold(const pipe::TuneHoldEvent& e) {
  if (other_test(e.tune_id)) return;
  // A release outside Holding is ignored, so a repeated one does not restart the report wait.
  if (e.active || stage_ != TuneStage::Holding) return;
  log("hold released (" + e.why + ") after " + number_text(e.held_s) + " s");
  enter_report_wait(timings_.report_wait);
}

void TuneSession::on_result(const pipe::TuneResultEvent& e) {
  if (other_test(e.tune_id)) return;
  // Remembered for a result that comes before the ended event, which then skips Fitting. During
  // Holding nothing else happens here, and the report wait begins when the hold is released.
  result_seen_ = true;
  if (stage_ == TuneStage::Running) {
    stop_load_after_end(false);
    enter_report_wait(timings_.report_wait);
  } else if (stage_ == TuneStage::Fitting) {
    enter_report_wait(timings_.report_wait);
  }
}

void TuneSession::on_ping_section(const json::Object& section) {
  // A second way out of Holding, should the release event not arrive. Sections in the first second
  // are skipped, as they may still describe the time before the hold.
  if (stage_ != TuneStage::Holding || !reached(now(), stage_entered_at_, 1s)) return;
  const auto* state_v = section.find("state");
  const std::string state = state_v && state_v->is_string() ? state_v->as_string() : "";
  const auto* id_v = section.find("tuneId");
  const std::string id = id_v && id_v->is_string() ? id_v->as_string() : "";
  bool hold_active = false;
  if (const auto* h = section.find("hold"); h && h->is_object()) {
    const auto* a = h->as_object().find("active");
    hold_active = a && a->is_bool() && a->as_bool();
  }
  // "done" and "idle" count whatever id they carry, while "fitting" has to name this test. A
  // section without a hold object reads as not holding, so a bare "idle" ends the hold.
  if (state == "done" || state == "idle") {
    if (!hold_active) enter_report_wait(timings_.report_wait);
  } else if (id == tune_id_ && state == "fitting" && !hold_active) {
    enter_report_wait(timings_.report_wait);
  }
}

// ---------------------------------------------------------------------------------------------
// The load generator's events

void TuneSession::handle_load_event(LoadEvent& event) {
  if (auto* status = std::get_if<LoadStatus>(&event)) {
    last_status_ = *status;
    last_status_at_ = now();
    with_state([&](sidecar::TuneState& s) {
      if (!s.helper) return;
      s.helper->cpu_duty = status->cpu.duty;
      s.helper->gpu_duty = status->gpu.duty;
    });
    return;
  }
  if (auto* error = std::get_if<LoadError>(&event)) {
    helper_error_ = error->code;
    // A removed GPU keeps its own abort reason; other codes become "helperError", with the code at
    // the front of the detail text.
    request_tune_abort(error->code == "gpuDeviceRemoved" ? "gpuDeviceRemoved" : "helperError",
                       error->code + ": " + error->detail);
    return;
  }
  if (auto* bye = std::get_if<LoadBye>(&event)) {
    log("helper bye: " + bye->why + " (" + debug_optional(bye->code) + ")");
    return;
  }
  if (std::holds_alternative<LoadReaderEnded>(event) || std::holds_alternative<LoadWriterFailed>(event)) {
    // An ended connection matters just while the test runs and no stop was sent; after a stop it
    // is expected.
    if (stage_ != TuneStage::Running || stop_sent_ || exit_reported_ || !helper_) return;
    LoadExit exit;
    // The connection can end shortly before the process does, so the exit is polled 11 times with
    // 10 pauses of 10 ms. This blocks the session for about 100 ms at worst.
    for (int i = 0; i <= 10; ++i) {
      exit = helper_->poll_exit();
      if (exit.exited || i == 10) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    exit_known_ = true;
    // -1 marks a process that had not exited by the last poll; exit_known_ is set in that case
    // too.
    exit_code_ = exit.exited ? static_cast<std::int32_t>(exit.code) : -1;
  }
  // hello and ack change nothing.
}
}  // namespace kestrova::tune
