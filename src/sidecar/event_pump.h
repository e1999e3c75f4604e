#pragma once

// The one task per connection that drains the engine's events: it updates the status, the
// telemetry cache and the model watermark, writes the lines worth writing, forwards each event to
// the interface, and hands learned models, promotions and test events on.

#include "pipe/link.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar {

// Handles one event (the pump's body, for tests).
rt::Async<void> handle_engine_event(SupervisionContext& ctx, const EngineShared& shared, pipe::Event event);

// Runs until the channel closes.
rt::Async<void> engine_event_pump(SupervisionContext& ctx, EngineShared shared, pipe::EventReceiver events);

}  // namespace kestrova::sidecar
