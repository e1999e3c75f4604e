/*
 * Turns the JSON of a learning state into a LearnState and back, without ever refusing the input.
 * read_learn_state first sets aside a block from a newer program; otherwise it reads the marks,
 * then the base, and turns damage found in the base into marks and frozen nodes through
 * mark_relearn. The remaining parts are read on their own, and damage there drops or zeroes values
 * without a mark. Writing goes through the record tables, then adds the unknown members, and
 * normalise_learn_state relies on both directions agreeing.
 */
#include "schema/learn_state.h"

#include <cmath>

#include "schema/lenient.h"

namespace kestrova::schema {

using namespace lenient;

// Like the other tables here, this one is built on first use and then shared. A function-local
// static is initialised once even with several threads, and does not depend on the initialisation
// order of other source files.
const Record<LearnDay>& LearnDay::schema() {
  static const Record<LearnDay> record("LearnDay", {
      field<&LearnDay::start_ms>("startMs"),
      field<&LearnDay::run_ms>("runMs"),
      field<&LearnDay::count>("count"),
      field<&LearnDay::values>("values"),
  });
  return record;
}

const Record<WitnessBand>& WitnessBand::schema() {
  static const Record<WitnessBand> record("WitnessBand", {
      field<&WitnessBand::p_w>("pW"),
      field<&WitnessBand::c0>("c0"),
      field<&WitnessBand::sigma>("sigma"),
      field<&WitnessBand::at_ms>("atMs"),
      field<&WitnessBand::source>("source"),
  });
  return record;
}

const Record<LearnWitness>& LearnWitness::schema() {
  static const Record<LearnWitness> record("LearnWitness", {
      field<&LearnWitness::tctl_intercept_k>("tctlInterceptK"),
      field<&LearnWitness::tctl_intercept_sigma_k>("tctlInterceptSigmaK"),
      field<&LearnWitness::at_ms>("atMs"),
      field<&LearnWitness::bands>("bands"),
  });
  return record;
}

// The two enums name their EnumWord rule explicitly, so they are stored as the words listed in
// WordsOf.
const Record<RelearnState>& RelearnState::schema() {
  static const Record<RelearnState> record("RelearnState", {
      field<&RelearnState::reason, EnumWord<RelearnReason>>("reason"),
      field<&RelearnState::node, EnumWord<LearnNode>>("node"),
      field<&RelearnState::at_ms>("atMs"),
      field<&RelearnState::detail>("detail"),
  });
  return record;
}

const Record<DailyFit>& DailyFit::schema() {
  static const Record<DailyFit> record("DailyFit", {
      field<&DailyFit::day>("day"),
      field<&DailyFit::g_ref>("gRef"),
      field<&DailyFit::g_ref_est>("gRefEst"),
      field<&DailyFit::g_ref_sigma>("gRefSigma"),
      field<&DailyFit::r_dw>("rDw"),
      field<&DailyFit::r_g_ref>("rGRef"),
      field<&DailyFit::t_amb_c>("tAmbC"),
      field<&DailyFit::load_min>("loadMin"),
  });
  return record;
}

const Record<LearnFinding>& LearnFinding::schema() {
  static const Record<LearnFinding> record("LearnFinding", {
      field<&LearnFinding::code>("code"),
      field<&LearnFinding::at_ms>("atMs"),
      field<&LearnFinding::args>("args"),
  });
  return record;
}

namespace {

// The parameters become direct members of the base object, beside halfWidthRel and the airflow
// keys. A parameter must therefore not carry one of those names, or the key would appear twice;
// read_base keeps them out of values.
void write_base(const LearnBase& base, json::Writer& w) {
  w.begin_object();
  for (const auto& [name, value] : base.values) {
    w.key(name);
    w.number(value);
  }
  w.key("halfWidthRel");
  MapOf<double>::write(base.half_width_rel, w);
  // Without airflow none of the four keys is written, so reading the result back does not take it
  // for a damaged airflow.
  if (base.airflow) {
    const auto& a = *base.airflow;
    for (auto [key, value] : {std::pair<std::string_view, double>{"qLoCfm", a.q_lo_cfm},
                              {"qHiCfm", a.q_hi_cfm},
                              {"qRefCfm", a.q_ref_cfm},
                              {"cAirPerCfm", a.c_air_per_cfm}}) {
      w.key(key);
      w.number(value);
    }
  }
  w.end_object();
}

using BaseWriter = WriteOnly<LearnBase, &write_base>;

// This table serves writing only: BaseWriter refuses to read, so a state must come in through
// read_learn_state. The order of the fields is the order in which they are written.
const Record<LearnState>& state_table() {
  static const Record<LearnState> record("LearnState", {
      field<&LearnState::version>("version"),
      field<&LearnState::base, BaseWriter>("base"),
      field<&LearnState::day>("day"),
      field<&LearnState::samples>("samples"),
      field<&LearnState::batch>("batch"),
      field<&LearnState::witness>("witness"),
      field<&LearnState::frozen, ListOf<LearnNode, EnumWord<LearnNode>>>("frozen"),
      field<&LearnState::relearn>("relearn"),
      field<&LearnState::daily>("daily"),
      field<&LearnState::findings>("findings"),
  });
  return record;
}

// Must name the same keys as state_table. A key missing here would also land in other and be
// written twice; a key listed here but not in the table would be lost on the next write.
constexpr std::string_view kStateKeys[] = {"version", "base",    "day",     "samples", "batch",
                                           "witness", "frozen",  "relearn", "daily",   "findings"};
constexpr std::string_view kAirflowKeys[] = {"qLoCfm", "qHiCfm", "qRefCfm", "cAirPerCfm"};
// The same five names that node_of maps to a node; the two must change together.
constexpr std::string_view kNodeParams[] = {"uaRef", "m", "rDw", "rGc", "tAmbC"};

// The node whose learning a parameter belongs to; nothing for parameters outside the five.
std::optional<LearnNode> node_of(std::string_view param) {
  if (param == "rGc") return LearnNode::Gpu;
  if (param == "uaRef" || param == "m" || param == "rDw" || param == "tAmbC") return LearnNode::CpuLoop;
  return std::nullopt;
}

// Zero is refused as well as negative, non-finite and non-numeric values.
std::optional<double> positive(const json::Value* v) {
  auto d = finite_number(v);
  if (!d || *d <= 0) return std::nullopt;
  return d;
}

// The limits themselves pass: m of 1.5 is kept and 1.6 refused, tAmbC of 60 is kept and 61
// refused. Any other key, known or not, only has to be finite and above zero.
std::optional<double> parameter_value(std::string_view key, const json::Value* v) {
  auto d = positive(v);
  if (!d) return std::nullopt;
  if (key == "m" && *d > 1.5) return std::nullopt;
  if (key == "tAmbC" && *d > 60) return std::nullopt;
  return d;
}

std::optional<double> non_negative(const json::Value* v) {
  auto d = finite_number(v);
  if (!d || *d < 0) return std::nullopt;
  return d;
}

// 3.0 passes and 3.5 does not. There is no upper limit here; count_value does the cutting when the
// number is converted.
bool whole_non_negative(const json::Value* v) {
  auto d = non_negative(v);
  return d && std::trunc(*d) == *d;
}

// Absent or null: absent. A finite number: that number. Anything else refuses the whole entry.
bool optional_finite(const json::Value& entry, std::string_view key, std::optional<double>& out) {
  const auto* v = entry.find(key);
  if (!v || v->is_null()) return true;
  out = finite_number(v);
  return out.has_value();
}

// Absent or null means no mark, but anything present yields one, however damaged, so a request to
// relearn is not lost.
std::optional<RelearnState> read_relearn(const json::Value* v) {
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_object()) return unreadable_relearn();
  RelearnState r;
  const auto* reason = v->find("reason");
  if (auto known = word<RelearnReason>(reason)) {
    r.reason = *known;
    take_text(*v, "detail", r.detail);
  } else {
    // An unknown reason becomes Bounds and its text moves into the detail: "drift" gives
    // "unknown:drift", the number 7 gives "unknown:7". The entry's own detail is not kept. Since
    // the result uses a known reason, it reads back unchanged.
    r.reason = RelearnReason::Bounds;
    r.detail = "unknown:";
    if (reason) r.detail += reason->is_string() ? reason->as_string() : json::to_compact(*reason);
  }
  // A node that cannot be read widens to Both instead of leaving one of them out.
  r.node = word<LearnNode>(v->find("node")).value_or(LearnNode::Both);
  r.at_ms = time_value(v->find("atMs"));
  return r;
}

// Errs towards freezing: a value that is not a list, or a single unknown word in it, gives just
// Both, whatever was read before. Duplicates are dropped, so gpu, gpu, cpuLoop gives gpu, cpuLoop.
std::vector<LearnNode> read_frozen(const json::Value* v) {
  std::vector<LearnNode> frozen;
  if (!v || v->is_null()) return frozen;
  if (!v->is_array()) return {LearnNode::Both};
  for (const auto& item : v->as_array()) {
    auto node = word<LearnNode>(&item);
    if (!node) return {LearnNode::Both};
    if (std::find(frozen.begin(), frozen.end(), *node) == frozen.end()) frozen.push_back(*node);
  }
  return frozen;
}

// Parameters outside the five have no node, so their damage leaves no mark. Repeated nodes may be
// added, as mark_relearn freezes each one once.
void add_node(std::vector<LearnNode>& nodes, std::optional<LearnNode> node) {
  if (node) nodes.push_back(*node);
}

// Reads the base; nodes whose base values were damaged are added to `pending`.
LearnBase read_base(const json::Value* v, std::vector<LearnNode>& pending) {
  LearnBase base;
  if (!v || v->is_null()) return base;
  // An absent base is a normal empty one, but a base of the wrong kind counts as damage to both
  // nodes.
  if (!v->is_object()) {
    pending.insert(pending.end(), {LearnNode::CpuLoop, LearnNode::Gpu});
    return base;
  }
  for (const auto& [key, value] : v->as_object()) {
    // These members are not parameters and are handled further down; left in, they would be read
    // as values.
    if (key == "halfWidthRel" ||
        std::find(std::begin(kAirflowKeys), std::end(kAirflowKeys), key) != std::end(kAirflowKeys))
      continue;
    if (auto d = parameter_value(key, &value)) base.values.emplace(key, *d);
    else add_node(pending, node_of(key));
  }

  const auto* widths = v->find("halfWidthRel");
  if (widths && widths->is_object()) {
    for (const auto& [key, value] : widths->as_object()) {
      // A parameter is only trusted together with its width. An rGc width of -0.1 removes rGc from
      // the values and marks Gpu, while a bad width of a parameter without a node is merely left
      // out.
      if (auto d = non_negative(&value)) {
        base.half_width_rel.emplace(key, *d);
      } else if (auto node = node_of(key)) {
        base.values.erase(key);
        pending.push_back(*node);
      }
    }
  } else if (widths && !widths->is_null()) {
    // With the widths unreadable as a whole, each of the five parameters is dropped. erase returns
    // 0 for one that was not there, so only values really lost mark their node.
    for (auto param : kNodeParams) {
      if (base.values.erase(std::string(param))) add_node(pending, node_of(param));
    }
  }

  auto lo = positive(v->find("qLoCfm"));
  auto hi = positive(v->find("qHiCfm"));
  auto ref = positive(v->find("qRefCfm"));
  auto air = positive(v->find("cAirPerCfm"));
  // All four must be above zero and the low end strictly below the high end. The reference flow is
  // not compared with that range.
  if (lo && hi && ref && air && *lo < *hi) {
    base.airflow = LearnAirflow{*lo, *hi, *ref, *air};
    return base;
  }
  // Tells a base that never had airflow from one whose airflow is damaged. A base holding only rGc
  // passes unmarked, but a single airflow key that is not null, readable or not, counts as given.
  bool airflow_given = false;
  for (auto key : kAirflowKeys) {
    const auto* m = v->find(key);
    airflow_given = airflow_given || (m && !m->is_null());
  }
  // Without its airflow range the conductance and its exponent mean nothing.
  if (airflow_given || base.values.contains("uaRef") || base.values.contains("m")) {
    base.values.erase("uaRef");
    base.values.erase("m");
    pending.push_back(LearnNode::CpuLoop);
  }
  return base;
}

// Bad values are left out without marking a node, unlike in read_base.
LearnDay read_day(const json::Value* v) {
  LearnDay day;
  if (!v || !v->is_object()) return day;
  day.start_ms = time_value(v->find("startMs"));
  day.run_ms = time_value(v->find("runMs"));
  day.count = count_value(v->find("count"));
  if (const auto* values = object_member(*v, "values")) {
    for (const auto& [key, value] : values->as_object())
      if (auto d = parameter_value(key, &value)) day.values.emplace(key, *d);
  }
  return day;
}

// Sets count only on success. An empty list succeeds with 0, which the shape check in read_batch
// then refuses.
bool finite_numbers(const json::Value* v, std::size_t& count) {
  if (!v || !v->is_array()) return false;
  for (const auto& item : v->as_array())
    if (!finite_number(&item)) return false;
  count = v->as_array().size();
  return true;
}

// All or nothing: one entry that fails a check drops the whole batch, as its numbers are passed on
// unchanged and not repaired.
std::optional<json::Value> read_batch(const json::Value* v) {
  if (!v || !v->is_object()) return std::nullopt;
  for (const auto& [key, entry] : v->as_object()) {
    if (!entry.is_object()) return std::nullopt;
    std::size_t s = 0;
    std::size_t b = 0;
    if (!finite_numbers(entry.find("s"), s) || !finite_numbers(entry.find("b"), b)) return std::nullopt;
    if (!whole_non_negative(entry.find("n")) || !whole_non_negative(entry.find("k"))) return std::nullopt;
    // Two shapes are accepted: four numbers in s with two in b, or one in each. Four with one is
    // refused.
    if (!((s == 4 && b == 2) || (s == 1 && b == 1))) return std::nullopt;
  }
  return *v;
}

LearnWitness read_witness(const json::Value* v) {
  LearnWitness witness;
  if (!v || !v->is_object()) return witness;
  witness.tctl_intercept_k = finite_number(v->find("tctlInterceptK"));
  witness.tctl_intercept_sigma_k = non_negative(v->find("tctlInterceptSigmaK"));
  witness.at_ms = time_value(v->find("atMs"));
  const auto* bands = v->find("bands");
  if (!bands || !bands->is_array()) return witness;
  for (const auto& item : bands->as_array()) {
    // Counts accepted bands, so skipped ones take no place. The first kMaxWitnessBands are kept,
    // whereas read_last keeps the last entries.
    if (witness.bands.size() == kMaxWitnessBands) break;
    if (!item.is_object()) continue;
    auto p_w = positive(item.find("pW"));
    auto c0 = finite_number(item.find("c0"));
    auto sigma = non_negative(item.find("sigma"));
    if (!p_w || !c0 || !sigma) continue;
    // Any source other than the exact text "test" becomes "online".
    WitnessBand band{*p_w, *c0, *sigma, time_value(item.find("atMs")), "online"};
    if (const auto* source = item.find("source"); source && source->is_string() && source->as_string() == "test")
      band.source = "test";
    witness.bands.push_back(std::move(band));
  }
  return witness;
}

std::optional<DailyFit> read_daily_fit(const json::Value& item) {
  if (!item.is_object()) return std::nullopt;
  const auto* day = item.find("day");
  auto g_ref = finite_number(item.find("gRef"));
  auto g_ref_est = finite_number(item.find("gRefEst"));
  auto g_ref_sigma = positive(item.find("gRefSigma"));
  // gRefSigma must be above zero, so a fit with a sigma of 0 is refused like one that lacks a
  // required number.
  if (!whole_non_negative(day) || !g_ref || !g_ref_est || !g_ref_sigma) return std::nullopt;
  DailyFit fit{count_value(day), *g_ref, *g_ref_est, *g_ref_sigma, {}, {}, {}, {}};
  if (!optional_finite(item, "rDw", fit.r_dw) || !optional_finite(item, "rGRef", fit.r_g_ref) ||
      !optional_finite(item, "tAmbC", fit.t_amb_c) || !optional_finite(item, "loadMin", fit.load_min))
    return std::nullopt;
  return fit;
}

std::optional<LearnFinding> read_finding(const json::Value& item) {
  const auto* code = item.find("code");
  if (!code || !code->is_string() || code->as_string().empty()) return std::nullopt;
  LearnFinding finding{code->as_string(), time_value(item.find("atMs")), json::Object{}};
  if (const auto* args = object_member(item, "args")) finding.args = *args;
  return finding;
}

// The entries `read` accepts, in order, the last `keep` of them.
template <class T, class Read>
std::vector<T> read_last(const json::Value* v, std::size_t keep, Read read) {
  std::vector<T> out;
  if (!v || !v->is_array()) return out;
  for (const auto& item : v->as_array())
    if (auto t = read(item)) out.push_back(std::move(*t));
  // Trims after filtering, so refused entries do not push out good ones. With 25 accepted and keep
  // at 21, the first 4 go.
  if (out.size() > keep) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(keep));
  return out;
}

// A mark is soft only with both the right reason and the exact detail "proposal"; Step with that
// detail is firm.
bool soft_mark(RelearnReason reason, std::string_view detail) {
  return (reason == RelearnReason::Bounds || reason == RelearnReason::Rate) && detail == "proposal";
}

}  // namespace

// The detail is not "proposal", so this mark is firm and later ones do not replace it.
RelearnState unreadable_relearn() { return RelearnState{RelearnReason::Bounds, LearnNode::Both, 0, "unreadable"}; }

bool relearn_replaceable(const std::optional<RelearnState>& present, RelearnReason reason,
                         std::string_view detail) {
  if (!present) return true;
  // A soft mark does not replace another soft one: Rate with "proposal" stays when Bounds with
  // "proposal" arrives, but gives way to Step.
  return soft_mark(present->reason, present->detail) && !soft_mark(reason, detail);
}

void mark_relearn(LearnState& state, RelearnReason reason, LearnNode node, std::uint64_t at_ms,
                  std::string detail) {
  if (relearn_replaceable(state.relearn, reason, detail))
    state.relearn = RelearnState{reason, node, at_ms, std::move(detail)};
  // The node is frozen even when the present mark stays. Nodes are compared exactly, so a list
  // holding Both still gains Gpu.
  if (std::find(state.frozen.begin(), state.frozen.end(), node) == state.frozen.end())
    state.frozen.push_back(node);
}

LearnState read_learn_state(const json::Value& v) {
  LearnState state;
  if (!v.is_object()) {
    state.relearn = unreadable_relearn();
    return state;
  }
  // A version of 2 keeps the block whole and leaves all other fields at their defaults. A version
  // that is not a whole number above 1 is read as version 1.
  if (keep_if_newer(v, state)) return state;
  // The mark and the frozen list must be read before the base damage is applied; assigned later,
  // they would overwrite what mark_relearn added.
  state.relearn = read_relearn(v.find("relearn"));
  state.frozen = read_frozen(v.find("frozen"));
  std::vector<LearnNode> pending;
  state.base = read_base(v.find("base"), pending);
  // The first pending node can set the mark, which is firm, so later ones only freeze. A base of
  // the wrong kind in an unmarked state names CpuLoop in the mark and freezes CpuLoop and Gpu.
  for (auto node : pending) mark_relearn(state, RelearnReason::Bounds, node, 0, "baseMissing");
  state.day = read_day(v.find("day"));
  if (const auto* samples = object_member(v, "samples")) {
    // An unreadable count keeps its key with the value 0; only an empty key is dropped.
    for (const auto& [key, value] : samples->as_object())
      if (!key.empty()) state.samples.emplace(key, count_value(&value));
  }
  state.batch = read_batch(v.find("batch"));
  state.witness = read_witness(v.find("witness"));
  state.daily = read_last<DailyFit>(v.find("daily"), kMaxDailyFits, read_daily_fit);
  state.findings = read_last<LearnFinding>(v.find("findings"), kMaxLearnFindings, read_finding);
  keep_unknown(v, kStateKeys, state.other);
  return state;
}

void normalise_learn_state(LearnState& state) {
  // A block held whole is not normalised, since its rules are not known here.
  if (state.too_new()) return;
  // The reader is the one definition of the invariants: a state is normal when it reads back as
  // itself.
  std::string text;
  json::Writer w(text);
  write_learn_state(state, w);
  // If the written text does not parse, the state stays as it was.
  if (auto value = json::parse(text)) state = read_learn_state(*value);
}

void write_learn_state(const LearnState& state, json::Writer& w) {
  write_versioned(state_table(), state, w);
}

}  // namespace kestrova::schema
