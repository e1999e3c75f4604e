// The configuration commands: read, replace through the apply step, and import from a backup.

#include "platform/clock.h"
#include "settings/effective.h"
#include "sidecar/commands.h"
#include "sidecar/config_push.h"
#include "sidecar/smart_handoffs.h"
#include "sidecar/text.h"

namespace kestrova::sidecar {

// The lock covers only the copy; the JSON text is built after its release.
rt::Async<CommandReply> get_config(EngineStateCell& cell) {
  schema::KestrovaConfig config;
  {
    auto locked = co_await cell.lock();
    config = locked->config;
  }
  co_return schema::control_config_to_json(config);
}

rt::Async<CommandReply> set_config(SupervisionContext& ctx, EngineStateCell& cell, schema::KestrovaConfig config,
                                   bool forget_model, const ShellHooks* hooks) {
  // Taken before the configuration is moved into the apply step, to be compared with what was
  // really stored.
  const auto sent = schema::smart_settings_to_value(config.smart);
  auto applying = apply_config_step(ctx, cell, std::move(config), forget_model);
  // A failed apply step ends the command here with its error, so neither the page, the shell nor
  // the smart part is told of new settings.
  CO_TRY_ASSIGN(const auto stored, co_await std::move(applying));
  if (schema::smart_settings_to_value(stored) != sent)
    (void)ctx.emitter.emit("smart-config", schema::serialize_smart_settings(stored));
  if (hooks && hooks->smart_settings_stored) hooks->smart_settings_stored(stored);
  ctx.smart.settings_stored(stored);
  co_return std::string(kNullReply);
}

// Replaces the whole configuration under one lock, then saves it and pushes it to the engine
// without the lock. The save and the push are judged separately at the end.
rt::Async<CommandReply> import_config(SupervisionContext& ctx, EngineStateCell& cell, schema::KestrovaConfig config) {
  if (config.schema_version > kSchemaVersion)
    co_return fail(text_of("config schemaVersion ", config.schema_version,
                           " is newer than this Kestrova understands (", kSchemaVersion, ")"));
  auto lines = warning_lines(ctx);
  schema::sort_curve_points(config);
  schema::clamp_sentinel_limits(config.sentinel);
  const auto now_ms = platform::unix_now_ms(ctx.runtime.clock());

  std::optional<schema::KestrovaConfig> snapshot;
  schema::KestrovaConfig effective;
  SettingsSave save;
  EngineShared shared;
  {
    auto locked = co_await cell.lock();
    auto& state = *locked;
    // Checked under the same lock that replaces the configuration, so no test can become active in
    // between.
    if (is_tune_active(state.supervisor.shared().tune)) co_return fail("tuning");
    // Read before the state is overwritten below; the snapshot decision needs the mode that was in
    // force.
    const auto old_mode = state.config.smart.mode;
    schema::keep_prudent_period(config.smart, state.config.smart);
    (void)note_model_push(state.config, config, false, ctx.log);
    config.engine.profile_active.reset();
    // An import can switch boot control off, never on.
    config.engine.boot_control = config.engine.boot_control && state.config.engine.boot_control;
    schema::normalise_smart_settings(config.smart);
    schema::start_prudent_period(config.smart, now_ms);
    // Only a change into Active takes a snapshot; importing Active over Active does not. The copy
    // is made after the smart settings are normalised and before the configuration is moved away.
    if (old_mode != schema::SmartMode::Active && !config.smart.too_new() &&
        config.smart.mode == schema::SmartMode::Active)
      snapshot = config;
    state.config = std::move(config);
    // The effective configuration, the save request with its revision and the shared handle are
    // taken under one lock, so they all describe the same state.
    effective = settle_stored_config(state, lines);
    save = prepare_config_push(state);
    shared = state.supervisor.shared();
  }

  const auto revision = save.request.revision;
  // Stored before the file work, under the same revision that the later push carries.
  PendingConfig pending{.config = effective, .revision = revision};
  auto pending_shared = shared;
  auto storing = store_pending_config(std::move(pending_shared), std::move(pending));
  (void)co_await std::move(storing);

  auto persisting = persist_settings_async(ctx, std::move(save));
  auto saved = co_await std::move(persisting);
  // The curves snapshot is written only once the imported configuration has reached the disk.
  if (saved && snapshot) {
    auto saving = save_curves_snapshot_async(ctx, std::move(*snapshot), now_ms);
    co_await std::move(saving);
  }

  // Pushed even when the save failed: the imported configuration is the one in force, and the
  // engine should not run another one until it next reconnects.
  auto sending = send_config_outcome(ctx, std::move(shared), std::move(effective), revision);
  auto pushed = co_await std::move(sending);
  if (pushed.refused) {
    lines(text_of("[kestrova] import_config: engine refused the imported config (", pushed.status.error(), ")"));
  } else if (!pushed.status) {
    lines(text_of("[kestrova] import_config: live push failed (", pushed.status.error(), "); applied on reconnect"));
  }
  // A save error is reported ahead of an engine refusal. A push that failed without a refusal is
  // only logged, and the command still succeeds if the save did.
  CO_TRY(std::move(saved));
  if (pushed.refused) co_return fail(std::move(pushed.status).error());
  co_return std::string(kNullReply);
}

}  // namespace kestrova::sidecar
