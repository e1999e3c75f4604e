/*
 * Turns one minute of the trial log into a line of JSON and back, and holds the arithmetic the
 * report shares. Each struct hands out a record that pairs its members with JSON keys, and both
 * serialize_trial_minute and read_trial_minute_line go through the schema layer built on those
 * records. PairRule covers the one shape that needs its own rule, the two-number array.
 * residual_bin and round_to are plain functions of their arguments.
 */
#include "smart/trial_minute.h"

#include <cmath>

#include "json/errors.h"

namespace kestrova::smart {

namespace {

using schema::field;

// A two-element array of numbers.
struct PairRule {
  // Checks run from the outside in: the array first, then its length, then both elements, so
  // items[0] and items[1] are only touched once the size is known to be 2. PairRule itself has no
  // branch for null; members that may be absent use OptionalPair instead.
  static Result<TrialPair> from_value(const json::Value& v) {
    if (!v.is_array()) return fail(json::invalid_type(v, "a pair of numbers"));
    const auto& items = v.as_array();
    if (items.size() != 2) return fail(json::invalid_length(items.size(), "a pair of numbers"));
    if (!items[0].is_number() || !items[1].is_number()) return fail("a pair of numbers expected");
    return TrialPair{items[0].to_double(), items[1].to_double()};
  }
  static void write(const TrialPair& p, json::Writer& w) {
    w.begin_array();
    w.number(p[0]);
    w.number(p[1]);
    w.end_array();
  }
};

using OptionalPair = schema::Nullable<TrialPair, PairRule>;
using Counts = schema::MapOf<std::uint32_t>;

}  // namespace

// The record is a function-local static, built on the first call and shared by later ones, so the
// returned reference stays valid. The quoted keys are the stored format: changing one stops it
// matching lines already written.
const schema::Record<TrialStates>& TrialStates::schema() {
  static const schema::Record<TrialStates> record("TrialStates", {
      field<&TrialStates::trial>("trial"),
      field<&TrialStates::warmup>("warmup"),
      field<&TrialStates::paused>("paused"),
      field<&TrialStates::fallback>("fallback"),
      field<&TrialStates::active>("active"),
  });
  return record;
}

const schema::Record<TrialPower>& TrialPower::schema() {
  static const schema::Record<TrialPower> record("TrialPower", {
      field<&TrialPower::cpu, PairRule>("cpu"),
      field<&TrialPower::gpu, PairRule>("gpu"),
  });
  return record;
}

const schema::Record<TrialDba>& TrialDba::schema() {
  static const schema::Record<TrialDba> record("TrialDba", {
      field<&TrialDba::plan, OptionalPair>("plan"),
      field<&TrialDba::actual, OptionalPair>("actual"),
  });
  return record;
}

const schema::Record<TrialComp>& TrialComp::schema() {
  static const schema::Record<TrialComp> record("TrialComp", {
      field<&TrialComp::meas, OptionalPair>("meas"),
      field<&TrialComp::pred>("pred"),
      field<&TrialComp::ceil>("ceil"),
      field<&TrialComp::st, Counts>("st"),
  });
  return record;
}

const schema::Record<TrialGroup>& TrialGroup::schema() {
  static const schema::Record<TrialGroup> record("TrialGroup", {
      field<&TrialGroup::plan>("plan"),
      field<&TrialGroup::actual>("actual"),
  });
  return record;
}

const schema::Record<TrialLimiter>& TrialLimiter::schema() {
  static const schema::Record<TrialLimiter> record("TrialLimiter", {
      field<&TrialLimiter::cpu, Counts>("cpu"),
      field<&TrialLimiter::gpu, Counts>("gpu"),
  });
  return record;
}

// The record does not fix the length of hist, so a reader must not assume kResidualBins entries.
const schema::Record<TrialRes>& TrialRes::schema() {
  static const schema::Record<TrialRes> record("TrialRes", {
      field<&TrialRes::n>("n"),
      field<&TrialRes::sum>("sum"),
      field<&TrialRes::sum_sq>("sumSq"),
      field<&TrialRes::abs_max>("absMax"),
      field<&TrialRes::hist, schema::ListOf<std::uint32_t>>("hist"),
  });
  return record;
}

const schema::Record<SmartTrialMinute>& SmartTrialMinute::schema() {
  static const schema::Record<SmartTrialMinute> record("SmartTrialMinute", {
      field<&SmartTrialMinute::v>("v"),
      field<&SmartTrialMinute::t>("t"),
      field<&SmartTrialMinute::n>("n"),
      field<&SmartTrialMinute::states>("states"),
      field<&SmartTrialMinute::ceiling_c>("ceilingC"),
      field<&SmartTrialMinute::character>("character"),
      field<&SmartTrialMinute::power>("power"),
      field<&SmartTrialMinute::ambient_c>("ambientC"),
      field<&SmartTrialMinute::ppt_obs_w>("pptObsW"),
      field<&SmartTrialMinute::dba>("dba"),
      field<&SmartTrialMinute::comp, schema::MapOf<TrialComp>>("comp"),
      field<&SmartTrialMinute::groups, schema::MapOf<TrialGroup>>("groups"),
      field<&SmartTrialMinute::limiter>("limiter"),
      field<&SmartTrialMinute::res, schema::MapOf<TrialRes>>("res"),
      field<&SmartTrialMinute::guard_s>("guardS"),
      field<&SmartTrialMinute::plan_p99_ms>("planP99Ms"),
      field<&SmartTrialMinute::faults>("faults"),
  });
  return record;
}

std::string serialize_trial_minute(const SmartTrialMinute& minute) { return schema::to_compact(minute); }

Result<SmartTrialMinute> read_trial_minute_line(std::string_view line) {
  return schema::read_text<SmartTrialMinute>(line);
}

// The half-degree bins include their lower edge: −5 falls in bin 1, and 0.3 gives 1 + floor(10.6)
// = 11.
std::size_t residual_bin(double r) {
  if (r < -5.0) return 0;
  if (r >= 5.0) return kResidualBins - 1;
  auto bin = 1 + static_cast<std::size_t>(std::floor((r + 5.0) * 2.0));
  // For a reading just under 5, r + 5.0 can round up to 10, which would give 21, the bin kept for
  // 5 and above.
  return std::min<std::size_t>(bin, 20);
}

// For example, 2.25 to one decimal becomes 22.5, then 23, then 2.3.
double round_to(double x, int decimals) {
  double scale = std::pow(10.0, decimals);
  return std::round(x * scale) / scale;
}

}  // namespace kestrova::smart
