/*
 * Checks when a learned model may replace the one in force, and how a model is demoted. A model is
 * parsed from JSON text, copied into a successor one revision and one learning day later, altered,
 * and passed to check_model_successor with the original. The outcome is acceptance or an error
 * with a reason, a demote flag and a node, and reason_of folds it into one string to compare.
 * demote_model is tested separately, on its renumbering and relearn marks.
 */
#include "smart/successor.h"

#include <gtest/gtest.h>

#include "json/reader.h"

namespace kestrova::smart {
namespace {

const std::string kPrint(64, 'f');

// uaRef, m and tAmbC have the same values in params and in learn.base, while kPump has no base
// entry and so serves as the unlearned one. A non-empty extra_params goes inside the params object
// and must start with a comma. A learn text passed in replaces the whole block, samples and
// findings included.
schema::SmartModel model(std::string_view extra_params = "", std::string_view learn = R"({"version":1,
    "base":{"uaRef":10,"m":0.6,"tAmbC":20,"qLoCfm":20,"qHiCfm":120,"qRefCfm":60,"cAirPerCfm":0.57},
    "day":{"startMs":0,"runMs":0,"count":3,"values":{}},"samples":{"cpuLoop":9,"gpu":4},
    "findings":[{"code":"gRadTrend","atMs":5,"args":{}},{"code":"pumpDrift","atMs":6,"args":{}}]})") {
  auto text = std::string(R"({"version":1,"revision":7,"epoch":2,"tuneId":"t1","accepted":true,"confidence":"high",
      "source":"tune","tunedAt":100,"params":{"uaRef":{"value":10,"status":"fitted"},"m":{"value":0.6,"status":"fitted"},
      "tAmbC":{"value":20,"status":"fitted"},"kPump":{"value":3,"status":"prior"})") +
              std::string(extra_params) + R"(},"learn":)" + std::string(learn) + "}";
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  auto m = schema::read_smart_model(*v);
  // The JSON text has no fingerprint, so the models built here all get the same one.
  m->fingerprint = kPrint;
  return *m;
}

// The learned successor: one revision up, one learning day later.
schema::SmartModel successor(const schema::SmartModel& in_force) {
  auto next = in_force;
  next.revision += 1;
  next.learn->day.count += 1;
  return next;
}

std::string reason_of(const SuccessorOutcome& outcome) { return outcome ? "accepted" : outcome.error().reason; }

TEST(ModelSuccessor, RefusalsAndTheirDemotion) {
  const auto in_force = model();
  struct Case {
    const char* name;
    std::function<void(schema::SmartModel&)> change;
    std::string reason;
    bool demote;
    schema::LearnNode node = schema::LearnNode::CpuLoop;
  };
  // Changes start from revision 8 and day count 4, against 7 and 3 in force, so one learning day
  // has passed. For uaRef that allows a factor down to 0.98 − 0.005 = 0.975: 9.75 passes and 9.74
  // does not. For tAmbC a rise of 1 passes and a fall of 0.7 is refused. A wrong revision, lineage
  // or epoch refuses without demotion; the other refusals in the table ask for it.
  const Case cases[] = {
      {"same revision resent", [](auto& m) { m.revision -= 1; }, "revision", false},
      {"other lineage", [](auto& m) { m.tune_id = "t2"; }, "lineage", false},
      {"other epoch", [](auto& m) { m.epoch += 1; }, "epoch", false},
      {"learn block missing", [](auto& m) { m.learn.reset(); }, "learnMissing", true},
      {"confidence before tunedAt",
       [](auto& m) {
         // Two fields change at once and the expected reason names the confidence, which pins the
         // order of the comparisons.
         m.confidence = schema::ModelConfidence::Low;
         m.tuned_at = 5;
       },
       "changed confidence", true},
      {"source tune to quick", [](auto& m) { m.source = schema::ModelSource::Quick; }, "changed source", true},
      {"source tune to online", [](auto& m) { m.source = schema::ModelSource::Online; }, "accepted", false},
      {"param added", [](auto& m) { m.params["rGc"] = m.params["m"]; }, "param set changed (rGc)", true,
       schema::LearnNode::Gpu},
      {"unlearned param moved", [](auto& m) { m.params["kPump"].value = 3.5; }, "unlearned param kPump changed", true},
      {"witness status", [](auto& m) { m.params["m"].status = schema::ParamStatus::Measured; }, "m status changed", true},
      {"m within a day", [](auto& m) { m.params["m"].value = 0.611; }, "accepted", false},
      {"m beyond a day", [](auto& m) { m.params["m"].value = 0.613; },
       "m moved beyond the daily bound (0.6 → 0.613, 1 day(s))", true},
      {"uaRef at the lower bound", [](auto& m) { m.params["uaRef"].value = 9.75; }, "accepted", false},
      {"uaRef past it", [](auto& m) { m.params["uaRef"].value = 9.74; },
       "uaRef moved beyond the daily bound (10 → 9.74, 1 day(s))", true},
      {"tAmbC up one", [](auto& m) { m.params["tAmbC"].value = 21; }, "accepted", false},
      {"tAmbC down too far", [](auto& m) { m.params["tAmbC"].value = 19.3; },
       "tAmbC moved beyond the daily bound (20 → 19.3, 1 day(s))", true},
      {"samples shrunk", [](auto& m) { m.learn->samples["gpu"] = 3; }, "samples shrunk (gpu)", true,
       schema::LearnNode::Gpu},
      {"trend finding dropped", [](auto& m) { m.learn->findings.erase(m.learn->findings.begin()); }, "accepted", false},
      {"other finding dropped", [](auto& m) { m.learn->findings.pop_back(); }, "findings dropped", true},
      {"day count back", [](auto& m) { m.learn->day.count = 1; }, "learning day count went back", true},
      {"base changed", [](auto& m) { m.learn->base.values["m"] = 0.61; }, "learn.base changed", true},
  };
  for (const auto& c : cases) {
    auto next = successor(in_force);
    c.change(next);
    auto outcome = check_model_successor(&in_force, next);
    EXPECT_EQ(reason_of(outcome), c.reason) << c.name;
    // An accepted outcome has no error to read, so demote and node of the accepted rows are not
    // compared.
    if (!outcome) {
      EXPECT_EQ(outcome.error().demote, c.demote) << c.name;
      EXPECT_EQ(outcome.error().node, c.node) << c.name;
    }
  }
}

TEST(ModelSuccessor, NoModelInForceAndVerbatimModels) {
  auto next = model();
  EXPECT_EQ(reason_of(check_model_successor(nullptr, next)), "noStoredModel");
  auto newer = next;
  newer.revision += 1;
  // The revision is raised first because an equal one would be refused for that reason, hiding the
  // refusal of the verbatim content.
  newer.verbatim = json::Value(json::Object{{"version", 2}});
  auto refused = check_model_successor(&next, newer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, "tooNew");
  EXPECT_FALSE(refused.error().demote);
}

TEST(ModelSuccessor, DaysWidenTheBoundAndProposalsMayFirmUp) {
  const auto in_force = model("", R"({"version":1,"base":{"uaRef":10,"m":0.6,"tAmbC":20,"qLoCfm":20,"qHiCfm":120,
      "qRefCfm":60,"cAirPerCfm":0.57},
      "day":{"count":0},"relearn":{"reason":"rate","node":"gpu","atMs":1,"detail":"proposal"},"frozen":["gpu"]})");
  // Ten learning days: 0.98^10 − 0.005 ≈ 0.812 of uaRef; the cumulative cap (0.75) still holds.
  auto later = in_force;
  later.revision += 1;
  later.learn->day.count = 10;
  // 8.2 is 0.82 of the base value, above both the ten-day bound and the cumulative cap.
  later.params["uaRef"].value = 8.2;
  EXPECT_EQ(reason_of(check_model_successor(&in_force, later)), "accepted");
  later.learn->base.airflow.reset();
  auto no_flow = later;
  EXPECT_EQ(reason_of(check_model_successor(&in_force, no_flow)), "learn.base changed");
  // The airflow is put back so that the next refusal comes from uaRef: 8.0 is 0.80 of the base,
  // above the cap of 0.75 but below the 0.812 of ten days.
  later.learn->base.airflow = in_force.learn->base.airflow;
  later.params["uaRef"].value = 8.0;
  EXPECT_EQ(reason_of(check_model_successor(&in_force, later)), "uaRef moved beyond the daily bound (10 → 8, 10 day(s))");

  auto firmed = successor(in_force);
  // The state in force has the detail "proposal", and a successor may replace it with another
  // reason, time and detail. Further down, changing just the time while the detail stays
  // "proposal" counts as altering it, and the refusal carries the proposal's node.
  firmed.learn->relearn = schema::RelearnState{schema::RelearnReason::Step, schema::LearnNode::Gpu, 9, "x"};
  EXPECT_EQ(reason_of(check_model_successor(&in_force, firmed)), "accepted");
  auto other_proposal = successor(in_force);
  other_proposal.learn->relearn->at_ms = 2;
  auto refused = check_model_successor(&in_force, other_proposal);
  EXPECT_EQ(reason_of(refused), "relearn cleared or altered");
  EXPECT_EQ(refused.error().node, schema::LearnNode::Gpu);
}

TEST(ModelSuccessor, AirflowCheckComparesConductanceAtBothEnds) {
  const auto in_force = model();
  auto next = successor(in_force);
  next.params["uaRef"].value = 10.05;
  EXPECT_EQ(reason_of(check_model_successor(&in_force, next)), "accepted");
  // Zero differs from the reference flow of 60 in force, so the base counts as changed, although
  // uaRef keeps the value accepted just above.
  next.learn->base.airflow->q_ref_cfm = 0;
  EXPECT_EQ(reason_of(check_model_successor(&in_force, next)), "learn.base changed");
}

TEST(DemoteModel, RenumbersAboveEverythingAndMarksTheNode) {
  auto in_force = model();
  // The new revision is one above the highest of 7, 9 and 12, hence 13.
  auto d = demote_model(in_force, 9, 12, "m moved", schema::LearnNode::CpuLoop, 5000);
  EXPECT_EQ(d.revision, 13u);
  EXPECT_EQ(d.updated_at, 5000);
  ASSERT_TRUE(d.learn->relearn);
  EXPECT_EQ(d.learn->relearn->detail, "refusedByShell: m moved");
  EXPECT_EQ(d.learn->relearn->reason, schema::RelearnReason::Bounds);
  EXPECT_EQ(d.learn->frozen, std::vector<schema::LearnNode>{schema::LearnNode::CpuLoop});

  in_force.learn.reset();
  // At the largest 32-bit value the revision stays where it is and does not wrap to 0. With the
  // learn block absent, demotion creates one to hold the frozen node.
  in_force.revision = 4294967295u;
  auto bare = demote_model(in_force, 1, 1, "x", schema::LearnNode::Gpu, 1);
  EXPECT_EQ(bare.revision, 4294967295u);
  ASSERT_TRUE(bare.learn);
  EXPECT_EQ(bare.learn->frozen, std::vector<schema::LearnNode>{schema::LearnNode::Gpu});
}

}  // namespace
}  // namespace kestrova::smart
