#pragma once

// The engine's learning state, carried inside a learned model. The program never computes it: it
// keeps it, sends it back, compares it and marks it for relearning. The reader is lenient and never
// fails; damage that matters to the model becomes a relearn mark instead of trusted numbers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "schema/codec.h"

namespace kestrova::schema {

enum class LearnNode { CpuLoop, Gpu, Both };
enum class RelearnReason { Rate, Step, Bounds, Cumulative, CoolantSensor };

template <>
struct WordsOf<LearnNode> {
  static constexpr std::string_view name = "LearnNode";
  static constexpr std::pair<LearnNode, std::string_view> words[] = {
      {LearnNode::CpuLoop, "cpuLoop"}, {LearnNode::Gpu, "gpu"}, {LearnNode::Both, "both"}};
};

template <>
struct WordsOf<RelearnReason> {
  static constexpr std::string_view name = "RelearnReason";
  static constexpr std::pair<RelearnReason, std::string_view> words[] = {
      {RelearnReason::Rate, "rate"},
      {RelearnReason::Step, "step"},
      {RelearnReason::Bounds, "bounds"},
      {RelearnReason::Cumulative, "cumulative"},
      {RelearnReason::CoolantSensor, "coolantSensor"}};
};

// The four airflow values of a base come together or not at all.
struct LearnAirflow {
  double q_lo_cfm = 0.0;
  double q_hi_cfm = 0.0;
  double q_ref_cfm = 0.0;
  double c_air_per_cfm = 0.0;

  bool operator==(const LearnAirflow&) const = default;
};

struct LearnBase {
  // Parameter name → base value; written as members of the base object itself.
  std::map<std::string, double> values;
  std::map<std::string, double> half_width_rel;
  std::optional<LearnAirflow> airflow;

  bool operator==(const LearnBase&) const = default;
};

struct LearnDay {
  std::uint64_t start_ms = 0;
  std::uint64_t run_ms = 0;
  std::uint64_t count = 0;
  std::map<std::string, double> values;

  bool operator==(const LearnDay&) const = default;
  static const Record<LearnDay>& schema();
};

struct WitnessBand {
  double p_w = 0.0;
  double c0 = 0.0;
  double sigma = 0.0;
  std::uint64_t at_ms = 0;
  // "test" for a band measured during the load test, "online" otherwise.
  std::string source = "online";

  bool operator==(const WitnessBand&) const = default;
  static const Record<WitnessBand>& schema();
};

struct LearnWitness {
  std::optional<double> tctl_intercept_k;
  std::optional<double> tctl_intercept_sigma_k;
  std::uint64_t at_ms = 0;
  std::vector<WitnessBand> bands;

  bool operator==(const LearnWitness&) const = default;
  static const Record<LearnWitness>& schema();
};

struct RelearnState {
  RelearnReason reason = RelearnReason::Bounds;
  LearnNode node = LearnNode::Both;
  std::uint64_t at_ms = 0;
  std::string detail;

  bool operator==(const RelearnState&) const = default;
  static const Record<RelearnState>& schema();
};

struct DailyFit {
  std::uint64_t day = 0;
  double g_ref = 0.0;
  double g_ref_est = 0.0;
  double g_ref_sigma = 0.0;
  std::optional<double> r_dw;
  std::optional<double> r_g_ref;
  std::optional<double> t_amb_c;
  std::optional<double> load_min;

  bool operator==(const DailyFit&) const = default;
  static const Record<DailyFit>& schema();
};

struct LearnFinding {
  std::string code;
  std::uint64_t at_ms = 0;
  json::Value args = json::Object{};

  bool operator==(const LearnFinding&) const = default;
  static const Record<LearnFinding>& schema();
};

inline constexpr std::size_t kMaxWitnessBands = 12;
inline constexpr std::size_t kMaxDailyFits = 21;
inline constexpr std::size_t kMaxLearnFindings = 8;

struct LearnState {
  std::uint32_t version = 1;
  LearnBase base;
  LearnDay day;
  std::map<std::string, std::uint64_t> samples;
  // The engine's batch accumulators, kept as received.
  std::optional<json::Value> batch;
  LearnWitness witness;
  std::vector<LearnNode> frozen;
  std::optional<RelearnState> relearn;
  std::vector<DailyFit> daily;
  std::vector<LearnFinding> findings;
  // Members this program does not know, written after the known ones in key order.
  json::Object other;
  // A block from a newer program, held whole and written back unchanged.
  std::optional<json::Value> verbatim;

  bool too_new() const { return verbatim.has_value(); }
  bool operator==(const LearnState&) const = default;
};

LearnState read_learn_state(const json::Value& v);
void normalise_learn_state(LearnState& state);
void write_learn_state(const LearnState& state, json::Writer& w);

// Whether a new mark may replace the present one: a mark the engine only proposed gives way to a
// firm one, nothing else is replaced.
bool relearn_replaceable(const std::optional<RelearnState>& present, RelearnReason reason,
                         std::string_view detail);
void mark_relearn(LearnState& state, RelearnReason reason, LearnNode node, std::uint64_t at_ms,
                  std::string detail);
RelearnState unreadable_relearn();

}  // namespace kestrova::schema
