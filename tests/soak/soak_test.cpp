// The real program under a bounded storm, as a hostile machine and a crowd of pages would make
// it: its engine floods it, sends garbage, stalls and hangs up (directed through the stand-in's
// own control requests), while pages send valid and mutated commands and other connections send
// broken HTTP and WebSocket traffic. Throughout, a well-behaved page must get its answers; memory
// must stay bounded; at the end the program quits cleanly and settings.json reads whole.
//
// KESTROVA_SOAK_SECONDS sets the length (default 120); KESTROVA_SOAK_SEED the mutations' seed.
// Every wait is bounded and none is asserted as a duration.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "schema/settings.h"
#include "support/running_program.h"
#include "support/temp_folder.h"
#include "support/ws_client.h"

namespace kestrova::soak {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::RunningProgram;
using test_support::WsClient;
using Clock = std::chrono::steady_clock;

constexpr auto kAnswerWait = 60s;

long long env_number(const char* name, long long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoll(v) : fallback;
}

// A line client on the engine's socket: the director of the engine's misbehaviour.
class Director {
 public:
  explicit Director(const fs::path& socket) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = socket.string();
    if (fd_ < 0 || path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Director() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }

  // Sends one control request; what comes back (floods included) is read and dropped.
  void send(const json::Object& request) {
    if (fd_ < 0) return;
    std::string line = json::to_compact(json::Value(request)) + "\n";
    if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) < 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    drain();
  }
  void drain() {
    char chunk[65536];
    while (fd_ >= 0 && ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT) > 0) {
    }
  }

 private:
  int fd_ = -1;
};

// One of the engine's misbehaviours, chosen by `n`.
json::Object misbehaviour(std::uint64_t n, std::uint64_t id) {
  const char* noise[] = {"malformed", "utf8", "blank", "spaces", "oversized", "stray", "unknown-event", "bad-event",
                         "array"};
  auto request = [&](const char* cmd, json::Object more) {
    more.set("id", json::Value(id));
    more.set("cmd", json::Value(cmd));
    return more;
  };
  switch (n % 8) {
    case 0: return request("standinEmit", {{"flood", 2000}, {"to", "all"}});
    case 1: return request("standinEmit", {{"noise", noise[(n / 8) % 9]}, {"to", "all"}});
    case 2: return request("standinEmit", {{"lines", json::Array{"{\"event\":\"failsafe\",\"reason\":\"x\\nforged\",\"reverted\":[]}",
                                                                 "{\"id\":", "\xff\xfe", std::string(70000, '[')}},
                                           {"to", "all"}});
    case 3: return request("standinScript", {{"rules", json::Array{"ping delay=4000 times=2"}}, {"reset", true}});
    case 4: return request("standinScript", {{"rules", json::Array{"ping close times=1"}}, {"reset", true}});
    case 5: return request("standinScript", {{"rules", json::Array{"ping silent times=2", "* mangle=malformed times=1"}},
                                             {"reset", true}});
    case 6: return request("standinFault", {{"kind", "failsafe"}, {"reason", "soak\r\nline"}, {"holdMs", 500}});
    default: return request("standinScript", {{"rules", json::Array{}}, {"reset", true}});
  }
}

// A valid message of a well-behaved page, and a mutated one for the others.
std::string valid_call(std::uint64_t id, std::uint64_t n, const std::string& config) {
  switch (n % 4) {
    case 0: return R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_config"})";
    case 1: return R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_engine_status"})";
    case 2: return R"({"id":)" + std::to_string(id) + R"(,"cmd":"set_config","args":{"config":)" + config + "}}";
    default: return R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_ui_settings"})";
  }
}

std::string mutated(std::string text, std::mt19937_64& random) {
  std::uniform_int_distribution<int> pick(0, 5);
  for (int edits = pick(random) + 1; edits > 0 && !text.empty(); --edits) {
    std::size_t at = std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(random);
    switch (pick(random)) {
      case 0: text[at] = static_cast<char>(random()); break;
      case 1: text.erase(at, 1 + random() % 8); break;
      case 2: text.insert(at, std::string(1 + random() % 4000, static_cast<char>("{[\"\\0a9"[random() % 6]))); break;
      case 3: text.resize(at); break;
      case 4: text.insert(at, "\"\xc3\x28\\u0000\\ud800\""); break;
      default: text.insert(at, R"(,"cmd":"set_rig","args":{"rig":{"towerSize":7}})"); break;
    }
  }
  return text;
}

TEST(Soak, TheProgramKeepsAnsweringUnderAHostileEngineAndPages) {
  const auto seconds = env_number("KESTROVA_SOAK_SECONDS", 120);
  const auto seed = static_cast<std::uint64_t>(env_number("KESTROVA_SOAK_SEED", static_cast<long long>(std::random_device{}())));
  std::mt19937_64 random(seed);
  SCOPED_TRACE("KESTROVA_SOAK_SEED=" + std::to_string(seed));

  test_support::TempFolder temp("kestrova-soak");
  RunningProgram program(KESTROVA_EXE, temp.path(), 60s);
  ASSERT_TRUE(program.serving());
  const fs::path engine_socket = program.pipe_dir() / "kestrova-engine.sock";

  WsClient page(program.port());
  ASSERT_TRUE(page.open_bridge(program.token(), kAnswerWait));
  std::uint64_t next_id = 1;
  // The page's own call, answered in time: the program keeps answering.
  auto call = [&](const std::string& message, std::uint64_t id) -> std::optional<json::Value> {
    if (!page.send_text(message)) return std::nullopt;
    const auto until = Clock::now() + kAnswerWait;
    while (Clock::now() < until) {
      auto text = page.next_text(kAnswerWait);
      if (!text) return std::nullopt;
      auto reply = json::parse(*text);
      if (!reply || !reply->is_object()) continue;
      const json::Value* got = reply->find("id");
      if (got && got->is_integer() && json::to_compact(*got) == std::to_string(id)) return std::move(*reply);
    }
    return std::nullopt;
  };

  std::uint64_t first = next_id++;
  auto config_reply = call(valid_call(first, 0, "{}"), first);
  ASSERT_TRUE(config_reply);
  const json::Value* config_value = config_reply->find("value");
  ASSERT_TRUE(config_value);
  const std::string config = json::to_compact(*config_value);

  // Wait (bounded) for the program's own engine, then direct it.
  const auto engine_until = Clock::now() + 60s;
  while (!fs::exists(engine_socket) && Clock::now() < engine_until) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(engine_socket));
  auto director = std::make_unique<Director>(engine_socket);

  std::vector<std::unique_ptr<WsClient>> rough_pages;
  std::uint64_t baseline_kib = 0, peak_kib = 0, rounds = 0, answered = 0;
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    ++rounds;
    // The engine misbehaves (a director whose connection the engine closed comes back).
    if (!director->connected() && fs::exists(engine_socket)) director = std::make_unique<Director>(engine_socket);
    director->send(misbehaviour(random(), 1'000'000 + rounds));

    // Rough pages: mutated and valid calls, never reading their answers.
    if (rough_pages.size() < 3 || random() % 16 == 0) {
      auto rough = std::make_unique<WsClient>(program.port());
      if (rough->open_bridge(program.token(), kAnswerWait)) rough_pages.push_back(std::move(rough));
      if (rough_pages.size() > 6) rough_pages.erase(rough_pages.begin());
    }
    for (auto& rough : rough_pages) {
      for (int i = 0; i < 20; ++i) (void)rough->send_text(mutated(valid_call(random() % 1000, random(), config), random));
      if (random() % 8 == 0) (void)rough->send_raw(mutated(test_support::masked_frame(9, "ping"), random));
    }

    // Broken HTTP on connections of their own.
    {
      WsClient raw(program.port());
      std::string head = "GET /bridge?token=" + program.token() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(program.port()) + "\r\nUpgrade: websocket\r\n\r\n";
      (void)raw.send_raw(mutated(head, random));
    }

    // The well-behaved page is answered.
    std::uint64_t id = next_id++;
    auto reply = call(valid_call(id, random(), config), id);
    ASSERT_TRUE(reply) << "no answer to call " << id << " after " << rounds << " rounds";
    ++answered;

    auto rss = program.resident_kib();
    ASSERT_TRUE(rss) << "the program is gone";
    if (Clock::now() - start < 10s || baseline_kib == 0) baseline_kib = std::max(baseline_kib, *rss);
    peak_kib = std::max(peak_kib, *rss);
  }
  std::printf("soak: %llu rounds, %llu answered, resident %llu KiB after warm-up, peak %llu KiB\n",
              static_cast<unsigned long long>(rounds), static_cast<unsigned long long>(answered),
              static_cast<unsigned long long>(baseline_kib), static_cast<unsigned long long>(peak_kib));
  // Bounded: the sanitizer's own quarantine (256 MiB) and the pages' output bounds on top of the
  // warm-up figure, never a growth with the length of the run.
  EXPECT_LT(peak_kib, baseline_kib + 768 * 1024);

  rough_pages.clear();
  director.reset();
  program.process().signal(SIGTERM);
  auto status = program.process().wait_exit(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);

  std::string text = test_support::read_text(program.settings_path());
  ASSERT_FALSE(text.empty());
  auto settings = schema::read_settings_text(text);
  EXPECT_TRUE(settings) << settings.error();
}

}  // namespace
}  // namespace kestrova::soak
