#include "tune/session.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "json/writer.h"
#include "pipe/tune_events.h"
#include "platform/clock.h"
#include "rt/timeout.h"
#include "tune/reports.h"

namespace kestrova::tune {

namespace {

using Instant = rt::Deadline;

constexpr std::string_view kStopTuneEnded = "tuneEnded";
constexpr std::string_view kStopAppQuit = "appQuit";

double seconds(rt::Duration d) { return std::chrono::duration<double>(d).count(); }

bool reached(Instant now, Instant since, rt::Duration limit) { return now - since >= limit; }

std::string number_text(double v) {
  auto text = json::to_compact(json::Value(v));
  // Whole numbers read as they are said.
  if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

rt::Duration seconds_to_duration(double s, rt::Duration cap) {
  if (!(s > 0)) return rt::Duration::zero();
  const double cap_s = seconds(cap);
  if (s >= cap_s) return cap;
  return std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(s));
}

}  // namespace

std::string_view tune_stage_name(TuneStage stage) {
  switch (stage) {
    case TuneStage::Running: return "Running";
    case TuneStage::Holding: return "Holding";
    case TuneStage::Fitting: return "Fitting";
    case TuneStage::AwaitingReport: return "AwaitingReport";
    case TuneStage::EngineLost: return "EngineLost";
    case TuneStage::Done: return "Done";
  }
  return "Done";
}

class TuneSession {
 public:
  explicit TuneSession(TuneSessionStart start);

  rt::Async<void> run();

 private:
  // --- clock and shared state ---
  Instant now() const { return runner_->runtime().timers().now(); }
  sidecar::TuneContext& context() const { return runner_->context(); }
  template <class F>
  void with_state(F&& change) {
    context().update(std::forward<F>(change));
  }
  void log(std::string_view text) const { runner_->log_line(text); }
  void set_stage(TuneStage stage) {
    stage_ = stage;
    stage_entered_at_ = now();
    dirty_ = true;
  }

  // --- the load generator ---
  void send_load(const json::Value& message) {
    if (helper_) (void)helper_->send(message);
  }
  void send_stop(std::string_view why) {
    if (!helper_ || stop_sent_) return;
    (void)helper_->send_stop(why);
    stop_sent_ = true;
  }
  void kill_now() {
    if (helper_) helper_->kill_job();
    kill_deadline_.reset();
  }
  void stop_and_kill_load(std::string_view why);
  void stop_load_after_end(bool kill_now);
  void fail_engine_lost(const std::string& detail);
  void answer_quit();

  // --- messages ---
  void handle(TuneMessage& message);
  void handle_engine_event(const pipe::Event& event);
  void on_phase(const pipe::TunePhaseEvent& e);
  void on_load(const pipe::TuneLoadEvent& e);
  void on_power(const pipe::TunePowerEvent& e);
  void on_progress(const pipe::TuneProgressEvent& e);
  void on_ended(const pipe::TuneEndedEvent& e);
  void on_hold(const pipe::TuneHoldEvent& e);
  void on_result(const pipe::TuneResultEvent& e);
  void on_ping_section(const json::Object& section);
  void on_lease_reply(EngineOutcome& outcome);
  void on_abort_reply(EngineOutcome& outcome);
  void on_report_reply(EngineOutcome& outcome);
  void on_report_stored(const std::optional<std::string>& id);
  void on_whea_result(Result<std::vector<WheaEvent>>& events);
  void on_abort_request(const std::string& reason);
  void on_quit_request(std::shared_ptr<QuitAnswer> answer);
  void on_drill_request(DrillRequest& request);
  void handle_load_event(LoadEvent& event);
  bool other_test(const std::string& id) const { return !id.empty() && id != tune_id_; }

  // --- the tick ---
  void tune_tick();
  void tick_running(Instant t);
  void tick_awaiting_report(Instant t);
  void publish_tune_state(bool force);
  void enter_report_wait(rt::Duration wait);
  void request_tune_abort(const std::string& reason, const std::string& detail);
  Status run_drill(const std::string& kind);
  pipe::HelperLiveness helper_liveness() const;
  json::Value complete_report(json::Value report) const;
  void finish();

  // --- tasks ---
  void spawn(rt::Async<void> body) { (void)runner_->runtime().spawn(std::move(body)); }

  std::shared_ptr<TuneRunner> runner_;
  TuneHandles handles_;
  std::shared_ptr<sidecar::EngineLink> link_;
  std::unique_ptr<LoadHelper> helper_;
  std::optional<rt::Receiver<LoadEvent>> load_events_;
  rt::Receiver<TuneMessage> inbox_;
  rt::Sender<TuneMessage> inbox_sender_;
  TuneTimings timings_;

  std::string tune_id_;
  std::string test_kind_;
  std::vector<ReadinessCheck> preflight_checks_;
  std::optional<std::string> drill_kind_;
  LoadHello helper_hello_;
  std::optional<WheaWatch> whea_watch_;

  TuneStage stage_ = TuneStage::Running;
  std::optional<pipe::TuneEndedEvent> ended_;
  std::optional<LoadStatus> last_status_;
  Instant last_status_at_{};
  std::optional<std::string> helper_error_;
  bool exit_known_ = false;
  std::int32_t exit_code_ = -1;
  Instant quit_requested_at_{};
  std::shared_ptr<QuitAnswer> quit_answer_;
  json::Value report_value_;
  std::set<std::string> aborts_requested_;
  std::set<std::string> drills_run_;
  double ui_visible_s_ = 0;
  double hidden_s_ = 0;
  std::uint32_t lease_failures_ = 0;

  Instant started_at_{};
  Instant stage_entered_at_{};
  Instant last_tick_at_{};
  Instant last_host_check_at_{};
  Instant last_whea_check_at_{};
  std::optional<Instant> next_lease_at_;
  Instant last_good_lease_at_{};
  Instant last_heartbeat_at_{};
  std::optional<Instant> kill_deadline_;
  std::optional<Instant> abort_sent_at_;
  std::optional<Instant> last_ui_heartbeat_at_;
  Instant next_report_request_at_{};
  Instant report_deadline_{};
  std::optional<Instant> report_received_at_;
  Instant last_publish_at_{};

  bool load_events_open_ = true;
  bool lease_in_flight_ = false;
  bool heartbeats_muted_ = false;
  bool exit_reported_ = false;
  bool stop_sent_ = false;
  bool ui_visible_ = false;
  bool whea_check_pending_ = false;
  bool result_seen_ = false;
  bool report_request_in_flight_ = false;
  bool report_store_pending_ = false;
  bool dirty_ = true;

  std::shared_ptr<std::atomic<bool>> tick_pending_ = std::make_shared<std::atomic<bool>>(false);
};

// ---------------------------------------------------------------------------------------------
// The session's helper tasks

namespace {

rt::Async<void> session_ticker(rt::Timers& timers, rt::Duration period, rt::Sender<TuneMessage> inbox,
                               std::shared_ptr<std::atomic<bool>> pending) {
  const auto start = timers.now();
  for (;;) {
    // A tick still waiting is not doubled: missed ticks are skipped.
    if (!pending->exchange(true)) {
      if (!inbox.send(TickMessage{})) co_return;
    } else if (inbox.is_closed()) {
      co_return;
    }
    const auto elapsed = timers.now() - start;
    const auto next = start + (elapsed / period + 1) * period;
    auto sleeping = rt::sleep_until(timers, next);
    co_await std::move(sleeping);
  }
}

rt::Async<void> forward_load_events(rt::Receiver<LoadEvent> events, rt::Sender<TuneMessage> inbox) {
  for (;;) {
    auto receiving = events.receive();
    auto next = co_await std::move(receiving);
    if (!next) {
      (void)inbox.send(LoadEventsClosed{});
      co_return;
    }
    if (!inbox.send(LoadEventMessage{std::move(*next)})) co_return;
  }
}

template <class Reply>
rt::Async<void> engine_request_task(std::shared_ptr<sidecar::EngineLink> link, pipe::EngineCommand command,
                                    rt::Duration timeout, rt::Sender<TuneMessage> inbox) {
  auto requesting = link->engine_link_request(std::move(command), timeout);
  auto outcome = co_await std::move(requesting);
  (void)inbox.send(Reply{std::move(outcome)});
}

rt::Async<void> whea_check_task(rt::BlockingPool& pool, std::shared_ptr<HostProbe> probe, std::uint64_t after,
                                rt::Sender<TuneMessage> inbox) {
  auto job = pool.run([probe, after] { return probe->whea_events_after(after); });
  auto events = co_await std::move(job);
  (void)inbox.send(WheaResult{std::move(events)});
}

rt::Async<void> drop_pipe_drill_task(std::shared_ptr<sidecar::EngineLink> link, rt::Duration hold) {
  auto dropping = link->engine_link_drop(hold);
  co_await std::move(dropping);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation and the task loop

TuneSession::TuneSession(TuneSessionStart start)
    : runner_(std::move(start.runner)),
      handles_(std::move(start.handles)),
      link_(std::move(start.link)),
      helper_(std::move(start.helper)),
      load_events_(std::move(start.load_events)),
      inbox_(std::move(start.inbox)),
      inbox_sender_(std::move(start.inbox_sender)),
      timings_(start.timings),
      tune_id_(std::move(start.tune_id)),
      test_kind_(std::move(start.kind)),
      preflight_checks_(std::move(start.preflight)),
      drill_kind_(std::move(start.drill_kind)),
      helper_hello_(std::move(start.hello)),
      whea_watch_(std::move(start.whea)) {
  const auto t = now();
  started_at_ = stage_entered_at_ = last_tick_at_ = last_host_check_at_ = last_whea_check_at_ = t;
  last_good_lease_at_ = last_heartbeat_at_ = next_report_request_at_ = t;
  last_status_at_ = t;
  report_deadline_ = t + timings_.report_wait;
  last_publish_at_ = t - timings_.publish_period;
}

void TuneSessionDelete::operator()(TuneSession* session) const { delete session; }

TuneSessionPtr new_tune_session(TuneSessionStart start) { return TuneSessionPtr(new TuneSession(std::move(start))); }

rt::Async<void> tune_session_task(TuneSessionPtr session) {
  auto running = session->run();
  co_await std::move(running);
}

rt::Async<void> TuneSession::run() {
  auto& timers = runner_->runtime().timers();
  auto ticking = session_ticker(timers, timings_.tick, inbox_sender_, tick_pending_);
  spawn(std::move(ticking));
  if (load_events_) {
    auto forwarding = forward_load_events(std::move(*load_events_), inbox_sender_);
    load_events_.reset();
    spawn(std::move(forwarding));
  }
  while (stage_ != TuneStage::Done) {
    auto receiving = inbox_.receive();
    auto next = co_await std::move(receiving);
    if (!next) break;
    handle(*next);
  }
  finish();
}

void TuneSession::finish() {
  send_stop("finished");
  if (helper_) helper_->kill_job();
  kill_deadline_.reset();
  runner_->clear_inbox();
  answer_quit();
  publish_tune_state(true);
  helper_.reset();
}

void TuneSession::handle(TuneMessage& message) {
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, EngineTuneEvent>) handle_engine_event(m.event);
        else if constexpr (std::is_same_v<M, PingTuneSection>) on_ping_section(m.section);
        else if constexpr (std::is_same_v<M, LeaseReply>) on_lease_reply(m.outcome);
        else if constexpr (std::is_same_v<M, AbortReply>) on_abort_reply(m.outcome);
        else if constexpr (std::is_same_v<M, ReportReply>) on_report_reply(m.outcome);
        else if constexpr (std::is_same_v<M, ReportStored>) on_report_stored(m.id);
        else if constexpr (std::is_same_v<M, WheaResult>) on_whea_result(m.events);
        else if constexpr (std::is_same_v<M, AbortRequest>) on_abort_request(m.reason);
        else if constexpr (std::is_same_v<M, UiHeartbeat>) {
          ui_visible_ = m.visible;
          last_ui_heartbeat_at_ = now();
          dirty_ = true;
        } else if constexpr (std::is_same_v<M, WindowDestroyed>) {
          request_tune_abort("uiLost", "the main window was destroyed");
        } else if constexpr (std::is_same_v<M, DrillRequest>) on_drill_request(m);
        else if constexpr (std::is_same_v<M, QuitRequest>) on_quit_request(std::move(m.answer));
        else if constexpr (std::is_same_v<M, LoadEventMessage>) handle_load_event(m.event);
        else if constexpr (std::is_same_v<M, LoadEventsClosed>) load_events_open_ = false;
        else if constexpr (std::is_same_v<M, TickMessage>) {
          tick_pending_->store(false);
          tune_tick();
        }
      },
      message);
}

// ---------------------------------------------------------------------------------------------
// Stopping the load

void TuneSession::stop_and_kill_load(std::string_view why) {
  send_stop(why);
  kill_now();
}

void TuneSession::stop_load_after_end(bool kill) {
  if (!helper_) return;
  send_stop(kStopTuneEnded);
  if (kill) {
    kill_now();
  } else if (!kill_deadline_) {
    kill_deadline_ = now() + timings_.kill_after_stop;
  }
}

void TuneSession::fail_engine_lost(const std::string& detail) {
  log("engine unreachable (" + detail + "): load stopped locally");
  send_stop("engineLost");
  if (helper_) helper_->kill_job();
  kill_deadline_.reset();
  with_state([](sidecar::TuneState& s) {
    s.state = "failed";
    s.error = "engineLost";
  });
  if (stage_ != TuneStage::EngineLost) set_stage(TuneStage::EngineLost);
  dirty_ = true;
}

void TuneSession::answer_quit() {
  if (!quit_answer_) return;
  quit_answer_->answer();
  quit_answer_.reset();
}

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
    if (e.phase_count != 0) s.phase_count = e.phase_count;
    s.t_s = e.start_s;
  });
  runner_->emit("tune-phase", pipe::serialize_tune_phase_event(e));
  dirty_ = true;
}

void TuneSession::on_load(const pipe::TuneLoadEvent& e) {
  if (other_test(e.tune_id)) return;
  if (stage_ == TuneStage::Running && !stop_sent_ && helper_) send_load(load_set_message(e.seq, e.cpu, e.gpu));
  with_state([&](sidecar::TuneState& s) {
    if (!s.helper) return;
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
  json::Object payload = e.payload;
  if (const auto* id = payload.find("tuneId"); id && id->is_string() && other_test(id->as_string())) return;
  payload.erase("id");
  payload.erase("event");
  std::optional<std::string> phase;
  std::optional<std::uint32_t> phase_index;
  std::optional<double> t_s, total_s;
  if (const auto* v = payload.find("phase"); v && v->is_string()) phase = v->as_string();
  if (const auto* v = payload.find("phaseIndex"); v && v->is_integer()) {
    std::uint64_t n = 0;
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
  if (other_test(e.tune_id) || ended_) return;
  bool kill;
  if (e.level == "A3" || e.level == "A4") kill = true;
  else if (e.level == "A2") kill = false;
  else if (e.outcome == "aborted") kill = true;
  else kill = e.hold_fans;
  log("ended " + e.tune_id + " " + e.outcome + " " + debug_optional(e.level) + " " + debug_optional(e.reason) + " (" +
      e.detail + ") at " + number_text(e.at_s) + " s → " +
      (kill ? "load killed at once" : "load stopped"));
  if (helper_) {
    send_stop(kStopTuneEnded);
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
      s.state = aborted || result_seen_ ? "done" : "fitting";
    }
  });
  runner_->emit("tune-ended", pipe::serialize_tune_ended_event(e));
  ended_ = e;
  if (kill) {
    if (stage_ != TuneStage::Holding) set_stage(TuneStage::Holding);
  } else if (aborted || result_seen_) {
    enter_report_wait(timings_.report_wait);
  } else if (stage_ != TuneStage::Fitting) {
    set_stage(TuneStage::Fitting);
  }
  dirty_ = true;
  if (quit_answer_) {
    send_stop(kStopAppQuit);
    if (helper_) helper_->kill_job();
    kill_deadline_.reset();
    answer_quit();
  }
}

void TuneSession::on_hold(const pipe::TuneHoldEvent& e) {
  if (other_test(e.tune_id)) return;
  if (e.active || stage_ != TuneStage::Holding) return;
  log("hold released (" + e.why + ") after " + number_text(e.held_s) + " s");
  enter_report_wait(timings_.report_wait);
}

void TuneSession::on_result(const pipe::TuneResultEvent& e) {
  if (other_test(e.tune_id)) return;
  result_seen_ = true;
  if (stage_ == TuneStage::Running) {
    stop_load_after_end(false);
    enter_report_wait(timings_.report_wait);
  } else if (stage_ == TuneStage::Fitting) {
    enter_report_wait(timings_.report_wait);
  }
}

void TuneSession::on_ping_section(const json::Object& section) {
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
  if (state == "done" || state == "idle") {
    if (!hold_active) enter_report_wait(timings_.report_wait);
  } else if (id == tune_id_ && state == "fitting" && !hold_active) {
    enter_report_wait(timings_.report_wait);
  }
}

// ---------------------------------------------------------------------------------------------
// Replies of the session's requests

void TuneSession::on_lease_reply(EngineOutcome& outcome) {
  lease_in_flight_ = false;
  if (!outcome) {
    ++lease_failures_;
    if (lease_failures_ >= 2 && stage_ == TuneStage::Running)
      fail_engine_lost("lease failed " + std::to_string(lease_failures_) + "×: " + outcome.error());
    return;
  }
  if (outcome->ok) {
    last_good_lease_at_ = now();
    lease_failures_ = 0;
    const auto* state_v = outcome->payload.find("state");
    const std::string state = state_v && state_v->is_string() ? state_v->as_string() : "running";
    if (stage_ == TuneStage::Running && (state == "done" || state == "holding" || state == "fitting")) {
      log("lease says " + state + ": stopping the load (tuneEnded not seen)");
      stop_load_after_end(state == "holding");
    }
    return;
  }
  if (stage_ == TuneStage::Running) {
    log("lease refused (" + outcome->error.value_or("") + "): load killed");
    stop_and_kill_load("leaseRefused");
    enter_report_wait(timings_.report_wait);
  }
}

void TuneSession::on_abort_reply(EngineOutcome& outcome) {
  if (!outcome && stage_ == TuneStage::Running) {
    log("tuneAbort failed (" + outcome.error() + "): load stopped locally");
    stop_and_kill_load("abortFailed");
  }
  abort_sent_at_.reset();
}

void TuneSession::on_report_reply(EngineOutcome& outcome) {
  report_request_in_flight_ = false;
  if (!outcome) return;
  if (outcome->ok) {
    const auto* report = outcome->payload.find("report");
    if (report && report->is_object() && !report_received_at_ && !report_store_pending_) {
      report_value_ = *report;
      report_received_at_ = now();
    }
    return;
  }
  if (outcome->error == "noSuchTune") report_deadline_ = now();
}

void TuneSession::on_report_stored(const std::optional<std::string>& id) {
  report_store_pending_ = false;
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
  if (!aborts_requested_.insert(reason).second) return;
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
    answer_quit();
    quit_answer_ = std::move(answer);
    return;
  }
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
  if (!drills_run_.insert(kind).second) return {};
  log("drill " + kind);
  if (kind == "muteHelperHb") {
    heartbeats_muted_ = true;
    return {};
  }
  if (kind == "dropPipe") {
    spawn(drop_pipe_drill_task(link_, timings_.drop_pipe_hold));
    return {};
  }
  return fail("unknown drill " + kind);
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
    request_tune_abort(error->code == "gpuDeviceRemoved" ? "gpuDeviceRemoved" : "helperError",
                       error->code + ": " + error->detail);
    return;
  }
  if (auto* bye = std::get_if<LoadBye>(&event)) {
    log("helper bye: " + bye->why + " (" + debug_optional(bye->code) + ")");
    return;
  }
  if (std::holds_alternative<LoadReaderEnded>(event) || std::holds_alternative<LoadWriterFailed>(event)) {
    if (stage_ != TuneStage::Running || stop_sent_ || exit_reported_ || !helper_) return;
    LoadExit exit;
    for (int i = 0; i <= 10; ++i) {
      exit = helper_->poll_exit();
      if (exit.exited || i == 10) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    exit_known_ = true;
    exit_code_ = exit.exited ? static_cast<std::int32_t>(exit.code) : -1;
  }
  // hello and ack change nothing.
}

// ---------------------------------------------------------------------------------------------
// The tick

pipe::HelperLiveness TuneSession::helper_liveness() const {
  pipe::HelperLiveness live;
  live.alive = helper_ && !exit_known_ && !stop_sent_;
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
  if (dt < rt::Duration::zero()) dt = rt::Duration::zero();
  last_tick_at_ = t;
  if (stage_ == TuneStage::Running || stage_ == TuneStage::Holding || stage_ == TuneStage::Fitting) {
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
      const double hold_s = ended_ ? std::max(0.0, ended_->hold_max_s) : 0.0;
      const auto limit = seconds_to_duration(hold_s, timings_.hold_cap) + timings_.hold_extra;
      if (reached(t, stage_entered_at_, limit)) {
        enter_report_wait(timings_.report_wait);
        break;
      }
      const double left = std::max(0.0, std::round(hold_s - seconds(t - stage_entered_at_)));
      with_state([&](sidecar::TuneState& s) { s.hold = sidecar::TuneHoldStatus{true, left}; });
      break;
    }
    case TuneStage::Fitting:
      if (reached(t, stage_entered_at_, timings_.fitting_limit)) enter_report_wait(timings_.report_wait);
      break;
    case TuneStage::AwaitingReport: tick_awaiting_report(t); break;
    case TuneStage::EngineLost:
      if (link_->engine_link_is_connected()) enter_report_wait(timings_.report_wait_after_loss);
      else if (reached(t, stage_entered_at_, timings_.engine_lost_limit)) set_stage(TuneStage::Done);
      break;
    case TuneStage::Done: break;
  }
  publish_tune_state(false);
}

void TuneSession::tick_running(Instant t) {
  if (!link_->engine_link_is_connected()) {
    fail_engine_lost("pipe lost");
    return;
  }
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
    lease_in_flight_ = true;
    auto command = pipe::EngineCommand{pipe::cmd::TuneLease{tune_id_, helper_liveness()}};
    spawn(engine_request_task<LeaseReply>(link_, std::move(command), timings_.lease_timeout, inbox_sender_));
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
    exit_reported_ = true;
    request_tune_abort("helperExited", "the load exited (code " + std::to_string(exit_code_) + ")");
  }
  if (reached(t, last_host_check_at_, timings_.host_check_period)) {
    last_host_check_at_ = t;
    if (handles_.probe && !handles_.probe->on_ac_power()) request_tune_abort("battery", "running on battery");
    if (handles_.probe) {
      if (auto app = handles_.probe->fullscreen_app()) request_tune_abort("fullscreen", *app + " went full screen");
    }
    if (last_ui_heartbeat_at_ && ui_visible_ && reached(t, *last_ui_heartbeat_at_, timings_.ui_silence))
      request_tune_abort("uiLost", "no UI heartbeat for 5 s while visible");
    if (drill_kind_ && reached(t, started_at_, timings_.drill_after)) (void)run_drill(*drill_kind_);
  }
  if (whea_watch_ && !whea_check_pending_ && handles_.probe && reached(t, last_whea_check_at_, timings_.whea_period)) {
    last_whea_check_at_ = t;
    whea_check_pending_ = true;
    spawn(whea_check_task(runner_->runtime().blocking(), handles_.probe, whea_watch_->last_record_id, inbox_sender_));
  }
}

json::Value TuneSession::complete_report(json::Value report) const {
  if (!report.is_object()) return report;
  auto& r = report.as_object();
  json::Object helper;
  helper.set("isa", helper_hello_.isa);
  helper.set("workers", helper_hello_.workers);
  helper.set("gpu", helper_hello_.gpu.name ? json::Value(*helper_hello_.gpu.name) : json::Value());
  helper.set("exitCode", exit_known_ ? json::Value(exit_code_) : json::Value());
  json::Object shell;
  shell.set("appVersion", handles_.probe ? handles_.probe->app_version() : std::string());
  shell.set("helper", std::move(helper));
  shell.set("preflight", readiness_checks_value(preflight_checks_));
  shell.set("uiVisibleS", std::round(ui_visible_s_ * 10) / 10);
  shell.set("hiddenS", std::round(hidden_s_ * 10) / 10);
  r.set("shell", std::move(shell));
  r.set("whea", whea_watch_ ? whea_report_section(*whea_watch_) : json::Value());
  if (!r.contains("decision")) r.set("decision", nullptr);
  if (!r.contains("decidedAtMs")) r.set("decidedAtMs", 0);
  const auto* id = r.find("tuneId");
  if (!id || !id->is_string() || id->as_string().empty()) r.set("tuneId", tune_id_);
  if (!r.contains("kind")) r.set("kind", test_kind_);
  return report;
}

void TuneSession::tick_awaiting_report(Instant t) {
  if (report_store_pending_) return;
  if (report_received_at_) {
    if (helper_ && !exit_known_ && !reached(t, *report_received_at_, timings_.exit_code_wait)) return;
    report_received_at_.reset();
    auto report = complete_report(std::move(report_value_));
    report_value_ = nullptr;
    report_store_pending_ = true;
    spawn(store_report_task(runner_, std::move(report), inbox_sender_));
    return;
  }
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
    next_report_request_at_ = t + timings_.report_period;
    auto command = pipe::EngineCommand{pipe::cmd::TuneReport{tune_id_}};
    spawn(engine_request_task<ReportReply>(link_, std::move(command), timings_.report_timeout, inbox_sender_));
  }
}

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
  if (!force && (!dirty_ || t - last_publish_at_ < timings_.publish_period)) return;
  dirty_ = false;
  last_publish_at_ = t;
  with_state([&](sidecar::TuneState& s) { s.ui_required = ui_visible_; });
  runner_->emit_state();
}

// ---------------------------------------------------------------------------------------------
// Outside the session

void request_abort_from_shell(TuneRunner& runner, std::string reason) {
  if (runner.context().state().state == "starting") {
    runner.context().stop_while_starting.store(true);
    return;
  }
  (void)runner.post(AbortRequest{std::move(reason)});
}

Status tune_abort_request(TuneRunner& runner, std::string_view reason) {
  if (reason != "esc" && reason != "user" && reason != "smartOff") return fail("unknown reason " + std::string(reason));
  request_abort_from_shell(runner, std::string(reason));
  return {};
}

void abort_on_app_exit(TuneRunner& runner, std::chrono::milliseconds limit) {
  if (runner.context().state().state == "starting") runner.context().stop_while_starting.store(true);
  auto answer = std::make_shared<QuitAnswer>();
  if (!runner.post(QuitRequest{answer})) return;
  (void)answer->wait_for(limit);
}

rt::Async<Status> tune_drill_request(std::shared_ptr<TuneRunner> runner, std::string kind) {
  if (kind != "muteHelperHb" && kind != "dropPipe") co_return fail("unknown drill " + kind);
  auto [sender, receiver] = rt::oneshot<Status>();
  if (!runner->post(DrillRequest{kind, std::move(sender)})) co_return fail(std::string("notRunning"));
  auto& timers = runner->runtime().timers();
  auto deadline = timers.now() + 2s;
  auto waiting = receiver.receive(&timers, deadline);
  auto answer = co_await std::move(waiting);
  if (!answer) co_return fail(std::string("timeout"));
  co_return std::move(*answer);
}

}  // namespace kestrova::tune
