#pragma once

// One request to the engine on behalf of an interface command: the current link (or "engine not
// connected (degraded — fans on BIOS)"), the request with its time-out, and the reply's value or
// the engine's error text. The state's lock is held only to reach the link.

#include "json/result.h"
#include "json/value.h"
#include "pipe/protocol.h"
#include "rt/async.h"
#include "rt/timers.h"
#include "sidecar/engine_state.h"

namespace kestrova::sidecar {

rt::Async<Result<json::Object>> ask_engine(EngineStateCell& cell, pipe::EngineCommand command, rt::Duration timeout);

}  // namespace kestrova::sidecar
