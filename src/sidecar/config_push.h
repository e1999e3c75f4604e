#pragma once

// How a change of the control configuration leaves the program: to settings.json, to the pending
// configuration slot (which every new connection sends), to the engine, and to the curves
// snapshot. The pattern of every change:
//
//   auto locked = co_await cell.lock();
//   ... change locked->config / active_profile ...
//   auto effective = settings::sorted_effective_config(locked->config, locked->active_profile, lines);
//   auto save = prepare_config_push(*locked);                 // advances save_revision
//   auto shared = locked->supervisor.shared();
//   locked.release();
//   PendingConfig pending{effective, save.request.revision};
//   auto storing = store_pending_config(shared, std::move(pending));
//   auto stored = co_await std::move(storing);
//   auto persisting = persist_settings_async(ctx, std::move(save));
//   auto saved = co_await std::move(persisting);
//   auto pushing = push_config_to_engine(ctx, shared, std::move(effective), save_revision, "smart");
//   co_await std::move(pushing);
//
// The revision orders both the saves and the pushes: a configuration built under an older
// revision never replaces a newer one in the slot, and is not pushed once a newer one is there.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"
#include "pipe/protocol.h"
#include "schema/config.h"
#include "schema/smart.h"
#include "settings/settings_file.h"
#include "sidecar/engine_state.h"
#include "sidecar/supervisor.h"
#include "sidecar/unwritten.h"

namespace kestrova::sidecar {

// One save of settings.json as built under the state's lock.
struct SettingsSave {
  settings::SettingsSaveRequest request;
  // The settings could not be read at start-up: the save is refused.
  bool read_only = false;
};

// Under the state's lock: advances save_revision and builds the save of the stored configuration
// and the active profile.
SettingsSave prepare_config_push(EngineState& state);

// Under the state's lock, once a whole new configuration is stored: the test's text slot follows
// the model in force, an active profile the configuration no longer has gives way to the base one,
// and the configuration the engine is to run is given back.
schema::KestrovaConfig settle_stored_config(EngineState& state, const settings::ErrorLines& lines);

// Saves on the blocking pool, after another try of the kept unwritten files (so that a save never
// persists a state whose displaced model is not archived yet when the disk allows both); the save's error text, the read-only refusal, or
// "settings task failed: {}".
rt::Async<Status> persist_settings_async(SupervisionContext& ctx, SettingsSave save);

// Keeps a write the disk refused (see UnwrittenFiles) and starts the retry timer when none runs.
void keep_unwritten(SupervisionContext& ctx, UnwrittenFiles::Write write);
// Tries the kept writes again on the blocking pool.
rt::Async<void> retry_unwritten(SupervisionContext& ctx);

// Replaces the slot's content unless it holds a configuration of a higher revision; false when
// the slot kept the newer one.
rt::Async<bool> store_pending_config(EngineShared shared, PendingConfig pending);

// Sends `config` (of save revision `revision`) to the engine, when a link exists and the pending
// slot holds nothing newer, while holding the slot's lock so that pushes reach the engine in
// revision order. Success without a link or when a newer configuration superseded this one; else
// the request's error text or the engine's refusal.
rt::Async<Status> send_config(SupervisionContext& ctx, EngineShared shared, schema::KestrovaConfig config,
                              std::uint64_t revision);

// A push's outcome: success (sent and accepted, or nothing to send); otherwise the request's own
// error, or the engine's refusal (`refused`), whose text is the engine's and may read like anything.
struct SendOutcome {
  Status status;
  bool refused = false;
};

// send_config, telling a request that failed from an engine that refused.
rt::Async<SendOutcome> send_config_outcome(SupervisionContext& ctx, EngineShared shared,
                                           schema::KestrovaConfig config, std::uint64_t revision);

// As send_config, but failures are only logged: "{label}: live push failed ({}); applied on
// reconnect" or "{label}: the engine refused the config ({}); applied on reconnect".
rt::Async<void> push_config_to_engine(SupervisionContext& ctx, EngineShared shared, schema::KestrovaConfig config,
                                      std::uint64_t revision, std::string label);

// store_pending_config followed by push_config_to_engine.
rt::Async<void> push_config(SupervisionContext& ctx, EngineShared shared, PendingConfig pending, std::string label);

// Writes the curves snapshot on the blocking pool; the smart store logs its outcome.
rt::Async<void> save_curves_snapshot_async(SupervisionContext& ctx, schema::KestrovaConfig config,
                                           std::uint64_t at_ms);

// The plan of a `smartPlan` reply's value, or "engine returned no plan".
Result<json::Object> check_plan_reply(const json::Object& reply);

// The start of the error of a configuration that was saved but that the engine refused or did
// not receive: the engine keeps running the previous one until it next reconnects.
inline constexpr std::string_view kSavedNotApplied = "saved, not applied by the engine: ";

// Puts a new configuration in force: the stored SmartSettings, "tuning" (nothing changed), the
// save's error (not saved), or, once saved, kSavedNotApplied and the push's error or the engine's
// refusal.
rt::Async<Result<schema::SmartSettings>> apply_config_step(SupervisionContext& ctx, EngineStateCell& cell,
                                                           schema::KestrovaConfig config, bool forget);

}  // namespace kestrova::sidecar
