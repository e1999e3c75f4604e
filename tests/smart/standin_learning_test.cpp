// The stand-in engine's learning, checked by the program's own successor check: every day's model
// it reports must be one the program adopts, and its promotion must name the armed test.

#include <gtest/gtest.h>

#include "json/reader.h"
#include "schema/smart_model.h"
#include "smart.h"
#include "smart/successor.h"

namespace kestrova::smart {
namespace {

// Text that is not an object is recorded as a failure and gives an empty object, so the test goes
// on to its own checks.
json::Object object(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v && v->is_object()) << text;
  return v && v->is_object() ? v->as_object() : json::Object{};
}

// The model the guided test puts in force, as the program stores it.
json::Object tuned_model() {
  return object(R"({"version":1,"revision":3,"epoch":2,"fingerprint":"standin-nct6701d-rtx4080","source":"tune",
    "tuneId":"tune-1","tunedAt":5,"updatedAt":6,"confidence":"medium","accepted":true,
    "status":{"cpuLoop":"fitted","gpu":"fitted","case":"prior"},
    "params":{"uaRef":{"value":11.8,"lo90":10.9,"hi90":12.7,"status":"fitted"},
              "m":{"value":0.8,"lo90":0.75,"hi90":0.85,"status":"fitted"},
              "rDw":{"value":0.16,"lo90":0.14,"hi90":0.18,"status":"fitted"},
              "rGc":{"value":0.16,"lo90":0.14,"hi90":0.18,"status":"fitted"},
              "tAmbC":{"value":24.0,"lo90":23.0,"hi90":25.0,"status":"fitted"}},
    "bias":{"coolant":0.1,"gpu":-0.2},"verify":{"coolantRmseK":0.4,"gpuCoreRmseK":0.9}})");
}

TEST(StandinLearning, EveryLearnedDayIsAnAcceptedSuccessor) {
  standin::SmartLearner learner({.learn_every_ms = 1000, .prudent_ms = 5000});
  json::Object smart{{"mode", "active"}, {"firstDayPrudent", true}, {"prudentTuneId", "tune-1"},
                     {"prudentUntilMs", 99}, {"model", tuned_model()}};
  learner.on_config(&smart, 0);
  // The chain starts from the model the learner was given, at revision 3, read by the program's
  // own reader.
  auto in_force = schema::read_smart_model(json::Value(tuned_model())).value();
  standin::MachineReadings readings{.ambient_c = 26.0, .fans_at_60 = {{"fan1", 900}}};
  int learned = 0;
  std::vector<std::string> promoted;
  for (std::int64_t t = 0; t <= 20'000; t += 500) {
    for (const auto& event : learner.step(t, 1'700'000'000'000 + t, readings)) {
      const auto kind = event.find("event")->as_string();
      // A "smart" event is a promotion and carries no model, so it is collected apart; whatever
      // else arrives must be a learned model.
      if (kind == "smart") {
        promoted.push_back(event.find("tuneId")->as_string() + "/" + event.find("group")->as_string());
        continue;
      }
      ASSERT_EQ(kind, "smartModel");
      auto next = schema::read_smart_model(*event.find("model")).value();
      auto checked = check_model_successor(&in_force, next);
      ASSERT_TRUE(checked) << "day " << learned << ": " << checked.error().reason;
      // The next day is checked against the model as adopted, so a drift that adds up over several
      // days would be caught too.
      in_force = *checked;
      ++learned;
    }
  }
  // Steps run from 0 to 20,000 ms and a day lasts 1000 ms, which makes 20 models, each one
  // revision up: 3 + 20 = 23. The ambient reading of 26 pulls tAmbC up from 24.
  EXPECT_EQ(learned, 20);
  EXPECT_EQ(in_force.revision, 23u);
  EXPECT_GT(in_force.params.at("tAmbC").value, 24.0);
  // The prudent time of 5000 ms passes early in the run, and many steps follow it, so a single
  // entry shows that the promotion is not repeated.
  EXPECT_EQ(promoted, std::vector<std::string>{"tune-1/tune-1"});
  auto learn = learner.learn_section();
  ASSERT_TRUE(learn);
  EXPECT_EQ(learn->find("revision")->to_double(), 23);
  EXPECT_TRUE(learn->find("health")->find("valid")->as_bool());
}

TEST(StandinLearning, NothingIsLearnedWithSmartOffOrWithoutATunedModel) {
  // Both periods are 1000 ms and the steps below come thousands of milliseconds in, so silence
  // cannot be put down to too little time.
  standin::SmartLearner learner({.learn_every_ms = 1000, .prudent_ms = 1000});
  json::Object off{{"mode", "off"}, {"model", tuned_model()}};
  learner.on_config(&off, 0);
  EXPECT_TRUE(learner.step(5000, 1, {}).empty());
  // The same learner gets a config without a model after one that had it, so the earlier model
  // must not linger and be learned from.
  json::Object none{{"mode", "trial"}};
  learner.on_config(&none, 5000);
  EXPECT_TRUE(learner.step(10'000, 1, {}).empty());
  EXPECT_FALSE(learner.learn_section());
}

}  // namespace
}  // namespace kestrova::smart
