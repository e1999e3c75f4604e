/*
 * Carries a changed configuration from memory to disk, to the pending slot and to the engine, and
 * takes it back from memory when the disk refuses it. apply_config_step is the whole path: it
 * edits the state under the cell's lock, copies out what the later steps need, and does the slow
 * work after the release. The revision from prepare_config_push links those steps, because storing
 * and sending both compare it with the slot's. File work runs on the blocking pool, and refused
 * writes are kept and tried again by a timer and before saves.
 */
#include "sidecar/config_push.h"

#include "sidecar/text.h"

#include "json/errors.h"
#include "rt/blocking.h"
#include "rt/timers.h"
#include "schema/sentinel_config.h"
#include "sidecar/smart_handoffs.h"

namespace kestrova::sidecar {

// The counter advances before it is copied: from 7, this save carries 8 and 7 stays with the
// previous one. Call it after the last edit of the configuration and the active profile, since it
// copies both as they stand.
SettingsSave prepare_config_push(EngineState& state) {
  ++state.save_revision;
  SettingsSave save;
  save.request.config = state.config;
  save.request.active_profile = state.active_profile;
  save.request.revision = state.save_revision;
  save.read_only = state.settings_read_only;
  return save;
}

rt::Async<Status> persist_settings_async(SupervisionContext& ctx, SettingsSave save) {
  auto& store = ctx.settings;
  auto& unwritten = ctx.smart.unwritten();
  // The job owns the save but refers to the store and the kept writes through ctx, so ctx must
  // outlive it.
  auto job = [&store, &unwritten, save = std::move(save)] {
    // The retry's result is ignored on purpose: a file that still cannot be written does not stop
    // the settings from being saved.
    if (unwritten.size() > 0) (void)unwritten.retry();
    return settings::persist_settings(store, save.request, save.read_only);
  };
  auto running = ctx.runtime.blocking().run(std::move(job));
  auto saved = co_await std::move(running);
  // Only a failure of the pool's task has its prefix swapped: "blocking task failed: x" becomes
  // "settings task failed: x". Errors from the save itself pass unchanged.
  if (!saved && saved.error().starts_with("blocking task failed: "))
    co_return fail("settings task failed: " + saved.error().substr(std::string_view("blocking task failed: ").size()));
  co_return saved;
}

namespace {

rt::Async<void> unwritten_retry_timer(SupervisionContext& ctx) {
  auto& unwritten = ctx.smart.unwritten();
  // Sleeps before the first retry, because the disk has just refused the write. The loop ends only
  // when stop_timer agrees, so a later keep_unwritten can start a new timer.
  for (;;) {
    auto sleeping = rt::sleep_for(ctx.runtime.timers(), kUnwrittenRetryInterval);
    co_await std::move(sleeping);
    auto retrying = retry_unwritten(ctx);
    co_await std::move(retrying);
    if (unwritten.stop_timer()) co_return;
  }
}

}  // namespace

void keep_unwritten(SupervisionContext& ctx, UnwrittenFiles::Write write) {
  auto& unwritten = ctx.smart.unwritten();
  // Kept before the timer is requested, so a timer started below already has this write to find.
  // When start_timer declines, no second loop is spawned.
  unwritten.keep(std::move(write));
  if (!unwritten.start_timer()) return;
  auto timer = unwritten_retry_timer(ctx);
  ctx.runtime.spawn(std::move(timer));
}

rt::Async<void> retry_unwritten(SupervisionContext& ctx) {
  auto& unwritten = ctx.smart.unwritten();
  auto job = ctx.runtime.blocking().run([&unwritten] { return unwritten.retry(); });
  (void)co_await std::move(job);
}

rt::Async<bool> store_pending_config(EngineShared shared, PendingConfig pending) {
  auto guard = co_await shared.pending_config->mutex.lock();
  auto& content = shared.pending_config->content;
  // Only a strictly higher revision holds its place: a slot at 8 turns away 7 but takes 8 or 9. An
  // empty slot takes any revision.
  if (content.config && content.revision > pending.revision) co_return false;
  content = std::move(pending);
  co_return true;
}

rt::Async<SendOutcome> send_config_outcome(SupervisionContext& ctx, EngineShared shared,
                                           schema::KestrovaConfig config, std::uint64_t revision) {
  auto finding_link = current_link(shared);
  auto link = co_await std::move(finding_link);
  if (!link) co_return SendOutcome{};
  // Held through the exchange, as the connection's own push does, so that the engine receives
  // configurations in the order of their revisions.
  auto guard = co_await shared.pending_config->mutex.lock();
  const auto& pending = shared.pending_config->content;
  // Equal revisions go through, because callers put their own configuration in the slot before
  // sending it. With 8 in the slot, 8 is sent and 7 is dropped as a success.
  if (pending.config && pending.revision > revision) co_return SendOutcome{};
  auto command = pipe::EngineCommand{pipe::cmd::SetControlConfig{std::move(config)}};
  auto requesting = pipe::engine_request(std::move(link), std::move(command), ctx.timings.request_timeout);
  auto reply = co_await std::move(requesting);
  // No answer was obtained, so this is not a refusal; the flag is what lets push_config_to_engine
  // word its log line correctly.
  if (!reply) co_return SendOutcome{.status = fail(std::move(reply).error()), .refused = false};
  auto value = pipe::response_into_result(std::move(*reply));
  // The engine's own words come back to the caller: quoted, not relayed whole.
  if (!value) co_return SendOutcome{.status = fail(json::excerpt(value.error())), .refused = true};
  co_return SendOutcome{};
}

rt::Async<Status> send_config(SupervisionContext& ctx, EngineShared shared, schema::KestrovaConfig config,
                              std::uint64_t revision) {
  auto sending = send_config_outcome(ctx, std::move(shared), std::move(config), revision);
  auto sent = co_await std::move(sending);
  co_return std::move(sent.status);
}

rt::Async<void> push_config_to_engine(SupervisionContext& ctx, EngineShared shared, schema::KestrovaConfig config,
                                      std::uint64_t revision, std::string label) {
  auto sending = send_config_outcome(ctx, std::move(shared), std::move(config), revision);
  auto sent = co_await std::move(sending);
  if (sent.status) co_return;
  if (sent.refused) {
    ctx.log.app_log(text_of(label, ": the engine refused the config (", sent.status.error(), "); applied on reconnect"));
  } else {
    ctx.log.app_log(text_of(label, ": live push failed (", sent.status.error(), "); applied on reconnect"));
  }
}

rt::Async<void> push_config(SupervisionContext& ctx, EngineShared shared, PendingConfig pending, std::string label) {
  if (!pending.config) co_return;
  // The configuration, the revision and the shared handles are copied first, because storing
  // consumes what it is given and the push still needs them.
  auto config = *pending.config;
  auto revision = pending.revision;
  auto stored_shared = shared;
  auto storing = store_pending_config(std::move(stored_shared), std::move(pending));
  bool newest = co_await std::move(storing);
  // The slot already holds a newer configuration, and sending that one is up to whoever stored it.
  if (!newest) co_return;
  auto pushing = push_config_to_engine(ctx, std::move(shared), std::move(config), revision, std::move(label));
  co_await std::move(pushing);
}

rt::Async<void> save_curves_snapshot_async(SupervisionContext& ctx, schema::KestrovaConfig config,
                                           std::uint64_t at_ms) {
  auto& smart = ctx.smart;
  // The job owns its configuration, so it does not depend on the caller's copy while it waits for
  // a thread.
  auto job = [&smart, config = std::move(config), at_ms] { smart.save_curves_snapshot(config, at_ms); };
  auto running = ctx.runtime.blocking().run(std::move(job));
  (void)co_await std::move(running);
}

// A plan that is present but not an object gives the same error as a missing one.
Result<json::Object> check_plan_reply(const json::Object& reply) {
  const auto* plan = reply.find("plan");
  if (plan && plan->is_object()) return plan->as_object();
  return fail("engine returned no plan");
}

schema::KestrovaConfig settle_stored_config(EngineState& state, const settings::ErrorLines& lines) {
  const auto& model = state.config.smart.model;
  set_tune_text_slot(state.tune(), model ? std::optional<std::string>(model->tune_id) : std::nullopt);
  // If the active profile "Night" is no longer among the profiles, the name is emptied and
  // automatic selection ends with it. This must precede the last line, which builds the engine's
  // configuration from the name.
  if (!state.active_profile.empty() && !state.config.profiles.contains(state.active_profile)) {
    state.active_profile.clear();
    state.profile_auto = false;
  }
  return settings::sorted_effective_config(state.config, state.active_profile, lines);
}

namespace {

// What a configuration change replaces in EngineState.
struct StoredConfig {
  schema::KestrovaConfig config;
  std::string active_profile;
  bool profile_auto = false;
};

// Puts back what a change replaced, unless another change came on top of it (whose own save
// then carries both).
rt::Async<void> take_back_config(EngineStateCell& cell, const schema::KestrovaConfig& stored, StoredConfig before) {
  auto locked = co_await cell.lock();
  auto& state = *locked;
  // Compares the whole configuration with the one this change left behind; any difference means a
  // later change is in force and must not be overwritten.
  if (state.config != stored) co_return;
  // The save revision is not wound back, so a number that was used for the refused save is not
  // given out again.
  state.config = std::move(before.config);
  state.active_profile = std::move(before.active_profile);
  state.profile_auto = before.profile_auto;
  const auto& model = state.config.smart.model;
  set_tune_text_slot(state.tune(), model ? std::optional<std::string>(model->tune_id) : std::nullopt);
}

}  // namespace

rt::Async<Result<schema::SmartSettings>> apply_config_step(SupervisionContext& ctx, EngineStateCell& cell,
                                                           schema::KestrovaConfig config, bool forget) {
  auto lines = warning_lines(ctx);
  schema::sort_curve_points(config);
  const auto now_ms = platform::unix_now_ms(ctx.runtime.clock());
  Status room;
  if (forget) {
    // Checked before the state is locked, because it waits for the blocking pool. The result
    // counts only if the change turns out to displace a model that has to be archived.
    auto checking = check_archive_room(ctx.smart, ctx.runtime.blocking());
    room = co_await std::move(checking);
  }

  std::optional<schema::KestrovaConfig> snapshot;
  std::optional<schema::SmartModel> to_archive;
  schema::KestrovaConfig effective;
  SettingsSave save;
  EngineShared shared;
  schema::SmartSettings stored_smart;
  StoredConfig before;
  schema::KestrovaConfig stored;
  {
    // While a tune runs, only a difference in the control configuration is refused; other edits go
    // through. Both early returns in this block come before the state is assigned, so they leave
    // nothing to undo.
    auto locked = co_await cell.lock();
    auto& state = *locked;
    if (is_tune_active(state.supervisor.shared().tune) &&
        settings::control_config_differs(state.config, config, state.active_profile, lines))
      co_return fail("tuning");
    before = StoredConfig{state.config, state.active_profile, state.profile_auto};
    // The stored rig survives the change: whatever rig the caller sent is replaced by this one
    // after the assignment.
    auto rig = state.config.rig;
    const auto old_mode = state.config.smart.mode;
    // This and the next call compare the old settings with the new ones, so they must run before
    // the state is overwritten.
    schema::keep_prudent_period(config.smart, state.config.smart);
    to_archive = note_model_push(state.config, config, forget, ctx.log);
    // A forgotten model the archive could never take would be gone after a restart: not forgotten.
    if (to_archive && !room) co_return fail(std::move(room).error());
    config.engine.profile_active.reset();
    state.config = std::move(config);
    state.config.rig = std::move(rig);
    schema::clamp_sentinel_limits(state.config.sentinel);
    schema::normalise_smart_settings(state.config.smart);
    schema::start_prudent_period(state.config.smart, now_ms);
    const auto& smart = state.config.smart;
    // Only the step into Active takes a snapshot: going from another mode to Active does, staying
    // in Active does not.
    if (old_mode != schema::SmartMode::Active && !smart.too_new() && smart.mode == schema::SmartMode::Active)
      snapshot = state.config;
    effective = settle_stored_config(state, lines);
    shared = state.supervisor.shared();
    save = prepare_config_push(state);
    stored_smart = state.config.smart;
    // Copied after every adjustment above, since take_back_config recognises this change by
    // comparing with it.
    stored = state.config;
  }

  // Saved first: a change the disk refuses is taken back whole, so memory, settings.json, the
  // engine and the archive keep agreeing (the page is told it failed, and a restart finds the
  // same).
  const auto revision = save.request.revision;
  auto persisting = persist_settings_async(ctx, std::move(save));
  auto saved = co_await std::move(persisting);
  if (!saved) {
    auto taking_back = take_back_config(cell, stored, std::move(before));
    co_await std::move(taking_back);
    co_return fail(std::move(saved).error());
  }

  PendingConfig pending{.config = effective, .revision = revision};
  auto pending_shared = shared;
  // The result can be ignored: if a newer configuration holds the slot, send_config sees that
  // itself and sends nothing.
  auto storing = store_pending_config(std::move(pending_shared), std::move(pending));
  (void)co_await std::move(storing);

  if (snapshot) {
    auto saving = save_curves_snapshot_async(ctx, std::move(*snapshot), now_ms);
    co_await std::move(saving);
  }
  if (to_archive) {
    auto reason = std::string("forgotten");
    auto archiving = archive_model_in_force(ctx.smart, ctx.runtime.blocking(), ctx.supervisor_log,
                                            std::move(*to_archive), std::move(reason), now_ms);
    co_await std::move(archiving);
  }

  auto pushing = send_config(ctx, std::move(shared), std::move(effective), revision);
  auto pushed = co_await std::move(pushing);
  // An error here does not undo the change. It is saved and was offered to the slot, so a new
  // connection can still deliver it.
  if (!pushed) co_return fail(text_of(kSavedNotApplied, std::move(pushed).error()));
  co_return stored_smart;
}

}  // namespace kestrova::sidecar
