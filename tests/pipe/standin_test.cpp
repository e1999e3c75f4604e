// The link against the real stand-in engine over its socket. Each test starts its own engine,
// scripted on its command line, in a folder of its own.
//
// Time stays virtual: the runtime is driven by the test and waits only for the socket, and every
// such wait is bounded by a watchdog (a test that hangs fails instead).

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "pipe/link.h"
#include "pipe/standin_engine.h"
#include "platform/env.h"
#include "platform/fake/virtual_clock.h"
#include "platform/posix/engine_pipe.h"
#include "support/wake_after.h"

namespace kestrova::pipe {
namespace {

using namespace std::chrono_literals;
using test::StandinEngine;

std::string tag_of(const Event& event) {
  auto tag = event_tag(event);
  return tag.empty() ? "(unknown)" : std::string(tag);
}

struct LineCase {
  std::vector<std::string> args;
  bool first_answered;              // false: the first reply is damaged and must be dropped
  std::vector<std::string> events;  // tags that reach the event channel, in order
};

// How the engine goes away under waiting requests.
enum class Ending { ConnectionClosed, ProcessEnds, ShutdownRequest };

class StandinLink : public ::testing::Test {
 protected:
  ~StandinLink() override {
    // Requests still in flight hold their links; they unwind before the engine goes.
    context.reset();
    runtime.reset();
  }

  void read_past(const LineCase& c);
  void engine_goes(Ending ending);

  // A new run: the runtime and the count of ids start over (the engine is replaced by `start`).
  void fresh_start(rt::RuntimeOptions options = {.threads = 0, .blocking_threads = 1}) {
    context.reset();
    runtime.reset();
    ids.emplace();
    runtime.emplace(clock, options);
    context.emplace(*runtime, connector, *ids);
  }

  void start(std::vector<std::string> args = {}) {
    engine.emplace(std::move(args));
    ASSERT_TRUE(engine->started());
    env.set("KESTROVA_PIPE_DIR", engine->dir().string());
    // One rule for the socket's place: the engine listens where the program looks.
    EXPECT_EQ(engine->listening_on(), platform::engine_pipe_path(env, platform::kEnginePipeName).string());
  }

  std::shared_ptr<PipeLink> connect(EventReceiver* events = nullptr) {
    auto [tx, rx] = rt::channel<Event>();
    auto opened = runtime->block_on(connect_engine_pipe(*context, std::move(tx))).value();
    EXPECT_TRUE(opened) << opened.error();
    if (events) *events = std::move(rx);
    return opened.value_or(nullptr);
  }

  rt::TaskHandle<Result<Response>> request(const std::shared_ptr<PipeLink>& link, EngineCommand command = cmd::Ping{},
                                           rt::Duration timeout = 5s) {
    auto task = runtime->spawn(engine_request(link, std::move(command), timeout));
    // Runs the request up to its wait for the reply (a socket write never waits here).
    runtime->run_until_idle();
    return task;
  }

  // Drives the runtime, waiting for the socket, until `done` holds or the bound passes.
  bool drive_until(const std::function<bool()>& done) {
    test_support::WakeAfter watchdog(runtime->executor(), test::kEngineWait);
    runtime->run_until([&] { return watchdog.fired() || done(); });
    return done();
  }

  Result<Response> outcome(const rt::TaskHandle<Result<Response>>& task) {
    if (!drive_until([&] { return task.finished(); })) return fail("(still waiting)");
    auto result = task.wait();
    if (!result) return fail("task: " + result.error());
    return *result;
  }

  // "reply {id}" or the request's error text.
  std::string answer(const rt::TaskHandle<Result<Response>>& task) {
    auto r = outcome(task);
    return r ? "reply " + std::to_string(r->id) : r.error();
  }

  std::vector<std::string> tags(EventReceiver& events) {
    std::vector<std::string> out;
    while (auto e = events.try_receive()) out.push_back(tag_of(*e));
    return out;
  }

  // The id of each request the engine received, by its kind.
  std::map<std::string, std::uint64_t> received_ids() {
    std::map<std::string, std::uint64_t> ids_by_cmd;
    for (const auto& line : engine->received_lines()) {
      auto value = json::parse(line);
      if (!value || !value->is_object()) continue;
      const json::Value* id = value->as_object().find("id");
      const json::Value* word = value->as_object().find("cmd");
      std::uint64_t n = 0;
      if (id && word && word->is_string() && id->get_u64(n)) ids_by_cmd[word->as_string()] = n;
    }
    return ids_by_cmd;
  }

  std::optional<StandinEngine> engine;
  platform::FakeEnvironment env;
  platform::UnixEnginePipeConnector connector{env};
  platform::VirtualClock clock;
  std::optional<RequestIds> ids{std::in_place};
  std::optional<rt::Runtime> runtime{std::in_place, clock, rt::RuntimeOptions{.threads = 0, .blocking_threads = 1}};
  std::optional<LinkContext> context{std::in_place, *runtime, connector, *ids};
};

TEST_F(StandinLink, IdsStartAtOneAndKeepRisingAcrossReconnects) {
  start({"--close-after", "2"});
  for (std::uint64_t connection = 0; connection < 3; ++connection) {
    SCOPED_TRACE("connection " + std::to_string(connection));
    auto link = connect();
    ASSERT_TRUE(link);
    EXPECT_EQ(answer(request(link)), "reply " + std::to_string(2 * connection + 1));
    EXPECT_EQ(answer(request(link)), "reply " + std::to_string(2 * connection + 2));
    // The engine hangs up after the second reply.
    EXPECT_TRUE(drive_until([&] { return !link->is_connected(); }));
    EXPECT_EQ(answer(request(link)), "pipe not connected");
  }
  std::vector<std::string> expected;
  for (int id = 1; id <= 6; ++id) expected.push_back(R"({"id":)" + std::to_string(id) + R"(,"cmd":"ping"})");
  // The refused requests took no id and wrote nothing.
  EXPECT_EQ(engine->received_lines(), expected);
  EXPECT_EQ(ids->next(), 7u);
}

TEST_F(StandinLink, RepliesInReverseOrderReachTheirOwnCallers) {
  start({"--rule", "* reverse=3"});
  auto link = connect();
  ASSERT_TRUE(link);
  auto enumerate = request(link, cmd::Enumerate{});
  auto ping = request(link, cmd::Ping{});
  auto emergency = request(link, cmd::Emergency{.on = false});

  struct Expect {
    const rt::TaskHandle<Result<Response>>& task;
    std::string cmd;
    std::string member;  // a member only this kind's reply has
  };
  const Expect expected[] = {{enumerate, "enumerate", "hardware"}, {ping, "ping", "loopAgeMs"},
                             {emergency, "emergency", "emergency"}};
  std::vector<Result<Response>> replies;
  for (const auto& e : expected) replies.push_back(outcome(e.task));
  // Every request has reached the engine by now.
  auto sent = received_ids();
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const auto& e = expected[i];
    const auto& reply = replies[i];
    SCOPED_TRACE(e.cmd);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->id, sent[e.cmd]);
    EXPECT_TRUE(reply->ok);
    EXPECT_TRUE(reply->payload.contains(e.member));
  }
  EXPECT_EQ(link->pending_count(), 0u);
}

TEST_F(StandinLink, ALateReplyIsDroppedAndChangesNothing) {
  // The first ping's reply is held back until the second one's is out, then follows it.
  start({"--rule", "ping reverse=2 times=2"});
  EventReceiver events(nullptr);
  auto link = connect(&events);
  ASSERT_TRUE(link);
  auto slow = request(link, cmd::Ping{}, 5s);
  runtime->advance(clock, 5s);
  EXPECT_EQ(answer(slow), "request 1 timed out");

  EXPECT_EQ(answer(request(link)), "reply 2");
  // Lines are read in order: by this reply, the late one has been read and dropped.
  EXPECT_EQ(answer(request(link)), "reply 3");
  EXPECT_EQ(link->pending_count(), 0u);
  EXPECT_TRUE(link->is_connected());
  EXPECT_TRUE(tags(events).empty());
}


// Two pings; the engine writes the first reply (with its noise) before the second.
void StandinLink::read_past(const LineCase& c) {
  start(c.args);
  EventReceiver events(nullptr);
  auto link = connect(&events);
  ASSERT_TRUE(link);
  auto first = request(link);
  auto second = request(link);
  EXPECT_EQ(answer(second), "reply 2");
  if (c.first_answered) {
    EXPECT_EQ(answer(first), "reply 1");
  } else {
    EXPECT_FALSE(first.finished());
    runtime->advance(clock, 5s);
    EXPECT_EQ(answer(first), "request 1 timed out");
  }
  EXPECT_EQ(answer(request(link)), "reply 3");
  EXPECT_EQ(tags(events), c.events);
  EXPECT_TRUE(link->is_connected());
}

TEST_F(StandinLink, EveryLineShapeIsReadAndTheNextLineStillRead) {
  const LineCase cases[] = {
      {{"--rule", "ping split=100 pause=1 times=1"}, true, {}},
      {{"--rule", "ping split=1 pause=0 crlf times=1"}, true, {}},
      {{"--crlf"}, true, {}},
      {{"--rule", "ping before=blank,spaces times=1"}, true, {}},
      {{"--rule", "ping before=utf8 times=1"}, true, {}},
      {{"--rule", "ping before=malformed,array,stray,bad-event times=1"}, true, {}},
      {{"--rule", "ping before=unknown-event,oversized times=1"}, true, {"(unknown)", "(unknown)"}},
      {{"--rule", "ping before=unknown-event flood=3 times=1"}, true,
       {"(unknown)", "telemetry", "telemetry", "telemetry"}},
      {{"--rule", "ping mangle=utf8 times=1"}, false, {}},
      {{"--rule", "ping mangle=malformed times=1"}, false, {}},
      {{"--rule", "ping mangle=id-double times=1"}, false, {}},
      {{"--rule", "ping mangle=no-ok times=1"}, false, {}},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    fresh_start();
    read_past(c);
  }
}

void StandinLink::engine_goes(Ending ending) {
  // Pings are never answered; enumerate closes the connection instead of answering.
  start({"--rule", "ping silent", "--rule", "enumerate close"});
  EventReceiver events(nullptr);
  auto link = connect(&events);
  ASSERT_TRUE(link);

  std::vector<rt::TaskHandle<Result<Response>>> waiting = {request(link), request(link)};
  switch (ending) {
    case Ending::ConnectionClosed: waiting.push_back(request(link, cmd::Enumerate{})); break;
    case Ending::ProcessEnds: engine->stop(); break;
    case Ending::ShutdownRequest: EXPECT_EQ(answer(request(link, cmd::Shutdown{})), "reply 3"); break;
  }
  // No time passes: the waiters learn it from the end of the stream, not from their time-outs.
  for (auto& task : waiting) EXPECT_EQ(answer(task), "pipe closed before response");
  EXPECT_FALSE(link->is_connected());
  EXPECT_EQ(link->pending_count(), 0u);
  auto next_id = ids->next();
  EXPECT_EQ(answer(request(link)), "pipe not connected");
  EXPECT_EQ(ids->next(), next_id);

  // The reader is gone, and with it the sending end of the events.
  std::optional<std::optional<Event>> last;
  auto receive = [&]() -> rt::Async<void> { last = co_await events.receive(); };
  auto ended = runtime->spawn(receive());
  EXPECT_TRUE(drive_until([&] { return ended.finished(); }));
  ASSERT_TRUE(last);
  EXPECT_FALSE(*last);
}

TEST_F(StandinLink, WhenTheEngineGoesEveryWaiterFailsAtOnce) {
  for (auto ending : {Ending::ConnectionClosed, Ending::ProcessEnds, Ending::ShutdownRequest}) {
    SCOPED_TRACE(static_cast<int>(ending));
    fresh_start();
    engine_goes(ending);
  }
}

TEST_F(StandinLink, ManyCallersOnSeveralThreadsEachGetTheirOwnReply) {
  // Replies come back in reversed batches, so most overtake one another.
  start({"--rule", "* reverse=5"});
  fresh_start({.threads = 4, .blocking_threads = 1});
  auto link = connect();
  ASSERT_TRUE(link);

  constexpr int kCallers = 200;
  std::mutex mutex;
  std::condition_variable cv;
  int done = 0;
  std::vector<std::string> wrong;
  auto caller = [&](std::shared_ptr<PipeLink> l, std::uint32_t n) -> rt::Async<void> {
    auto command = EngineCommand{cmd::Subscribe{.interval_ms = 1000 + n, .sensors = {}}};
    auto reply = co_await engine_request(std::move(l), std::move(command), 5s);
    std::lock_guard lock(mutex);
    const json::Value* interval = reply ? reply->payload.find("intervalMs") : nullptr;
    std::uint64_t got = 0;
    if (!interval || !interval->get_u64(got) || got != 1000 + n)
      wrong.push_back(std::to_string(n) + ": " + (reply ? json::to_compact(json::Value(reply->payload)) : reply.error()));
    ++done;
    cv.notify_one();
  };
  for (std::uint32_t n = 0; n < kCallers; ++n) runtime->spawn(caller(link, n));
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(cv.wait_for(lock, test::kEngineWait, [&] { return done == kCallers; }));
    EXPECT_EQ(wrong, std::vector<std::string>{});
  }
  EXPECT_EQ(link->pending_count(), 0u);
  EXPECT_EQ(ids->next(), kCallers + 1u);
  // Callers still running (only when the wait above failed) stop here, before what they use goes.
  link.reset();
  context.reset();
  runtime.reset();
}

}  // namespace
}  // namespace kestrova::pipe
