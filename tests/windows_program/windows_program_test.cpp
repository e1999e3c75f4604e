// The Windows program under Wine, driven as its page drives it: it starts the Windows stand-in
// engine beside itself, connects to it over the named pipe, and answers through the browser host.
// scripts/test-windows runs this with KESTROVA_WINDOWS_BUILD naming the Windows build and a Wine
// prefix of its own; elsewhere it is skipped.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "support/child_process.h"
#include "support/ws_client.h"

namespace kestrova::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Wine starts slowly on a loaded machine.
constexpr auto kWait = 180s;

std::optional<json::Value> reply_to(test_support::WsClient& page, std::int64_t id) {
  const std::string marker = "\"id\":" + std::to_string(id) + ",";
  while (auto text = page.next_text(kWait)) {
    if (text->find(marker) == std::string::npos) continue;  // an event, or another reply
    auto parsed = json::parse(*text);
    if (parsed) return std::move(*parsed);
  }
  return std::nullopt;
}

TEST(WindowsProgram, UnderWineItRunsTheEngineOverTheNamedPipeAndAnswersThePage) {
  const char* build = std::getenv("KESTROVA_WINDOWS_BUILD");
  if (!build || !*build) GTEST_SKIP() << "run by scripts/test-windows against the Windows build";
  const fs::path program = fs::path(build) / "kestrova.exe";
  ASSERT_TRUE(fs::exists(program));
  ASSERT_TRUE(fs::exists(fs::path(build) / "kestrova-engine.exe"));

  const char* wine = std::getenv("KESTROVA_WINE");
  test_support::ChildProcess kestrova;
  ASSERT_TRUE(kestrova.start({wine && *wine ? wine : "/usr/bin/wine", program.string(), "--browser"}));
  std::uint16_t port = 0;
  std::string token;
  const std::regex address(R"(http://127\.0\.0\.1:(\d+)/\?token=([A-Za-z0-9_\-]+))");
  while (auto line = kestrova.next_line(kWait)) {
    std::smatch m;
    if (!std::regex_search(*line, m, address)) continue;
    port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
    token = m[2].str();
    break;
  }
  ASSERT_NE(port, 0) << "kestrova.exe never said where to open the interface";

  test_support::WsClient page(port);
  ASSERT_TRUE(page.connected());
  ASSERT_TRUE(page.open_bridge(token, kWait));

  // The engine starts beside the program and connects; until then its health reads offline.
  std::string health;
  const auto deadline = Clock::now() + kWait;
  for (std::int64_t id = 1; Clock::now() < deadline; ++id) {
    ASSERT_TRUE(page.send_text(R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_boot_info","args":{}})"));
    auto answer = reply_to(page, id);
    ASSERT_TRUE(answer) << "no answer to get_boot_info";
    ASSERT_EQ(json::to_compact(*answer->find("ok")), "true") << json::to_compact(*answer);
    const json::Value* value = answer->find("value");
    ASSERT_TRUE(value && value->is_object());
    EXPECT_EQ(value->find("serviceStatus")->as_string(), "not_installed");
    health = value->find("engineHealth")->as_string();
    if (health != "disconnected") break;
    // Ask again after the next event (the health broadcaster speaks when the engine connects).
    (void)page.next_text(5s);
  }
  EXPECT_NE(health, "disconnected") << "the engine never connected over the named pipe";

  // The engine answers through the program: its hardware list comes over the pipe.
  ASSERT_TRUE(page.send_text(R"({"id":1000,"cmd":"list_sensors","args":{}})"));
  auto sensors = reply_to(page, 1000);
  ASSERT_TRUE(sensors);
  ASSERT_EQ(json::to_compact(*sensors->find("ok")), "true") << json::to_compact(*sensors);
  EXPECT_FALSE(sensors->find("value")->find("hardware")->as_array().empty());
}

}  // namespace
}  // namespace kestrova::testing
