/*
 * Passes engine events, ping sections and requests into the inbox of the running test session, and
 * stands in for that session when there is none. The engine hooks try post() first; when it
 * returns false, ping_tune_section moves the shared state along itself and may start the recovery
 * of an unstored report. Handles and inbox have separate mutexes, and the emitter is called with
 * neither held. init_tune_context sets the handles before it installs the hooks, so the first hook
 * call finds them.
 */
#include "tune/runner.h"


#include "json/writer.h"
#include "smart/tune_reports.h"
#include "tune/records.h"
#include "tune/reports.h"

namespace kestrova::tune {

void QuitAnswer::answer() {
  {
    std::lock_guard lock(mutex_);
    answered_ = true;
  }
  // Notified after the lock is released, so the woken thread can take the mutex straight away.
  done_.notify_all();
}

bool QuitAnswer::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The flag stays set, so an answer given before the wait begins is not lost, and a spurious wake
  // does not end the wait.
  return done_.wait_for(lock, limit, [&] { return answered_; });
}

TuneRunner::TuneRunner(sidecar::SupervisionContext& supervision, sidecar::EngineShared shared, TuneDeps deps)
    : supervision_(supervision), shared_(std::move(shared)), deps_(deps) {}

std::shared_ptr<sidecar::EngineLink> TuneRunner::engine_link() const {
  return std::make_shared<sidecar::EngineLink>(supervision_, shared_);
}

void TuneRunner::init(std::shared_ptr<TuneEmitter> emitter, std::shared_ptr<HostProbe> probe,
                      std::optional<std::filesystem::path> reports_dir) {
  std::lock_guard lock(handles_mutex_);
  if (handles_) return;
  handles_ = TuneHandles{std::move(reports_dir), std::move(emitter), std::move(probe)};
}

// Returns a copy, so callers use the emitter and the probe without holding the lock; the shared
// pointers keep both alive.
Result<TuneHandles> TuneRunner::handles() const {
  std::lock_guard lock(handles_mutex_);
  if (!handles_) return fail(std::string(kTuneNotInitialised));
  return *handles_;
}

bool TuneRunner::has_session() const {
  std::lock_guard lock(inbox_mutex_);
  return inbox_.has_value();
}

void TuneRunner::set_inbox(rt::Sender<TuneMessage> sender) {
  std::lock_guard lock(inbox_mutex_);
  inbox_ = std::move(sender);
}

void TuneRunner::clear_inbox() {
  // Declared before the lock and so destroyed after it: the old sender's destructor runs with the
  // mutex free.
  std::optional<rt::Sender<TuneMessage>> dropped;
  std::lock_guard lock(inbox_mutex_);
  dropped.swap(inbox_);
}

// Test and send share one lock, so clear_inbox cannot empty the slot between them. A closed
// channel counts as no session even while the slot is filled.
bool TuneRunner::post(TuneMessage message) {
  std::lock_guard lock(inbox_mutex_);
  if (!inbox_ || inbox_->is_closed()) return false;
  return inbox_->send(std::move(message));
}

void TuneRunner::log_line(std::string_view text) const {
  supervision_.log.app_log(std::string("tune: ") + std::string(text));
}

void TuneRunner::emit(std::string_view event, const json::Value& payload) const {
  auto handles = this->handles();
  if (!handles || !handles->emitter) return;
  handles->emitter->emit_tune_event(event, payload);
}

void TuneRunner::emit_state() const {
  auto state = sidecar::tune_state_snapshot(context());
  auto handles = this->handles();
  if (!handles || !handles->emitter) return;
  // The emitter takes a json::Value, so the serialised text is parsed back; text that does not
  // parse sends no event.
  auto payload = json::parse(sidecar::serialize_tune_state(state));
  if (!payload) return;
  handles->emitter->emit_tune_event("tune-state", *payload);
}

void TuneRunner::engine_tune_event(const pipe::Event& event) {
  const bool tune_kind = std::holds_alternative<pipe::TunePhaseEvent>(event) ||
                         std::holds_alternative<pipe::TuneLoadEvent>(event) ||
                         std::holds_alternative<pipe::TunePowerEvent>(event) ||
                         std::holds_alternative<pipe::TuneProgressEvent>(event) ||
                         std::holds_alternative<pipe::TuneEndedEvent>(event) ||
                         std::holds_alternative<pipe::TuneHoldEvent>(event) ||
                         std::holds_alternative<pipe::TuneResultEvent>(event);
  if (!tune_kind) return;
  if (post(EngineTuneEvent{event})) return;
  // Without a session, the end of a test leaves a log line and the other test events are dropped.
  if (const auto* ended = std::get_if<pipe::TuneEndedEvent>(&event))
    log_line("tuneEnded " + ended->tune_id + " with no orchestrator (" + debug_optional(ended->level) + " " +
             debug_optional(ended->reason) + ")");
}

void TuneRunner::ping_tune_section(const json::Object& section) {
  if (post(PingTuneSection{section})) return;

  // No session: keep the state in step with a test the engine is still finishing.
  const auto* state_value = section.find("state");
  const std::string state = state_value && state_value->is_string() ? state_value->as_string() : "idle";
  auto& tune = context();
  auto before = tune.state();
  auto after = before;
  // A start in progress keeps its "starting" state, whatever the engine says of an earlier test.
  if ((state == "holding" || state == "fitting") && before.state != "starting") {
    after.state = state;
    const auto* id = section.find("tuneId");
    after.tune_id = id && id->is_string() ? std::optional<std::string>(id->as_string()) : std::nullopt;
    // Defaults for a section without usable hold fields: "holding" gives an active hold with 0 s
    // left, "fitting" an inactive one.
    sidecar::TuneHoldStatus hold{state == "holding", 0.0};
    if (const auto* h = section.find("hold"); h && h->is_object()) {
      const auto* active = h->as_object().find("active");
      if (active && active->is_bool()) hold.active = active->as_bool();
      const auto* left = h->as_object().find("maxLeftS");
      if (left && left->is_number()) hold.max_left_s = left->to_double();
    }
    after.hold = hold;
  } else if (before.state == "holding" || before.state == "fitting") {
    after.state = "done";
    after.hold.reset();
  }
  // Pings repeat, so the state is stored and announced just when something in it changed.
  if (!(after == before)) {
    tune.set_state(after);
    emit_state();
  }

  // A test whose report was never stored (the program was closed during it).
  const auto* last = section.find("last");
  if (!last || !last->is_object()) return;
  const auto* last_id = last->as_object().find("tuneId");
  if (!last_id || !last_id->is_string()) return;
  const std::string id = last_id->as_string();
  // The id comes from the engine and is checked before it is used to look for a report file.
  if (!is_valid_tune_id(id)) return;
  if (state == "running") return;
  auto handles = this->handles();
  if (!handles || !handles->reports_dir) return;
  if (smart::tune_report_exists(deps_.files, *handles->reports_dir, id)) return;
  if (tune.report_handled(id)) return;
  tune.remember_report_id(id);
  // The exchange tests and sets in one step, so two pings cannot both start a recovery; the
  // recovery task clears the flag when it ends.
  if (tune.recovery_running.exchange(true)) return;
  // The task shares ownership of the runner, which therefore has to be held by a shared_ptr, as
  // init_tune_context does.
  auto recovering = recover_tune_report(shared_from_this(), id);
  (void)runtime().spawn(std::move(recovering));
}

std::shared_ptr<TuneRunner> init_tune_context(sidecar::SupervisionContext& supervision, sidecar::EngineShared shared,
                                              TuneDeps deps, std::shared_ptr<TuneEmitter> emitter,
                                              std::shared_ptr<HostProbe> probe,
                                              std::optional<std::filesystem::path> reports_dir) {
  auto runner = std::make_shared<TuneRunner>(supervision, shared, deps);
  runner->init(std::move(emitter), std::move(probe), std::move(reports_dir));
  shared.tune->install_hooks(runner);
  return runner;
}

bool post_tune_message(TuneRunner& runner, TuneMessage message) { return runner.post(std::move(message)); }

std::string debug_optional(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + smart::debug_quoted(*text) + ")";
}

std::string debug_optional(std::optional<std::int64_t> number) {
  if (!number) return "None";
  return "Some(" + std::to_string(*number) + ")";
}

}  // namespace kestrova::tune
