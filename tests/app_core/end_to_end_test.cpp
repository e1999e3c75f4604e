// The real kestrova in browser-host mode with the stand-in engine beside it, spoken to over the
// bridge's WebSocket as the page would. Every wait is bounded and none is asserted as a duration.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <thread>

#include "app_core/harness.h"
#include "json/reader.h"
#include "support/child_process.h"

namespace kestrova::app::testing {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 30s;

// kestrova with its own data folders, runtime folder and engine socket folder.
class ProgramProcess {
 public:
  explicit ProgramProcess(const fs::path& root,
                          std::vector<std::pair<std::string, std::optional<std::string>>> extra = {}) {
    for (auto sub : {"roaming", "local", "runtime", "pipe"}) fs::create_directories(root / sub);
    std::vector<std::pair<std::string, std::optional<std::string>>> environment{
        {"APPDATA", (root / "roaming").string()},
        {"LOCALAPPDATA", (root / "local").string()},
        {"XDG_RUNTIME_DIR", (root / "runtime").string()},
        {"KESTROVA_PIPE_DIR", (root / "pipe").string()},
        {"DISPLAY", std::nullopt},
        {"WAYLAND_DISPLAY", std::nullopt}};
    environment.insert(environment.end(), extra.begin(), extra.end());
    child_.start({KESTROVA_EXE, "--browser"}, environment);
  }

  // The next line of standard output (bounded); none at its end.
  std::optional<std::string> line() { return child_.next_line(kWait); }

  // Asks the program to quit as the tray would, and waits (bounded) for its exit status.
  std::optional<int> quit() {
    child_.signal(SIGTERM);
    auto status = child_.wait_exit(kWait);
    return status == -1 ? std::nullopt : status;
  }

 private:
  test_support::ChildProcess child_;
};

// The page's side of the bridge: text frames on /bridge, masked as a browser sends them.
class BridgeClient {
 public:
  BridgeClient(std::uint16_t port, const std::string& token) : socket_(context_) {
    asio::error_code ec;
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) return;
    std::string origin = "http://127.0.0.1:" + std::to_string(port);
    std::string request = "GET /bridge?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                          "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: " +
                          origin + "\r\n\r\n";
    asio::write(socket_, asio::buffer(request), ec);
    if (ec) return;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    open_ = buffer_.starts_with("HTTP/1.1 101");
    buffer_.erase(0, end + 4);
  }

  bool open() const { return open_; }

  void send_text(std::string_view text) {
    std::string frame;
    frame.push_back(static_cast<char>(0x81));
    if (text.size() < 126) {
      frame.push_back(static_cast<char>(0x80 | text.size()));
    } else {
      frame.push_back(static_cast<char>(0x80 | 126));
      frame.push_back(static_cast<char>(text.size() >> 8));
      frame.push_back(static_cast<char>(text.size() & 0xff));
    }
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
    asio::error_code ec;
    asio::write(socket_, asio::buffer(frame), ec);
  }

  // The name of the next event; replies that come first are passed over.
  std::optional<std::string> next_event() {
    auto message = next_event_message();
    if (!message) return std::nullopt;
    return message->find("event")->as_string();
  }

  // The next event whole ({"event", "payload"}); replies that come first are passed over.
  std::optional<json::Value> next_event_message() {
    while (auto text = next_text()) {
      auto message = json::parse(*text);
      if (!message || !message->is_object()) continue;
      const auto* event = message->find("event");
      if (event && event->is_string()) return std::move(*message);
    }
    return std::nullopt;
  }

  // The reply to call `id`; events that come first are passed over.
  std::optional<json::Value> reply(std::int64_t id) {
    while (auto text = next_text()) {
      auto message = json::parse(*text);
      if (!message || !message->is_object()) continue;
      const auto* got = message->find("id");
      if (got && json::to_compact(*got) == std::to_string(id)) return *message;
    }
    return std::nullopt;
  }

 private:
  // The next text frame (bounded); none when the connection ends or the time is up.
  std::optional<std::string> next_text() {
    for (;;) {
      if (buffer_.size() >= 2) {
        auto b0 = static_cast<unsigned char>(buffer_[0]);
        auto b1 = static_cast<unsigned char>(buffer_[1]);
        std::size_t header = 2;
        std::uint64_t length = b1 & 0x7f;
        if (length == 126) {
          header = 4;
          if (buffer_.size() < header) goto more;
          length = (static_cast<unsigned char>(buffer_[2]) << 8) | static_cast<unsigned char>(buffer_[3]);
        } else if (length == 127) {
          header = 10;
          if (buffer_.size() < header) goto more;
          length = 0;
          for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(buffer_[i]);
        }
        if (buffer_.size() >= header + length) {
          std::string payload = buffer_.substr(header, length);
          buffer_.erase(0, header + length);
          if ((b0 & 0x0f) == 0x1) return payload;
          if ((b0 & 0x0f) == 0x8) return std::nullopt;
          continue;
        }
      }
    more:
      if (!fill()) return std::nullopt;
    }
  }

  bool fill() {
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) <= 0) return false;
    char chunk[16384];
    asio::error_code ec;
    auto n = socket_.read_some(asio::buffer(chunk), ec);
    if (ec || n == 0) return false;
    buffer_.append(chunk, n);
    return true;
  }

  asio::io_context context_;
  tcp::socket socket_;
  std::string buffer_;
  bool open_ = false;
};

TEST(EndToEnd, ThePageReadsTheConfigurationAndTheEnginesSensors) {
  TempFolder temp;
  ProgramProcess program(temp.path());

  // "Kestrova: open http://127.0.0.1:{port}/?token={token} in a browser"
  std::optional<std::string> announced;
  while (auto line = program.line()) {
    if (line->find("/?token=") != std::string::npos) {
      announced = line;
      break;
    }
  }
  ASSERT_TRUE(announced) << "kestrova never said where to open the interface";
  std::smatch m;
  std::regex address(R"(http://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_\-]+))");
  ASSERT_TRUE(std::regex_search(*announced, m, address)) << *announced;
  auto port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
  std::string token = m[2].str();

  BridgeClient page(port, token);
  ASSERT_TRUE(page.open());

  page.send_text(R"({"id":1,"cmd":"get_config","args":{}})");
  auto config = page.reply(1);
  ASSERT_TRUE(config);
  ASSERT_EQ(json::to_compact(*config->find("ok")), "true") << json::to_compact(*config);
  ASSERT_TRUE(config->find("value")->is_object());
  EXPECT_TRUE(config->find("value")->find("channels"));

  // The sensors come from the engine, which the program starts beside itself; until it is
  // connected the command answers that the engine is not.
  std::optional<json::Value> sensors;
  auto deadline = Clock::now() + kWait;
  for (std::int64_t id = 2; Clock::now() < deadline; ++id) {
    page.send_text(R"({"id":)" + std::to_string(id) + R"(,"cmd":"list_sensors","args":{}})");
    auto answer = page.reply(id);
    ASSERT_TRUE(answer);
    if (json::to_compact(*answer->find("ok")) == "true") {
      sensors = answer->find("value") ? std::optional<json::Value>(*answer->find("value")) : std::nullopt;
      break;
    }
    auto error = answer->find("error");
    ASSERT_TRUE(error && error->is_string());
    ASSERT_EQ(error->as_string(), std::string(sidecar::kEngineNotConnected)) << "list_sensors: " << error->as_string();
    // Ask again after the next event: the health snapshot changes when the engine connects.
    if (!page.next_event()) break;
  }
  ASSERT_TRUE(sensors);
  ASSERT_TRUE(sensors->is_object());
  ASSERT_TRUE(sensors->find("hardware"));
  EXPECT_TRUE(sensors->find("hardware")->is_array());
  EXPECT_FALSE(sensors->find("hardware")->as_array().empty());

  EXPECT_EQ(program.quit(), 0);
}

struct PageAddress {
  std::uint16_t port = 0;
  std::string token;
};

// The address a running program announces, read from its standard output (once: the program says
// it once).
std::optional<PageAddress> announced_address(ProgramProcess& program) {
  while (auto line = program.line()) {
    std::smatch m;
    std::regex address(R"(http://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_\-]+))");
    if (!std::regex_search(*line, m, address)) continue;
    return PageAddress{static_cast<std::uint16_t>(std::stoi(m[1].str())), m[2].str()};
  }
  return std::nullopt;
}

// A page opened over the bridge at that address.
std::unique_ptr<BridgeClient> open_page(const PageAddress& address) {
  auto page = std::make_unique<BridgeClient>(address.port, address.token);
  return page->open() ? std::move(page) : nullptr;
}

// The page of a running program: the address it announced, opened over the bridge.
std::unique_ptr<BridgeClient> open_page(ProgramProcess& program) {
  auto address = announced_address(program);
  return address ? open_page(*address) : nullptr;
}

// A JSON file of the data folder as it stands now; none while it is missing or not JSON.
std::optional<json::Value> json_file(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  auto value = json::parse(read_text(path));
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The smart model of the fixtures: the stand-in's machine, tested as "tune-1", revision 3. The
// machine has no rig described: its fingerprint is that of an empty plant map.
constexpr std::string_view kTunedModel = R"({
    "version":1,"revision":3,"epoch":2,"fingerprint":"9cdf77fd307319a6ab13a235dc7ef76dcf6f1ad80cb5cc48d5c552bbae215d2c",
    "source":"tune","tuneId":"tune-1",
    "tunedAt":5,"updatedAt":6,"confidence":"medium","accepted":true,
    "status":{"cpuLoop":"fitted","gpu":"fitted","case":"prior"},
    "params":{"uaRef":{"value":11.8,"lo90":10.9,"hi90":12.7,"status":"fitted"},
              "m":{"value":0.8,"lo90":0.75,"hi90":0.85,"status":"fitted"},
              "rDw":{"value":0.16,"lo90":0.14,"hi90":0.18,"status":"fitted"},
              "rGc":{"value":0.16,"lo90":0.14,"hi90":0.18,"status":"fitted"},
              "tAmbC":{"value":24.0,"lo90":23.0,"hi90":25.0,"status":"fitted"}}})";

// The value a call answers; none (and a failure) when it answers an error or nothing.
std::optional<json::Value> call(BridgeClient& page, std::int64_t id, std::string_view command, std::string_view args = "{}") {
  page.send_text(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + std::string(command) + R"(","args":)" +
                 std::string(args) + "}");
  auto reply = page.reply(id);
  if (!reply) {
    ADD_FAILURE() << command << ": no reply";
    return std::nullopt;
  }
  if (json::to_compact(*reply->find("ok")) != "true") {
    ADD_FAILURE() << command << ": " << json::to_compact(*reply);
    return std::nullopt;
  }
  return *reply->find("value");
}

TEST(EndToEnd, TheEngineLearnsAndTheProgramAdoptsItsModels) {
  TempFolder temp;
  const auto data = temp.path() / "roaming" / "com.quorel.kestrova";
  fs::create_directories(data);
  // A tuned model of the stand-in's machine in force, smart mode on trial.
  std::ofstream(data / "settings.json") << R"({"config":{"smart":{"version":1,"mode":"trial","model":)" << kTunedModel
                                          << "}}}";
  ProgramProcess program(temp.path(), {{"KESTROVA_STANDIN_LEARN_DAY", "1"}});
  auto page = open_page(program);
  ASSERT_TRUE(page) << "kestrova never said where to open the interface";

  // The engine learns a day from the model in force; the program checks and adopts it.
  bool adopted = false;
  const auto deadline = Clock::now() + kWait;
  while (!adopted && Clock::now() < deadline) {
    auto event = page->next_event();
    if (!event) break;
    adopted = *event == "smart-model";
  }
  ASSERT_TRUE(adopted) << "no learned model was adopted";

  auto rows = call(*page, 1, "smart_models");
  ASSERT_TRUE(rows);
  const auto& list = rows->as_array();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0].find("id")->as_string(), "current");
  EXPECT_GT(list[0].find("revision")->to_double(), 3);
  EXPECT_TRUE(list[0].find("usable")->as_bool());

  EXPECT_TRUE(call(*page, 2, "smart_plan", R"({"scenario":{"cpuW":100}})"));

  EXPECT_EQ(program.quit(), 0);
}

TEST(EndToEnd, TheEnginePromotesTheArmedFirstDayAndAnArchivedModelIsRolledBack) {
  TempFolder temp;
  const auto data = temp.path() / "roaming" / "com.quorel.kestrova";
  fs::create_directories(data);
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // Smart mode active on the prudent first day of "tune-1", the model in force.
  std::ofstream(data / "settings.json")
      << R"({"config":{"smart":{"version":1,"mode":"active","firstDayPrudent":true,"prudentTuneId":"tune-1",)"
      << R"("prudentUntilMs":)" << now_ms + 86'400'000 << R"(,"model":)" << kTunedModel << "}}}";
  // An earlier revision of the same test in the archive.
  fs::create_directories(data / "smart");
  std::string earlier(kTunedModel);
  earlier.replace(earlier.find(R"("revision":3)"), 12, R"("revision":2)");
  std::ofstream(data / "smart" / "models.json")
      << R"({"entries":[{"id":"m5-e2r2","model":)" << earlier << R"(,"reason":"replaced","savedAtMs":5}],"v":1})";
  ProgramProcess program(temp.path(), {{"KESTROVA_STANDIN_LEARN_DAY", "1"}, {"KESTROVA_STANDIN_PRUDENT_DAY", "2"}});
  auto page = open_page(program);
  ASSERT_TRUE(page) << "kestrova never said where to open the interface";

  auto smart_on_disk = [&]() -> std::optional<json::Value> {
    auto settings = json_file(data / "settings.json");
    const auto* config = settings ? settings->find("config") : nullptr;
    const auto* smart = config ? config->find("smart") : nullptr;
    return smart ? std::optional<json::Value>(*smart) : std::nullopt;
  };
  auto prudent = [](const json::Value& smart) {
    const auto* flag = smart.find("firstDayPrudent");
    return flag && flag->is_bool() ? std::optional<bool>(flag->as_bool()) : std::nullopt;
  };

  // The engine promotes the armed test: the page hears it and settings.json holds it at once.
  bool pushed = false;
  bool saved = false;
  for (auto deadline = Clock::now() + kWait; !(pushed && saved) && Clock::now() < deadline;) {
    auto event = page->next_event_message();
    if (!event) break;
    const auto* payload = event->find("payload");
    if (event->find("event")->as_string() == "smart-config" && payload && prudent(*payload) == false) pushed = true;
    auto disk = smart_on_disk();
    saved = disk && prudent(*disk) == false;
  }
  EXPECT_TRUE(pushed) << "no smart-config event ended the prudent first day";
  EXPECT_TRUE(saved) << "settings.json still holds the prudent first day";

  // The archived revision is listed as one to go back to.
  auto rows = call(*page, 1, "smart_models");
  ASSERT_TRUE(rows);
  const auto& list = rows->as_array();
  ASSERT_GE(list.size(), 2u) << json::to_compact(*rows);
  EXPECT_EQ(list[0].find("id")->as_string(), "current");
  const auto current_revision = static_cast<std::uint32_t>(list[0].find("revision")->to_double());
  auto earlier_row = std::ranges::find_if(list, [](const json::Value& row) { return row.find("id")->as_string() == "m5-e2r2"; });
  ASSERT_NE(earlier_row, list.end()) << json::to_compact(*rows);
  EXPECT_TRUE(earlier_row->find("usable")->as_bool()) << json::to_compact(*earlier_row);

  // The engine's map fingerprint reaches the program with the engine's first smart section; until
  // then a rollback is refused as "engineOffline", while the link is being made and after (a busy
  // machine can get here first).
  std::optional<json::Value> rolled;
  std::string refusal;
  for (std::int64_t id = 2; !rolled && id < 2 + 300; ++id) {
    page->send_text(R"({"id":)" + std::to_string(id) + R"(,"cmd":"smart_rollback","args":{"id":"m5-e2r2"}})");
    auto reply = page->reply(id);
    ASSERT_TRUE(reply) << "smart_rollback: no reply";
    if (json::to_compact(*reply->find("ok")) == "true") {
      rolled = *reply->find("value");
      break;
    }
    refusal = json::to_compact(*reply);
    const auto word = reply->find("error")->as_string();
    ASSERT_EQ(word, "engineOffline") << refusal;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(rolled) << refusal;
  const auto& model = *rolled->find("model");
  const auto revision = static_cast<std::uint32_t>(model.find("revision")->to_double());
  // Renumbered above every revision the engine has sent, so the engine takes it over its own.
  EXPECT_GT(revision, current_revision);
  EXPECT_EQ(model.find("tuneId")->as_string(), "tune-1");

  // On disk: the model in force is the rolled-back one, and the one it replaced is archived
  // with the reason "rollback".
  auto disk = smart_on_disk();
  ASSERT_TRUE(disk);
  EXPECT_EQ(disk->find("model")->find("revision")->to_double(), revision);
  bool archived_by_rollback = false;
  for (auto deadline = Clock::now() + kWait; !archived_by_rollback && Clock::now() < deadline;) {
    auto archive = json_file(data / "smart" / "models.json");
    if (archive)
      for (const auto& entry : archive->find("entries")->as_array())
        archived_by_rollback |= entry.find("reason")->as_string() == "rollback";
    if (!archived_by_rollback && !page->next_event()) break;
  }
  EXPECT_TRUE(archived_by_rollback) << read_text(data / "smart" / "models.json");

  EXPECT_EQ(program.quit(), 0);
}

// The interval of the last `subscribe` the stand-in engine beside the program received, as it
// reports it on its socket (`standinReport`); none while it is not there yet or has had none.
std::optional<std::uint64_t> last_subscribed_interval(const fs::path& pipe_dir) {
  asio::io_context context;
  asio::local::stream_protocol::socket socket(context);
  asio::error_code ec;
  socket.connect(asio::local::stream_protocol::endpoint((pipe_dir / "kestrova-engine.sock").string()), ec);
  if (ec) return std::nullopt;
  const std::string request = "{\"id\":1,\"cmd\":\"standinReport\"}\n";
  asio::write(socket, asio::buffer(request), ec);
  std::string text;
  std::optional<json::Value> report;
  while (!ec && !report) {
    pollfd p{socket.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) <= 0) return std::nullopt;
    char chunk[16384];
    text.append(chunk, socket.read_some(asio::buffer(chunk), ec));
    // Events for every client come between; the reply is the line with our id.
    for (std::size_t end; !report && (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
      auto line = json::parse(std::string_view(text).substr(0, end));
      const json::Value* id = line && line->is_object() ? line->find("id") : nullptr;
      if (id && json::to_compact(*id) == "1" && !line->find("event")) report = std::move(*line);
    }
  }
  const json::Value* lines = report ? report->find("lines") : nullptr;
  if (!lines || !lines->is_array()) return std::nullopt;
  std::optional<std::uint64_t> interval;
  for (const auto& raw : lines->as_array()) {
    if (!raw.is_string()) continue;
    auto line = json::parse(raw.as_string());
    const json::Value* cmd = line && line->is_object() ? line->find("cmd") : nullptr;
    if (!cmd || !cmd->is_string() || cmd->as_string() != "subscribe") continue;
    const json::Value* ms = line->find("intervalMs");
    if (ms && ms->is_integer()) interval = static_cast<std::uint64_t>(ms->to_double());
  }
  return interval;
}

// A page that asked for fast telemetry and then went without a word (its browser killed) leaves
// the engine streaming at the configured interval, and the next page to ask for fast gets it.
TEST(EndToEnd, TheEngineStreamsSlowlyOnceTheLastPageIsGone) {
  TempFolder temp;
  ProgramProcess program(temp.path());
  auto address = announced_address(program);
  ASSERT_TRUE(address) << "kestrova never said where to open the interface";
  auto page = open_page(*address);
  ASSERT_TRUE(page);
  const fs::path pipe_dir = temp.path() / "pipe";
  auto streams_at = [&](std::uint64_t ms) {
    for (auto deadline = Clock::now() + kWait; Clock::now() < deadline;) {
      if (last_subscribed_interval(pipe_dir) == ms) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  };

  // Asked before or after the engine is connected: the engine streams fast either way.
  ASSERT_TRUE(call(*page, 1, "set_telemetry_fast", R"({"on":true})"));
  ASSERT_TRUE(streams_at(250)) << "the engine was never asked for fast telemetry";

  page.reset();
  EXPECT_TRUE(streams_at(1000)) << "fast telemetry stayed on with no page open";

  auto next = open_page(*address);
  ASSERT_TRUE(next);
  ASSERT_TRUE(call(*next, 1, "set_telemetry_fast", R"({"on":true})"));
  EXPECT_TRUE(streams_at(250)) << "a page that opens again does not get fast telemetry";

  EXPECT_EQ(program.quit(), 0);
}

}  // namespace
}  // namespace kestrova::app::testing
