#pragma once

// What the user's choice on a finished test makes of the smart settings: "ignore" keeps them,
// "apply" and "trial" put the test's model in force (a full test) or refresh the model in force
// (a quick check). Pure: it returns the new settings or a refusal word and changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"
#include "json/value.h"
#include "schema/learn_state.h"
#include "schema/smart.h"
#include "sidecar/supervisor.h"

namespace kestrova::smart {

// A relearn mark the engine only proposed: reason "bounds" or "rate" with the detail "proposal".
bool is_bound_proposal(const schema::RelearnState& relearn);

// `report` is the stored test report; `fingerprint` the engine's current map fingerprint (none
// while it has reported no smart section); `newest` what the engine has reported this run.
// Refusals: "unknown choice {}", "inForce", "smartTooNew", "aborted", "drill", "engineOffline",
// "rigChanged", "needsFull", "noModel", "modelChanged", "rejected".
Result<schema::SmartSettings> apply_tune_choice(const json::Value& report, const schema::SmartSettings& settings,
                                                const std::optional<std::string>& fingerprint,
                                                std::string_view choice, std::uint64_t now_ms,
                                                sidecar::ModelWatermark newest);

// The machine's sensor and channel map as the engine sees it, from its runtime `smart` section:
// a trimmed non-empty `mapFingerprint`, else a trimmed `fingerprint` of at least 64 hexadecimal
// digits, else none.
std::optional<std::string> read_map_fingerprint(const json::Value& smart);

// +1 that stays at the largest 32-bit value.
std::uint32_t saturating_next(std::uint32_t n);
// A time in ms as a model holds it (at most the largest signed 64-bit value).
std::int64_t model_time(std::uint64_t now_ms);

// The values of `uaRef`, `m`, `rDw`, `rGc` and `tAmbC` among the model's parameters.
std::map<std::string, double> witness_values(const schema::SmartModel& model);

}  // namespace kestrova::smart
