/*
 * Advances the test by time: each tick books the elapsed time, enforces the kill and quit
 * deadlines, looks for the generator's exit, and then does the work of the current stage. While
 * running, that work is leases, heartbeats and host checks, and a bad finding becomes an abort
 * request. After the load has ended, the ticks ask for the report until it arrives or its deadline
 * passes, complete it with what the shell knows, and hand it over to be stored. Slow work is
 * spawned and answers through the inbox, so a tick does not wait for it. Changes are published at
 * the end, at a limited rate.
 */
#include "tune/session_impl.h"

#include <cmath>

#include "tune/reports.h"

namespace kestrova::tune {

namespace {

rt::Async<void> whea_check_task(rt::BlockingPool& pool, std::shared_ptr<HostProbe> probe, std::uint64_t after,
                                rt::Sender<TuneMessage> inbox) {
  // Runs on the blocking pool because reading the event records may take a while. The result is
  // posted even when it is an error, so that whea_check_pending_ gets cleared.
  auto job = pool.run([probe, after] { return probe->whea_events_after(after); });
  auto events = co_await std::move(job);
  (void)inbox.send(WheaResult{std::move(events)});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The tick

pipe::HelperLiveness TuneSession::helper_liveness() const {
  pipe::HelperLiveness live;
  // False as soon as a stop has been sent, even if the process has not exited yet.
  live.alive = helper_ && !exit_known_ && !stop_sent_;
  // Before the first status the age counts from the start of the test, so a generator that stays
  // silent still shows a growing age. Negative ages become 0, since the cast to unsigned would
  // turn them into huge numbers.
  const auto since = last_status_ ? last_status_at_ : started_at_;
  live.status_age_ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now() - since).count()));
  if (last_status_) {
    live.cpu_duty = last_status_->cpu.duty;
    live.gpu_duty = last_status_->gpu.duty;
    live.cpu_mode = last_status_->cpu.mode;
    live.gpu_mode = last_status_->gpu.mode;
  }
  live.err = helper_error_;
  return live;
}

void TuneSession::tune_tick() {
  const auto t = now();
  // 1. Time accounting.
  auto dt = std::min<rt::Duration>(t - last_tick_at_, 1s);
  // A tick counts for 0 to 1 s. After a 30 s stall only 1 s is booked, so sleep or a long delay
  // does not swell the visible and hidden times.
  if (dt < rt::Duration::zero()) dt = rt::Duration::zero();
  last_tick_at_ = t;
  if (stage_ == TuneStage::Running || stage_ == TuneStage::Holding || stage_ == TuneStage::Fitting) {
    // A window that claims to be visible but has stopped sending heartbeats counts as hidden.
    const bool live_ui = ui_visible_ && last_ui_heartbeat_at_ && t - *last_ui_heartbeat_at_ < timings_.ui_silence;
    (live_ui ? ui_visible_s_ : hidden_s_) += seconds(dt);
  }
  // 2. Kill deadline.
  if (kill_deadline_ && t >= *kill_deadline_) {
    if (helper_) helper_->kill_job();
    kill_deadline_.reset();
  }
  // 3. Helper exit.
  if (helper_ && !exit_known_) {
    // Polled before the stage's work, so that tick_running() can report an exit and its code in
    // the same tick.
    auto exit = helper_->poll_exit();
    if (exit.exited) {
      exit_known_ = true;
      exit_code_ = static_cast<std::int32_t>(exit.code);
    }
  }
  // 4. Pending quit.
  if (quit_answer_ && reached(t, quit_requested_at_, timings_.quit_kill_after)) {
    if (helper_) {
      send_stop(kStopAppQuit);
      helper_->kill_job();
    }
    kill_deadline_.reset();
    answer_quit();
  }
  // 5. The stage's work.
  switch (stage_) {
    case TuneStage::Running: tick_running(t); break;
    case TuneStage::Holding: {
      // Without an end event, or with a negative maximum, the hold is 0 and only hold_extra
      // remains as the limit.
      const double hold_s = ended_ ? std::max(0.0, ended_->hold_max_s) : 0.0;
      const auto limit = seconds_to_duration(hold_s, timings_.hold_cap) + timings_.hold_extra;
      if (reached(t, stage_entered_at_, limit)) {
        enter_report_wait(timings_.report_wait);
        break;
      }
      // With a 60 s hold, 12.4 s in, 47.6 s are left and 48 is shown. During hold_extra the value
      // stays at 0.
      const double left = std::max(0.0, std::round(hold_s - seconds(t - stage_entered_at_)));
      with_state([&](sidecar::TuneState& s) { s.hold = sidecar::TuneHoldStatus{true, left}; });
      break;
    }
    case TuneStage::Fitting:
      if (reached(t, stage_entered_at_, timings_.fitting_limit)) enter_report_wait(timings_.report_wait);
      break;
    case TuneStage::AwaitingReport: tick_awaiting_report(t); break;
    case TuneStage::EngineLost:
      // The engine is back, so its report may still be available; this wait has its own length. If
      // the engine stays away past the limit, the test ends without asking.
      if (link_->engine_link_is_connected()) enter_report_wait(timings_.report_wait_after_loss);
      else if (reached(t, stage_entered_at_, timings_.engine_lost_limit)) set_stage(TuneStage::Done);
      break;
    case TuneStage::Done: break;
  }
  publish_tune_state(false);
}

void TuneSession::tick_running(Instant t) {
  // Nothing below makes sense without the pipe: leases and aborts both go through it.
  if (!link_->engine_link_is_connected()) {
    fail_engine_lost("pipe lost");
    return;
  }
  // The load must not depend on the engine's answer. Clearing the time afterwards makes this run
  // once for each unanswered abort, and the stage stays running.
  if (abort_sent_at_ && reached(t, *abort_sent_at_, timings_.abort_unanswered)) {
    log("tuneAbort unanswered for 2 s: load stopped locally");
    if (helper_) {
      send_stop("abortUnanswered");
      helper_->kill_job();
    }
    kill_deadline_.reset();
    abort_sent_at_.reset();
  }
  // Lease, on a fixed grid without catching up.
  if (!lease_in_flight_ && (!next_lease_at_ || t >= *next_lease_at_)) {
    // Set before the spawn, so a slow reply cannot lead to two leases at once.
    lease_in_flight_ = true;
    auto command = pipe::EngineCommand{pipe::cmd::TuneLease{tune_id_, helper_liveness()}};
    spawn(engine_request_task<LeaseReply>(link_, std::move(command), timings_.lease_timeout, inbox_sender_));
    // With a period of 2 s and a lease due at 10 s, a tick at 10.3 s sets the next one to 12 s. A
    // tick at 12.5 s finds 12 s already past and starts a new grid at 14.5 s, so missed leases are
    // not sent in a burst.
    if (next_lease_at_ && *next_lease_at_ + timings_.lease_period > t) *next_lease_at_ += timings_.lease_period;
    else next_lease_at_ = t + timings_.lease_period;
  }
  // Heartbeat, only while the engine keeps the test alive.
  if (t - last_good_lease_at_ < timings_.heartbeat_lease_age && !heartbeats_muted_ && !stop_sent_ &&
      reached(t, last_heartbeat_at_, timings_.heartbeat_period)) {
    if (helper_) send_load(load_heartbeat_message());
    last_heartbeat_at_ = t;
  }
  if (exit_known_ && !exit_reported_) {
    // Set once, as the exit stays known for the rest of the session.
    exit_reported_ = true;
    request_tune_abort("helperExited", "the load exited (code " + std::to_string(exit_code_) + ")");
  }
  if (reached(t, last_host_check_at_, timings_.host_check_period)) {
    last_host_check_at_ = t;
    // Without a probe, neither the power source nor full-screen apps are checked.
    if (handles_.probe && !handles_.probe->on_ac_power()) request_tune_abort("battery", "running on battery");
    if (handles_.probe) {
      if (auto app = handles_.probe->fullscreen_app()) request_tune_abort("fullscreen", *app + " went full screen");
    }
    // Needs at least one earlier heartbeat and a visible window; a hidden one may stay silent.
    if (last_ui_heartbeat_at_ && ui_visible_ && reached(t, *last_ui_heartbeat_at_, timings_.ui_silence))
      request_tune_abort("uiLost", "no UI heartbeat for 5 s while visible");
    // From here on this is called at every host check; run_drill() ignores the repeats.
    if (drill_kind_ && reached(t, started_at_, timings_.drill_after)) (void)run_drill(*drill_kind_);
  }
  if (whea_watch_ && !whea_check_pending_ && handles_.probe && reached(t, last_whea_check_at_, timings_.whea_period)) {
    last_whea_check_at_ = t;
    // Two overlapping checks would both start from the same last_record_id and could count the
    // same events twice.
    whea_check_pending_ = true;
    spawn(whea_check_task(runner_->runtime().blocking(), handles_.probe, whea_watch_->last_record_id, inbox_sender_));
  }
}

// Works on its own copy and returns anything but an object unchanged. The "shell" and "whea"
// sections are always written over, while the other fields are filled in only where the engine
// left them out.
json::Value TuneSession::complete_report(json::Value report) const {
  if (!report.is_object()) return report;
  auto& r = report.as_object();
  json::Object helper;
  helper.set("isa", helper_hello_.isa);
  helper.set("workers", helper_hello_.workers);
  helper.set("gpu", helper_hello_.gpu.name ? json::Value(*helper_hello_.gpu.name) : json::Value());
  // Null says that the exit was not seen, which differs from an exit with code 0.
  helper.set("exitCode", exit_known_ ? json::Value(exit_code_) : json::Value());
  json::Object shell;
  shell.set("appVersion", handles_.probe ? handles_.probe->app_version() : std::string());
  shell.set("helper", std::move(helper));
  shell.set("preflight", readiness_checks_value(preflight_checks_));
  // Rounded to one decimal: 12.34 becomes 123 tenths and then 12.3.
  shell.set("uiVisibleS", std::round(ui_visible_s_ * 10) / 10);
  shell.set("hiddenS", std::round(hidden_s_ * 10) / 10);
  r.set("shell", std::move(shell));
  r.set("whea", whea_watch_ ? whea_report_section(*whea_watch_) : json::Value());
  if (!r.contains("decision")) r.set("decision", nullptr);
  if (!r.contains("decidedAtMs")) r.set("decidedAtMs", 0);
  const auto* id = r.find("tuneId");
  // An empty or non-string id is replaced too, not just a missing one.
  if (!id || !id->is_string() || id->as_string().empty()) r.set("tuneId", tune_id_);
  if (!r.contains("kind")) r.set("kind", test_kind_);
  return report;
}

void TuneSession::tick_awaiting_report(Instant t) {
  // The stage changes only in on_report_stored(), so until then ticks must neither store again nor
  // give up.
  if (report_store_pending_) return;
  if (report_received_at_) {
    // Holds the report back for a while so that the generator's exit code can go into it; after
    // exit_code_wait it is stored without one.
    if (helper_ && !exit_known_ && !reached(t, *report_received_at_, timings_.exit_code_wait)) return;
    report_received_at_.reset();
    auto report = complete_report(std::move(report_value_));
    // The value was moved from, so it is set to null rather than left in an unspecified state.
    report_value_ = nullptr;
    report_store_pending_ = true;
    spawn(store_report_task(runner_, std::move(report), inbox_sender_));
    return;
  }
  // A request still in flight is allowed to finish, since its reply may bring the report after the
  // deadline.
  if (t >= report_deadline_ && !report_request_in_flight_) {
    log("report of " + tune_id_ + " unavailable");
    with_state([](sidecar::TuneState& s) {
      if (s.state != "failed") s.state = "done";
      if (!s.error) s.error = "reportUnavailable";
    });
    set_stage(TuneStage::Done);
    return;
  }
  if (!report_request_in_flight_ && t >= next_report_request_at_ && link_->engine_link_is_connected()) {
    report_request_in_flight_ = true;
    // Counted from the sending, so a reply slower than the period is followed by a new request at
    // the next tick.
    next_report_request_at_ = t + timings_.report_period;
    auto command = pipe::EngineCommand{pipe::cmd::TuneReport{tune_id_}};
    spawn(engine_request_task<ReportReply>(link_, std::move(command), timings_.report_timeout, inbox_sender_));
  }
}

// Calling this again while already waiting sets a new deadline and asks at once, but leaves the
// stage timer and the published state alone.
void TuneSession::enter_report_wait(rt::Duration wait) {
  const auto t = now();
  report_deadline_ = t + wait;
  next_report_request_at_ = t;
  if (stage_ != TuneStage::AwaitingReport) {
    with_state([](sidecar::TuneState& s) {
      if (s.state != "failed") s.state = "done";
      s.hold.reset();
    });
    set_stage(TuneStage::AwaitingReport);
  }
}

void TuneSession::publish_tune_state(bool force) {
  const auto t = now();
  // When it is too early, dirty_ stays set, so the change goes out with a later tick instead of
  // being lost. Forcing skips both conditions.
  if (!force && (!dirty_ || t - last_publish_at_ < timings_.publish_period)) return;
  dirty_ = false;
  last_publish_at_ = t;
  with_state([&](sidecar::TuneState& s) { s.ui_required = ui_visible_; });
  runner_->emit_state();
}
}  // namespace kestrova::tune
