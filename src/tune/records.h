#pragma once

// The small records a guided test exchanges with the interface and the engine: the test kind, the
// engine's plan, the readiness checks, the preflight answer and the result summary.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "json/value.h"
#include "sidecar/tune_state.h"

namespace kestrova::tune {

using sidecar::TunePlanPhase;

// "" means "standard"; only "quick", "standard" and "precise" exactly as written.
Result<std::string> parse_tune_kind(std::string_view kind);

// 1 to 80 ASCII letters, digits, '-', '_' and '.', not starting with '.', and not "index" in any
// case: the report store's own rule (smart::is_valid_tune_id), so no test is named after its index.
bool is_valid_tune_id(std::string_view id);

struct TunePlan {
  std::string tune_id;
  std::uint64_t started_at_ms = 0;
  std::vector<TunePlanPhase> phases;
  std::optional<double> total_s = 0.0;
  json::Value thresholds = json::Object{};
  bool drill = false;
};

// Nothing when the reply carries no valid tuneId; every other member falls back on its own.
std::optional<TunePlan> parse_tune_plan(const json::Value& v, std::uint64_t now_ms);
std::optional<TunePlanPhase> read_tune_plan_phase(const json::Value& v);
json::Value tune_plan_phase_value(const TunePlanPhase& phase);
json::Value tune_plan_value(const TunePlan& plan);
std::string serialize_tune_plan(const TunePlan& plan);

struct ReadinessCheck {
  std::string id;
  bool ok = false;
  // "block" or "warn".
  std::string level = "block";
  // "shell" or "engine".
  std::string source = "shell";
  std::string detail;
  json::Value args = json::Object{};

  bool operator==(const ReadinessCheck&) const = default;
};

ReadinessCheck make_readiness_check(std::string id, bool ok, std::string level, std::string detail,
                                    json::Object args = {});
// A check from the engine's answer: any level but "warn" blocks.
ReadinessCheck read_engine_check(const json::Value& v);
json::Value readiness_check_value(const ReadinessCheck& check);
json::Value readiness_checks_value(std::span<const ReadinessCheck> checks);
// The ids of the failed checks that block, in list order.
std::vector<std::string> collect_blocking_checks(std::span<const ReadinessCheck> checks);
std::string join_ids(std::span<const std::string> ids);

struct TunePreflight {
  bool ready = false;
  std::vector<ReadinessCheck> checks;
  json::Array phases;
  std::optional<double> total_s = 0.0;
};

std::string serialize_tune_preflight(const TunePreflight& preflight);

struct TuneResultSummary {
  std::string tune_id;
  bool accepted = false;
  std::string confidence = "none";
  std::vector<std::string> reject_reasons;
  std::optional<json::Object> headline;

  bool operator==(const TuneResultSummary&) const = default;
};

TuneResultSummary tune_result_summary(const json::Value& report);
json::Value serialize_tune_result(const TuneResultSummary& summary);

// The first process name that belongs to a known stress or benchmark tool.
std::optional<std::string> find_blocking_app(std::span<const std::string> processes);

}  // namespace kestrova::tune
