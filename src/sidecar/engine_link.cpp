/*
 * Sends single commands over the current engine link, closes that link with a pause before
 * reconnection, and switches the telemetry rate. Each coroutine gets the link through current_link
 * and ends early when there is none. Two values outlive the call for the link supervisor: its loop
 * reads reconnect_hold_until_ms before the next connection attempt, and its connection set-up
 * reads telemetry_fast for the subscription.
 */
#include "sidecar/engine_link.h"

#include <limits>

#include "sidecar/config_push.h"

namespace kestrova::sidecar {

rt::Async<Result<pipe::Response>> EngineLink::engine_link_request(pipe::EngineCommand command,
                                                                  rt::Duration timeout) const {
  auto finding_link = current_link(shared_);
  auto link = co_await std::move(finding_link);
  if (!link) co_return fail(std::string(kLinkNotConnected));
  auto requesting = pipe::engine_request(std::move(link), std::move(command), timeout);
  auto reply = co_await std::move(requesting);
  co_return reply;
}

bool EngineLink::engine_link_is_connected() const {
  // The mutex is asynchronous and this is a plain function, so it can only try the lock, not await
  // it.
  auto guard = shared_.link_slot->mutex.try_lock();
  if (!guard) return true;
  return shared_.link_slot->link && shared_.link_slot->link->is_connected();
}

rt::Async<void> EngineLink::engine_link_drop(rt::Duration hold) const {
  auto shared = shared_;
  auto dropping = drop_link_with_hold(*ctx_, std::move(shared), hold);
  co_await std::move(dropping);
}

rt::Async<void> drop_link_with_hold(SupervisionContext& ctx, EngineShared shared, rt::Duration hold) {
  const auto now = platform::unix_now_ms(ctx.runtime.clock());
  // A negative hold becomes 0 and a part of a millisecond is cut off.
  const auto hold_ms = static_cast<std::uint64_t>(
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(hold).count()));
  // The test subtracts instead of adding, so the sum cannot wrap round to a time in the past. With
  // now at 10000 and a hold of 1500 ms, until is 11500; a sum past the maximum stays at the
  // maximum.
  const auto until = hold_ms > std::numeric_limits<std::uint64_t>::max() - now ? std::numeric_limits<std::uint64_t>::max()
                                                                               : now + hold_ms;
  // Stored before the link is closed, so the supervisor finds the hold in place when it notices
  // the drop. It is stored even when there is no link to close.
  shared.reconnect_hold_until_ms->store(until);
  auto finding_link = current_link(shared);
  auto link = co_await std::move(finding_link);
  if (!link) co_return;
  ctx.supervisor_log.line("drill dropPipe: closing the engine link, no reconnect for " +
                          std::to_string(hold_ms / 1000) + " s");
  co_await link->close();
}

rt::Async<void> window_telemetry_rate(SupervisionContext& ctx, EngineStateCell& cell, bool shown) {
  EngineShared shared;
  {
    auto locked = co_await cell.lock();
    shared = locked->supervisor.shared();
  }
  // One step records the wish and tells whether it changed, so a repeated call sends nothing. It
  // comes before the link check, so a change made while disconnected still counts for the next
  // connection.
  if (shared.telemetry_fast->exchange(shown) == shown) co_return;
  std::uint32_t configured = 1000;
  {
    auto guard = co_await shared.pending_config->mutex.lock();
    if (const auto& config = shared.pending_config->content.config) configured = config->engine.telemetry_interval_ms;
  }
  auto finding_link = current_link(shared);
  auto link = co_await std::move(finding_link);
  if (!link) co_return;
  // A configured 0 counts as 1000. The fast rate only shortens the interval: 1000 becomes 250,
  // while 100 stays 100.
  std::uint32_t interval = configured == 0 ? 1000 : configured;
  if (shown) interval = std::min<std::uint32_t>(interval, 250);
  auto command = pipe::EngineCommand{pipe::cmd::Subscribe{.interval_ms = interval, .sensors = {}}};
  auto requesting = pipe::engine_request(std::move(link), std::move(command), ctx.timings.request_timeout);
  auto reply = co_await std::move(requesting);
  // A missing reply and a reply that carries an error end in the same log line; telemetry_fast
  // keeps its new value in both cases.
  std::optional<std::string> error;
  if (!reply) {
    error = reply.error();
  } else if (auto value = pipe::response_into_result(std::move(*reply)); !value) {
    error = value.error();
  }
  if (error)
    ctx.log.app_log(std::string("window: telemetry rate (fast=") + (shown ? "true" : "false") + ") not applied: " +
                    *error);
}

}  // namespace kestrova::sidecar
