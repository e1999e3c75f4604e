// One request's round trip to the engine through the link, beside what a Unix socket costs on its
// own, measured in the same run:
//  - `RawSocketEcho`: a blocking client and an echo thread of this process on a socket pair, the
//    floor of any round trip between two parties here;
//  - `RawClientToStandin`: a blocking client writing the request line to the stand-in engine and
//    reading its reply line, which adds the engine's own share;
//  - `LinkRequest`: `engine_request` on a `PipeLink` to the same engine, awaited from a thread
//    outside the runtime (each request a task of its own, as a command is);
//  - `LinkRequestsInOneTask`: requests awaited one after the other by one task, the link's share
//    without the cost of starting a task and waking the caller's thread.
//  - `LinkRequestToEchoEngine`: the link to a minimal engine thread of this process that answers
//    every line at once, the same peer cost as the raw echo: the ratio to `RawSocketEcho` is the
//    link's own.
//  - `RuntimeSocketToEchoEngine`: a task of the runtime writing and reading that engine's socket
//    itself: the runtime's share, under the link's.
// `cpu_us` and `switches` are what the whole process spent per round trip (processor time, context
// switches); on a loaded machine they show a change in the link's work that the elapsed time hides.
// The request is `unsubscribe`: the stand-in's cheapest reply, so the link's share shows.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <atomic>
#include <string>
#include <thread>

#include <asio/experimental/as_tuple.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/write.hpp>

#include "pipe/link.h"
#include "pipe/standin_engine.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/posix/engine_pipe.h"

namespace kestrova::bench {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRequest = R"({"id":1,"cmd":"unsubscribe"})" "\n";

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to and including the next line feed; the bytes after it stay in `buffer`.
bool read_line(int fd, std::string& buffer) {
  for (;;) {
    if (auto lf = buffer.find('\n'); lf != std::string::npos) {
      buffer.erase(0, lf + 1);
      return true;
    }
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// What the whole process (every thread, the echo engine's too) spent per round trip: processor
// time and context switches. On a loaded machine these vary far less than the elapsed time, so
// they show a change in the link's own work where the elapsed time drowns it.
class ProcessCost {
 public:
  ProcessCost() { ::getrusage(RUSAGE_SELF, &start_); }
  void report(benchmark::State& state, double round_trips) const {
    rusage end{};
    ::getrusage(RUSAGE_SELF, &end);
    auto micros = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
    double cpu = micros(end.ru_utime) - micros(start_.ru_utime) + micros(end.ru_stime) - micros(start_.ru_stime);
    double switches = static_cast<double>(end.ru_nvcsw - start_.ru_nvcsw + end.ru_nivcsw - start_.ru_nivcsw);
    if (round_trips <= 0) return;
    state.counters["cpu_us"] = cpu / round_trips;
    state.counters["switches"] = switches / round_trips;
  }

 private:
  rusage start_{};
};

void BM_RawSocketEcho(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::thread echo([fd = fds[1]] {
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0 || !write_all(fd, std::string_view(chunk, static_cast<std::size_t>(n)))) break;
    }
  });
  std::string buffer;
  ProcessCost cost;
  for (auto _ : state) {
    if (!write_all(fds[0], kRequest) || !read_line(fds[0], buffer)) {
      state.SkipWithError("echo failed");
      break;
    }
  }
  cost.report(state, static_cast<double>(state.iterations()));
  ::shutdown(fds[0], SHUT_RDWR);
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
}
BENCHMARK(BM_RawSocketEcho)->UseRealTime();

// A link over `context` to the engine listening where its connector looks; none when it cannot
// be opened. Nobody reads the link's events.
std::shared_ptr<pipe::PipeLink> open_link(const pipe::LinkContext& context) {
  auto [tx, rx] = rt::channel<pipe::Event>();
  auto opened = context.runtime.block_on(pipe::connect_engine_pipe(context, std::move(tx)));
  if (!opened || !*opened) return nullptr;
  return **opened;
}

// The stand-in engine and a link to it, shared by the link benchmarks.
struct EngineAndLink {
  explicit EngineAndLink(unsigned threads) : runtime(clock, rt::RuntimeOptions{.threads = threads, .blocking_threads = 1}) {
    env.set("KESTROVA_PIPE_DIR", engine.dir().string());
    if (engine.started()) link = open_link(context);
  }
  ~EngineAndLink() {
    link.reset();
  }

  pipe::test::StandinEngine engine{{}};
  platform::FakeEnvironment env;
  platform::SystemClock clock;
  rt::Runtime runtime;
  platform::UnixEnginePipeConnector connector{env};
  pipe::RequestIds ids;
  pipe::LinkContext context{runtime, connector, ids};
  std::shared_ptr<pipe::PipeLink> link;
};

void BM_RawClientToStandin(benchmark::State& state) {
  pipe::test::StandinEngine engine;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, engine.listening_on().c_str(), sizeof address.sun_path - 1);
  if (!engine.started() || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    state.SkipWithError("no engine");
    ::close(fd);
    return;
  }
  std::string buffer;
  for (auto _ : state) {
    if (!write_all(fd, kRequest) || !read_line(fd, buffer)) {
      state.SkipWithError("engine went away");
      break;
    }
  }
  ::close(fd);
}
BENCHMARK(BM_RawClientToStandin)->UseRealTime();

void BM_LinkRequest(benchmark::State& state) {
  EngineAndLink bench(static_cast<unsigned>(state.range(0)));
  if (!bench.link) {
    state.SkipWithError("no link");
    return;
  }
  for (auto _ : state) {
    auto reply = bench.runtime.block_on(pipe::engine_request(bench.link, pipe::cmd::Unsubscribe{}, 5s));
    if (!reply || !*reply) {
      state.SkipWithError("request failed");
      break;
    }
  }
}
BENCHMARK(BM_LinkRequest)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

constexpr int kRequestsPerTask = 100;

rt::Async<Status> requests_in_a_row(std::shared_ptr<pipe::PipeLink> link, int count) {
  for (int i = 0; i < count; ++i) {
    auto command = pipe::EngineCommand{pipe::cmd::Unsubscribe{}};
    auto reply = co_await pipe::engine_request(link, std::move(command), 5s);
    if (!reply) co_return fail(reply.error());
  }
  co_return Status();
}

// One task of `kRequestsPerTask` requests per iteration, made by `batch()`; the cost and the time
// are reported per request rather than per batch.
template <class MakeBatch>
void run_request_batches(benchmark::State& state, rt::Runtime& runtime, MakeBatch batch) {
  ProcessCost cost;
  for (auto _ : state) {
    auto done = runtime.block_on(batch());
    if (!done || !*done) {
      state.SkipWithError("request failed");
      break;
    }
  }
  const double requests = static_cast<double>(state.iterations()) * kRequestsPerTask;
  cost.report(state, requests);
  state.counters["per_request"] =
      benchmark::Counter(requests, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LinkRequestsInOneTask(benchmark::State& state) {
  EngineAndLink bench(static_cast<unsigned>(state.range(0)));
  if (!bench.link) {
    state.SkipWithError("no link");
    return;
  }
  run_request_batches(state, bench.runtime, [&] { return requests_in_a_row(bench.link, kRequestsPerTask); });
}
BENCHMARK(BM_LinkRequestsInOneTask)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

// Answers each request line with `{"id":N,"ok":true}` as soon as it is read.
class EchoEngine {
 public:
  EchoEngine() {
    char folder[] = "/tmp/kestrova-pipe-bench-XXXXXX";
    if (!::mkdtemp(folder)) return;
    dir_ = folder;
    env.set("KESTROVA_PIPE_DIR", dir_);
    auto path = platform::engine_pipe_path(env, platform::kEnginePipeName).string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0)
      return;
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoEngine() {
    ::shutdown(listener_, SHUT_RDWR);
    if (int fd = client_.exchange(-1); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  platform::FakeEnvironment env;

 private:
  void serve() {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    client_ = fd;
    std::string buffer;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::string out;
      std::size_t lf;
      while ((lf = buffer.find('\n')) != std::string::npos) {
        auto at = buffer.find("\"id\":");
        auto id = at < lf ? std::strtoull(buffer.c_str() + at + 5, nullptr, 10) : 0;
        out += R"({"id":)" + std::to_string(id) + R"(,"ok":true})" "\n";
        buffer.erase(0, lf + 1);
      }
      if (!write_all(fd, out)) break;
    }
    if (client_.exchange(-1) >= 0) ::close(fd);
  }

  std::string dir_;
  int listener_ = -1;
  std::atomic<int> client_{-1};
  std::thread thread_;
};

void BM_LinkRequestToEchoEngine(benchmark::State& state) {
  EchoEngine engine;
  platform::SystemClock clock;
  rt::Runtime runtime(clock, rt::RuntimeOptions{.threads = static_cast<unsigned>(state.range(0)), .blocking_threads = 1});
  platform::UnixEnginePipeConnector connector(engine.env);
  pipe::RequestIds ids;
  pipe::LinkContext context{runtime, connector, ids};
  auto link = open_link(context);
  if (!link) {
    state.SkipWithError("no link");
    return;
  }
  run_request_batches(state, runtime, [&] { return requests_in_a_row(link, kRequestsPerTask); });
}
BENCHMARK(BM_LinkRequestToEchoEngine)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

// The same engine reached by a task of the runtime writing and reading the socket itself, without
// the link: what the runtime's own waits cost, the floor under `LinkRequestToEchoEngine`.
rt::Async<Status> socket_requests_in_a_row(asio::local::stream_protocol::socket& socket, int count) {
  std::string buffer;
  for (int i = 0; i < count; ++i) {
    auto line = std::string(R"({"id":)") + std::to_string(i + 1) + R"(,"cmd":"unsubscribe"})" "\n";
    auto write = asio::async_write(socket, asio::buffer(line), asio::experimental::as_tuple(rt::use_async));
    auto [werror, written] = co_await std::move(write);
    if (werror) co_return fail(werror.message());
    auto read = asio::async_read_until(socket, asio::dynamic_buffer(buffer), '\n',
                                       asio::experimental::as_tuple(rt::use_async));
    auto [rerror, n] = co_await std::move(read);
    if (rerror) co_return fail(rerror.message());
    buffer.erase(0, n);
  }
  co_return Status();
}

void BM_RuntimeSocketToEchoEngine(benchmark::State& state) {
  EchoEngine engine;
  platform::SystemClock clock;
  rt::Runtime runtime(clock, rt::RuntimeOptions{.threads = static_cast<unsigned>(state.range(0)), .blocking_threads = 1});
  asio::local::stream_protocol::socket socket(runtime.executor());
  std::error_code error;
  socket.connect(platform::engine_pipe_path(engine.env, platform::kEnginePipeName).string(), error);
  if (error) {
    state.SkipWithError("no engine");
    return;
  }
  run_request_batches(state, runtime, [&] { return socket_requests_in_a_row(socket, kRequestsPerTask); });
  socket.close();
}
BENCHMARK(BM_RuntimeSocketToEchoEngine)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->UseRealTime();

}  // namespace
}  // namespace kestrova::bench
