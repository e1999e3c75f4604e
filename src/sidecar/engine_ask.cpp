/*
 * Finds the link, sends one request on it and unwraps the reply, so a missing link, a failed
 * request and a refusal all reach the caller as the same kind of error.
 */
#include "sidecar/engine_ask.h"

#include "pipe/link.h"

namespace kestrova::sidecar {

rt::Async<Result<json::Object>> ask_engine(EngineStateCell& cell, pipe::EngineCommand command, rt::Duration timeout) {
  auto linking = link_or_degraded_error(cell);
  auto link = co_await std::move(linking);
  if (!link) co_return fail(std::move(link).error());
  auto requesting = pipe::engine_request(std::move(*link), std::move(command), timeout);
  auto reply = co_await std::move(requesting);
  if (!reply) co_return fail(std::move(reply).error());
  co_return pipe::response_into_result(std::move(*reply));
}

}  // namespace kestrova::sidecar
