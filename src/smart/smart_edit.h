#pragma once

// The profile-aware smart edit: a change applied to the smart settings as the active profile sees
// them, each changed value then stored where it belongs (the profile's override for the fields it
// overrides, the base settings for the rest). The revert, the tray's choices and the promotion of a
// model are this edit with different changes; `apply_smart_edit` carries one out end to end.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"
#include "log/program_log.h"
#include "rt/async.h"
#include "schema/config.h"
#include "schema/smart.h"
#include "sidecar/engine_state.h"
#include "sidecar/supervisor.h"

namespace kestrova::smart {

using SmartChange = std::function<void(schema::SmartSettings&)>;

// Changes `config` in place. "smartTooNew" (nothing changed), or a copy of the whole configuration
// when the edit turned smart mode "active" (for the curves snapshot).
Result<std::optional<schema::KestrovaConfig>> smart_edit(schema::KestrovaConfig& config, std::string_view profile,
                                                         std::uint64_t now_ms, const SmartChange& change, AppLog& log);

Result<std::optional<schema::KestrovaConfig>> smart_settings_after_revert(schema::KestrovaConfig& config,
                                                                          std::string_view profile,
                                                                          std::uint64_t now_ms, AppLog& log);
Result<std::optional<schema::KestrovaConfig>> smart_settings_after_promotion(schema::KestrovaConfig& config,
                                                                             std::string_view profile,
                                                                             std::uint64_t now_ms,
                                                                             std::string_view group, AppLog& log);

// The prudent first day is armed for the model in force, named `group`.
bool promotion_armed(const schema::SmartSettings& smart, std::string_view group);

// The active profile when it exists, else the base ("").
std::string edit_profile_name(const schema::KestrovaConfig& config, std::string_view active_profile);

// A profile override changed: presence, or presence or value of ceilingC, character, noise.capDba.
bool profile_smart_changed(const std::optional<schema::ProfileSmart>& before,
                           const std::optional<schema::ProfileSmart>& after);

struct SmartEditOutcome {
  // The base smart settings after the change (the event and the reply).
  schema::SmartSettings smart;
  // The save's outcome.
  Status saved;
};

// Under the state's lock: the edit, the effective configuration and the save snapshot; after it:
// the pending slot, the save, the push (labelled "smart"), the curves snapshot when the edit turned
// smart mode active, `smart-config`, `profile-smart` when the profile's override changed, and the
// tray refresh. "smartTooNew" when nothing was changed.
using SmartEditFn = std::function<Result<std::optional<schema::KestrovaConfig>>(schema::KestrovaConfig&,
                                                                                std::string_view, std::uint64_t)>;
rt::Async<Result<SmartEditOutcome>> apply_smart_edit(sidecar::SupervisionContext& ctx, sidecar::EngineStateCell& cell,
                                                     SmartEditFn edit);

// Emits `smart-config` with the settings and hands them to the tray.
void announce_smart_settings(sidecar::SupervisionContext& ctx, const schema::SmartSettings& smart);

}  // namespace kestrova::smart
