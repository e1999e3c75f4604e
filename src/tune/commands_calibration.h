#pragma once

// The calibration commands: one header, several at once, and cancelling a sweep. The program only
// relays: it asks the engine with a time-out fitted to the sweep and turns the reply into
// calibration records for the interface, which stores them. Nothing is kept between calls, and
// the test state is not consulted (the interface refuses a sweep while a test runs).

#include <cstdint>
#include <string>
#include <vector>

#include "rt/async.h"
#include "sidecar/commands.h"

namespace kestrova::tune {

inline constexpr std::uint32_t kDefaultCalibrationSteps = 10;
inline constexpr std::uint64_t kDefaultCalibrationDwellMs = 1500;

// The engine request's time-out in milliseconds for one header, capped at 300 s; saturating.
std::uint64_t calibrate_channel_timeout_ms(std::uint32_t steps, std::uint64_t dwell_ms);
// The same for a batch of `controls` headers (each counted, repeats too), capped at 600 s.
std::uint64_t calibrate_batch_timeout_ms(std::uint32_t steps, std::uint64_t dwell_ms, std::size_t controls);

// `steps` 0 stands for 10 and `dwellMs` 0 for 1500; other values reach the engine unchanged.
rt::Async<sidecar::CommandReply> calibrate_channel(sidecar::EngineStateCell& cell, std::string control,
                                                   std::uint32_t steps, std::uint64_t dwell_ms);
rt::Async<sidecar::CommandReply> calibrate_batch(sidecar::EngineStateCell& cell, std::vector<std::string> controls,
                                                 std::uint32_t steps, std::uint64_t dwell_ms);
// true only when the engine answered `cancelled: true`.
rt::Async<sidecar::CommandReply> calibrate_cancel(sidecar::EngineStateCell& cell, std::string control);

}  // namespace kestrova::tune
