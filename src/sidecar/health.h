#pragma once

// The health snapshot the interface is shown, and the broadcaster that sends it as
// `engine-health` whenever it changed in a way the interface can see.

#include <atomic>
#include <memory>
#include <string>

#include "pipe/health.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar {

pipe::HealthSnapshot health_snapshot_of(const EngineStatus& status);
pipe::HealthSnapshot build_health_snapshot(const EngineShared& shared);
// The snapshot's text with `loopAgeMs` as null: what decides whether it changed.
std::string serialize_health_snapshot_text(const pipe::HealthSnapshot& snapshot);

rt::Async<void> engine_health_broadcaster(SupervisionContext& ctx, EngineShared shared,
                                          std::shared_ptr<std::atomic<bool>> shutdown_requested);

}  // namespace kestrova::sidecar
