#pragma once

// Profiles as the user's desktop and the interface see them: which profile the rules select for
// the program in the foreground, the programs behind the visible windows, the switch step that
// puts a profile in force, and the profile commands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "platform/foreground.h"
#include "rt/async.h"
#include "schema/profile.h"
#include "sidecar/commands.h"
#include "sidecar/engine_state.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar {

// ---------------------------------------------------------------------------------------------
// The desktop (blocking: run these on the blocking pool)

// What one look at the foreground tells the rules.
struct ForegroundFacts {
  // The program's file name; absent when there is no foreground window or it cannot be read.
  std::optional<std::string> process_name;
  bool full_screen = false;
};

ForegroundFacts read_foreground_facts(platform::Desktop& desktop);

// The `profile` of the first rule that the facts pass, copied as stored (whether or not such a
// profile exists), or nothing.
std::optional<std::string> match_profile_rule(const std::vector<schema::ProfileRule>& rules,
                                              const ForegroundFacts& facts);

std::optional<std::string> match_foreground_profile_rule(platform::Desktop& desktop,
                                                         std::vector<schema::ProfileRule> rules);

// The program names behind the visible windows: one per name ignoring ASCII case (written as the
// first window met writes it), sorted by lower-case form.
std::vector<std::string> visible_window_processes(platform::Desktop& desktop);

// The file-name part of an image path (after the last '\' or '/').
std::string_view process_file_name(std::string_view path);

// ---------------------------------------------------------------------------------------------
// The switch step

inline constexpr std::string_view kProfileChangedEvent = "profile-changed";

// {"name":…,"auto":…,"profileFields":[…]}: the payload of `profile-changed` and the reply of
// `get_profile_state`.
std::string profile_state_json(std::string_view name, bool automatic, const std::vector<std::string>& fields);

// Puts the profile (the empty name: the base configuration) in force: state, `profile-changed`,
// pending slot, settings.json, engine. Fails with "no profile named {}" (nothing changed), or after
// the switch with the push's error (which wins) or the save's.
rt::Async<Status> switch_active_profile(SupervisionContext& ctx, EngineStateCell& cell, std::string name,
                                        bool automatic);

// ---------------------------------------------------------------------------------------------
// The profile commands

rt::Async<CommandReply> apply_profile(SupervisionContext& ctx, EngineStateCell& cell, std::string name);
rt::Async<CommandReply> get_profiles(EngineStateCell& cell);
rt::Async<CommandReply> active_profile(SupervisionContext& ctx, EngineStateCell& cell, platform::Desktop& desktop);
rt::Async<CommandReply> get_active_profile(EngineStateCell& cell);
rt::Async<CommandReply> get_profile_state(EngineStateCell& cell);
rt::Async<CommandReply> list_processes(SupervisionContext& ctx, platform::Desktop& desktop);

}  // namespace kestrova::sidecar
