/*
 * Runs one test session as a task: messages are taken from a single inbox and handled one after
 * the other until the stage is Done, then the load is stopped and the session is closed. A ticker
 * and a forwarder for the load generator's events run beside it and touch the session just by
 * sending into that inbox. The functions at the end are called from outside: they set the stop
 * flag of a test that is still starting, or post a message to the running one. Exit and drill
 * requests carry an answer object on which the caller waits for a limited time.
 */
#include "tune/session_impl.h"

namespace kestrova::tune {

std::string_view tune_stage_name(TuneStage stage) {
  switch (stage) {
    case TuneStage::Running: return "Running";
    case TuneStage::Holding: return "Holding";
    case TuneStage::Fitting: return "Fitting";
    case TuneStage::AwaitingReport: return "AwaitingReport";
    case TuneStage::EngineLost: return "EngineLost";
    case TuneStage::Done: return "Done";
  }
  // Reached just for a value outside the enum, since each enumerator returns above.
  return "Done";
}

// ---------------------------------------------------------------------------------------------
// The session's helper tasks

namespace {

// Shares `pending` with the session, which clears it when it takes a tick, so at most one tick
// waits in the inbox and a slow session is not flooded.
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
    // Ticks stay on multiples of the period counted from the start, so delays do not add up. With
    // a 50 ms period and 120 ms elapsed, 120 / 50 gives 2, and the next tick is due at 150 ms. The
    // period must not be zero.
    const auto next = start + (elapsed / period + 1) * period;
    auto sleeping = rt::sleep_until(timers, next);
    co_await std::move(sleeping);
  }
}

rt::Async<void> forward_load_events(rt::Receiver<LoadEvent> events, rt::Sender<TuneMessage> inbox) {
  for (;;) {
    auto receiving = events.receive();
    auto next = co_await std::move(receiving);
    // No value means the generator's channel has ended; the session is told once and the task
    // ends.
    if (!next) {
      (void)inbox.send(LoadEventsClosed{});
      co_return;
    }
    if (!inbox.send(LoadEventMessage{std::move(*next)})) co_return;
  }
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
  // One reading serves as the start of every period and age, so none of them looks overdue on the
  // first tick.
  const auto t = now();
  started_at_ = stage_entered_at_ = last_tick_at_ = last_host_check_at_ = last_whea_check_at_ = t;
  last_good_lease_at_ = last_heartbeat_at_ = next_report_request_at_ = t;
  last_status_at_ = t;
  report_deadline_ = t + timings_.report_wait;
  // Set one period back, so the first publish does not have to wait for a period to pass.
  last_publish_at_ = t - timings_.publish_period;
}

// The header only declares TuneSession; deleting it here, where the type is complete, lets other
// files own a TuneSessionPtr.
void TuneSessionDelete::operator()(TuneSession* session) const { delete session; }

TuneSessionPtr new_tune_session(TuneSessionStart start) { return TuneSessionPtr(new TuneSession(std::move(start))); }

// The session is a parameter of the coroutine, so it lives in its frame until run() has finished.
rt::Async<void> tune_session_task(TuneSessionPtr session) {
  auto running = session->run();
  co_await std::move(running);
}

rt::Async<void> TuneSession::run() {
  auto& timers = runner_->runtime().timers();
  auto ticking = session_ticker(timers, timings_.tick, inbox_sender_, tick_pending_);
  spawn(std::move(ticking));
  if (load_events_) {
    // The receiver moves into the forwarding task; the emptied optional is reset so that no
    // moved-from receiver stays behind.
    auto forwarding = forward_load_events(std::move(*load_events_), inbox_sender_);
    load_events_.reset();
    spawn(std::move(forwarding));
  }
  while (stage_ != TuneStage::Done) {
    auto receiving = inbox_.receive();
    auto next = co_await std::move(receiving);
    // A closed inbox ends the loop as the Done stage does, and both ways lead through finish().
    if (!next) break;
    handle(*next);
  }
  finish();
}

// The order matters: the load is stopped and killed before the exit is answered, because the exit
// waits for the load to end. Once the inbox is cleared, post() returns false and has_session()
// reports no session.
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
          // Cleared before the work, so a tick that falls due during tune_tick can still be
          // queued.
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

// Without `kill` the generator gets kill_after_stop to end by itself. A deadline already set is
// kept: with 1 s, a first call at 10 s sets 11 s, and a second at 10.5 s does not move it.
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
  // The job has just been killed, so a pending delayed kill has nothing left to do.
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
  // Dropping the answer makes a second call do nothing, as when finish() follows an end that
  // already answered.
  quit_answer_.reset();
}

// ---------------------------------------------------------------------------------------------
// Outside the session

void request_abort_from_shell(TuneRunner& runner, std::string reason) {
  // A starting test is stopped through a flag, and the reason is not kept. Otherwise the reason is
  // posted, and without a session the request has no effect.
  if (runner.context().state().state == "starting") {
    runner.context().stop_while_starting.store(true);
    return;
  }
  (void)runner.post(AbortRequest{std::move(reason)});
}

// Success means the reason was accepted, not that a test was running or has stopped.
Status tune_abort_request(TuneRunner& runner, std::string_view reason) {
  if (reason != "esc" && reason != "user" && reason != "smartOff") return fail("unknown reason " + std::string(reason));
  request_abort_from_shell(runner, std::string(reason));
  return {};
}

void abort_on_app_exit(TuneRunner& runner, std::chrono::milliseconds limit) {
  if (runner.context().state().state == "starting") runner.context().stop_while_starting.store(true);
  // Shared with the session, which may still answer after the wait here has run out.
  auto answer = std::make_shared<QuitAnswer>();
  // Returns at once without a session; otherwise the calling thread blocks until the answer or the
  // limit, and the exit goes on in both cases.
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
  // The session gets 2 s on the runtime's timers to answer; its own status is passed through
  // unchanged.
  if (!answer) co_return fail(std::string("timeout"));
  co_return std::move(*answer);
}

}  // namespace kestrova::tune
