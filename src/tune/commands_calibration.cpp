/*
 * Relays calibration sweeps to the engine and checks what comes back. The two sweep commands first
 * refuse while a guided test is active, then work out a time-out from the steps and dwell, ask the
 * engine, and decode its reply into calibration records that are written out again as JSON text.
 * Cancelling skips the test check and uses a short fixed time-out. The arithmetic saturates, so
 * extreme arguments end at the caps instead of wrapping to a short wait.
 */
#include "tune/commands_calibration.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include "json/writer.h"
#include "pipe/link.h"
#include "pipe/protocol.h"
#include "schema/channel.h"
#include "schema/codec.h"
#include "sidecar/engine_ask.h"
#include "sidecar/engine_state.h"
#include "sidecar/tune_state.h"

namespace kestrova::tune {

namespace {

using sidecar::CommandReply;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kBaseMs = 15'000;
constexpr std::uint64_t kChannelCapMs = 300'000;
constexpr std::uint64_t kBatchCapMs = 600'000;
constexpr std::uint64_t kPerHeaderMs = 2'000;
constexpr std::uint64_t kStepSettleMs = 4'000;
constexpr auto kCancelTimeout = std::chrono::seconds(5);

// Compares before adding, so the sum itself cannot wrap.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
// The test for a zero a also keeps the division from dividing by zero.
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) { return a != 0 && b > kMax / a ? kMax : a * b; }

std::uint32_t steps_or_default(std::uint32_t steps) { return steps == 0 ? kDefaultCalibrationSteps : steps; }
std::uint64_t dwell_or_default(std::uint64_t dwell_ms) { return dwell_ms == 0 ? kDefaultCalibrationDwellMs : dwell_ms; }

// Down and back up through steps + 1 levels, each dwelling and settling.
std::uint64_t sweep_ms(std::uint32_t steps, std::uint64_t dwell_ms) {
  // The floors of 2 steps and 100 ms apply to the estimate only; the engine is sent the caller's
  // own values. With the defaults, 10 steps and 1500 ms, the sweep is 2 * 11 * (1500 + 4000) =
  // 121,000 ms.
  std::uint64_t s = std::max<std::uint64_t>(steps_or_default(steps), 2);
  std::uint64_t d = std::max<std::uint64_t>(dwell_or_default(dwell_ms), 100);
  return sat_mul(sat_mul(2, s + 1), sat_add(d, kStepSettleMs));
}

// The cast to a signed count cannot go negative here, because both time-outs are capped far below
// its range.
rt::Duration millis(std::uint64_t ms) { return std::chrono::milliseconds(static_cast<std::int64_t>(ms)); }

// A guided test drives the machine at full load: no sweep may take its fans meanwhile, whichever
// client asks.
rt::Async<Status> refuse_during_test(sidecar::EngineStateCell& cell) {
  // The lock ends with this coroutine, so it is not held through a sweep that may take minutes.
  auto locked = co_await cell.lock();
  if (sidecar::is_tune_active(locked->supervisor.shared().tune)) co_return fail("tuning");
  co_return Status{};
}

}  // namespace

// The defaults give 15,000 + 121,000 = 136,000 ms. With 30 steps of 2000 ms the sum would be
// 387,000, so the cap of 300,000 applies.
std::uint64_t calibrate_channel_timeout_ms(std::uint32_t steps, std::uint64_t dwell_ms) {
  return std::min(kChannelCapMs, sat_add(kBaseMs, sweep_ms(steps, dwell_ms)));
}

// A further header adds 2 s, not another sweep: four headers with the defaults give 136,000 +
// 8,000 = 144,000 ms.
std::uint64_t calibrate_batch_timeout_ms(std::uint32_t steps, std::uint64_t dwell_ms, std::size_t controls) {
  auto headers = sat_mul(kPerHeaderMs, static_cast<std::uint64_t>(controls));
  return std::min(kBatchCapMs, sat_add(sat_add(kBaseMs, sweep_ms(steps, dwell_ms)), headers));
}

rt::Async<CommandReply> calibrate_channel(sidecar::EngineStateCell& cell, std::string control, std::uint32_t steps,
                                          std::uint64_t dwell_ms) {
  auto checking = refuse_during_test(cell);
  CO_TRY(co_await std::move(checking));
  auto timeout = millis(calibrate_channel_timeout_ms(steps, dwell_ms));
  auto command = pipe::EngineCommand{pipe::cmd::Calibrate{
      .control = std::move(control), .steps = steps_or_default(steps), .dwell_ms = dwell_or_default(dwell_ms)}};
  auto asking = sidecar::ask_engine(cell, std::move(command), timeout);
  CO_TRY_ASSIGN(auto answered, co_await std::move(asking));
  const auto* result = answered.find("result");
  if (!result) co_return fail(std::string("calibrate response missing `result`"));
  // Decoding and writing again means a malformed record becomes an error here instead of reaching
  // the interface.
  CO_TRY_ASSIGN(auto read, schema::read_calibration(*result));
  co_return schema::to_compact(read);
}

rt::Async<CommandReply> calibrate_batch(sidecar::EngineStateCell& cell, std::vector<std::string> controls,
                                        std::uint32_t steps, std::uint64_t dwell_ms) {
  auto checking = refuse_during_test(cell);
  CO_TRY(co_await std::move(checking));
  // The count must be taken before the list is moved into the command below; afterwards the size
  // would no longer be reliable.
  auto timeout = millis(calibrate_batch_timeout_ms(steps, dwell_ms, controls.size()));
  auto command = pipe::EngineCommand{pipe::cmd::CalibrateBatch{
      .controls = std::move(controls), .steps = steps_or_default(steps), .dwell_ms = dwell_or_default(dwell_ms)}};
  auto asking = sidecar::ask_engine(cell, std::move(command), timeout);
  CO_TRY_ASSIGN(auto answered, co_await std::move(asking));
  const auto* results = answered.find("results");
  if (!results || !results->is_object()) co_return fail(std::string("calibrateBatch response missing `results`"));
  // Each record keeps its fields in their own order, so the object is written member by member.
  std::string out = "{";
  for (const auto& [id, value] : results->as_object()) {
    // One unreadable record fails the whole batch, and the records already written to the text are
    // dropped with it.
    CO_TRY_ASSIGN(auto read, schema::read_calibration(value));
    if (out.size() > 1) out += ',';
    // The header's id is written as a JSON text, so quotes or backslashes in it are escaped.
    out += json::to_compact(json::Value(id));
    out += ':';
    out += schema::to_compact(read);
  }
  out += '}';
  co_return out;
}

// Not refused during a guided test, unlike the sweeps.
rt::Async<CommandReply> calibrate_cancel(sidecar::EngineStateCell& cell, std::string control) {
  auto command = pipe::EngineCommand{pipe::cmd::CalibrateCancel{.control = std::move(control)}};
  rt::Duration timeout = kCancelTimeout;
  auto asking = sidecar::ask_engine(cell, std::move(command), timeout);
  CO_TRY_ASSIGN(auto answered, co_await std::move(asking));
  const auto* cancelled = answered.find("cancelled");
  // A missing or non-boolean member counts as false, not as an error; only a failed request is
  // one.
  bool yes = cancelled && cancelled->is_bool() && cancelled->as_bool();
  co_return std::string(yes ? "true" : "false");
}

}  // namespace kestrova::tune
