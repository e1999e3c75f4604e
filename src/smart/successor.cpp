/*
 * Judges whether a learned model may replace the one in force, and builds the demoted copy when it
 * may not. The check is a chain of gates in which the first failure decides the answer: identity
 * and revision, then fields that must not change, then the learning state, then how far each
 * learned parameter moved, and last the airflow conductance. Each refusal says whether the model
 * in force becomes suspect and which node should relearn; the caller passes these to demote_model.
 * The functions share no state, but later gates rely on what earlier ones have ruled out.
 */
#include "smart/successor.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "smart/tune_choice.h"

namespace kestrova::smart {

namespace {

using schema::LearnNode;
using schema::LearnState;
using schema::ModelParam;
using schema::ParamStatus;
using schema::SmartModel;

// The parameters that learning may move; any other must stay exactly equal. The order also decides
// which one is reported when several break a bound.
constexpr std::array<std::string_view, 5> kWitness = {"uaRef", "m", "rDw", "rGc", "tAmbC"};

bool is_witness(std::string_view name) { return std::ranges::find(kWitness, name) != kWitness.end(); }

LearnNode param_node(std::string_view name) { return name == "rGc" ? LearnNode::Gpu : LearnNode::CpuLoop; }

SuccessorOutcome refuse(std::string reason, bool demote, LearnNode node = LearnNode::CpuLoop) {
  return std::unexpected(SuccessorRefusal{std::move(reason), node, demote});
}

// Two absent values match; one absent value does not match a present one.
bool nearly_equal_opt(const std::optional<double>& a, const std::optional<double>& b) {
  if (!a && !b) return true;
  return a && b && nearly_equal(*a, *b);
}

bool is_proposal(const schema::RelearnState& r) { return is_bound_proposal(r); }

// A bound that holds only for numbers (a NaN anywhere fails).
bool within(double lo, double x, double hi) { return lo <= x && x <= hi; }

std::optional<double> param_value(const SmartModel& m, std::string_view name) {
  auto it = m.params.find(std::string(name));
  if (it == m.params.end()) return std::nullopt;
  return it->second.value;
}

std::optional<double> base_value(const LearnState& l, std::string_view name) {
  auto it = l.base.values.find(std::string(name));
  if (it == l.base.values.end()) return std::nullopt;
  return it->second;
}

bool same_nearly(const std::map<std::string, double>& a, const std::map<std::string, double>& b) {
  // With equal sizes, finding each name of `a` in `b` proves that the two sets of names are the
  // same.
  if (a.size() != b.size()) return false;
  for (const auto& [name, value] : a) {
    auto it = b.find(name);
    if (it == b.end() || !nearly_equal(value, it->second)) return false;
  }
  return true;
}

bool airflow_nearly(const std::optional<schema::LearnAirflow>& a, const std::optional<schema::LearnAirflow>& b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  return nearly_equal(a->q_lo_cfm, b->q_lo_cfm) && nearly_equal(a->q_hi_cfm, b->q_hi_cfm) &&
         nearly_equal(a->q_ref_cfm, b->q_ref_cfm) && nearly_equal(a->c_air_per_cfm, b->c_air_per_cfm);
}

// A name missing on either side does not count as a change.
bool listed_param_changed(std::initializer_list<std::string_view> names, const SmartModel& a, const SmartModel& b) {
  for (auto name : names) {
    auto x = param_value(a, name);
    auto y = param_value(b, name);
    if (x && y && !nearly_equal(*x, *y)) return true;
  }
  return false;
}

// Findings are matched by code and time alone, so other fields may differ and new findings may
// appear. A "gRadTrend" finding is exempt and may go away.
bool finding_missing(const std::vector<schema::LearnFinding>& old, const std::vector<schema::LearnFinding>& next) {
  for (const auto& f : old) {
    if (f.code == "gRadTrend") continue;
    bool kept = std::ranges::any_of(next, [&](const schema::LearnFinding& g) { return g.code == f.code && g.at_ms == f.at_ms; });
    if (!kept) return true;
  }
  return false;
}

// Step 9: the first plain field that differs.
std::optional<std::string_view> changed_plain_field(const SmartModel& a, const SmartModel& b) {
  if (a.version != b.version) return "version";
  if (a.confidence != b.confidence) return "confidence";
  if (a.accepted != b.accepted) return "accepted";
  if (!(a.verify == b.verify)) return "verify";
  if (!(a.status == b.status)) return "status";
  if (a.tuned_at != b.tuned_at) return "tunedAt";
  if (!(a.bias.coolant == b.bias.coolant && a.bias.gpu == b.bias.gpu)) return "bias";
  // A change to Online is allowed from any source. Otherwise the source must stay, so going from
  // Online back to another one is refused.
  if (b.source != schema::ModelSource::Online && a.source != b.source) return "source";
  return std::nullopt;
}

// Step 10 for one name found in `from`, looked up in `other`.
std::optional<SuccessorRefusal> param_refusal(const std::string& name, const SmartModel& from, const SmartModel& other,
                                              bool from_is_old) {
  auto node = param_node(name);
  auto it = other.params.find(name);
  if (it == other.params.end()) return SuccessorRefusal{"param set changed (" + name + ")", node, true};
  // Whichever side the name came from, p is the old entry and q the new one.
  const ModelParam& p = from_is_old ? from.params.at(name) : it->second;
  const ModelParam& q = from_is_old ? it->second : from.params.at(name);
  if (is_witness(name)) {
    if (p.status != q.status || !(p.other == q.other)) return SuccessorRefusal{name + " status changed", node, true};
    // A witness that is still a prior may not move at all. One with another status passes here,
    // and its movement is bounded later in check_model_successor.
    if (p.status == ParamStatus::Prior &&
        !(nearly_equal(p.value, q.value) && nearly_equal_opt(p.lo90, q.lo90) && nearly_equal_opt(p.hi90, q.hi90)))
      return SuccessorRefusal{name + " is a prior", node, true};
    return std::nullopt;
  }
  // Exact comparison, unlike the tolerance used for witnesses, since nothing should have
  // recalculated these.
  if (!(p == q)) return SuccessorRefusal{"unlearned param " + name + " changed", node, true};
  return std::nullopt;
}

bool has_interval(const ModelParam& p) { return p.lo90.has_value() && p.hi90.has_value(); }

// The airflow check: the radiator's conductance at both ends of the learned airflow range.
std::optional<SuccessorRefusal> airflow_refusal(const SmartModel& old, const SmartModel& next, const LearnState& nl,
                                                double days) {
  // uaRef and m can each stay within their own bound and still move the conductance too far
  // together. In one day uaRef may fall to 0.976 of its value and m may rise by 0.012; at half the
  // reference flow, with a large c, G falls to about 0.976 × 0.5^0.012 = 0.968, below the 0.975
  // allowed.
  auto refusal = [](std::string reason) { return SuccessorRefusal{std::move(reason), LearnNode::CpuLoop, true}; };
  if (!nl.base.airflow) return refusal("G(Q): no flow constants");
  const auto& flow = *nl.base.airflow;
  auto base_ua = base_value(nl, "uaRef");
  auto ua_old = param_value(old, "uaRef");
  auto ua_new = param_value(next, "uaRef");
  // A side without uaRef is taken to be at the base value, so the comparison still has a number to
  // use.
  if (!ua_old) ua_old = base_ua;
  if (!ua_new) ua_new = base_ua;
  if (!ua_old || !ua_new || !base_ua) return refusal("G(Q): no uaRef");
  auto base_m = base_value(nl, "m");
  double m_old = param_value(old, "m").value_or(base_m.value_or(0.0));
  double m_new = param_value(next, "m").value_or(base_m.value_or(0.0));
  double m_base = base_m.value_or(m_old);
  for (double q : {flow.q_lo_cfm, flow.q_hi_cfm}) {
    double c = q * flow.c_air_per_cfm;
    double r = q / flow.q_ref_cfm;
    // The heat exchanger formula, with c as the air's capacity rate at this flow. At the reference
    // flow r is 1, so ua = 10 and c = 20 give 20 × (1 − e^−0.5), about 7.87.
    auto g = [&](double ua, double m) { return c * (1.0 - std::exp(-ua * std::pow(r, m) / c)); };
    double g_old = g(*ua_old, m_old);
    double g_new = g(*ua_new, m_new);
    double g_base = g(*base_ua, m_base);
    // Written as a negated "all positive" so that a NaN from the formula is refused too. It also
    // guards the two divisions below.
    if (!(flow.q_ref_cfm > 0 && c > 0 && g_old > 0 && g_new > 0 && g_base > 0)) return refusal("G(Q) not computable");
    auto q_text = plain_number(std::round(q));
    // For one day the ratio may lie between 0.975 and 1.015.
    if (!within(std::pow(0.98, days) - 0.005, g_new / g_old, std::pow(1.01, days) + 0.005))
      return refusal("G(" + q_text + " CFM) moved beyond the daily bound");
    if (!within(0.749999999, g_new / g_base, 1.100000001)) return refusal("G(" + q_text + " CFM) beyond its cumulative cap");
  }
  return std::nullopt;
}

}  // namespace

// The tolerance is absolute for values up to 1 and relative above: 1e-9 near zero, 1e-6 at 1000. A
// NaN equals nothing, not even another NaN.
bool nearly_equal(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return false;
  if (a == b) return true;
  return std::fabs(a - b) <= 1e-9 * std::max({std::fabs(a), std::fabs(b), 1.0});
}

bool witness_daily_bound_ok(std::string_view name, double a, double b, double d) {
  if (name == "m") return within(-(0.01 * d) - 0.002, b - a, 0.01 * d + 0.002);
  if (name == "rDw" || name == "rGc") return a > 0 && within(std::pow(0.99, d) - 0.005, b / a, std::pow(1.02, d) + 0.005);
  if (name == "uaRef") return a > 0 && within(std::pow(0.98, d) - 0.005, b / a, std::pow(1.01, d) + 0.005);
  return within(-(0.5 * d) - 0.1, b - a, 1.0 * d + 0.1);
}

// Measured from the fixed base, whatever the number of days, because steps within the daily bound
// add up. A uaRef falling 2% a day is still at 0.754 of its base after 14 days and passes below
// the 0.75 limit on the 15th.
bool witness_cumulative_cap_ok(std::string_view name, double base, double b) {
  if (name == "m") return within(-0.05 - 1e-9, b - base, 0.05 + 1e-9);
  if (name == "rDw" || name == "rGc") return base > 0 && within(0.899999999, b / base, 1.250000001);
  if (name == "uaRef") return base > 0 && within(0.749999999, b / base, 1.100000001);
  return within(-3 - 1e-9, b - base, 3 + 1e-9);
}

// Fixed notation for the refusal texts, with no exponent: 1e21 is written out as 22 digits. The
// largest double needs 309 digits, which the buffer holds.
std::string plain_number(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d > 0 ? "inf" : "-inf");
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(d);
  return std::string(buf, end);
}

// A refusal with `false` leaves the model in force alone; one with `true` asks the caller to
// demote it. The order matters: only a newer model of the same lineage and epoch gets as far as
// the gates that demote, so a stale or foreign one cannot cause a demotion.
SuccessorOutcome check_model_successor(const SmartModel* in_force, const SmartModel& next) {
  // Refusals that leave the model in force as it is.
  if (!in_force) return refuse("noStoredModel", false);
  const SmartModel& old = *in_force;
  if (old.too_new() || next.too_new()) return refuse("tooNew", false);
  // An empty fingerprint or tune id in the model in force never matches, even against another
  // empty one.
  if (old.fingerprint.empty() || old.tune_id.empty() || next.fingerprint != old.fingerprint ||
      next.tune_id != old.tune_id)
    return refuse("lineage", false);
  if (next.epoch != old.epoch) return refuse("epoch", false);
  // An equal revision is refused too, so the same model arriving twice changes nothing.
  if (next.revision <= old.revision) return refuse("revision", false);
  if (old.learn && old.learn->too_new()) return refuse("learnTooNew", false);

  // Refusals that make the model in force suspect.
  if (!next.learn) return refuse("learnMissing", true);
  if (next.learn->too_new()) return refuse("learnVersion", true);
  const LearnState& nl = *next.learn;
  // An empty state stands in when the old model has not learned yet, so the comparisons below need
  // no second form.
  const LearnState ol = old.learn ? *old.learn : LearnState{};

  if (auto field = changed_plain_field(old, next)) return refuse("changed " + std::string(*field), true);

  // Run in both directions: the first pass finds parameters that were dropped, the second those
  // that were added.
  for (const auto& [name, p] : old.params)
    if (auto r = param_refusal(name, old, next, true)) return std::unexpected(*r);
  for (const auto& [name, p] : next.params)
    if (auto r = param_refusal(name, next, old, false)) return std::unexpected(*r);

  if (old.learn) {
    if (ol.version != nl.version) return refuse("learn.version changed", true);
    if (!same_nearly(ol.base.values, nl.base.values) || !same_nearly(ol.base.half_width_rel, nl.base.half_width_rel) ||
        !airflow_nearly(ol.base.airflow, nl.base.airflow))
      return refuse("learn.base changed", true);
  } else {
    if (nl.version != 1) return refuse("learn.version changed", true);
    // The first learning state fixes the base that the cumulative caps are measured from, so each
    // base value it gives must be the stored one. A base may be missing here; the witness is then
    // refused only if it moves.
    for (auto name : kWitness) {
      auto base = base_value(nl, name);
      if (!base) continue;
      auto stored = param_value(old, name);
      if (!stored || !nearly_equal(*stored, *base))
        return refuse("learn.base." + std::string(name) + " is not the stored value", true, param_node(name));
    }
  }

  // An intercept may appear where there was none, but once set it must stay.
  if (ol.witness.tctl_intercept_k) {
    if (!nl.witness.tctl_intercept_k || !nearly_equal(*ol.witness.tctl_intercept_k, *nl.witness.tctl_intercept_k) ||
        !nearly_equal_opt(ol.witness.tctl_intercept_sigma_k, nl.witness.tctl_intercept_sigma_k))
      return refuse("witness intercept changed", true);
  }
  // Each old band must still be there; new ones may be added.
  for (const auto& band : ol.witness.bands) {
    if (std::ranges::find(nl.witness.bands, band) == nl.witness.bands.end()) return refuse("witness band changed", true);
  }

  if (ol.relearn) {
    const auto& mark = *ol.relearn;
    // A pending relearn must come back with the same reason, node, time and detail. The one
    // exception is a mark that was only a proposal, which may be replaced by one that is not.
    bool same = nl.relearn && nl.relearn->reason == mark.reason && nl.relearn->node == mark.node &&
                nl.relearn->at_ms == mark.at_ms && nl.relearn->detail == mark.detail;
    bool proposal_firmed = is_proposal(mark) && nl.relearn && !is_proposal(*nl.relearn);
    if (!same && !proposal_firmed) return refuse("relearn cleared or altered", true, mark.node);
  }
  for (auto node : ol.frozen) {
    if (std::ranges::find(nl.frozen, node) == nl.frozen.end()) return refuse("frozen cleared", true, node);
  }
  for (const auto& [name, count] : ol.samples) {
    auto it = nl.samples.find(name);
    // A missing counter counts as zero, so dropping one that stood at 40 is refused, while
    // dropping one at 0 is not.
    std::uint64_t now_count = it == nl.samples.end() ? 0 : it->second;
    if (now_count < count)
      return refuse("samples shrunk (" + name + ")", true, name == "gpu" ? LearnNode::Gpu : LearnNode::CpuLoop);
  }
  if (finding_missing(ol.findings, nl.findings)) return refuse("findings dropped", true);
  if (nl.day.count < ol.day.count) return refuse("learning day count went back", true);
  // Cannot wrap below zero, because a count that went back was refused just above.
  const std::uint64_t day_delta = nl.day.count - ol.day.count;
  // Two models on the same learning day get one day's allowance: counts 12 and 12 give 1, 12 and
  // 15 give 3.
  const double days = day_delta == 0 ? 1.0 : static_cast<double>(day_delta);

  for (auto name : kWitness) {
    auto pa = old.params.find(std::string(name));
    auto pb = next.params.find(std::string(name));
    // The parameter gate has refused names present on one side only, so a witness skipped here is
    // missing from both.
    if (pa == old.params.end() || pb == next.params.end()) continue;
    const std::string n(name);
    auto node = param_node(name);
    double a = pa->second.value;
    double b = pb->second.value;
    // A value that has not moved skips the bounds, and so needs no base.
    if (!nearly_equal(a, b)) {
      if (!witness_daily_bound_ok(name, a, b, days))
        return refuse(n + " moved beyond the daily bound (" + plain_number(a) + " → " + plain_number(b) + ", " +
                          std::to_string(day_delta == 0 ? 1 : day_delta) + " day(s))",
                      true, node);
      auto base = base_value(nl, name);
      if (!base) return refuse(n + " moved without a base", true, node);
      if (!witness_cumulative_cap_ok(name, *base, b))
        return refuse(n + " beyond its cumulative cap (" + plain_number(b) + " vs base " + plain_number(*base) + ")",
                      true, node);
    }
    // An interval needs both ends; one end alone counts as none. It may change its width but may
    // not appear or vanish.
    bool had = has_interval(pa->second);
    bool has = has_interval(pb->second);
    if (had && !has) return refuse(n + " lost its interval", true, node);
    if (!had && has) return refuse(n + " gained an interval", true, node);
    if (had && has) {
      auto rel = nl.base.half_width_rel.find(n);
      if (rel != nl.base.half_width_rel.end()) {
        double half = (*pb->second.hi90 - *pb->second.lo90) / 2;
        // The interval may not claim more precision than the base's relative half width. With a
        // value of 10 and 0.05, the half width must be at least 0.5, so 9.6 to 10.4 is refused.
        // The negated form also refuses a NaN.
        if (!(half >= std::fabs(b) * rel->second - 1e-9))
          return refuse(n + " interval narrower than the test's", true, node);
      }
    }
  }

  // Only these two parameters enter the conductance, so if neither moved the model passes even
  // without flow constants.
  if (!listed_param_changed({"uaRef", "m"}, old, next)) return next;
  if (auto r = airflow_refusal(old, next, nl, days)) return std::unexpected(*r);
  return next;
}

SmartModel demote_model(const SmartModel& in_force, std::uint32_t refused_revision, std::uint32_t newest_revision,
                        std::string_view reason, LearnNode node, std::uint64_t now_ms) {
  SmartModel d = in_force;
  // The new revision starts from the highest of the three, so it also passes the refused one: 7 in
  // force, 9 refused and 8 newest give 10.
  d.revision = saturating_next(std::max({in_force.revision, refused_revision, newest_revision}));
  d.updated_at = model_time(now_ms);
  if (!d.learn) d.learn = LearnState{};
  // A learning state in a newer format is left unmarked; only the revision and the time have
  // changed.
  if (d.learn->too_new()) return d;
  schema::mark_relearn(*d.learn, schema::RelearnReason::Bounds, node, now_ms,
                       "refusedByShell: " + std::string(reason));
  return d;
}

}  // namespace kestrova::smart
