/*
 * Checks how stored learning state is repaired when it is read. Reading returns a state and never
 * a refusal: damaged parts are dropped, and damage to the base also leaves a relearn mark and
 * freezes the node that depends on it. The helpers turn text into a state and a state into text,
 * so most tests are one damaged input and the fields expected to remain. The same repair can be
 * run again on a state in memory through normalise_learn_state, and marks can be set directly
 * through mark_relearn.
 */
#include <gtest/gtest.h>

#include "schema/config_fixture.h"
#include "schema/learn_state.h"

namespace kestrova::schema {
namespace {

using testing::parse;

// The text itself must be valid JSON, because parse records a test failure otherwise. Damage is
// expressed as well-formed JSON with wrong content.
LearnState learn(std::string_view text) { return read_learn_state(parse(text)); }

std::string write(const LearnState& s) {
  std::string out;
  json::Writer w(out);
  write_learn_state(s, w);
  return out;
}

// A base whose airflow block is valid, so that uaRef and m may stay.
constexpr std::string_view kAirflow = R"("qLoCfm": 20, "qHiCfm": 80, "qRefCfm": 50, "cAirPerCfm": 0.5)";

// The airflow members are joined on with a comma, so the argument must hold at least one member
// and must not end in a comma.
std::string with_airflow(std::string_view members) {
  return std::string(R"({"base": {)") + std::string(members) + ", " + std::string(kAirflow) + "}}";
}

TEST(LearnState, DefaultWritesEveryKeyInOrder) {
  EXPECT_EQ(write(LearnState{}),
            R"({"version":1,"base":{"halfWidthRel":{}},"day":{"startMs":0,"runMs":0,"count":0,"values":{}},)"
            R"("samples":{},"batch":null,"witness":{"tctlInterceptK":null,"tctlInterceptSigmaK":null,"atMs":0,)"
            R"("bands":[]},"frozen":[],"relearn":null,"daily":[],"findings":[]})");
  // The input gives uaRef before m, yet m is written first, and the airflow numbers follow
  // halfWidthRel. The written order is fixed and does not follow the input.
  LearnState s = learn(with_airflow(R"("uaRef": 40, "m": 0.6)"));
  EXPECT_TRUE(write(s).starts_with(
            R"({"version":1,"base":{"m":0.6,"uaRef":40.0,"halfWidthRel":{},"qLoCfm":20.0,"qHiCfm":80.0,"qRefCfm":50.0,)"
            R"("cAirPerCfm":0.5},"day)"));
}

TEST(LearnState, UnreadableAndNewerBlocks) {
  // A root that is not an object gives a fresh version 1 state with the unreadable mark. No node
  // is frozen in this case, unlike damage inside the base.
  for (auto text : {"\"x\"", "3", "[]"}) {
    LearnState s = learn(text);
    EXPECT_EQ(s.relearn, unreadable_relearn()) << text;
    EXPECT_TRUE(s.frozen.empty());
    EXPECT_EQ(s.version, 1u);
  }
  // A newer version is held as it came and written back unchanged, even though its base would
  // count as damaged in version 1. This keeps data that this code does not understand from being
  // lost on the next save.
  const char* newer = R"({"version": 2, "base": "anything", "novel": {"k": [true]}})";
  LearnState held = learn(newer);
  EXPECT_TRUE(held.too_new());
  EXPECT_EQ(parse(write(held)), parse(newer));
  // A fractional version does not count as a newer one, so such a file goes through the ordinary
  // repair.
  EXPECT_FALSE(learn(R"({"version": 2.5})").too_new());

  // Unknown top-level members of a current state are kept too. They follow the known ones in key
  // order, so "alpha" comes before "zeta" although it was read second.
  LearnState other = learn(R"({"zeta": 1, "alpha": [null]})");
  EXPECT_TRUE(write(other).ends_with(R"("findings":[],"alpha":[null],"zeta":1})"));
}

TEST(LearnState, RelearnAndFrozen) {
  struct Case {
    const char* relearn;
    RelearnState expected;
  };
  // An unknown reason becomes Bounds, and its original text moves into the detail, replacing any
  // detail that was stored: "drift" with detail "x" gives "unknown:drift". An unknown node such as
  // "gpu2" widens to Both, and a time of 12.7 is cut to 12.
  const Case cases[] = {
      {R"({"reason": "drift", "node": "gpu", "detail": "x"})", {RelearnReason::Bounds, LearnNode::Gpu, 0, "unknown:drift"}},
      {R"({"reason": 7})", {RelearnReason::Bounds, LearnNode::Both, 0, "unknown:7"}},
      {R"({"reason": null})", {RelearnReason::Bounds, LearnNode::Both, 0, "unknown:null"}},
      {R"({"node": "cpuLoop"})", {RelearnReason::Bounds, LearnNode::CpuLoop, 0, "unknown:"}},
      {R"({"reason": "rate", "node": "gpu2", "atMs": 12.7})", {RelearnReason::Rate, LearnNode::Both, 12, ""}},
      {R"("broken")", unreadable_relearn()},
  };
  for (const auto& c : cases) {
    LearnState s = learn(std::string(R"({"relearn": )") + c.relearn + "}");
    ASSERT_TRUE(s.relearn) << c.relearn;
    EXPECT_EQ(*s.relearn, c.expected) << c.relearn;
  }
  EXPECT_FALSE(learn(R"({"relearn": null})").relearn);

  // Repeated nodes are stored once. An entry that cannot be read, or a value that is not a list,
  // freezes Both: when it is unclear what was frozen, the wider choice is taken.
  EXPECT_EQ(learn(R"({"frozen": ["cpuLoop", "cpuLoop", "gpu"]})").frozen,
            (std::vector<LearnNode>{LearnNode::CpuLoop, LearnNode::Gpu}));
  EXPECT_EQ(learn(R"({"frozen": ["cpuLoop", 3]})").frozen, std::vector<LearnNode>{LearnNode::Both});
  EXPECT_EQ(learn(R"({"frozen": "gpu"})").frozen, std::vector<LearnNode>{LearnNode::Both});
}

TEST(LearnState, DamagedBaseBecomesARelearnMark) {
  // An m of 1.6 is out of range and is removed, while rDw beside it stays. The loss freezes
  // CpuLoop and sets a mark with the detail "baseMissing".
  LearnState m = learn(with_airflow(R"("m": 1.6, "rDw": 0.1)"));
  EXPECT_FALSE(m.base.values.contains("m"));
  EXPECT_EQ(m.base.values.at("rDw"), 0.1);
  EXPECT_EQ(m.relearn, (RelearnState{RelearnReason::Bounds, LearnNode::CpuLoop, 0, "baseMissing"}));
  EXPECT_EQ(m.frozen, std::vector<LearnNode>{LearnNode::CpuLoop});

  // uaRef depends on the airflow block and is dropped without it, even though 40 is accepted
  // below. rGc does not need airflow, so the Gpu node stays unfrozen.
  LearnState no_airflow = learn(R"({"base": {"uaRef": 40, "rGc": 0.2}})");
  EXPECT_FALSE(no_airflow.base.values.contains("uaRef"));
  EXPECT_TRUE(no_airflow.base.values.contains("rGc"));
  EXPECT_EQ(no_airflow.frozen, std::vector<LearnNode>{LearnNode::CpuLoop});

  LearnState kept = learn(with_airflow(R"("uaRef": 40)"));
  EXPECT_TRUE(kept.base.values.contains("uaRef"));
  EXPECT_TRUE(kept.base.airflow);
  EXPECT_FALSE(kept.relearn);

  // The low and high airflow must differ. With both at 50 the range is empty, so the block is
  // rejected and takes uaRef with it.
  LearnState equal_range = learn(R"({"base": {"uaRef": 40, "qLoCfm": 50, "qHiCfm": 50, "qRefCfm": 50, "cAirPerCfm": 1}})");
  EXPECT_FALSE(equal_range.base.values.contains("uaRef"));
  EXPECT_FALSE(equal_range.base.airflow);

  // When halfWidthRel is not an object, neither uaRef nor rGc can be kept, and both nodes freeze.
  // The unknown member "other" has no such tie and survives.
  LearnState widths = learn(with_airflow(R"("uaRef": 40, "rGc": 0.2, "other": 3, "halfWidthRel": 5)"));
  EXPECT_EQ(widths.base.values, (std::map<std::string, double>{{"other", 3.0}}));
  EXPECT_EQ(widths.frozen, (std::vector<LearnNode>{LearnNode::CpuLoop, LearnNode::Gpu}));

  // A negative width removes the value it belongs to, here rGc, and freezes just that node. The
  // width for uaRef is kept although no uaRef value is present, and the text width for "z" is
  // discarded.
  LearnState bad_width = learn(with_airflow(R"("rGc": 0.2, "halfWidthRel": {"rGc": -1, "uaRef": 0.1, "z": "x"})"));
  EXPECT_FALSE(bad_width.base.values.contains("rGc"));
  EXPECT_EQ(bad_width.base.half_width_rel, (std::map<std::string, double>{{"uaRef", 0.1}}));
  EXPECT_EQ(bad_width.frozen, std::vector<LearnNode>{LearnNode::Gpu});

  LearnState not_object = learn(R"({"base": 4})");
  EXPECT_EQ(not_object.frozen, (std::vector<LearnNode>{LearnNode::CpuLoop, LearnNode::Gpu}));
}

TEST(LearnState, MarksReplaceOnlyProposals) {
  // A base of 1 marks both nodes, one after the other. The first mark replaces the stored proposal
  // and is firm, so the second cannot replace it, which is why the result names CpuLoop and not
  // Both.
  LearnState proposal = learn(R"({"relearn": {"reason": "rate", "detail": "proposal", "node": "both"}, "base": 1})");
  EXPECT_EQ(proposal.relearn, (RelearnState{RelearnReason::Bounds, LearnNode::CpuLoop, 0, "baseMissing"}));
  // A firm mark that was already stored keeps its reason, but both nodes are frozen all the same.
  // Freezing does not depend on whether the mark is replaced.
  LearnState firm = learn(R"({"relearn": {"reason": "cumulative", "node": "gpu"}, "base": 1})");
  EXPECT_EQ(firm.relearn->reason, RelearnReason::Cumulative);
  EXPECT_EQ(firm.frozen, (std::vector<LearnNode>{LearnNode::CpuLoop, LearnNode::Gpu}));

  LearnState s;
  s.relearn = RelearnState{RelearnReason::Rate, LearnNode::Both, 5, "proposal"};
  // The four steps build on one another. A proposal does not replace a proposal, a firm mark does,
  // and a later firm mark does not replace the first. Gpu is marked three times and appears in the
  // frozen list once.
  mark_relearn(s, RelearnReason::Bounds, LearnNode::Gpu, 0, "proposal");
  EXPECT_EQ(s.relearn->reason, RelearnReason::Rate);
  EXPECT_EQ(s.frozen, std::vector<LearnNode>{LearnNode::Gpu});
  mark_relearn(s, RelearnReason::Bounds, LearnNode::Gpu, 0, "baseMissing");
  EXPECT_EQ(s.relearn->detail, "baseMissing");
  mark_relearn(s, RelearnReason::Step, LearnNode::Gpu, 9, "again");
  EXPECT_EQ(s.relearn->detail, "baseMissing");
  EXPECT_EQ(s.frozen, std::vector<LearnNode>{LearnNode::Gpu});
}

TEST(LearnState, ListsAreFilteredAndCapped) {
  std::string bands = R"({"witness": {"tctlInterceptK": 3, "tctlInterceptSigmaK": -1, "bands": [)";
  // Of these three entries one survives, so bands[1] is the first from the loop, with c0 equal to
  // 0. A source of "tune" reads as "online", while "test" is kept.
  bands += R"({"pW": 0, "c0": 1, "sigma": 1}, {"pW": 10, "c0": 1, "sigma": -1}, {"pW": 5, "c0": 1, "sigma": 0, "source": "tune"})";
  for (int i = 0; i < 13; ++i) bands += R"(, {"pW": 1, "c0": )" + std::to_string(i) + R"(, "sigma": 1, "source": "test"})";
  bands += "]}}";
  LearnState w = learn(bands);
  EXPECT_EQ(w.witness.tctl_intercept_k, 3.0);
  EXPECT_FALSE(w.witness.tctl_intercept_sigma_k);
  // Bands past the limit are cut from the end. Had the newest been kept instead, bands[1] would
  // not have a c0 of 0.
  ASSERT_EQ(w.witness.bands.size(), kMaxWitnessBands);
  EXPECT_EQ(w.witness.bands[0].source, "online");
  EXPECT_EQ(w.witness.bands[1].c0, 0.0);
  EXPECT_EQ(w.witness.bands[11].source, "test");

  std::string daily = R"({"daily": [{"day": 1.5, "gRef": 1, "gRefEst": 1, "gRefSigma": 1},
                                    {"day": 1, "gRef": 1, "gRefEst": 1, "gRefSigma": 0},
                                    {"day": 1, "gRef": 1, "gRefEst": 1, "gRefSigma": 1, "rDw": "x"})";
  for (int i = 0; i < 30; ++i)
    daily += R"(, {"day": )" + std::to_string(i) + R"(, "gRef": 1, "gRefEst": 1, "gRefSigma": 1, "rDw": null})";
  daily += "]}";
  LearnState d = learn(daily);
  ASSERT_EQ(d.daily.size(), kMaxDailyFits);
  // Daily fits are cut from the front, so the newest stay: days 0 to 29 go in and the first one
  // left is day 9. A null rDw reads as absent and does not reject the entry.
  EXPECT_EQ(d.daily.front().day, 9u);
  EXPECT_FALSE(d.daily.front().r_dw);

  std::string findings = R"({"findings": [{"code": ""}, {"code": 3})";
  // A negative time or a non-object args does not reject a finding; args becomes an empty object.
  // Ten usable findings go in and the list starts at "c2", so the two oldest were dropped.
  for (int i = 0; i < 10; ++i) findings += R"(, {"code": "c)" + std::to_string(i) + R"(", "atMs": -1, "args": 2})";
  findings += "]}";
  LearnState f = learn(findings);
  ASSERT_EQ(f.findings.size(), kMaxLearnFindings);
  EXPECT_EQ(f.findings.front().code, "c2");
  EXPECT_EQ(f.findings.front().args, json::Value(json::Object{}));

  // A count that is text or has a fraction becomes 0 and keeps its key, so "m" with 3.5 is stored
  // as 0, not 3.
  LearnState samples = learn(R"({"samples": {"": 1, "rDw": "x", "m": 3.5, "uaRef": 7}})");
  EXPECT_EQ(samples.samples, (std::map<std::string, std::uint64_t>{{"m", 0}, {"rDw", 0}, {"uaRef", 7}}));

  // A batch is kept or dropped as a whole. The accepted one has four numbers in s for two in b,
  // while the refused ones have four for one, or a negative n. An empty object counts as a batch
  // and is not turned into null.
  EXPECT_FALSE(learn(R"({"batch": {"a": {"s": [1, 2, 3, 4], "b": [1], "n": 1, "k": 1}}})").batch);
  EXPECT_FALSE(learn(R"({"batch": {"a": {"s": [1], "b": [1], "n": -1, "k": 1}}})").batch);
  EXPECT_TRUE(learn(R"({"batch": {"a": {"s": [1, 2, 3, 4], "b": [1, 2], "n": 1, "k": 0}}})").batch);
  EXPECT_EQ(learn(R"({"batch": {}})").batch, json::Value(json::Object{}));
}

TEST(LearnState, NormalisingIsAFixedPoint) {
  LearnState s = learn(with_airflow(R"("uaRef": 40, "m": 0.6, "halfWidthRel": {"m": 0.2})"));
  // Repairing a state that is already in order must change nothing, otherwise each load would
  // alter the stored state a little further.
  LearnState copy = s;
  normalise_learn_state(copy);
  EXPECT_EQ(copy, s);
  copy.base.values["m"] = 7;  // out of range: normalising drops it and marks the node
  normalise_learn_state(copy);
  EXPECT_FALSE(copy.base.values.contains("m"));
  EXPECT_EQ(copy.frozen, std::vector<LearnNode>{LearnNode::CpuLoop});
}

}  // namespace
}  // namespace kestrova::schema
