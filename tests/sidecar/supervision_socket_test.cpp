// The real supervision against servers the test starts itself on the engine's socket: a squatting
// engine, and faults asked of the engine by a client of the test's own.

#include "engine_standin/standin_process.h"
#include "sidecar/supervision_fixture.h"

namespace kestrova::sidecar::test {
namespace {

TEST_F(Supervision, AServerThatIsNotTheExpectedEngineIsRefused) {
  // Another engine holds the pipe; there is no engine executable of our own to start.
  standin::test::EngineProcess squatter({"--socket", socket});
  ASSERT_TRUE(squatter.started());
  auto empty = dir / "no-engine-here";
  std::filesystem::create_directories(empty);
  start({}, empty);
  ASSERT_TRUE(seen.wait_count("line", "connect attempt failed: the pipe is served by process ", 2));
  for (const auto& l : lines()) EXPECT_FALSE(l.starts_with("connected to engine")) << l;
  auto health = build_health_snapshot(supervisor().shared());
  EXPECT_EQ(health.health, pipe::LinkHealth::Offline);
  supervisor().stop();
}

std::string health_word(const std::string& payload) {
  auto v = json::parse(payload);
  return v->as_object().find("health")->as_string();
}

TEST_F(Supervision, HealthGoesOfflineConnectedDegradedOnceEach) {
  // Reports settle before they are sent, and a change within the settle is folded into the next
  // report: the engine is held back until the offline report is out, and the fault waits for the
  // connected one, or a fast engine would leave either unsaid.
  starts.hold();
  start();
  ASSERT_TRUE(seen.wait_count("line", "engine health -> offline", 1));
  starts.let_go();
  ASSERT_TRUE(seen.wait_count("line", "engine health -> connected", 1));
  ASSERT_TRUE(seen.wait_count("ping", "", 2));
  standin::test::Client client(socket);
  ASSERT_TRUE(client.connected());
  client.send(standin::test::request(
      1, "standinFault", json::Object{{"kind", "failsafe"}, {"reason", "test"}, {"holdMs", 60000}}));
  ASSERT_TRUE(client.reply(1));
  ASSERT_TRUE(seen.wait([](const auto& items) {
    return std::ranges::any_of(items, [](const auto& item) {
      return item.first == "engine-health" && item.second.find(R"("health":"degraded")") != std::string::npos;
    });
  }));
  ASSERT_TRUE(seen.wait_count("line", "engine fail-safe: test (", 1));

  std::vector<std::string> words;
  for (const auto& l : seen.of("line"))
    if (l.starts_with("engine health -> ")) words.push_back(l.substr(17));
  EXPECT_EQ(words, (std::vector<std::string>{"offline", "connected", "degraded"}));

  auto emitted = seen.of("engine-health");
  std::vector<std::string> shown;
  for (const auto& e : emitted)
    if (shown.empty() || shown.back() != health_word(e)) shown.push_back(health_word(e));
  EXPECT_EQ(shown, (std::vector<std::string>{"offline", "connected", "degraded"}));
  // No two emissions in a row are the same snapshot (apart from the loop age).
  for (std::size_t i = 1; i < emitted.size(); ++i) {
    auto va = json::parse(emitted[i - 1]), vb = json::parse(emitted[i]);
    va->as_object().set("loopAgeMs", nullptr);
    vb->as_object().set("loopAgeMs", nullptr);
    EXPECT_NE(json::to_compact(*va), json::to_compact(*vb)) << i;
  }
  supervisor().stop();
}

}  // namespace
}  // namespace kestrova::sidecar::test
