/*
 * Checks how a choice ("apply", "trial" or "ignore") turns a finished test's report and the
 * current settings into new settings or an error name. The helpers build one model in force and
 * two kinds of report, full and quick, from JSON text; tests adjust copies of these and call
 * apply_tune_choice with the current print, a time and the revision and epoch the engine reported.
 * A full report replaces the model, a quick one refreshes it, and both number the result above
 * what was there. The last test covers how a print is read from a map.
 */
#include "smart/tune_choice.h"

#include <gtest/gtest.h>

#include "json/reader.h"

namespace kestrova::smart {
namespace {

const std::string kPrint(64, 'a');

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// Revision 5, epoch 2 and tuneId "old" are the base the expected numbers count from. The gpu
// proposal, the frozen gpu and the cpuLoop count of 9 are there so that a quick check has
// something to clear.
schema::SmartModel model_in_force() {
  auto m = schema::read_smart_model(parse(R"({"version":1,"revision":5,"epoch":2,"tuneId":"old","accepted":true,
      "params":{"uaRef":{"value":10,"status":"fitted"},"m":{"value":0.6,"status":"fitted"}},
      "learn":{"version":1,"samples":{"cpuLoop":9},"relearn":{"reason":"rate","node":"gpu","atMs":1,"detail":"proposal"},
               "frozen":["gpu"]}})"));
  m->fingerprint = kPrint;
  return *m;
}

// Its own model says revision 1, epoch 0 and an empty tuneId, so the 41, 7 and "t9" expected later
// cannot have been copied from it.
json::Value full_report() {
  return parse(R"({"tuneId":"t9","kind":"standard","outcome":"completed","accepted":true,"fingerprint":")" + kPrint +
               R"(","model":{"version":1,"revision":1,"epoch":0,"accepted":true,"tuneId":"","params":{}}})");
}

// The outer outcome stays "completed"; quick_outcome is the verdict inside. Against revision 5 in
// force, a report at 6 is refused as modelChanged, while one at 4 is still taken.
json::Value quick_report(std::string_view quick_outcome, int revision) {
  return parse(R"({"tuneId":"q1","kind":"quick","outcome":"completed","fingerprint":")" + kPrint +
               R"(","quick":{"outcome":")" + std::string(quick_outcome) +
               R"(","biasCoolantK":0.5,"tAmbC":23.5},"model":{"revision":)" + std::to_string(revision) +
               R"(,"tuneId":"old","epoch":2}})");
}

schema::SmartSettings settings_with_model() {
  auto s = schema::default_smart_settings();
  s.model = model_in_force();
  s.mode = schema::SmartMode::Trial;
  return s;
}

TEST(ApplyTuneChoice, RefusalsInTheirOrder) {
  auto s = settings_with_model();
  auto set = [](json::Value r, std::string_view key, json::Value v) {
    r.as_object().set(std::string(key), std::move(v));
    return r;
  };
  auto too_new = s;
  too_new.verbatim = parse(R"({"version":2})");
  auto not_accepted = full_report();
  // Clears the flag inside the model only; the report's outer flag stays true, and the choice is
  // still refused.
  not_accepted.as_object().find("model")->as_object().set("accepted", false);
  struct Case {
    const char* name;
    json::Value report;
    schema::SmartSettings settings;
    // No value here gives engineOffline, whereas a null print in the report gives rigChanged.
    std::optional<std::string> print;
    std::string choice;
    std::string error;
  } cases[] = {
      {"capital", full_report(), s, kPrint, "Apply", "unknown choice Apply"},
      {"too new", full_report(), too_new, kPrint, "apply", "smartTooNew"},
      {"aborted", set(full_report(), "outcome", "aborted"), s, kPrint, "apply", "aborted"},
      {"drill", set(full_report(), "drill", true), s, kPrint, "apply", "drill"},
      {"offline", full_report(), s, std::nullopt, "apply", "engineOffline"},
      {"no print", set(full_report(), "fingerprint", nullptr), s, kPrint, "apply", "rigChanged"},
      {"not accepted", not_accepted, s, kPrint, "trial", "rejected"},
      {"needs full", quick_report("bad", 5), s, kPrint, "apply", "needsFull"},
      {"other map", quick_report("ok", 5), s, std::string(64, 'b'), "apply", "rigChanged"},
      {"newer", quick_report("ok", 6), s, kPrint, "apply", "modelChanged"},
  };
  for (auto& c : cases) {
    auto r = apply_tune_choice(c.report, c.settings, c.print, c.choice, 1000, {});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(ApplyTuneChoice, IgnoreRefusesOnlyTheFullTestOfTheModelInForce) {
  auto s = settings_with_model();
  auto own = full_report();
  own.as_object().set("tuneId", "old");
  EXPECT_EQ(apply_tune_choice(own, s, kPrint, "ignore", 1, {}).error(), "inForce");
  EXPECT_EQ(apply_tune_choice(quick_report("ok", 5), s, kPrint, "ignore", 1, {}), s);
  EXPECT_EQ(apply_tune_choice(full_report(), s, kPrint, "ignore", 1, {}), s);
}

TEST(ApplyTuneChoice, FullApplyPutsTheTestsModelInForceAboveWhatTheEngineReported) {
  auto s = settings_with_model();
  s.first_day_prudent = false;
  s.prudent_tune_id = "old";
  s.prudent_until_ms = 77;
  s.active_requested = true;
  // The new numbers go one above the higher of the engine's and the model's: max(5, 40) + 1 = 41
  // and max(2, 6) + 1 = 7.
  auto r = apply_tune_choice(full_report(), s, kPrint, "apply", 5000, {.revision = 40, .epoch = 6});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->mode, schema::SmartMode::Active);
  EXPECT_FALSE(r->active_requested);
  EXPECT_TRUE(r->first_day_prudent);
  EXPECT_EQ(r->prudent_tune_id, "");
  EXPECT_EQ(r->prudent_until_ms, 0u);
  ASSERT_TRUE(r->model);
  EXPECT_EQ(r->model->revision, 41u);
  EXPECT_EQ(r->model->epoch, 7u);
  EXPECT_EQ(r->model->tune_id, "t9");
  EXPECT_EQ(r->model->fingerprint, kPrint);
  EXPECT_EQ(r->model->source, schema::ModelSource::Tune);
  EXPECT_EQ(r->model->updated_at, 5000);

  auto trial = apply_tune_choice(full_report(), s, kPrint, "trial", 5000, {});
  ASSERT_TRUE(trial);
  EXPECT_EQ(trial->mode, schema::SmartMode::Trial);
  EXPECT_EQ(trial->model->revision, 6u);  // above the model in force of the same map
  EXPECT_EQ(trial->model->epoch, 3u);
}

TEST(ApplyTuneChoice, QuickCheckRefreshesTheModelInForce) {
  auto s = settings_with_model();
  // Revision and epoch are compared separately: max(5, 7) + 1 = 8 builds on the engine's number,
  // max(2, 1) + 1 = 3 on the model's.
  auto r = apply_tune_choice(quick_report("ok", 5), s, kPrint, "apply", 9000, {.revision = 7, .epoch = 1});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->mode, schema::SmartMode::Trial);  // "apply" leaves the mode
  const auto& m = *r->model;
  EXPECT_EQ(m.revision, 8u);
  EXPECT_EQ(m.epoch, 3u);
  EXPECT_EQ(m.source, schema::ModelSource::Quick);
  EXPECT_EQ(m.bias.coolant, 0.5);
  EXPECT_EQ(m.params.at("tAmbC").value, 23.5);
  EXPECT_EQ(m.params.at("tAmbC").status, schema::ParamStatus::Measured);
  EXPECT_FALSE(m.params.at("tAmbC").lo90);
  ASSERT_TRUE(m.learn);
  EXPECT_FALSE(m.learn->relearn);  // an "ok" check clears a proposal and unfreezes its node
  EXPECT_TRUE(m.learn->frozen.empty());
  EXPECT_EQ(m.learn->day.start_ms, 9000u);
  // The day's values are the parameters after the refresh: m and uaRef carried over, tAmbC added
  // by the check.
  EXPECT_EQ(m.learn->day.values, (std::map<std::string, double>{{"m", 0.6}, {"tAmbC", 23.5}, {"uaRef", 10}}));
  EXPECT_EQ(m.learn->samples.at("cpuLoop"), 0u);

  auto drift = apply_tune_choice(quick_report("drift", 4), s, kPrint, "apply", 9000, {});
  ASSERT_TRUE(drift);
  EXPECT_TRUE(drift->model->learn->relearn);
}

TEST(ReadMapFingerprint, TrimsTheMapPrintOrTakesALongHexPrint) {
  auto of = [](std::string text) { return read_map_fingerprint(parse(text)); };
  EXPECT_EQ(of(R"({"mapFingerprint":"  m1 "})"), "m1");
  // A blank map print counts as missing, so the 64-digit fingerprint is used, with its upper case
  // kept.
  EXPECT_EQ(of(R"({"mapFingerprint":"  ","fingerprint":")" + std::string(64, 'F') + "\"}"), std::string(64, 'F'));
  EXPECT_EQ(of(R"({"fingerprint":")" + std::string(63, 'a') + "\"}"), std::nullopt);
  // Long enough at 64 characters, but g is no hex digit.
  EXPECT_EQ(of(R"({"fingerprint":")" + std::string(63, 'a') + "g\"}"), std::nullopt);
  EXPECT_EQ(of("[]"), std::nullopt);
}

}  // namespace
}  // namespace kestrova::smart
