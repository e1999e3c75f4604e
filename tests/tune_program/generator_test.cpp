// The stand-in load generator started as the program starts it (real process, real containment,
// real time): its hello, the refusals its test behaviours provoke, and its end when the program
// stops feeding it or lets it go.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/env.h"
#include "platform/fake/test_host_fake.h"
#include "platform/process.h"
#include "platform/process_snapshot.h"
#include "tune/load_helper.h"

namespace kestrova::tune::test {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kNonce = "0123456789abcdef";

struct Launched {
  std::unique_ptr<LoadHelper> helper;
  rt::Receiver<LoadEvent> events;
};

Launched launch(platform::Processes& processes, std::string behaviour = "") {
  platform::FakeTokens tokens;
  platform::SystemClock clock;
  auto [tx, rx] = rt::channel<LoadEvent>();
  // Windows: the generator sits beside this program, in the folder it runs in.
  LoadHelperCommand command{std::filesystem::absolute(KESTROVA_LOAD_STANDIN), {}, {}};
  if (!behaviour.empty()) command.environment.emplace_back("KESTROVA_LOAD_BEHAVIOUR", behaviour);
  auto helper = launch_load_helper({processes, tokens, 2, clock}, command, tx);
  EXPECT_TRUE(helper) << (helper ? "" : helper.error());
  return {helper ? std::move(*helper) : nullptr, std::move(rx)};
}

std::optional<LoadHello> wait_hello(Launched& l) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    while (auto e = l.events.try_receive())
      if (auto* h = std::get_if<LoadHello>(&*e)) return *h;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

bool gone_within(std::uint32_t pid, std::chrono::milliseconds limit) {
  auto snapshots = platform::make_system_process_snapshots();
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (!snapshots->is_alive(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

constexpr std::string_view kElevatedRefusal = "helperElevated: the helper reports an elevated token";

// The generator runs with this program's token. Under Wine every process holds the administrators'
// full token: there the hello must say so, and is judged past that point as an ordinary token's.
std::optional<std::string> verdict(LoadHello hello, std::optional<std::string_view> expected) {
  platform::ProcessEnvironment env;
  auto own = platform::make_system_tokens(env)->own();
  EXPECT_TRUE(own) << (own ? "" : own.error());
  if (own && own->elevated && expected != kElevatedRefusal) {
    EXPECT_TRUE(hello.elevated) << "the hello hides the elevated token it runs with";
    hello.elevated = false;
  }
  return check_load_hello(hello, kNonce);
}

void start(LoadHelper& helper, std::int64_t hb_timeout_ms) {
  ASSERT_TRUE(helper.send(load_start_message(kNonce, platform::current_process_id(), 30, hb_timeout_ms, true, 1, true,
                                             std::nullopt)));
  ASSERT_TRUE(helper.send(load_heartbeat_message()));
}

TEST(LoadGenerator, AnswersStartWithATrustedHelloAndEndsWhenItsHelperIsDropped) {
  auto processes = platform::make_system_processes();
  auto l = launch(*processes);
  ASSERT_TRUE(l.helper);
  start(*l.helper, 3000);
  auto hello = wait_hello(l);
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->nonce, kNonce);
  EXPECT_EQ(verdict(*hello, std::nullopt), std::nullopt);
  const auto pid = l.helper->pid();
  l.helper.reset();
  EXPECT_TRUE(gone_within(pid, 5s));
}

TEST(LoadGenerator, StopsOnItsOwnWhenTheHeartbeatsStop) {
  auto processes = platform::make_system_processes();
  auto l = launch(*processes);
  ASSERT_TRUE(l.helper);
  start(*l.helper, 500);
  ASSERT_TRUE(wait_hello(l));
  // Its heartbeat time-out is 0.5 s: well within 5 s it has ended by itself, with its own code.
  const auto until = std::chrono::steady_clock::now() + 5s;
  LoadExit exit;
  while (!exit.exited && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    exit = l.helper->poll_exit();
  }
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 3u);
}

// Asked for a free load until its first status, it reports the processor time its workers spun
// when it says goodbye; told to stay still (the browser suites), the same exchange spins nothing.
TEST(LoadGenerator, SpinsItsWorkersAsAskedUnlessToldToStayStill) {
  for (const std::string behaviour : {"", "still"}) {
    SCOPED_TRACE("behaviour \"" + behaviour + "\"");
    auto processes = platform::make_system_processes();
    auto l = launch(*processes, behaviour);
    ASSERT_TRUE(l.helper);
    start(*l.helper, 3000);
    ASSERT_TRUE(wait_hello(l));
    ASSERT_TRUE(l.helper->send(load_set_message(1, {.mode = pipe::TuneLoadMode::Free, .target_w = {}, .cap_w = {}}, {})));
    std::optional<LoadBye> bye;
    bool stopped = false;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!bye && std::chrono::steady_clock::now() < until) {
      while (auto e = l.events.try_receive()) {
        if (std::holds_alternative<LoadStatus>(*e) && !stopped) {
          ASSERT_TRUE(l.helper->send(load_stop_message("done")));
          stopped = true;
        }
        if (auto* b = std::get_if<LoadBye>(&*e)) bye = *b;
      }
      if (!bye) {
        ASSERT_TRUE(l.helper->send(load_heartbeat_message()));
      }
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(bye) << "no goodbye after the stop";
    ASSERT_TRUE(bye->cpu_s);
    if (behaviour == "still") {
      EXPECT_EQ(*bye->cpu_s, 0.0);
    } else {
      EXPECT_GT(*bye->cpu_s, 0.0);
    }
  }
}

struct RefusalRow {
  std::string behaviour;
  std::string refusal;
};

class LoadGeneratorRefusal : public ::testing::TestWithParam<RefusalRow> {};

TEST_P(LoadGeneratorRefusal, GivesTheExactText) {
  auto processes = platform::make_system_processes();
  auto l = launch(*processes, GetParam().behaviour);
  ASSERT_TRUE(l.helper);
  start(*l.helper, 3000);
  auto hello = wait_hello(l);
  ASSERT_TRUE(hello);
  EXPECT_EQ(verdict(*hello, GetParam().refusal), GetParam().refusal);
}

INSTANTIATE_TEST_SUITE_P(
    Behaviours, LoadGeneratorRefusal,
    ::testing::Values(RefusalRow{"wrongNonce", "nonce: the hello does not answer our start"},
                      RefusalRow{"lab,wrongNonce,elevated", "labHelper: a LAB build of the helper is refused by a release app"},
                      RefusalRow{"noElevated", std::string(kElevatedRefusal)},
                      RefusalRow{"noInJob", "noJob: the helper is not in a kill-on-close job"}),
    [](const auto& info) {
      std::string name;
      for (char c : info.param.behaviour) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace kestrova::tune::test
