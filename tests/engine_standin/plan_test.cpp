// The stand-in's smart planner against the interface's: the same rigs give the same fingerprint,
// and the same scenarios the same duties. The expected plans come from the interface's planner
// (ui/test/smart_engine_plans.test.ts writes and checks tests/fixtures/smart_plan/plans.json).

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "json/reader.h"
#include "json/writer.h"
#include "plan_search.h"
#include "platform/test_host.h"

namespace kestrova::standin::plan {
namespace {

json::Value read_fixture() {
  std::ifstream in(std::string(KESTROVA_FIXTURES) + "/smart_plan/plans.json", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = json::parse(text.str());
  if (!parsed) {
    ADD_FAILURE() << "plans.json: " << parsed.error();
    return json::Value(json::Object{});
  }
  return *parsed;
}

const json::Object& at(const json::Object& o, std::string_view key) { return o.find(key)->as_object(); }

TEST(StandinPlanner, Sha256MatchesKnownDigests) {
  struct Case {
    std::string text, digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the length no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // A fingerprint text with escapes and non-ASCII sensor names, as node's crypto hashes it.
      {R"([[["air:hdr/vent","air",["hdr/vent"],["front"],false,null]],["Température \\ \"x\"","","","","","","","",""]])",
       "aa790ba4a39c1b0344a74766f2c0a2450bc2c6a5f6d721cbf430ec4059894ac2"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::sha256_hex(c.text), c.digest) << c.text;
}

TEST(StandinPlanner, AnEmptyConfigurationHasTheFingerprintOfAnEmptyMap) {
  SmartPlanner planner;
  // sha256 of [[],["","","","","","","","",""]]: no groups, no Sentinel sensors.
  EXPECT_EQ(planner.fingerprint(), "9cdf77fd307319a6ab13a235dc7ef76dcf6f1ad80cb5cc48d5c552bbae215d2c");
  auto plan = planner.plan(json::Object{{"pCpuW", 60}, {"pGpuW", 40}, {"tAmbC", 24}});
  EXPECT_TRUE(plan.find("groups")->as_array().empty());
}

TEST(StandinPlanner, PlansEachStoredScenarioAsTheInterfaceDoes) {
  const auto fixture = read_fixture();
  const auto* cases = fixture.find("cases");
  ASSERT_TRUE(cases && cases->is_array() && !cases->as_array().empty());
  for (const auto& c : cases->as_array()) {
    const auto& rig = c.as_object();
    const auto& name = rig.find("name")->as_string();
    SmartPlanner planner;
    planner.set_config(at(rig, "config"));
    EXPECT_EQ(planner.fingerprint(), rig.find("fingerprint")->as_string()) << name;
    int n = 0;
    for (const auto& p : rig.find("plans")->as_array()) {
      const auto& want = p.as_object();
      const auto& scenario = at(want, "scenario");
      const auto got = planner.plan(scenario);
      const std::string where = name + ", scenario " + std::to_string(n++) + ": " + json::to_compact(json::Value(scenario));
      const auto& groups = got.find("groups")->as_array();
      ASSERT_EQ(groups.size(), at(want, "x").size()) << where;
      for (const auto& g : groups) {
        const auto& go = g.as_object();
        const auto& id = go.find("id")->as_string();
        const auto* x = at(want, "x").find(id);
        ASSERT_TRUE(x) << where << " group " << id;
        EXPECT_EQ(go.find("x")->to_double(), x->to_double()) << where << " group " << id;
        const auto& duties = at(at(want, "duties"), id);
        ASSERT_EQ(at(go, "duties").size(), duties.size()) << where << " group " << id;
        for (const auto& [h, d] : duties) {
          const auto* mine = at(go, "duties").find(h);
          ASSERT_TRUE(mine) << where << " header " << h;
          EXPECT_NEAR(mine->to_double(), d.to_double(), 1e-9) << where << " header " << h;
        }
      }
      EXPECT_NEAR(got.find("dba")->to_double(), want.find("dba")->to_double(), 1e-9) << where;
    }
  }
}

// The noise the stand-in reports for its groups comes from the planner's own model: its groups at
// the plan's points give the plan's noise, and no duty at all gives none.
TEST(StandinPlanner, NoiseAtGivenDutiesIsThePlansNoiseAtItsPoints) {
  const auto fixture = read_fixture();
  for (const auto& c : fixture.find("cases")->as_array()) {
    const auto& rig = c.as_object();
    SmartPlanner planner;
    planner.set_config(at(rig, "config"));
    const auto& want = rig.find("plans")->as_array().front().as_object();
    const auto got = planner.plan(at(want, "scenario"));
    std::map<std::string, double, std::less<>> x_of;
    for (const auto& g : got.find("groups")->as_array())
      for (const auto& [h, d] : at(g.as_object(), "duties")) x_of[h] = g.as_object().find("x")->to_double();
    const auto noise = planner.noise_dba([&](std::string_view h) -> std::optional<double> {
      auto it = x_of.find(h);
      return it == x_of.end() ? std::nullopt : std::optional(it->second);
    });
    ASSERT_TRUE(noise) << rig.find("name")->as_string();
    EXPECT_NEAR(*noise, got.find("dba")->to_double(), 1e-9) << rig.find("name")->as_string();
    EXPECT_FALSE(planner.noise_dba([](std::string_view) { return std::optional<double>(); }));
  }
}

TEST(StandinPlanner, AModelOfAnotherRigDoesNotDriveThePlan) {
  const auto fixture = read_fixture();
  const auto& cases = fixture.find("cases")->as_array();
  // The stored case with a learned model in force.
  const json::Object* learned = nullptr;
  for (const auto& c : cases)
    if (const auto* s = at(c.as_object(), "config").find("smart"); s && s->find("model")) learned = &c.as_object();
  ASSERT_TRUE(learned);
  json::Object config = at(*learned, "config");
  const json::Object scenario{{"pCpuW", 100},
                              {"pGpuW", 200},
                              {"tAmbC", 24},
                              {"ceilingC", 70},
                              {"limiter", json::Object{{"cpu", "none"}, {"gpu", "none"}}}};
  SmartPlanner in_force;
  in_force.set_config(config);
  auto& model = config.find("smart")->as_object().find("model")->as_object();
  model.set("fingerprint", "another rig");
  SmartPlanner elsewhere;
  elsewhere.set_config(config);
  EXPECT_EQ(in_force.fingerprint(), elsewhere.fingerprint());
  // Without the model the 5 K margin comes back: the graphics core's target drops from 70 to 65.
  auto target = [&](const SmartPlanner& p) {
    return p.plan(scenario).find("components")->as_object().find("gpuCore")->as_object().find("ceilingEff")->to_double();
  };
  EXPECT_EQ(target(in_force), 70.0);
  EXPECT_EQ(target(elsewhere), 65.0);
}

}  // namespace
}  // namespace kestrova::standin::plan
