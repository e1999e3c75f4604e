#pragma once

// The link operations handed to the guided test (request, is-connected, drop with a reconnect
// hold) and the window telemetry rate.

#include <chrono>
#include <memory>

#include "json/result.h"
#include "pipe/link.h"
#include "pipe/protocol.h"
#include "sidecar/engine_state.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar {

inline constexpr std::string_view kLinkNotConnected = "engine not connected";

class EngineLink {
 public:
  EngineLink(SupervisionContext& ctx, EngineShared shared) : ctx_(&ctx), shared_(std::move(shared)) {}

  // The engine's reply as it came, or "engine not connected", or the request's error.
  rt::Async<Result<pipe::Response>> engine_link_request(pipe::EngineCommand command, rt::Duration timeout) const;
  // Never waits: a busy link slot counts as connected.
  bool engine_link_is_connected() const;
  // Holds the next reconnection for `hold` and closes the current link.
  rt::Async<void> engine_link_drop(rt::Duration hold) const;

  const EngineShared& shared() const { return shared_; }

 private:
  SupervisionContext* ctx_;
  EngineShared shared_;
};

rt::Async<void> drop_link_with_hold(SupervisionContext& ctx, EngineShared shared, rt::Duration hold);

// Switches the engine's telemetry between the configured interval and the fast rate when the main
// window is shown or hidden; remembered for later connections.
rt::Async<void> window_telemetry_rate(SupervisionContext& ctx, EngineStateCell& cell, bool shown);

}  // namespace kestrova::sidecar
