#pragma once

// Profile auto-switching: every 2 s the rules are matched against the foreground program, and a
// change of their selection puts the selected profile in force (or, once they select nothing, the
// profile that was in force before the first automatic switch). Nothing is evaluated while a
// guided test is active.

#include <chrono>

#include "platform/foreground.h"
#include "rt/async.h"
#include "sidecar/engine_state.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar {

inline constexpr std::chrono::seconds kAutoSwitchPeriod{2};
inline constexpr std::chrono::seconds kAutoSwitchLogInterval{60};

// One pass: selection, tracking and, on a change, the switch (failures logged at most once a
// minute under "auto-switch").
rt::Async<void> auto_switch_pass(SupervisionContext& ctx, EngineStateCell& cell, platform::Desktop& desktop);

// A pass at once and every 2 s after it; a pass that overruns the period is followed at once by
// the passes missed meanwhile. Runs until aborted.
rt::Async<void> profile_auto_switch_task(SupervisionContext& ctx, EngineStateCell& cell, platform::Desktop& desktop);

}  // namespace kestrova::sidecar
