#pragma once

// The trial report: a time window of the trial log condensed into coverage, the planned against
// the actual noise per load regime, the components the plan failed to hold, the model's residuals,
// what limited the processor and the graphics card, group duties, the slowest plan, faults and
// ceiling changes. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smart/trial_minute.h"

namespace kestrova::smart {

// "idle", "gaming", "full" or "mixed".
std::string_view classify_load_regime(const SmartTrialMinute& minute);
// The state with the largest count; ties go to the earlier of trial, warmup, paused, fallback, active.
std::string_view dominant_state(const TrialStates& states);
// The median to one decimal, or none for an empty list.
std::optional<double> median_1dp(std::vector<double> values);

struct TrialWindow {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
};

// `to` defaults to now, `from` to 24 hours before `to`; a `from` after `to` gives an empty window.
TrialWindow trial_report_window(std::optional<std::uint64_t> from_ms, std::optional<std::uint64_t> to_ms,
                                std::uint64_t now_ms);

// The TrialSummary JSON of the minutes (any order; those outside the window are left out).
std::string summarize_trial(std::vector<SmartTrialMinute> minutes, TrialWindow window);

// The series reply: the minutes as the log writes them, in a JSON array.
std::string trial_series_json(const std::vector<SmartTrialMinute>& minutes);

}  // namespace kestrova::smart
