// The link over a real Unix socket, against a small scripted engine running on a thread of the
// test. Time stays virtual: the runtime is driven by the test and waits only for the socket.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include "json/reader.h"
#include "pipe/link.h"
#include "platform/env.h"
#include "platform/fake/virtual_clock.h"
#include "platform/posix/engine_pipe.h"

namespace kestrova::pipe {
namespace {

using namespace std::chrono_literals;
using Local = asio::local::stream_protocol;

// One accepted connection of the scripted engine, used with blocking calls on its own thread.
class EngineSide {
 public:
  explicit EngineSide(Local::socket socket) : socket_(std::move(socket)) {}
  std::string read_line() {
    auto n = asio::read_until(socket_, asio::dynamic_buffer(buffer_), '\n');
    std::string line = buffer_.substr(0, n - 1);
    buffer_.erase(0, n);
    return line;
  }
  void write(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
  // Ends only the engine's sending direction: it still reads what the program writes.
  void stop_sending() { socket_.shutdown(Local::socket::shutdown_send); }
  // Reads until the program closes its end.
  void drain() {
    std::error_code error;
    while (!error) {
      asio::read_until(socket_, asio::dynamic_buffer(buffer_), '\n', error);
      buffer_.clear();
    }
  }
  void close() { socket_.close(); }
  // Answers each request at once until the program closes its end.
  void answer_until_closed() {
    std::error_code error;
    for (;;) {
      auto n = asio::read_until(socket_, asio::dynamic_buffer(buffer_), '\n', error);
      if (error) return;
      auto line = buffer_.substr(0, n - 1);
      buffer_.erase(0, n);
      auto start = line.find("\"id\":") + 5;
      auto reply = R"({"id":)" + line.substr(start, line.find(',', start) - start) + R"(,"ok":true})" "\n";
      asio::write(socket_, asio::buffer(reply), error);
      if (error) return;
    }
  }

 private:
  Local::socket socket_;
  std::string buffer_;
};

class ScriptedEngine {
 public:
  explicit ScriptedEngine(const std::filesystem::path& path) : acceptor_(io_, Local::endpoint(path.string())) {}
  ~ScriptedEngine() {
    if (thread_.joinable()) thread_.join();
  }
  // Plays `script` on each of the next `connections` connections, in turn.
  void run(int connections, std::function<void(EngineSide&, int)> script) {
    thread_ = std::thread([this, connections, script] {
      for (int i = 0; i < connections; ++i) {
        EngineSide side(acceptor_.accept());
        script(side, i);
      }
    });
  }

 private:
  asio::io_context io_;
  Local::acceptor acceptor_;
  std::thread thread_;
};

std::string id_of(const std::string& line) {
  auto start = line.find("\"id\":") + 5;
  return line.substr(start, line.find(',', start) - start);
}

class SocketLink : public ::testing::Test {
 protected:
  SocketLink() {
    dir = std::filesystem::temp_directory_path() / ("kestrova-link-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    env.set("KESTROVA_PIPE_DIR", dir.string());
  }
  ~SocketLink() override { std::filesystem::remove_all(dir); }

  std::shared_ptr<PipeLink> connect(EventReceiver* events = nullptr) {
    auto [tx, rx] = rt::channel<Event>();
    auto opened = runtime.block_on(connect_engine_pipe(context, std::move(tx))).value();
    EXPECT_TRUE(opened) << opened.error();
    if (events) *events = std::move(rx);
    return opened.value_or(nullptr);
  }
  rt::TaskHandle<Result<Response>> request(const std::shared_ptr<PipeLink>& link, rt::Duration timeout = 5s) {
    return runtime.spawn(engine_request(link, cmd::Ping{}, timeout));
  }
  std::string answer(const rt::TaskHandle<Result<Response>>& task) {
    // Nothing left to wait for and still unfinished: say so instead of blocking the test forever.
    if (!runtime.run_until([&] { return task.finished(); })) return "stalled";
    auto r = task.wait().value();
    if (!r) return r.error();
    return "reply " + std::to_string(r->id) + " " + json::to_compact(json::Value(r->payload));
  }

  std::filesystem::path dir;
  platform::FakeEnvironment env;
  platform::VirtualClock clock;
  rt::Runtime runtime{clock, rt::RuntimeOptions{.threads = 0, .blocking_threads = 1}};
  platform::UnixEnginePipeConnector connector{env};
  RequestIds ids;
  LinkContext context{runtime, connector, ids};
};

TEST_F(SocketLink, SocketPathFollowsTheEnvironment) {
  platform::FakeEnvironment e;
  e.set("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(platform::engine_pipe_path(e, platform::kEnginePipeName), "/run/user/1000/kestrova-engine.sock");
  e.set("KESTROVA_PIPE_DIR", "/tmp/t");
  EXPECT_EQ(platform::engine_pipe_path(e, platform::kEnginePipeName), "/tmp/t/kestrova-engine.sock");
  platform::FakeEnvironment bare;
  EXPECT_EQ(platform::engine_pipe_path(bare, "..\\..\\x"),
            std::filesystem::path("/tmp/kestrova-" + std::to_string(::getuid())) / "x.sock");
}

TEST_F(SocketLink, RepliesLinesTimeOutsAndTheEndOfTheConnection) {
  ScriptedEngine engine(platform::engine_pipe_path(env, platform::kEnginePipeName));
  std::atomic<bool> late_request_read{false};
  std::promise<void> send_late;
  auto late = send_late.get_future().share();
  engine.run(2, [&](EngineSide& side, int connection) {
    if (connection == 1) {
      auto line = side.read_line();
      side.write(R"({"id":)" + id_of(line) + R"(,"ok":true,"again":true})" "\n");
      return;
    }
    auto first = side.read_line();
    auto second = side.read_line();
    side.write(R"({"id":)" + id_of(second) + R"(,"ok":true,"n":2})" "\n");
    side.write(R"({"id":)" + id_of(first) + R"(,"ok":true,"n":1})" "\n");
    auto slow = side.read_line();
    late_request_read = true;
    late.wait();
    side.write(R"({"id":)" + id_of(slow) + R"(,"ok":true,"late":true})" "\n");
    auto next = side.read_line();
    side.write("\n   \r\n{\"event\":\"smart\",\"kind\":\"bad\xff\"}\n");
    side.write(R"({"event":"smart","kind":"warn)");
    side.write("ing\"}\r\n{\"id\":");
    side.write(id_of(next) + ",\"ok\":true}\r\n");
    side.read_line();
    side.read_line();
    side.close();
  });

  EventReceiver events(nullptr);
  auto link = connect(&events);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->peer_process_id(), static_cast<std::uint32_t>(::getpid()));

  auto a = request(link);
  auto b = request(link);
  EXPECT_EQ(answer(a), R"(reply 1 {"n":1})");
  EXPECT_EQ(answer(b), R"(reply 2 {"n":2})");

  auto slow = request(link, 5s);
  // The engine reads on its own thread, which wakes nothing in this runtime: run what is ready until
  // it has read the request (bounded), rather than blocking on input that will not come.
  for (auto until = std::chrono::steady_clock::now() + 30s;
       !late_request_read.load() && std::chrono::steady_clock::now() < until;) {
    runtime.run_until_idle();
    std::this_thread::yield();
  }
  ASSERT_TRUE(late_request_read.load());
  runtime.run_until_idle();
  // On a busy machine the request may arm its time-out only after the engine has read the line, so
  // the clock moves in steps until the time-out has fired rather than once by exactly 5 s.
  for (int step = 0; step < 8 && !slow.finished(); ++step) runtime.advance(clock, 1s);
  EXPECT_EQ(answer(slow), "request 3 timed out");
  send_late.set_value();

  auto next = request(link);
  EXPECT_EQ(answer(next), "reply 4 {}");
  auto got = events.try_receive();
  ASSERT_TRUE(got);
  ASSERT_TRUE(std::holds_alternative<SmartEvent>(*got));
  EXPECT_EQ(std::get<SmartEvent>(*got).kind, "warning");
  EXPECT_FALSE(events.try_receive());

  auto c = request(link);
  auto d = request(link);
  EXPECT_EQ(answer(c), "pipe closed before response");
  EXPECT_EQ(answer(d), "pipe closed before response");
  EXPECT_EQ(answer(request(link)), "pipe not connected");

  auto again = connect();
  ASSERT_TRUE(again);
  EXPECT_EQ(answer(request(again)), R"(reply 7 {"again":true})");
}

// Lines far longer than the socket takes at once, asked for while the engine is not reading: each
// goes out whole and in the order asked, the part the socket took at once followed by the rest.
TEST_F(SocketLink, LinesTheSocketCannotTakeAtOnceGoOutWholeAndInOrder) {
  constexpr int kRequests = 4;
  const std::size_t kText = 600 * 1024;
  ScriptedEngine engine(platform::engine_pipe_path(env, platform::kEnginePipeName));
  std::promise<void> start_reading;
  auto reading = start_reading.get_future().share();
  std::vector<std::string> seen;
  engine.run(1, [&](EngineSide& side, int) {
    reading.wait();
    for (int i = 0; i < kRequests; ++i) seen.push_back(side.read_line());
    for (const auto& line : seen) side.write(R"({"id":)" + id_of(line) + R"(,"ok":true})" "\n");
  });
  auto link = connect();
  ASSERT_TRUE(link);
  std::vector<rt::TaskHandle<Result<Response>>> asked;
  for (int i = 0; i < kRequests; ++i) {
    auto text = std::string(kText, static_cast<char>('a' + i));
    auto command = EngineCommand{cmd::SmartPlan{.scenario = json::Value(std::move(text))}};
    asked.push_back(runtime.spawn(engine_request(link, std::move(command), 5s)));
  }
  runtime.run_until_idle();
  start_reading.set_value();
  for (int i = 0; i < kRequests; ++i) EXPECT_EQ(answer(asked[static_cast<std::size_t>(i)]), "reply " + std::to_string(i + 1) + " {}");
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) {
    const auto& line = seen[static_cast<std::size_t>(i)];
    EXPECT_EQ(id_of(line), std::to_string(i + 1));
    auto request = json::parse(line).value();
    const auto* scenario = request.find("scenario");
    ASSERT_TRUE(scenario);
    EXPECT_EQ(*scenario, json::Value(std::string(kText, static_cast<char>('a' + i))));
  }
}

rt::Async<std::string> ask_until_refused(std::shared_ptr<PipeLink> link) {
  for (;;) {
    auto command = EngineCommand{cmd::Ping{}};
    auto ask = engine_request(link, std::move(command), 5s);
    auto answer = co_await std::move(ask);
    if (!answer) co_return answer.error();
  }
}

// The last answer of each asker once all have ended; nothing when one has not within a bound that
// only a request stuck until its time-out reaches.
std::optional<std::vector<std::string>> last_answers(const std::vector<rt::TaskHandle<std::string>>& askers) {
  auto all_done = [&] { return std::ranges::all_of(askers, [](const auto& a) { return a.finished(); }); };
  for (auto until = std::chrono::steady_clock::now() + 60s; !all_done() && std::chrono::steady_clock::now() < until;)
    std::this_thread::yield();
  if (!all_done()) return std::nullopt;
  std::vector<std::string> last;
  for (const auto& asker : askers) last.push_back(asker.wait().value());
  return last;
}

// The engine stops sending (its end of the connection half-closed) while requests from several
// threads are on their way: each one fails at once, wherever it was between its first check of
// the link and its write. The clock never moves, so a request left waiting for its time-out
// never finishes.
TEST_F(SocketLink, EngineStoppingToSendFailsEveryRequestAtOnce) {
  constexpr int kRounds = 60;
  constexpr int kAskers = 6;
  ScriptedEngine engine(platform::engine_pipe_path(env, platform::kEnginePipeName));
  engine.run(kRounds, [](EngineSide& side, int round) {
    // A few replies first, so that requests keep starting when the end comes.
    for (int i = 0; i < 3 + round % 11; ++i) {
      auto line = side.read_line();
      side.write(R"({"id":)" + id_of(line) + R"(,"ok":true})" "\n");
    }
    side.stop_sending();
    side.drain();
  });

  rt::Runtime threaded{clock, rt::RuntimeOptions{.threads = 4, .blocking_threads = 1}};
  LinkContext threaded_context{threaded, connector, ids};
  for (int round = 0; round < kRounds; ++round) {
    auto [tx, rx] = rt::channel<Event>();
    auto opened = threaded.block_on(connect_engine_pipe(threaded_context, std::move(tx))).value();
    ASSERT_TRUE(opened) << opened.error();
    std::vector<rt::TaskHandle<std::string>> askers;
    for (int i = 0; i < kAskers; ++i) askers.push_back(threaded.spawn(ask_until_refused(*opened)));
    auto last = last_answers(askers);
    ASSERT_TRUE(last) << "round " << round << ": a request waits for its time-out";
    for (const auto& answer : *last)
      EXPECT_TRUE(answer == "pipe closed before response" || answer == "pipe not connected") << answer;
    EXPECT_EQ((*opened)->pending_count(), 0u);
  }
}

// The program closes the link while its reader reads and requests come and go on several threads:
// the reader's reads start on its own thread, apart from the stream's closing, and every request
// still ends, answered or refused, with nothing left pending.
TEST_F(SocketLink, ClosingWhileTheReaderReadsEndsEveryRequest) {
  constexpr int kRounds = 40;
  constexpr int kAskers = 4;
  ScriptedEngine engine(platform::engine_pipe_path(env, platform::kEnginePipeName));
  engine.run(kRounds, [](EngineSide& side, int) { side.answer_until_closed(); });

  rt::Runtime threaded{clock, rt::RuntimeOptions{.threads = 4, .blocking_threads = 1}};
  LinkContext threaded_context{threaded, connector, ids};
  for (int round = 0; round < kRounds; ++round) {
    auto [tx, rx] = rt::channel<Event>();
    auto opened = threaded.block_on(connect_engine_pipe(threaded_context, std::move(tx))).value();
    ASSERT_TRUE(opened) << opened.error();
    auto link = *opened;
    const auto first_id = ids.next();
    std::vector<rt::TaskHandle<std::string>> askers;
    for (int i = 0; i < kAskers; ++i) askers.push_back(threaded.spawn(ask_until_refused(link)));
    // A few replies first, a different number each round, so that the close comes at any point of
    // a read.
    for (auto until = std::chrono::steady_clock::now() + 30s;
         ids.next() < first_id + 2 + static_cast<std::uint64_t>(round % 9) && std::chrono::steady_clock::now() < until;)
      std::this_thread::yield();
    auto closing = link->close();
    ASSERT_TRUE(threaded.block_on(std::move(closing)));
    auto last = last_answers(askers);
    ASSERT_TRUE(last) << "round " << round << ": a request waits for its time-out";
    for (const auto& answer : *last) {
      EXPECT_TRUE(answer == "pipe closed before response" || answer == "pipe not connected" ||
                  answer == "pipe writer closed")
          << answer;
    }
    EXPECT_EQ(link->pending_count(), 0u);
  }
}

TEST_F(SocketLink, NoEngineListening) {
  auto [tx, rx] = rt::channel<Event>();
  auto opened = runtime.block_on(connect_engine_pipe(context, std::move(tx))).value();
  ASSERT_FALSE(opened);
  // Named by the socket it tried, not by the Windows pipe it stands for.
  EXPECT_EQ(opened.error(), "connect " + (dir / "kestrova-engine.sock").string() + ": No such file or directory");
}

}  // namespace
}  // namespace kestrova::pipe
