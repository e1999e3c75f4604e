/*
 * Checks how the power hook answers resume, suspend and end-of-session messages delivered through
 * a fake event source. The fixture subscribes the hook to that source; a test delivers a message,
 * advances the harness clock past the 4 s delay, then reads the requests that reached the fake
 * engine, the log and the shared health state. The clock must be advanced after a resume, because
 * the push and the enumerate come only once the delay is over.
 */
#include <gtest/gtest.h>

#include "platform/fake/power_fake.h"
#include "sidecar/power.h"
#include "sidecar/status.h"
#include "sidecar_commands/harness.h"

namespace kestrova::sidecar {
namespace {

using platform::PowerEvent;
using test::Harness;
using test::Reply;

// One member of a reply object, without outer braces, because the fixture hands it to
// Reply::members.
constexpr std::string_view kDriver = R"("driver":{"elevated":true,"controllableCount":5,"summary":"woke up"})";

class Power : public ::testing::Test {
 protected:
  Power() : h(EngineStateInit{.config = test::sample_config()}) {
    subscription = hook.follow(events);
    h.script("enumerate", Reply{.members = std::string(kDriver)});
  }
  // Ends the subscription while the hook and the event source it joins still exist.
  ~Power() override { subscription.reset(); }

  std::size_t count_in(const std::vector<std::string>& lines, std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(lines, [&](const auto& l) { return l.find(text) != std::string::npos; }));
  }
  // Both halves are needed: the flag asks for a forced health report, and the stored permit shows
  // that the waiting side was notified.
  bool health_forced() { return h.shared().health_force->load() && h.shared().status_changed->has_permit(); }

  Harness h;
  std::vector<std::string> aborts;
  // Declared after the harness and the abort list, since it is built from the one and its callback
  // appends to the other; members are destroyed in reverse order, so both outlive it.
  PowerHook hook{h.ctx, h.cell(), [this](std::string_view reason) { aborts.emplace_back(reason); }};
  platform::FakePowerEvents events;
  std::unique_ptr<platform::PowerSubscription> subscription;
};

TEST_F(Power, TwoResumeMessagesWithinTenSecondsGiveOneRepush) {
  h.connect();
  events.deliver(PowerEvent::ResumeAutomatic);
  h.advance(1s);
  events.deliver(PowerEvent::ResumeUser);
  h.advance(3s);
  EXPECT_EQ(h.requests_of("setControlConfig").size(), 1u);
  EXPECT_EQ(h.requests_of("enumerate").size(), 1u);
  EXPECT_EQ(count_in(h.supervisor_stderr(), "power: resume ("), 1u);
  EXPECT_EQ(h.supervisor_stderr().front(),
            "[kestrova-supervisor] power: resume (automatic) — re-asserting the config in 4s\n");
  EXPECT_NE(h.log_text().find("supervisor: power: resume (automatic) — re-asserting the config in 4s"), std::string::npos);
  EXPECT_TRUE(health_forced());
  auto driver = copy_driver_health(h.shared());
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->summary, "woke up");

  // The pushed configuration is the one in the slot: the base curve.
  EXPECT_EQ(test::first_fan_pwm(*h.requests_of("setControlConfig")[0].find("config")), 20);

  // Still within 10 s of the first: ignored. 14 s after it: acted on.
  events.deliver(PowerEvent::ResumeUser);
  // The clock goes from 4 s to 14 s, so a message acted on at 4 s would have pushed at 8 s and
  // raised the count to two.
  h.advance(10s);
  EXPECT_EQ(h.requests_of("setControlConfig").size(), 1u);
  events.deliver(PowerEvent::ResumeUser);
  h.advance(4s);
  EXPECT_EQ(h.requests_of("setControlConfig").size(), 2u);
  // Three user messages were delivered, at 1 s, 4 s and 14 s; only the last leaves a line.
  EXPECT_EQ(count_in(h.supervisor_stderr(), "power: resume (user)"), 1u);
}

TEST_F(Power, ResumeWithoutAnEngineLeavesThePushToTheReconnect) {
  events.deliver(PowerEvent::ResumeUser);
  h.advance(4s);
  EXPECT_EQ(count_in(h.supervisor_stderr(),
                     "[kestrova-supervisor] power: resume — engine not connected yet; the reconnect re-pushes the config"),
            1u);
  EXPECT_TRUE(health_forced());
  // The delayed task ends by itself instead of waiting for an engine to connect.
  EXPECT_TRUE(hook.last_repush().finished());
}

TEST_F(Power, PushProblemsAreLoggedAndEnumerateStillRuns) {
  h.connect();
  h.script("setControlConfig", Reply{.error = "no thanks"});
  h.script("enumerate", Reply{.members = R"("hardware":[])"});
  // A known earlier value, so that a kept summary can be told from one that was never stored.
  store_driver_health(h.shared(), pipe::DriverHealth{.summary = "before"});
  events.deliver(PowerEvent::ResumeAutomatic);
  h.advance(4s);
  EXPECT_EQ(count_in(h.supervisor_stderr(), "power: resume — engine refused the config: no thanks"), 1u);
  EXPECT_EQ(h.requests_of("enumerate").size(), 1u);
  EXPECT_EQ(copy_driver_health(h.shared())->summary, "before") << "a reply without driver leaves it as it was";
  EXPECT_TRUE(health_forced());
}

TEST_F(Power, AnEmptySlotSendsOnlyEnumerate) {
  h.connect();
  {
    // The inner scope releases the slot's mutex before the resume is delivered, so the repush can
    // take it.
    auto s = h.shared();
    auto guard = s.pending_config->mutex.try_lock();
    s.pending_config->content.config.reset();
  }
  events.deliver(PowerEvent::ResumeUser);
  h.advance(4s);
  EXPECT_TRUE(h.requests_of("setControlConfig").empty());
  EXPECT_EQ(h.requests_of("enumerate").size(), 1u);
}

TEST_F(Power, SuspendIsOnlyLoggedAndEndOfSessionAsksTheTestToAbort) {
  events.deliver(PowerEvent::Suspend);
  events.deliver(PowerEvent::QueryEndSession);
  h.advance(5s);
  EXPECT_NE(h.log_text().find("power: suspending"), std::string::npos);
  // The suspend line lacks the supervisor prefix that the resume lines carry, and nothing goes to
  // stderr.
  EXPECT_EQ(h.log_text().find("supervisor: power: suspending"), std::string::npos);
  EXPECT_TRUE(h.supervisor_stderr().empty());
  EXPECT_EQ(aborts, std::vector<std::string>{"logoff"});
  // The 5 s advanced exceed the resume delay, so a repush started by either message would show
  // here.
  EXPECT_TRUE(h.requests().empty());

  // Before the test code exists, the end of the session is passed on untouched.
  PowerHook bare(h.ctx, h.cell());
  bare.on_power_event(PowerEvent::QueryEndSession);
}

}  // namespace
}  // namespace kestrova::sidecar
