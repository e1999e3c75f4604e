/*
 * Keeps the state of one hardware test and declares the steps that move it from stage to stage.
 * Engine requests run as separate coroutines that post their outcome to the inbox, so replies are
 * handled as messages and do not change the fields from outside. The tick works on those same
 * fields: a handler sets a flag, a time or a stage, and a later tick acts on it. Optional times
 * mean that nothing is pending while they are empty. The in-flight and pending flags are set
 * before a task is spawned and cleared by its reply, so each kind of guarded task runs one at a
 * time.
 */
#pragma once

// The test session's class, shared by the files that implement its stages: session.cpp (creation,
// the task loop, stopping the load, the calls from outside), session_events.cpp (the engine's and
// the load generator's events), session_requests.cpp (the replies of its requests, aborts, quitting
// and drills) and session_tick.cpp (the tick, the report and the published state). Only these
// files include it.

#include <algorithm>
#include <atomic>
#include <memory>

#include "json/writer.h"
#include "pipe/tune_events.h"
#include "platform/clock.h"
#include "rt/timeout.h"
#include "tune/session.h"

namespace kestrova::tune {

class TuneSession {
 public:
  explicit TuneSession(TuneSessionStart start);

  rt::Async<void> run();

 private:
  using Instant = rt::Deadline;

  // --- small helpers of every stage ---
  static constexpr std::string_view kStopTuneEnded = "tuneEnded";
  static constexpr std::string_view kStopAppQuit = "appQuit";
  static double seconds(rt::Duration d) { return std::chrono::duration<double>(d).count(); }
  // The bound is inclusive: with a limit of 1 s, an age of exactly 1 s counts as reached.
  static bool reached(Instant now, Instant since, rt::Duration limit) { return now - since >= limit; }
  // A trailing ".0" is cut, so "80.0" becomes "80" while "0.5" stays as it is.
  static std::string number_text(double v) {
    auto text = json::to_compact(json::Value(v));
    // Whole numbers read as they are said.
    if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
    return text;
  }
  // Writing the test as !(s > 0) sends NaN to zero along with negative values. The cap is compared
  // in seconds before the cast, so a huge or infinite input returns the cap instead of overflowing
  // the duration.
  static rt::Duration seconds_to_duration(double s, rt::Duration cap) {
    if (!(s > 0)) return rt::Duration::zero();
    const double cap_s = seconds(cap);
    if (s >= cap_s) return cap;
    return std::chrono::duration_cast<rt::Duration>(std::chrono::duration<double>(s));
  }

  // --- clock and shared state ---
  Instant now() const { return runner_->runtime().timers().now(); }
  sidecar::TuneContext& context() const { return runner_->context(); }
  template <class F>
  void with_state(F&& change) {
    context().update(std::forward<F>(change));
  }
  void log(std::string_view text) const { runner_->log_line(text); }
  // Restarts the stage timer that the hold, fitting and engine-lost limits are measured from.
  // Entering the same stage again would therefore extend its limit.
  void set_stage(TuneStage stage) {
    stage_ = stage;
    stage_entered_at_ = now();
    dirty_ = true;
  }

  // --- the load generator ---
  void send_load(const json::Value& message) {
    if (helper_) (void)helper_->send(message);
  }
  // Sends at most one stop, so the first reason is the one the generator gets. The flag is set
  // whatever the send returns; it also ends the heartbeats and makes helper_liveness() report the
  // load as not alive.
  void send_stop(std::string_view why) {
    if (!helper_ || stop_sent_) return;
    (void)helper_->send_stop(why);
    stop_sent_ = true;
  }
  // Clearing the deadline keeps the tick from killing the job a second time.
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
  // An empty id does not count as another test's.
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
  // Empty when there is no baseline or a later check failed; the report then carries a null "whea"
  // section.
  std::optional<WheaWatch> whea_watch_;

  TuneStage stage_ = TuneStage::Running;
  std::optional<pipe::TuneEndedEvent> ended_;
  std::optional<LoadStatus> last_status_;
  Instant last_status_at_{};
  std::optional<std::string> helper_error_;
  // Until this is set, exit_code_ is only a placeholder, and the report writes null for it.
  bool exit_known_ = false;
  std::int32_t exit_code_ = -1;
  Instant quit_requested_at_{};
  std::shared_ptr<QuitAnswer> quit_answer_;
  json::Value report_value_;
  // Reasons already asked for. Each one goes to the engine at most once in a session, however
  // often the tick finds the same condition.
  std::set<std::string> aborts_requested_;
  std::set<std::string> drills_run_;
  // Both sums grow by the length of each tick, and a tick goes to exactly one of them.
  double ui_visible_s_ = 0;
  double hidden_s_ = 0;
  // Failures since the last good lease; a granted lease sets it back to zero.
  std::uint32_t lease_failures_ = 0;

  Instant started_at_{};
  Instant stage_entered_at_{};
  Instant last_tick_at_{};
  Instant last_host_check_at_{};
  Instant last_whea_check_at_{};
  // While empty, the next running tick asks for a lease as soon as none is in flight.
  std::optional<Instant> next_lease_at_;
  Instant last_good_lease_at_{};
  Instant last_heartbeat_at_{};
  std::optional<Instant> kill_deadline_;
  // Time of the first abort still without a reply. A reply to an abort clears it, as does the
  // local stop after too long a wait.
  std::optional<Instant> abort_sent_at_;
  std::optional<Instant> last_ui_heartbeat_at_;
  Instant next_report_request_at_{};
  Instant report_deadline_{};
  // Set while a received report waits for the generator's exit code, and cleared when storing
  // begins.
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

// Sends one request to the engine and posts its outcome to the session's inbox as a `Reply`.
template <class Reply>
rt::Async<void> engine_request_task(std::shared_ptr<sidecar::EngineLink> link, pipe::EngineCommand command,
                                    rt::Duration timeout, rt::Sender<TuneMessage> inbox) {
  auto requesting = link->engine_link_request(std::move(command), timeout);
  // The link and the inbox are held by value in the coroutine, so they last until the reply comes.
  // A failed request is posted too, which lets the handlers clear their in-flight flags.
  auto outcome = co_await std::move(requesting);
  (void)inbox.send(Reply{std::move(outcome)});
}

}  // namespace kestrova::tune
