#pragma once

// The rig description on its own: read it, or replace and save it (the engine gets it with the
// next configuration pushed for another reason).

#include <string>

#include "json/result.h"
#include "rt/async.h"
#include "schema/rig.h"
#include "sidecar/config_push.h"
#include "sidecar/engine_state.h"

namespace kestrova::app {

inline constexpr std::string_view kTuning = "tuning";

// The stored rig as compact JSON.
rt::Async<std::string> get_rig(sidecar::EngineStateCell& cell);

// Replaces the stored rig and saves it alone; the replacement stands whatever the save's outcome.
// "tuning" while a test is active (nothing changed), else the save's error text.
rt::Async<Status> set_rig(sidecar::SupervisionContext& ctx, sidecar::EngineStateCell& cell, schema::RigConfig rig);

}  // namespace kestrova::app
