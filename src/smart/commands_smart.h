#pragma once

// The smart commands of the interface: the model lineage with rollback and forget, the revert to
// the user's curves, the curves snapshot and its restore, the health report and weekly history,
// the trial report, series and clearing, and the three requests relayed to the engine. Each
// answers the compact JSON of its reply or the error text the page shows; none holds the state's
// lock across file or engine work.

#include <cstdint>
#include <optional>
#include <string>

#include "json/value.h"
#include "rt/async.h"
#include "sidecar/commands.h"
#include "sidecar/engine_state.h"
#include "smart/smart_edit.h"
#include "smart/smart_store.h"

namespace kestrova::smart {

using sidecar::CommandReply;
using sidecar::EngineStateCell;
using sidecar::SupervisionContext;

inline constexpr rt::Duration kSmartPlanTimeout = std::chrono::seconds(2);
inline constexpr rt::Duration kSmartRelayTimeout = std::chrono::seconds(5);

rt::Async<CommandReply> smart_models(SmartStore& store, SupervisionContext& ctx, EngineStateCell& cell);
rt::Async<CommandReply> smart_rollback(SmartStore& store, SupervisionContext& ctx, EngineStateCell& cell,
                                       std::string id);
rt::Async<CommandReply> smart_forget_model(SmartStore& store, SupervisionContext& ctx, EngineStateCell& cell);
rt::Async<CommandReply> smart_revert(SupervisionContext& ctx, EngineStateCell& cell);

rt::Async<CommandReply> smart_snapshot(SmartStore& store, SupervisionContext& ctx, EngineStateCell& cell);
rt::Async<CommandReply> smart_restore_curves(SmartStore& store, SupervisionContext& ctx, EngineStateCell& cell);

rt::Async<CommandReply> smart_health(SmartStore& store, SupervisionContext& ctx, EngineStateCell& cell);
rt::Async<CommandReply> smart_history(SmartStore& store, SupervisionContext& ctx, std::optional<std::uint64_t> from_ms,
                                      std::optional<std::uint64_t> to_ms);

rt::Async<CommandReply> smart_trial_report(SmartStore& store, SupervisionContext& ctx,
                                           std::optional<std::uint64_t> from_ms, std::optional<std::uint64_t> to_ms);
rt::Async<CommandReply> smart_trial_series(SmartStore& store, SupervisionContext& ctx, std::uint64_t from_ms,
                                           std::uint64_t to_ms);
rt::Async<CommandReply> smart_trial_clear(SmartStore& store, SupervisionContext& ctx);

rt::Async<CommandReply> smart_plan(SupervisionContext& ctx, EngineStateCell& cell, json::Value scenario);
rt::Async<CommandReply> smart_reset(SupervisionContext& ctx, EngineStateCell& cell);
rt::Async<CommandReply> smart_recorder_dump(SupervisionContext& ctx, EngineStateCell& cell);

// {"path","configPath","rows"} of a `smartRecorderDump` reply value.
std::string read_recorder_dump_reply(const json::Object& v);

// A tray smart item: the change applied through the profile-aware edit, saved, pushed, announced
// and logged.
rt::Async<void> apply_tray_smart_choice(SupervisionContext& ctx, EngineStateCell& cell, std::string id,
                                        SmartChange change);

}  // namespace kestrova::smart
