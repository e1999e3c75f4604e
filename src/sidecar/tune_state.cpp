/*
 * Describes the test's status types to the schema codec and guards the shared tune object. The
 * status, text slot, engine section, handled ids and hooks each have their own lock, and the
 * getters return copies taken under it. A test starts through try_begin_start and moves on through
 * set_state or update; its state word alone decides whether it is active. Ping sections and engine
 * events arrive through the two free functions at the end, which hand them to the hooks if there
 * are any.
 */
#include "sidecar/tune_state.h"

namespace kestrova::sidecar {

using schema::field;
using schema::float_field;
using schema::Record;

// A function-local static is built once, on the first call and thread-safe, so callers may keep
// the reference. The other schema functions here do the same.
const Record<TunePlanPhase>& TunePlanPhase::schema() {
  static const Record<TunePlanPhase> record("TunePlanPhase", {
      field<&TunePlanPhase::id>("id"),
      float_field<&TunePlanPhase::start_s>("startS"),
      float_field<&TunePlanPhase::dur_s>("durS"),
      field<&TunePlanPhase::skipped>("skipped"),
      field<&TunePlanPhase::skip_why>("skipWhy"),
  });
  return record;
}

const Record<TuneAbortInfo>& TuneAbortInfo::schema() {
  static const Record<TuneAbortInfo> record("TuneAbortInfo", {
      field<&TuneAbortInfo::level>("level"),
      field<&TuneAbortInfo::reason>("reason"),
      field<&TuneAbortInfo::detail>("detail"),
      field<&TuneAbortInfo::value>("value"),
      field<&TuneAbortInfo::limit>("limit"),
  });
  return record;
}

const Record<TuneHoldStatus>& TuneHoldStatus::schema() {
  static const Record<TuneHoldStatus> record("TuneHoldStatus", {
      field<&TuneHoldStatus::active>("active"),
      field<&TuneHoldStatus::max_left_s>("maxLeftS"),
  });
  return record;
}

const Record<TuneHelperStatus>& TuneHelperStatus::schema() {
  static const Record<TuneHelperStatus> record("TuneHelperStatus", {
      field<&TuneHelperStatus::pid>("pid"),
      field<&TuneHelperStatus::isa>("isa"),
      field<&TuneHelperStatus::workers>("workers"),
      field<&TuneHelperStatus::gpu>("gpu"),
      field<&TuneHelperStatus::cpu_duty>("cpuDuty"),
      field<&TuneHelperStatus::gpu_duty>("gpuDuty"),
      field<&TuneHelperStatus::cpu_w>("cpuW"),
      field<&TuneHelperStatus::gpu_w>("gpuW"),
      field<&TuneHelperStatus::cpu_target_w>("cpuTargetW"),
      field<&TuneHelperStatus::gpu_target_w>("gpuTargetW"),
  });
  return record;
}

// The entries follow the order of the struct's members, which the header promises for the reply; a
// new member needs its entry at the matching place.
const Record<TuneState>& TuneState::schema() {
  static const Record<TuneState> record("TuneState", {
      field<&TuneState::state>("state"),
      field<&TuneState::tune_id>("tuneId"),
      field<&TuneState::kind>("kind"),
      field<&TuneState::started_at_ms>("startedAtMs"),
      field<&TuneState::phase>("phase"),
      field<&TuneState::phase_index>("phaseIndex"),
      field<&TuneState::phase_count>("phaseCount"),
      field<&TuneState::t_s>("tS"),
      field<&TuneState::total_s>("totalS"),
      field<&TuneState::phases>("phases"),
      field<&TuneState::thresholds>("thresholds"),
      field<&TuneState::abort>("abort"),
      field<&TuneState::hold>("hold"),
      field<&TuneState::report_id>("reportId"),
      field<&TuneState::error>("error"),
      field<&TuneState::helper>("helper"),
      field<&TuneState::drill>("drill"),
      field<&TuneState::ui_required>("uiRequired"),
  });
  return record;
}

TuneState default_tune_state() { return TuneState{}; }

// Exact match: idle, done, failed and an unknown word count as not active. A new word for a test
// under way must be added here, or try_begin_start would start another test over it.
bool is_tune_state_active(std::string_view state) {
  return state == "starting" || state == "running" || state == "holding" || state == "fitting";
}

void write_tune_state(const TuneState& s, json::Writer& w) { schema::write(s, w); }

std::string serialize_tune_state(const TuneState& state) { return schema::to_compact(state); }

TuneState TuneContext::state() const {
  std::lock_guard lock(status_mutex_);
  return state_;
}

// Replaces the whole status. To change a part use update: reading, editing and setting would
// overwrite a change made in between.
void TuneContext::set_state(TuneState state) {
  std::lock_guard lock(status_mutex_);
  state_ = std::move(state);
}

std::optional<std::string> TuneContext::text_slot() const {
  std::lock_guard lock(slot_mutex_);
  return text_slot_;
}

void TuneContext::set_text_slot(std::optional<std::string> text) {
  if (text && text->empty()) text.reset();
  std::lock_guard lock(slot_mutex_);
  text_slot_ = std::move(text);
}

std::optional<json::Value> TuneContext::last_engine_section() const {
  std::lock_guard lock(section_mutex_);
  return last_section_;
}

void TuneContext::set_last_engine_section(std::optional<json::Value> section) {
  std::lock_guard lock(section_mutex_);
  last_section_ = std::move(section);
}

bool TuneContext::report_handled(const std::string& id) const {
  std::lock_guard lock(handled_mutex_);
  return handled_.contains(id);
}

void TuneContext::remember_report_id(std::string id) {
  std::lock_guard lock(handled_mutex_);
  handled_.insert(std::move(id));
}

std::shared_ptr<TuneContext> new_tune_context() { return std::make_shared<TuneContext>(); }

bool is_tune_active(const TuneContext* tune) {
  if (!tune) return false;
  return is_tune_state_active(tune->state().state);
}

TuneState tune_state_snapshot(const TuneContext& tune) { return tune.state(); }

void set_tune_text_slot(TuneContext& tune, std::optional<std::string> text) { tune.set_text_slot(std::move(text)); }

std::optional<std::string> tune_text_slot(const TuneContext& tune) { return tune.text_slot(); }

bool TuneContext::try_begin_start(const std::string& kind, bool drill) {
  std::lock_guard lock(status_mutex_);
  // Check and reset share one lock hold, so of two callers at once only one gets true. The word is
  // read directly because state() would lock the same non-recursive mutex again. After "done", the
  // old error, report id and phases are cleared; during "running" nothing changes.
  if (is_tune_state_active(state_.state)) return false;
  state_ = default_tune_state();
  state_.state = "starting";
  state_.kind = kind;
  state_.drill = drill;
  return true;
}

void TuneContext::install_hooks(const std::shared_ptr<TuneEngineHooks>& hooks) {
  std::lock_guard lock(hooks_mutex_);
  // The flag, not the weak pointer, marks the installation: hooks whose owner has gone are not
  // replaced by a later call.
  if (hooks_installed_) return;
  hooks_ = hooks;
  hooks_installed_ = true;
}

std::shared_ptr<TuneEngineHooks> TuneContext::hooks() const {
  std::lock_guard lock(hooks_mutex_);
  // The shared pointer keeps the hooks alive while the caller uses them; it is null before
  // installation and after their owner has gone.
  return hooks_.lock();
}

void sync_engine_tune_state(TuneContext& tune, const json::Object& ping_reply) {
  const auto* section = ping_reply.find("tune");
  // A reply without a test section changes nothing.
  if (!section || !section->is_object()) return;
  // Stored first, so the hook can already read it from the context. No context lock is held during
  // the hook call, so the hook may use the context.
  tune.set_last_engine_section(*section);
  if (auto hooks = tune.hooks()) hooks->ping_tune_section(section->as_object());
}

// With hooks installed, events of every kind go to them; without, only an end of test leaves a
// trace. A missing reason is logged as a dash.
void route_engine_tune_event(TuneContext& tune, const pipe::Event& event, AppLog& log) {
  if (auto hooks = tune.hooks()) {
    hooks->engine_tune_event(event);
    return;
  }
  // Before set-up no test session can run: an end of test is only noted.
  if (const auto* ended = std::get_if<pipe::TuneEndedEvent>(&event))
    log.app_log("tune: tuneEnded " + ended->tune_id + " with no orchestrator (" + ended->outcome + " " +
                ended->reason.value_or("-") + ")");
}

}  // namespace kestrova::sidecar
