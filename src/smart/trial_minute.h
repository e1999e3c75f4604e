#pragma once

// One minute of smart mode as the trial log keeps it: how many ping replies were taken and in which
// engine state, the ceiling and character, power, noise, per-component temperatures, the actuator
// groups' duties, what limited the processor and the graphics card, the prediction residuals, the
// guard time, the planning time and new engine faults. One compact JSON object per line.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/result.h"
#include "schema/codec.h"

namespace kestrova::smart {

// [mean, max]
using TrialPair = std::array<double, 2>;
using WordCounts = std::map<std::string, std::uint32_t>;

inline constexpr std::size_t kResidualBins = 22;

struct TrialStates {
  std::uint32_t trial = 0;
  std::uint32_t warmup = 0;
  std::uint32_t paused = 0;
  std::uint32_t fallback = 0;
  std::uint32_t active = 0;

  bool operator==(const TrialStates&) const = default;
  static const schema::Record<TrialStates>& schema();
};

struct TrialPower {
  TrialPair cpu = {0.0, 0.0};
  TrialPair gpu = {0.0, 0.0};

  bool operator==(const TrialPower&) const = default;
  static const schema::Record<TrialPower>& schema();
};

struct TrialDba {
  std::optional<TrialPair> plan;
  std::optional<TrialPair> actual;

  bool operator==(const TrialDba&) const = default;
  static const schema::Record<TrialDba>& schema();
};

struct TrialComp {
  std::optional<TrialPair> meas;
  std::optional<double> pred;
  std::optional<double> ceil;
  WordCounts st;

  bool operator==(const TrialComp&) const = default;
  static const schema::Record<TrialComp>& schema();
};

struct TrialGroup {
  std::optional<double> plan;
  std::optional<double> actual;

  bool operator==(const TrialGroup&) const = default;
  static const schema::Record<TrialGroup>& schema();
};

struct TrialLimiter {
  WordCounts cpu;
  WordCounts gpu;

  bool operator==(const TrialLimiter&) const = default;
  static const schema::Record<TrialLimiter>& schema();
};

struct TrialRes {
  std::uint32_t n = 0;
  double sum = 0.0;
  double sum_sq = 0.0;
  double abs_max = 0.0;
  std::vector<std::uint32_t> hist;

  bool operator==(const TrialRes&) const = default;
  static const schema::Record<TrialRes>& schema();
};

struct SmartTrialMinute {
  std::uint32_t v = 0;
  std::uint64_t t = 0;
  std::uint32_t n = 0;
  TrialStates states;
  double ceiling_c = 0.0;
  std::string character;
  TrialPower power;
  std::optional<double> ambient_c;
  std::optional<double> ppt_obs_w;
  TrialDba dba;
  std::map<std::string, TrialComp> comp;
  std::map<std::string, TrialGroup> groups;
  TrialLimiter limiter;
  std::map<std::string, TrialRes> res;
  double guard_s = 0.0;
  std::optional<double> plan_p99_ms;
  std::uint32_t faults = 0;

  bool operator==(const SmartTrialMinute&) const = default;
  static const schema::Record<SmartTrialMinute>& schema();
};

// Compact, every key always written.
std::string serialize_trial_minute(const SmartTrialMinute& minute);
// Lenient about missing and unknown keys, strict about types and repeated keys.
Result<SmartTrialMinute> read_trial_minute_line(std::string_view line);

// The residual bin of a reading: below −5 → 0, 5 and above → 21, else half-degree bins 1 … 20.
std::size_t residual_bin(double r);
// round(x × 10^decimals) / 10^decimals, halves away from zero.
double round_to(double x, int decimals);

}  // namespace kestrova::smart
