/*
 * Checks the reader and writer of the model record and the rule that chooses between two models.
 * The reader is lenient: a non-object gives no model, and inside an object unusable values fall
 * back or are limited while unknown members are kept. A model of a higher version is held as it
 * came and written back with the same content. The helpers chain parse, read and write so that the
 * tests can compare text with records.
 */
#include <gtest/gtest.h>

#include "schema/config_fixture.h"
#include "schema/smart_model.h"

namespace kestrova::schema {
namespace {

using testing::parse;

// A failed read is recorded without stopping the test, and the default model is returned so that
// the caller never dereferences an empty result.
SmartModel model(std::string_view text) {
  auto m = read_smart_model(parse(text));
  EXPECT_TRUE(m) << text;
  return m ? *m : SmartModel{};
}

std::string write(const SmartModel& m) {
  std::string out;
  json::Writer w(out);
  write_smart_model(m, w);
  return out;
}

TEST(SmartModel, NonObjectsAreNoModelAndEmptyIsTheDefault) {
  for (auto text : {"null", "[]", "\"m\"", "4"}) EXPECT_FALSE(read_smart_model(parse(text))) << text;
  EXPECT_EQ(model("{}"), default_smart_model());
  EXPECT_EQ(write(default_smart_model()),
            R"({"version":1,"revision":0,"fingerprint":"","source":"tune","tuneId":"","tunedAt":0,"updatedAt":0,)"
            R"("confidence":"none","accepted":false,"status":{"cpuLoop":"prior","gpu":"prior","case":"prior"},)"
            R"("params":{},"bias":{"coolant":0.0,"gpu":0.0},"verify":{"coolantRmseK":null,"gpuCoreRmseK":null,)"
            R"("coolantSsErrK":null,"gpuCoreSsErrK":null},"epoch":0,"learn":null})");
}

TEST(SmartModel, NewerModelIsHeldVerbatim) {
  // The revision would be unusable in version 1. Here it must survive, since the held content is
  // not interpreted, only written back.
  const char* text = R"({"version": 2, "whatever": {"x": [1, 2]}, "revision": "nine"})";
  SmartModel m = model(text);
  EXPECT_TRUE(m.too_new());
  EXPECT_EQ(m.version, 2u);
  EXPECT_EQ(parse(write(m)), parse(text));
  // Only a whole number above 1 makes a model newer. A fraction, a string, zero or a negative
  // number reads as version 1.
  for (auto v : {"2.5", "\"2\"", "0", "-3"}) {
    SmartModel r = model(std::string(R"({"version": )") + v + "}");
    EXPECT_FALSE(r.too_new()) << v;
    EXPECT_EQ(r.version, 1u);
  }
}

TEST(SmartModel, NumbersAreRangeCheckedBeforeConversion) {
  struct Case {
    const char* json;
    std::uint32_t revision;
    std::int64_t tuned_at;
  };
  // The two members treat fractions differently: revision 1.5 gives 0, while tunedAt 1234.9 is cut
  // to 1234. Values too large stop at the limit, so 1e12 becomes 4294967295 in the 32-bit revision
  // and 1e300 becomes 9e15. Converting such doubles straight to an integer type would be undefined
  // behaviour.
  const Case cases[] = {
      {R"({"revision": -1, "tunedAt": -5})", 0, 0},
      {R"({"revision": 1.5, "tunedAt": 1234.9})", 0, 1234},
      {R"({"revision": "3", "tunedAt": "3"})", 0, 0},
      {R"({"revision": 1e12, "tunedAt": 1e300})", 4294967295u, 9'000'000'000'000'000},
      {R"({"revision": 7, "tunedAt": 18446744073709551615})", 7, 9'000'000'000'000'000},
  };
  for (const auto& c : cases) {
    SmartModel m = model(c.json);
    EXPECT_EQ(m.revision, c.revision) << c.json;
    EXPECT_EQ(m.tuned_at, c.tuned_at) << c.json;
  }
}

TEST(SmartModel, WordsParamsBiasAndVerify) {
  // Words are matched by exact case, so "HIGH" falls back to none. A parameter needs a non-empty
  // name and a numeric value, which leaves only `uaRef` of the six entries.
  SmartModel m = model(R"({"source": "manual", "confidence": "HIGH", "status": {"gpu": "fitted", "case": 1},
      "params": {"": {"value": 1}, "a": {}, "b": {"value": "1"}, "c": {"value": null}, "d": 5,
                 "uaRef": {"value": 2, "lo90": "x", "hi90": 3, "status": "guess", "note": [1]}},
      "bias": {"coolant": 9, "gpu": -7.5}, "verify": {"coolantRmseK": -0.1, "gpuCoreRmseK": 0, "gpuCoreSsErrK": "1"},
      "zz": true, "aa": null})");
  EXPECT_EQ(m.source, ModelSource::Tune);
  EXPECT_EQ(m.confidence, ModelConfidence::None);
  EXPECT_EQ(m.status, (ModelStatus{FitStatus::Prior, FitStatus::Fitted, FitStatus::Prior}));
  ASSERT_EQ(m.params.size(), 1u);
  const ModelParam& p = m.params.at("uaRef");
  EXPECT_EQ(p.value, 2.0);
  // An unusable optional bound becomes empty and does not cost the parameter its place.
  EXPECT_FALSE(p.lo90);
  EXPECT_EQ(p.hi90, 3.0);
  EXPECT_EQ(p.status, ParamStatus::Prior);
  EXPECT_EQ(p.other, (json::Object{{"note", json::Array{1}}}));
  // The bias is limited to 5 either way: 9 becomes 5 and -7.5 becomes -5.
  EXPECT_EQ(m.bias, (ModelBias{5.0, -5.0}));
  // A negative error figure is dropped, but zero is a valid one and must not be taken for absent.
  EXPECT_EQ(m.verify, (ModelVerify{std::nullopt, 0.0, std::nullopt, std::nullopt}));
  std::string out = write(m);
  EXPECT_NE(out.find(R"("uaRef":{"value":2.0,"lo90":null,"hi90":3.0,"status":"prior","note":[1]})"), std::string::npos)
      << out;
  // Unknown members follow the known ones in key order, so `aa` comes before `zz` although it was
  // read after it.
  EXPECT_TRUE(out.ends_with(R"("learn":null,"aa":null,"zz":true})")) << out;
  // Normal form is a fixed point: read, write, read gives the same model.
  EXPECT_EQ(model(out), m);
}

TEST(SmartModel, PickNewerModel) {
  // Models with the same fingerprint and tune id are comparable; epoch and revision then decide
  // which is newer.
  auto lineage = [](std::uint32_t epoch, std::uint32_t revision) {
    SmartModel m;
    m.fingerprint = "f";
    m.tune_id = "t";
    m.epoch = epoch;
    m.revision = revision;
    return m;
  };
  SmartModel in_force = lineage(3, 9);
  SmartModel same = lineage(3, 9);
  SmartModel older = lineage(3, 8);
  SmartModel next_epoch = lineage(4, 1);
  // The tests compare addresses, because the function returns one of its arguments. On a tie the
  // second model wins. Epoch outranks revision, so 4/1 beats 3/9.
  EXPECT_EQ(pick_newer_model(&in_force, &same, false), &same);
  EXPECT_EQ(pick_newer_model(&in_force, &older, false), &in_force);
  EXPECT_EQ(pick_newer_model(&in_force, &next_epoch, false), &next_epoch);
  // With no second model the flag decides: false keeps the first, true gives null.
  EXPECT_EQ(pick_newer_model(&in_force, nullptr, false), &in_force);
  EXPECT_EQ(pick_newer_model(&in_force, nullptr, true), nullptr);
  EXPECT_EQ(pick_newer_model(nullptr, &older, false), &older);

  // Without a tune id the first model cannot hold its place, even with 9/9 against 3/8.
  SmartModel anonymous = lineage(9, 9);
  anonymous.tune_id.clear();
  EXPECT_EQ(pick_newer_model(&anonymous, &older, false), &older);
  SmartModel other_lineage = lineage(1, 1);
  other_lineage.fingerprint = "g";
  // A different fingerprint makes the counters incomparable, so the second model wins with 1/1
  // against 3/9.
  EXPECT_EQ(pick_newer_model(&in_force, &other_lineage, false), &other_lineage);

  // A learn state of a higher version does not disturb the order: epoch 5 still beats 4 and 3 from
  // either side.
  SmartModel newer_learn = lineage(5, 0);
  newer_learn.learn = read_learn_state(parse(R"({"version": 2})"));
  EXPECT_EQ(pick_newer_model(&newer_learn, &next_epoch, false), &newer_learn);
  EXPECT_EQ(pick_newer_model(&older, &newer_learn, false), &newer_learn);
  // A model of a higher version gives way to the second one, and as the second one it replaces the
  // first.
  SmartModel too_new = model(R"({"version": 3})");
  EXPECT_EQ(pick_newer_model(&too_new, &older, false), &older);
  EXPECT_EQ(pick_newer_model(&in_force, &too_new, false), &too_new);
}

}  // namespace
}  // namespace kestrova::schema
