// The real supervision against the real kestrova-engine over the engine pipe: spawn, set-up,
// pings, shut-down, respawn and a silent engine, on every system.

#include "sidecar/supervision_fixture.h"

namespace kestrova::sidecar::test {
namespace {

TEST_F(Supervision, SpawnsTheFallbackSetsItUpPingsItAndShutsItDownAtExit) {
  start();
  // Pings follow the set-up, so three good ones mean that the requests checked below are already
  // in the record.
  ASSERT_TRUE(seen.wait_count("ping", "", 3));
  auto pid = child_pid();
  ASSERT_TRUE(pid);

  // The lines of the round, in order; an attempt may fail while the engine still binds its socket.
  std::vector<std::string> expected = {
      "decision: SPAWN non-elevated fallback — elevated service is NOT installed. Install it (MSI / in-app) for full, "
      "non-degraded control.",
      "spawning non-elevated fallback sidecar (" + std::string(engine_exe_name()) + ")"};
  auto said = lines();
  ASSERT_GE(said.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + 2), expected);
  std::vector<std::string> rest(said.begin() + 2, said.end());
  std::erase_if(rest, [](const std::string& l) { return l.starts_with("connect attempt failed: "); });
  ASSERT_FALSE(rest.empty());
  EXPECT_TRUE(rest.front().starts_with("connected to engine: ")) << rest.front();
  // A connection that found no controls would pass the prefix check above, so that case is ruled
  // out separately.
  EXPECT_NE(rest.front(), "connected to engine: 0 controls");

  auto received = read_lines(record);
  std::vector<std::string> cmds;
  for (auto& l : received) cmds.push_back(cmd_of(l));
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 4),
            (std::vector<std::string>{"enumerate", "subscribe", "setControlConfig", "ping"}));
  // The second recorded line is the subscribe request, as the order checked above shows.
  EXPECT_NE(received[1].find(R"("intervalMs":1000,"sensors":[])"), std::string::npos) << received[1];

  supervisor().stop();
  // Read again after stop() has returned: shutdown must be the last thing the engine received,
  // with no ping behind it.
  auto after = read_lines(record);
  std::vector<std::string> final_cmds;
  for (auto& l : after) final_cmds.push_back(cmd_of(l));
  EXPECT_EQ(final_cmds.back(), "shutdown");
  // Uses the id saved at the beginning, because after the stop child_pid() is empty, as the next
  // line checks.
  EXPECT_FALSE(process_runs(*pid));
  EXPECT_FALSE(child_pid());
}

TEST_F(Supervision, AKilledEngineIsRespawnedAndLinkedAgain) {
  start();
  ASSERT_TRUE(seen.wait_count("ping", "", 2));
  auto first = child_pid();
  ASSERT_TRUE(first);
  kill_hard(*first);
  // The first connection counts towards the two, so this waits for the one made after the kill.
  ASSERT_TRUE(seen.wait_count("line", "connected to engine: ", 2));
  auto second = child_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  auto said = lines();
  // Finds the first line from a given position on that has the prefix; said.size() means there is
  // none. Each search below starts where the last one ended, so drop, respawn and new connection
  // must come in this order. Lines of the first round cannot satisfy it.
  auto at = [&](std::string_view prefix, std::size_t from) {
    for (std::size_t i = from; i < said.size(); ++i)
      if (said[i].starts_with(prefix)) return i;
    return said.size();
  };
  auto dropped = at("engine link dropped — reconnecting", 0);
  ASSERT_LT(dropped, said.size());
  auto respawn = at("spawning non-elevated fallback sidecar (" + std::string(engine_exe_name()) + ")", dropped);
  ASSERT_LT(respawn, said.size());
  EXPECT_LT(at("connected to engine: ", respawn), said.size());
  supervisor().stop();
}

TEST_F(Supervision, ASilentEngineIsDroppedAfterTwoFailedPings) {
  // Enumerate, subscribe, the configuration and one ping are answered; then nothing.
  start({"--silence-after", "4"});
  ASSERT_TRUE(seen.wait_count("line", "engine link dropped — reconnecting", 1));
  // The copy is made after the drop was seen, so both ping failures that led to it are already in
  // it.
  auto said = lines();
  auto once = std::ranges::find_if(said, [](auto& l) { return l.starts_with("ping failed once (request "); });
  auto twice = std::ranges::find_if(said, [](auto& l) { return l.starts_with("ping failed 2× (request "); });
  ASSERT_NE(once, said.end());
  ASSERT_NE(twice, said.end());
  EXPECT_LT(once, twice);
  EXPECT_TRUE(twice->ends_with(" timed out) — dropping the link")) << *twice;
  // The drop has to follow directly. This works because lines() leaves out the health reports,
  // which could otherwise fall between the two.
  ASSERT_NE(twice + 1, said.end());
  EXPECT_EQ(*(twice + 1), "engine link dropped — reconnecting");
  supervisor().stop();
}

}  // namespace
}  // namespace kestrova::sidecar::test
