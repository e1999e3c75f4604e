// The guided test through the real kestrova, with the stand-in engine and the stand-in load
// generator beside it, driven over the bridge as the page drives it: a whole test to its stored
// report and the choice that turns smart mode on, and the load generator's end when the
// program quits or is killed during a test. Every wait is bounded and none is asserted as a duration.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "support/running_program.h"
#include "support/temp_folder.h"
#include "support/ws_client.h"

namespace kestrova::app::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kTuneWait = 60s;

// The page's side: numbered calls, their replies, and the names of the events passed on the way.
class Page {
 public:
  explicit Page(test_support::RunningProgram& program) : client_(program.port()) {
    open_ = client_.connected() && client_.open_bridge(program.token(), 30s);
  }
  bool open() const { return open_; }

  // The reply's JSON ({id, ok, value | error}); none when the program stops answering.
  std::optional<json::Value> call(std::string_view command, std::string_view args = "{}") {
    const auto id = ++last_id_;
    if (!client_.send_text(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + std::string(command) +
                           R"(","args":)" + std::string(args) + "}"))
      return std::nullopt;
    const auto deadline = Clock::now() + kTuneWait;
    while (Clock::now() < deadline) {
      auto message = next_message(deadline);
      if (!message) return std::nullopt;
      const auto* got = message->find("id");
      if (got && got->is_number() && got->to_double() == static_cast<double>(id)) return message;
    }
    return std::nullopt;
  }

  // Waits for the next event (bounded); its name.
  std::optional<std::string> next_event(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      auto message = next_message(deadline);
      if (!message) return std::nullopt;
      const auto* event = message->find("event");
      if (event && event->is_string()) return event->as_string();
    }
    return std::nullopt;
  }

 private:
  std::optional<json::Value> next_message(Clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto text = client_.next_text(left);
      if (!text) return std::nullopt;
      auto message = json::parse(*text);
      if (message && message->is_object()) return std::move(*message);
    }
  }

  test_support::WsClient client_;
  bool open_ = false;
  std::int64_t last_id_ = 0;
};

bool ok(const json::Value& reply) {
  const auto* v = reply.find("ok");
  return v && v->is_bool() && v->as_bool();
}

std::string error_of(const json::Value& reply) {
  const auto* e = reply.find("error");
  return e && e->is_string() ? e->as_string() : json::to_compact(reply);
}

// Starts a test of `kind` once the engine is connected (asked again after each event until then).
std::optional<json::Value> start_when_connected(Page& page, std::string_view kind) {
  const auto deadline = Clock::now() + kTuneWait;
  while (Clock::now() < deadline) {
    auto reply = page.call("tune_start", R"({"kind":")" + std::string(kind) + R"("})");
    if (!reply) return std::nullopt;
    if (ok(*reply)) return reply->find("value") ? std::optional(*reply->find("value")) : std::nullopt;
    // Until the program's set-up and the engine's link are done, the start is refused as such.
    const auto why = error_of(*reply);
    if (why.find("engine") == std::string::npos && why.find("not initialised") == std::string::npos) {
      ADD_FAILURE() << "tune_start: " << why;
      return std::nullopt;
    }
    (void)page.next_event(5s);
  }
  return std::nullopt;
}

// The processes whose parent is `parent` and whose name is `name`.
std::vector<pid_t> children_named(pid_t parent, std::string_view name) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto id = entry.path().filename().string();
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line.substr(open + 1, close - open - 1) != name) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) found.push_back(static_cast<pid_t>(std::stol(id)));
  }
  return found;
}

// Gone, or a zombie nobody reaped yet: either way it runs no more.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (ended(pid)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return ended(pid);
}

// The load generator the program started for its test (bounded wait).
std::optional<pid_t> load_generator_of(test_support::RunningProgram& program) {
  const auto deadline = Clock::now() + kTuneWait;
  while (Clock::now() < deadline) {
    auto found = children_named(program.process().pid(), "kestrova-load");
    if (!found.empty()) return found.front();
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// A full test (a quick one only checks a model already in force, so it cannot turn smart on).
TEST(TuneEndToEnd, AStandardTestRunsToAStoredReportWhoseApplyTurnsSmartOn) {
  test_support::TempFolder temp("kestrova-tune-e2e");
  // The standard test's 8 minutes of phases in a few seconds.
  test_support::RunningProgram program(KESTROVA_EXE, temp.path(), kTuneWait, {{"KESTROVA_STANDIN_TUNE_SCALE", "0.01"}});
  ASSERT_TRUE(program.serving()) << "kestrova never said where to open the interface";
  Page page(program);
  ASSERT_TRUE(page.open());

  auto plan = start_when_connected(page, "standard");
  ASSERT_TRUE(plan);
  ASSERT_TRUE(plan->find("tuneId") && plan->find("tuneId")->is_string()) << json::to_compact(*plan);
  const auto tune_id = plan->find("tuneId")->as_string();
  ASSERT_TRUE(load_generator_of(program)) << "no load generator runs during the test";

  // The test ends, the engine fits its model, and the program stores the report.
  std::optional<json::Value> report;
  const auto deadline = Clock::now() + 3 * kTuneWait;
  while (!report && Clock::now() < deadline) {
    auto listed = page.call("tune_reports");
    ASSERT_TRUE(listed);
    ASSERT_TRUE(ok(*listed)) << error_of(*listed);
    for (const auto& meta : listed->find("value")->as_array()) {
      const auto* id = meta.find("tuneId") ? meta.find("tuneId") : meta.find("id");
      if (id && id->is_string() && id->as_string() == tune_id) {
        auto stored = page.call("tune_report", R"({"id":")" + tune_id + R"("})");
        ASSERT_TRUE(stored);
        ASSERT_TRUE(ok(*stored)) << error_of(*stored);
        report = *stored->find("value");
      }
    }
    if (!report) (void)page.next_event(5s);
  }
  ASSERT_TRUE(report) << "the test's report was never stored";
  EXPECT_EQ(report->find("tuneId")->as_string(), tune_id);
  EXPECT_EQ(report->find("kind")->as_string(), "standard");
  EXPECT_TRUE(report->find("decision")->is_null());
  EXPECT_TRUE(report->find("shell") && report->find("shell")->is_object());
  // The hardware-error section: the watch's, or null when the system log cannot be read here.
  ASSERT_TRUE(report->find("whea")) << json::to_compact(*report);
  EXPECT_TRUE(report->find("whea")->is_object() || report->find("whea")->is_null());

  // The user takes the result: the model goes into force and smart mode comes on.
  auto applied = page.call("tune_apply", R"({"id":")" + tune_id + R"(","choice":"apply"})");
  ASSERT_TRUE(applied);
  ASSERT_TRUE(ok(*applied)) << error_of(*applied);
  const auto& settings = *applied->find("value");
  ASSERT_TRUE(settings.find("mode")) << json::to_compact(settings);
  EXPECT_NE(settings.find("mode")->as_string(), "off") << json::to_compact(settings);
  ASSERT_TRUE(settings.find("model") && settings.find("model")->is_object()) << json::to_compact(settings);
  EXPECT_EQ(settings.find("model")->find("tuneId")->as_string(), tune_id);

  // The decision is recorded on the stored report.
  auto decided = page.call("tune_report", R"({"id":")" + tune_id + R"("})");
  ASSERT_TRUE(decided && ok(*decided));
  EXPECT_FALSE(decided->find("value")->find("decision")->is_null());

  EXPECT_EQ(program.process().wait_exit(0ms), std::nullopt);
}

// How the program goes while a test runs.
enum class Ending { Quit, Killed };

class TuneEndToEndEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(TuneEndToEndEnding, TheLoadGeneratorDoesNotOutliveTheProgram) {
  test_support::TempFolder temp("kestrova-tune-end");
  test_support::RunningProgram program(KESTROVA_EXE, temp.path(), kTuneWait);
  ASSERT_TRUE(program.serving()) << "kestrova never said where to open the interface";
  Page page(program);
  ASSERT_TRUE(page.open());

  // A whole-length test: it runs for minutes unless the program's end stops it.
  auto plan = start_when_connected(page, "standard");
  ASSERT_TRUE(plan);
  auto generator = load_generator_of(program);
  ASSERT_TRUE(generator) << "no load generator runs during the test";
  ASSERT_FALSE(ended(*generator));

  if (GetParam() == Ending::Quit) {
    // As the tray's Quit does: the test is stopped and the program still ends cleanly.
    program.process().signal(SIGTERM);
    EXPECT_EQ(program.process().wait_exit(kTuneWait), 0);
  } else {
    // Nothing of the program runs any more: the generator's own watch must end it (its
    // heartbeats stop, its parent is gone), within its 3 s heartbeat time-out.
    program.process().signal(SIGKILL);
    EXPECT_EQ(program.process().wait_exit(kTuneWait), -1);
  }
  EXPECT_TRUE(ends_within(*generator, 30s)) << "the load generator outlived the program";
}

INSTANTIATE_TEST_SUITE_P(Endings, TuneEndToEndEnding, ::testing::Values(Ending::Quit, Ending::Killed),
                         [](const auto& info) { return info.param == Ending::Quit ? "Quit" : "Killed"; });

}  // namespace
}  // namespace kestrova::app::testing
