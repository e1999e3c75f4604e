#pragma once

// Whether a model the engine learned may follow the model in force: same lineage and epoch, a
// higher revision, nothing that learning must not touch changed, its inherited history kept, and
// each learned parameter moved no further than a bound that grows with the learning days. Pure.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "schema/learn_state.h"
#include "schema/smart_model.h"

namespace kestrova::smart {

struct SuccessorRefusal {
  std::string reason;
  schema::LearnNode node = schema::LearnNode::CpuLoop;
  // The model in force is suspect: the adoption demotes it.
  bool demote = false;

  bool operator==(const SuccessorRefusal&) const = default;
};

using SuccessorOutcome = std::expected<schema::SmartModel, SuccessorRefusal>;

// `in_force` may be null (no model in force).
SuccessorOutcome check_model_successor(const schema::SmartModel* in_force, const schema::SmartModel& next);

// |a − b| ≤ 1e-9 × max(|a|, |b|, 1); a NaN is never nearly equal to anything.
bool nearly_equal(double a, double b);

// The movement of one parameter over `days` learning days, and against its base.
bool witness_daily_bound_ok(std::string_view name, double a, double b, double days);
bool witness_cumulative_cap_ok(std::string_view name, double base, double b);

// The model in force after a refusal that makes it suspect: renumbered above everything seen
// (`refused_revision`, `newest_revision`), stamped `now_ms`, marked for relearning on `node`.
schema::SmartModel demote_model(const schema::SmartModel& in_force, std::uint32_t refused_revision,
                                std::uint32_t newest_revision, std::string_view reason, schema::LearnNode node,
                                std::uint64_t now_ms);

// A number as the refusal texts write it: shortest round-trip form, no exponent, whole values
// without a decimal point.
std::string plain_number(double d);

}  // namespace kestrova::smart
