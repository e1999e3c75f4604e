#pragma once

// The trial report: a time window of the trial log condensed into coverage, the planned against
// the actual noise per load regime, the components the plan failed to hold, the model's residuals,
// what limited the processor and the graphics card, group duties, the slowest plan, faults and
// ceiling changes. Pure, except for the reading of a window of the log.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/program_log.h"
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

// Condenses the minutes of a window, given one at a time in time order, into the TrialSummary
// JSON, keeping only the figures the report is made of (no minute is held). Minutes outside the
// window are left out.
class TrialSummaryBuilder {
 public:
  explicit TrialSummaryBuilder(TrialWindow window);
  void add(const SmartTrialMinute& minute);
  std::string finish() const;

 private:
  struct Mean {
    double sum = 0.0;
    std::size_t n = 0;
    void add(double x);
    std::optional<double> value() const;
  };
  struct CompValues {
    std::vector<double> meas;
    std::vector<double> pred;
  };
  struct Regime {
    std::uint32_t minutes = 0;
    std::vector<double> plan;
    std::vector<double> actual;
    std::map<std::string, CompValues> comp;
  };
  struct GroupMeans {
    Mean plan;
    Mean actual;
  };

  void add_trial(const SmartTrialMinute& minute);

  TrialWindow window_;
  std::uint64_t minutes_ = 0;
  std::map<std::string_view, std::uint32_t> by_state_;
  std::vector<double> plan_;
  std::vector<double> actual_;
  std::array<Regime, 4> regimes_;
  std::map<std::string, std::uint32_t> over_;
  std::map<std::string, TrialRes> res_;
  WordCounts cpu_limits_;
  WordCounts gpu_limits_;
  std::uint64_t faults_ = 0;
  std::optional<double> p99_;
  std::optional<double> last_ceiling_;
  std::uint32_t ceiling_changes_ = 0;
  std::map<std::string, GroupMeans> groups_;
};

// The TrialSummary JSON of the minutes (any order; those outside the window are left out).
std::string summarize_trial(std::vector<SmartTrialMinute> minutes, TrialWindow window);

// The TrialSummary JSON of the window of the trial log in `folder`, streamed (blocking).
std::string summarize_trial_log(const std::filesystem::path& folder, TrialWindow window, AppLog* log = nullptr);

}  // namespace kestrova::smart
