/*
 * Drives the engine link one step at a time on a single thread, then checks the splitting and
 * trimming of lines on their own. The runtime has no worker threads, so tasks move on when a test
 * runs or advances it, and time passes when a test advances the virtual clock. A test connects,
 * spawns requests, feeds bytes as the engine and then reads each outcome as a short string.
 * Request ids come from one counter shared by all connections of a test, so the ids expected in
 * the replies follow from the order in which requests were made.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <asio/error.hpp>

#include "pipe/link.h"
#include "platform/fake/engine_pipe.h"
#include "platform/fake/virtual_clock.h"
#include "rt/timeout.h"

namespace kestrova::pipe {
namespace {

using namespace std::chrono_literals;

// The link against a fake engine on a virtual clock: the test writes the engine's lines.
class LinkTest : public ::testing::Test {
 protected:
  // Both ends of one connection. Holding `link` keeps the connection open: once the last copy
  // goes, the engine's end sees it close.
  struct Connection {
    std::shared_ptr<PipeLink> link;
    std::shared_ptr<platform::FakeEnginePipe> engine;
    EventReceiver events;
  };

  // The acceptance is queued before the connect, because a connect with nothing queued fails at
  // once. After a failed connect the expectation is recorded and `link` is null.
  Connection connect() {
    auto engine = connector.accept_next();
    auto [tx, rx] = rt::channel<Event>();
    auto opened = runtime.block_on(connect_engine_pipe(context, std::move(tx))).value();
    EXPECT_TRUE(opened) << opened.error();
    return Connection{opened.value_or(nullptr), engine, std::move(rx)};
  }

  // Runs the runtime until idle before returning, so the request has taken its id and its line is
  // written, held by the engine or refused. Two calls in a row therefore get rising ids in call
  // order.
  rt::TaskHandle<Result<Response>> request(const std::shared_ptr<PipeLink>& link, EngineCommand command,
                                           rt::Duration timeout = 5s) {
    auto task = runtime.spawn(engine_request(link, std::move(command), timeout));
    runtime.run_until_idle();
    return task;
  }

  // The bytes go in as they are, with no newline added, so a test can cut a line anywhere or send
  // several at once. Whatever they complete has been handled on return.
  void engine_says(platform::FakeEnginePipe& engine, std::string_view bytes) {
    engine.send(bytes);
    runtime.run_until_idle();
  }

  // `extra` must bring its own leading comma: reply(1, R"(,"n":1)") gives {"id":1,"ok":true,"n":1}
  // and a newline.
  static std::string reply(std::uint64_t id, std::string_view extra = "") {
    return R"({"id":)" + std::to_string(id) + R"(,"ok":true)" + std::string(extra) + "}\n";
  }

  // Does not drive the runtime, so "(waiting)" describes the state at this moment. The checks go
  // from the outside in: task unfinished, task failed, request failed, reply. Id and ok are left
  // out of the printed payload, so a bare reply reads "reply 2 {}".
  static std::string answer_of(const rt::TaskHandle<Result<Response>>& task) {
    if (!task.finished()) return "(waiting)";
    auto outcome = task.wait();
    if (!outcome) return "task: " + outcome.error();
    if (!*outcome) return outcome->error();
    return "reply " + std::to_string((*outcome)->id) + " " + json::to_compact(json::Value((*outcome)->payload));
  }

  // Takes what has already been delivered and stops at the first empty receive; it does not wait
  // for more.
  std::vector<Event> drain(EventReceiver& rx) {
    std::vector<Event> out;
    while (auto e = rx.try_receive()) out.push_back(std::move(*e));
    return out;
  }

  // The order of these members matters: each is built before those that take it and destroyed
  // after them, so the clock outlives the runtime and both outlive the context.
  platform::VirtualClock clock;
  rt::Runtime runtime{clock, rt::RuntimeOptions{.threads = 0, .blocking_threads = 1}};
  platform::FakeEnginePipeConnector connector;
  // Shared with the link through the context. A test that calls next() to look at the counter uses
  // up that id as well.
  RequestIds ids;
  LinkContext context{runtime, connector, ids};
};

TEST_F(LinkTest, RequestLineCarriesTheNextIdAndGetsItsReply) {
  auto c = connect();
  auto ping = request(c.link, cmd::Ping{});
  EXPECT_EQ(c.engine->written_lines(), std::vector<std::string>{R"({"id":1,"cmd":"ping"})"});
  engine_says(*c.engine, reply(1, R"(,"staleMs":5)"));
  EXPECT_EQ(answer_of(ping), R"(reply 1 {"staleMs":5})");
  EXPECT_EQ(c.link->pending_count(), 0u);
  EXPECT_EQ(c.link->peer_process_id(), 4242u);
}

// The first connection uses ids 1 and 2, so the first request on the second one carries 3. Were
// ids to start again, a reply could match a request of another connection.
TEST_F(LinkTest, IdsKeepRisingAcrossConnections) {
  auto first = connect();
  auto a = request(first.link, cmd::Ping{});
  auto b = request(first.link, cmd::Enumerate{});
  first.engine->close();
  runtime.run_until_idle();
  auto second = connect();
  auto c = request(second.link, cmd::Ping{});
  EXPECT_EQ(second.engine->written_lines(), std::vector<std::string>{R"({"id":3,"cmd":"ping"})"});
  EXPECT_EQ(ids.next(), 4u);
}

// Both replies arrive in one read, the later request's first. Each carries its id again as `n`, so
// a swapped payload would show.
TEST_F(LinkTest, RepliesInAnyOrderReachTheirOwnRequests) {
  auto c = connect();
  auto first = request(c.link, cmd::Ping{});
  auto second = request(c.link, cmd::Enumerate{});
  engine_says(*c.engine, reply(2, R"(,"n":2)") + reply(1, R"(,"n":1)"));
  EXPECT_EQ(answer_of(first), R"(reply 1 {"n":1})");
  EXPECT_EQ(answer_of(second), R"(reply 2 {"n":2})");
}

// The line is held for 4 s and then written. At 4999 ms after that, nearly 9 s after the request
// was made, it still waits; one more millisecond completes the 5 s.
TEST_F(LinkTest, TimeOutCountsFromTheWrittenLineAndALateReplyIsDropped) {
  auto c = connect();
  // The engine is slow to read: the time-out has not started yet.
  c.engine->hold_writes(true);
  auto slow = request(c.link, cmd::Ping{}, 5s);
  runtime.advance(clock, 4s);
  c.engine->hold_writes(false);
  runtime.run_until_idle();
  runtime.advance(clock, 4999ms);
  EXPECT_EQ(answer_of(slow), "(waiting)");
  runtime.advance(clock, 1ms);
  EXPECT_EQ(answer_of(slow), "request 1 timed out");
  EXPECT_EQ(c.link->pending_count(), 0u);

  auto next = request(c.link, cmd::Ping{});
  // Id 1 has no waiter any more, so its reply is passed over and the next line still reaches
  // request 2.
  engine_says(*c.engine, reply(1) + reply(2));
  EXPECT_EQ(answer_of(next), "reply 2 {}");
  EXPECT_TRUE(c.link->is_connected());
}

TEST_F(LinkTest, EngineClosingFailsEveryWaiterAtOnce) {
  auto c = connect();
  auto a = request(c.link, cmd::Ping{});
  auto b = request(c.link, cmd::Enumerate{});
  engine_says(*c.engine, R"({"id":1,"ok")");  // a partial line goes with the stream
  c.engine->close();
  runtime.run_until_idle();
  EXPECT_EQ(answer_of(a), "pipe closed before response");
  EXPECT_EQ(answer_of(b), "pipe closed before response");
  EXPECT_FALSE(c.link->is_connected());
  auto next = request(c.link, cmd::Ping{});
  EXPECT_EQ(answer_of(next), "pipe not connected");
  // Refused before taking an id.
  EXPECT_EQ(ids.next(), 3u);
  // The event channel closes with the reader.
  auto pump = runtime.spawn(c.events.receive());
  runtime.run_until_idle();
  EXPECT_EQ(pump.wait().value(), std::nullopt);
}

// One line is in the middle of its write and the other is queued behind it when the engine closes.
// The 60 s time-outs and the unmoved clock rule out a time-out as the cause of either ending.
TEST_F(LinkTest, EngineClosingWhileLinesAreOnTheirWayFailsThemOnceWritten) {
  auto c = connect();
  c.engine->hold_writes(true);
  auto writing = request(c.link, cmd::Ping{}, 60s);
  auto queued = request(c.link, cmd::Enumerate{}, 60s);
  c.engine->close();
  runtime.run_until_idle();
  // Still being written: the write, not the closed pipe, decides how they end.
  EXPECT_EQ(answer_of(writing), "(waiting)");
  EXPECT_EQ(answer_of(queued), "(waiting)");
  c.engine->hold_writes(false);
  runtime.run_until_idle();
  // At once: the clock has not moved.
  EXPECT_EQ(answer_of(writing), "pipe closed before response");
  EXPECT_EQ(answer_of(queued), "pipe closed before response");
  EXPECT_EQ(c.engine->written_lines().size(), 2u);
  EXPECT_EQ(c.link->pending_count(), 0u);
  // A time-out armed after the write for a request that has already failed would show up here.
  EXPECT_EQ(runtime.timers().pending(), 0u);
  EXPECT_EQ(answer_of(request(c.link, cmd::Ping{})), "pipe not connected");
}

// The waiter has to be registered before its write completes, or this reply would find nobody.
// When the write ends later, it must not arm a time-out for a request already answered.
TEST_F(LinkTest, ReplyThatOvertakesItsWriteIsTaken) {
  auto c = connect();
  c.engine->hold_writes(true);
  auto fast = request(c.link, cmd::Ping{});
  // The engine answers before the program has seen its write complete.
  engine_says(*c.engine, reply(1));
  EXPECT_EQ(answer_of(fast), "reply 1 {}");
  c.engine->hold_writes(false);
  runtime.run_until_idle();
  EXPECT_EQ(c.link->pending_count(), 0u);
  EXPECT_EQ(runtime.timers().pending(), 0u);
  EXPECT_TRUE(c.link->is_connected());
}

// The request whose write fails gets the write's own error, while the next one is refused by the
// link before anything is written.
TEST_F(LinkTest, FailedWriteDisconnectsTheLink) {
  auto c = connect();
  c.engine->fail_next_write(asio::error::broken_pipe);
  auto a = request(c.link, cmd::Ping{});
  EXPECT_TRUE(answer_of(a).starts_with("pipe write failed: ")) << answer_of(a);
  EXPECT_FALSE(c.link->is_connected());
  auto b = request(c.link, cmd::Ping{});
  EXPECT_EQ(answer_of(b), "pipe not connected");
  EXPECT_EQ(c.engine->written(), "");
  EXPECT_EQ(c.link->pending_count(), 0u);
}

// Three requests are caught at different stages: `waiting` is written and awaits its reply,
// `stuck` is being written, `queued` is behind it. The write limit is 10 s, well below their 60 s
// time-outs, so it is what ends them, each with the error of its stage.
TEST_F(LinkTest, WriteThatMakesNoProgressDropsTheLink) {
  auto c = connect();
  auto waiting = request(c.link, cmd::Enumerate{}, 60s);
  c.engine->hold_writes(true);
  auto stuck = request(c.link, cmd::Ping{}, 60s);
  auto queued = request(c.link, cmd::Ping{}, 60s);
  runtime.advance(clock, context.limits.write_limit);
  EXPECT_EQ(answer_of(stuck), "pipe write failed: no progress within 10000 ms");
  EXPECT_EQ(answer_of(waiting), "pipe closed before response");
  EXPECT_TRUE(answer_of(queued).starts_with("pipe write failed: ")) << answer_of(queued);
  EXPECT_FALSE(c.link->is_connected());
  EXPECT_TRUE(c.engine->closed_by_program());
}

// Requests a, b and d have ids 1, 2 and 3. Bad lines that carry id 1 must leave request 1 waiting,
// so that the good reply sent later is the one it gets.
TEST_F(LinkTest, LinesAreCutTrimmedAndCheckedBeforeTheyAreRead) {
  auto c = connect();
  auto a = request(c.link, cmd::Ping{});
  auto b = request(c.link, cmd::Ping{});
  auto d = request(c.link, cmd::Ping{});
  engine_says(*c.engine, R"({"event":"smart","kind":"warn)");
  engine_says(*c.engine, "ing\"}\r\n\n   \r\n");
  engine_says(*c.engine, "{\"id\":1,\"ok\":true,\"bad\":\"\xff\"}\n");  // not UTF-8: dropped
  // An `ok` that is not a boolean makes no reply, and an `event` that is not a string makes no
  // event.
  engine_says(*c.engine, "not json\n{\"id\":1,\"ok\":\"yes\"}\n{\"event\":7}\n");
  // The no-break space and tab before the reply are trimmed before it is parsed. An event with an
  // unknown name is still passed on, as UnknownEvent.
  engine_says(*c.engine, "\xc2\xa0\t" + reply(1, R"(,"n":1)") + "{\"event\":\"bogus\"}\r\n");
  engine_says(*c.engine, reply(3) + R"({"event":"sentinel","kind":"stall"})" "\n" + reply(2));
  EXPECT_EQ(answer_of(a), R"(reply 1 {"n":1})");
  EXPECT_EQ(answer_of(b), "reply 2 {}");
  EXPECT_EQ(answer_of(d), "reply 3 {}");

  auto events = drain(c.events);
  // The three are the smart event joined from two reads, the unknown one and the sentinel one, in
  // the order sent.
  ASSERT_EQ(events.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<SmartEvent>(events[0]));
  EXPECT_EQ(std::get<SmartEvent>(events[0]).kind, "warning");
  EXPECT_TRUE(std::holds_alternative<UnknownEvent>(events[1]));
  ASSERT_TRUE(std::holds_alternative<SentinelEvent>(events[2]));
  EXPECT_EQ(std::get<SentinelEvent>(events[2]).kind, "stall");
}

TEST_F(LinkTest, ReplyAskedForAsTextComesAsItsLineAndEverythingElseAsBefore) {
  auto c = connect();
  auto listing = runtime.spawn(engine_request(c.link, cmd::Enumerate{}, 5s, ReplyForm::Text));
  runtime.run_until_idle();
  auto ping = request(c.link, cmd::Ping{});
  // A line that does not read is dropped even when it carries the id; events and the replies
  // asked for parsed come through as ever.
  engine_says(*c.engine, R"({"id":1,"ok":true,"hardware":[tru]})" "\n");
  // A line with an `event` counts as an event even though it also holds the id and `ok` of a
  // waiting request.
  engine_says(*c.engine, R"({"event":"sentinel","kind":"stall","id":1,"ok":true})" "\n");
  engine_says(*c.engine, reply(2, R"(,"n":2)"));
  EXPECT_EQ(answer_of(ping), R"(reply 2 {"n":2})");
  EXPECT_FALSE(listing.finished());

  // The id that counts is at the top level, and the last one there: the nested "a" and the earlier
  // 9 are passed over for 1.
  const std::string line = R"({"hardware":[{"id":"a"}],"id":9,"ok":true,"id":1})";
  engine_says(*c.engine, " \t" + line + "\r\n");
  ASSERT_TRUE(listing.finished());
  auto got = listing.wait().value();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->id, 1u);
  EXPECT_TRUE(got->ok);
  // The text is the line without the surrounding space and line ending, its keys neither reordered
  // nor merged. The payload stays empty in this form.
  EXPECT_EQ(got->text, line);
  EXPECT_TRUE(got->payload.empty());
  EXPECT_EQ(drain(c.events).size(), 1u);
  EXPECT_EQ(c.link->pending_count(), 0u);
}

TEST_F(LinkTest, OversizeLineIsDroppedAndReadingStaysInStep) {
  // Set before connecting, so that the cap holds from the first byte read.
  context.limits.max_line_bytes = 64;
  auto c = connect();
  auto a = request(c.link, cmd::Ping{});
  auto b = request(c.link, cmd::Ping{});
  std::string padding(200, ' ');
  // Too long, in three reads; its tail holds what would look like a reply.
  engine_says(*c.engine, R"({"id":1,"ok":true,"pad":")" + padding.substr(0, 100));
  engine_says(*c.engine, padding);
  engine_says(*c.engine, R"("}{"id":1,"ok":true})" "\n");
  // Exactly at the cap is still a line.
  auto fits = reply(2, R"(,"p":")" + std::string(39, 'x') + "\"");
  // The newline does not count towards the cap: 17 bytes up to `true`, 46 for the extra field and
  // 1 for the brace make 64, and the newline is the 65th.
  ASSERT_EQ(fits.size(), 65u);
  engine_says(*c.engine, fits);
  EXPECT_EQ(answer_of(a), "(waiting)");
  EXPECT_TRUE(answer_of(b).starts_with("reply 2 ")) << answer_of(b);
  engine_says(*c.engine, reply(1));
  EXPECT_EQ(answer_of(a), "reply 1 {}");
}

// Aborting the task must remove both its waiter and its armed time-out. The reply that comes
// afterwards has no taker and does not upset the link.
TEST_F(LinkTest, RequestThatStopsWaitingGivesUpItsPlace) {
  auto c = connect();
  auto abandoned = request(c.link, cmd::Ping{}, 60s);
  EXPECT_EQ(c.link->pending_count(), 1u);
  abandoned.abort();
  runtime.run_until_idle();
  EXPECT_EQ(c.link->pending_count(), 0u);
  EXPECT_EQ(runtime.timers().pending(), 0u);
  engine_says(*c.engine, reply(1));
  EXPECT_TRUE(c.link->is_connected());
}

// With the write held, the request's own 5 s has not begun, so the outer 1500 ms is what ends it.
// Cancelling it at that point must still remove its waiter.
TEST_F(LinkTest, OuterDeadlineAroundARequest) {
  auto c = connect();
  c.engine->hold_writes(true);
  // The link is a parameter rather than a capture because a coroutine keeps its parameters in its
  // own frame, while captures stay in the lambda object.
  auto body = [](rt::Timers& timers, std::shared_ptr<PipeLink> link) -> rt::Async<bool> {
    auto shutdown = engine_request(std::move(link), cmd::Shutdown{}, 5s);
    co_return (co_await rt::with_timeout(timers, 1500ms, std::move(shutdown))).has_value();
  };
  auto task = runtime.spawn(body(runtime.timers(), c.link));
  runtime.advance(clock, 1500ms);
  ASSERT_TRUE(task.finished());
  EXPECT_FALSE(task.wait().value());
  EXPECT_EQ(c.link->pending_count(), 0u);
}

TEST_F(LinkTest, CloseFailsWaitersAndRefusesLaterRequests) {
  auto c = connect();
  auto waiting = request(c.link, cmd::Ping{});
  auto closing = runtime.spawn(c.link->close());
  runtime.run_until_idle();
  EXPECT_TRUE(closing.finished());
  EXPECT_EQ(answer_of(waiting), "pipe closed before response");
  EXPECT_EQ(answer_of(request(c.link, cmd::Ping{})), "pipe not connected");
  // Reader and writer are both gone: the engine sees the end of the connection.
  EXPECT_TRUE(c.engine->closed_by_program());
}

// No close() is called here. The link's own background tasks must not keep it alive, or dropping
// the last outside copy would leave the connection open and the tasks running.
TEST_F(LinkTest, LastHolderLettingGoEndsTheConnection) {
  auto c = connect();
  c.link.reset();
  runtime.run_until_idle();
  EXPECT_TRUE(c.engine->closed_by_program());
  EXPECT_EQ(runtime.live_tasks(), 0u);
}

// The command's text is not valid UTF-8, so it cannot be encoded. The id is taken before the
// encoding, so 1 is spent although nothing is written, and the next is 2.
TEST_F(LinkTest, EncodeFailureUsesAnId) {
  auto c = connect();
  auto bad = request(c.link, cmd::ClearManual{"\xff"});
  EXPECT_TRUE(answer_of(bad).starts_with("encode failed: "));
  EXPECT_EQ(ids.next(), 2u);
  EXPECT_EQ(c.engine->written(), "");
}

TEST_F(LinkTest, ConnectFailuresAndBusyPipe) {
  {
    auto [tx, rx] = rt::channel<Event>();
    auto opened = runtime.block_on(connect_engine_pipe(context, std::move(tx))).value();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), R"(connect \\.\pipe\kestrova-engine: No such file or directory)");
    // The sending end was dropped with the failure.
    EXPECT_EQ(runtime.block_on(rx.receive()).value(), std::nullopt);
  }
  {
    // Outcomes are used up in the order queued: two busy refusals, then the acceptance. Being busy
    // is retried after a wait on the clock, so the task is unfinished until time moves, and 100 ms
    // covers both retries.
    connector.refuse_next({.busy = true, .message = "busy"});
    connector.refuse_next({.busy = true, .message = "busy"});
    auto engine = connector.accept_next();
    auto [tx, rx] = rt::channel<Event>();
    auto task = runtime.spawn(connect_engine_pipe(context, std::move(tx)));
    runtime.run_until_idle();
    EXPECT_FALSE(task.finished());
    runtime.advance(clock, 100ms);
    ASSERT_TRUE(task.finished());
    EXPECT_TRUE(task.wait().value());
  }
  {
    // Far more refusals than the retries can use up, so the wait limit ends the attempt rather
    // than an empty queue. The error carries the refusal's own message.
    for (int i = 0; i < 1000; ++i) connector.refuse_next({.busy = true, .message = "all instances busy"});
    auto [tx, rx] = rt::channel<Event>();
    auto task = runtime.spawn(connect_engine_pipe(context, std::move(tx)));
    runtime.advance(clock, context.limits.busy_wait_limit);
    ASSERT_TRUE(task.finished());
    EXPECT_EQ(task.wait().value().error(), R"(connect \\.\pipe\kestrova-engine: all instances busy)");
  }
}

// The cap is 8 bytes without the newline. An empty line is reported as such, and an oversize one
// is skipped up to its newline, after which the next line is cut normally.
TEST(LineSplitter, CutsLinesWhateverTheChunksAndDropsOversizeOnes) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{"a\nb", "c\n", "\n"}, {"a", "bc", ""}},
      {{"12345", "6789\nok\n"}, {"ok"}},  // 9 bytes > cap of 8
      {{"12345678\n"}, {"12345678"}},     // exactly the cap
      {{"1234567890123456789", "\nnext\n"}, {"next"}},
  };
  for (const auto& c : cases) {
    LineSplitter splitter(8);
    std::vector<std::string> got;
    for (const auto& chunk : c.chunks) splitter.feed(chunk, [&](std::string_view l) { got.emplace_back(l); });
    EXPECT_EQ(got, c.lines);
  }
}

// A long line taken as a string of its own (a big reply handed on) leaves the lines around it as
// they were, whatever the reads it came in, and the next long line is cut as well.
TEST(LineSplitter, ALongLineTakenWholeLeavesTheLinesAroundIt) {
  // Running numbers rather than one repeated character, so that lost, doubled or shifted bytes
  // make the comparison fail.
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i) + ",";
  // The final `c` has no newline and stays buffered until "d\n" completes it as "cd", which shows
  // that taking a long line leaves the bytes after it in place.
  const std::string stream = "a\n " + big + "\nb\n" + big + "x\nc";
  // From reads that cut every long line many times to one read that holds the whole stream.
  for (std::size_t read : {std::size_t{7}, std::size_t{8192}, std::size_t{65536}, stream.size()}) {
    LineSplitter splitter(1 << 20);
    std::vector<std::string> got;
    auto on_line = [&](std::string_view l) {
      // The leading space trimmed, as the reader trims a line before taking it.
      got.push_back(l.size() > 1000 ? splitter.take(l.substr(l.starts_with(' ') ? 1 : 0)) : std::string(l));
    };
    for (std::size_t at = 0; at < stream.size(); at += read) splitter.feed(std::string_view(stream).substr(at, read), on_line);
    splitter.feed("d\n", on_line);
    EXPECT_EQ(got, (std::vector<std::string>{"a", big, "b", big + "x", "cd"})) << "reads of " << read;
    EXPECT_EQ(splitter.buffered(), 0u);
  }
}

// Long lines of about the same size, one after another with short ones between (a big machine's
// frames and the other events), are read into the room the last one left; a line far longer than
// the ones after it does not leave its room held, nor do long lines once only short ones come.
TEST(LineSplitter, KeepsRoomForLinesAsLongAsTheLastOnly) {
  const std::size_t frame = 3u << 20;
  LineSplitter splitter(64u << 20);
  std::size_t lines = 0;
  auto on_line = [&](std::string_view) { ++lines; };
  auto send = [&](std::size_t size) {
    const std::string line(size, 'x');
    // Fed in pieces of 64 KiB, so the buffer has to grow as the line arrives, without knowing its
    // length beforehand.
    for (std::size_t at = 0; at < size; at += 65536) splitter.feed(std::string_view(line).substr(at, 65536), on_line);
    splitter.feed("\n", on_line);
  };
  send(frame);
  const std::size_t room = splitter.held_bytes();
  EXPECT_GE(room, frame);
  EXPECT_LE(room, 2 * frame);
  // Frames up to 1000 bytes longer than the first fit in the room already held, and the short line
  // after each does not release it.
  for (std::size_t extra : {0u, 1000u, 100u}) {
    send(frame + extra);
    send(100);
    EXPECT_EQ(splitter.held_bytes(), room);
  }
  send(20u << 20);
  send(frame);
  // After the 20 MiB line, one 3 MiB frame is enough to bring the room down to less than an eighth
  // above the frame's size.
  EXPECT_LT(splitter.held_bytes(), frame + frame / 8);
  for (int i = 0; i < 1000; ++i) splitter.feed("short\n", on_line);
  EXPECT_LE(splitter.held_bytes(), 1u << 20);
  // 1 first frame, 3 rounds of 2 lines, the 20 MiB line and the frame after it, and 1000 short
  // ones: 1 + 6 + 2 + 1000.
  EXPECT_EQ(lines, 1009u);
}

TEST(TrimUnicodeSpace, TrimsEveryKindOfSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_space("\r\n\t {} \xe3\x80\x80\xc2\xa0\r"), "{}");
  EXPECT_EQ(trim_unicode_space("\xe2\x80\xa8"), "");
  // Space inside the text stays. The literal is split before `b` because `b` is a hex digit and
  // would otherwise be read as part of the \xa0 escape.
  EXPECT_EQ(trim_unicode_space("a\xc2\xa0" "b"), "a\xc2\xa0" "b");
}

}  // namespace
}  // namespace kestrova::pipe
