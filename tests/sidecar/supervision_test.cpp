// The real supervision against the real kestrova-engine over its socket. The runtime runs on its
// own threads with the times shortened; every wait is for a line or an event, bounded, and no
// duration is asserted.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "engine_standin/standin_process.h"
#include "json/reader.h"
#include "platform/env.h"
#include "platform/fake/process_snapshot_fake.h"
#include "platform/fake/service_manager_fake.h"
#include "platform/posix/engine_pipe.h"
#include "settings/storage.h"
#include "sidecar/engine_state.h"
#include "sidecar/fallback.h"
#include "sidecar/health.h"
#include "sidecar/smart_handoffs.h"

namespace kestrova::sidecar {
namespace {

using namespace std::chrono_literals;
constexpr auto kWait = 20s;

// Everything the supervision says, in order, with a wait for what it has not said yet.
class Observed {
 public:
  void add(std::string kind, std::string text) {
    {
      std::lock_guard lock(mutex_);
      items_.emplace_back(std::move(kind), std::move(text));
    }
    cv_.notify_all();
  }
  // Waits until `done` holds for the items (bounded).
  bool wait(const std::function<bool(const std::vector<std::pair<std::string, std::string>>&)>& done) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, kWait, [&] { return done(items_); });
  }
  bool wait_count(std::string_view kind, std::string_view prefix, std::size_t n) {
    return wait([&](const auto& items) { return count(items, kind, prefix) >= n; });
  }
  static std::size_t count(const std::vector<std::pair<std::string, std::string>>& items, std::string_view kind,
                           std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& [k, t] : items)
      if (k == kind && t.starts_with(prefix)) ++n;
    return n;
  }
  std::vector<std::string> of(std::string_view kind) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [k, t] : items_)
      if (k == kind) out.push_back(t);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, std::string>> items_;
};

class RecordingEmitter final : public EventEmitter {
 public:
  explicit RecordingEmitter(Observed& seen) : seen_(seen) {}
  Status emit(std::string_view event, std::string payload) override {
    seen_.add(std::string(event), std::move(payload));
    return {};
  }

 private:
  Observed& seen_;
};

// Counts good pings: the supervision hands every good reply to the trial log.
class PingCounter final : public SmartHandoffs {
 public:
  explicit PingCounter(Observed& seen) : seen_(seen) {}
  void record_trial_minute(const json::Object&, std::uint64_t) override { seen_.add("ping", ""); }

 private:
  Observed& seen_;
};

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string cmd_of(const std::string& line) {
  auto value = json::parse(line);
  if (!value || !value->is_object()) return "";
  const auto* cmd = value->as_object().find("cmd");
  return cmd && cmd->is_string() ? cmd->as_string() : "";
}

class Supervision : public ::testing::Test {
 protected:
  Supervision() {
    dir = std::filesystem::temp_directory_path() / ("kestrova-supervision-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    env.set("KESTROVA_PIPE_DIR", dir.string());
    record = dir / "received.txt";
    socket = platform::engine_pipe_path(env, platform::kEnginePipeName);
  }
  ~Supervision() override {
    cell.reset();
    std::filesystem::remove_all(dir);
  }

  // Starts supervision; the fallback engine is the stand-in unless `engine_dir` says otherwise.
  EngineStateCell& start(std::vector<std::string> extra = {}, std::optional<std::filesystem::path> engine_dir = {}) {
    ctx.locations.program_dir = engine_dir ? *engine_dir : std::filesystem::path(KESTROVA_ENGINE_STANDIN).parent_path();
    ctx.fallback_launch.arguments = {"--socket", socket.string(), "--record", record.string(), "--quiet"};
    for (auto& a : extra) ctx.fallback_launch.arguments.push_back(a);
    EngineStateInit init;
    init.config = schema::default_control_config();
    cell.emplace(ctx, std::move(init));
    auto locked = cell->try_lock();
    (*locked)->supervisor.start();
    return *cell;
  }
  EngineSupervisor& supervisor() { return (*cell->try_lock())->supervisor; }
  std::optional<std::uint32_t> child_pid() { return fallback_process_id(*supervisor().fallback()); }
  // The supervision's lines without the health broadcaster's, which run beside them.
  std::vector<std::string> lines() const {
    auto all = seen.of("line");
    std::erase_if(all, [](const std::string& l) { return l.starts_with("engine health -> "); });
    return all;
  }

  std::filesystem::path dir, record, socket;
  platform::FakeEnvironment env;
  platform::SystemClock clock;
  rt::Runtime runtime{clock, rt::RuntimeOptions{.threads = 2, .blocking_threads = 2}};
  platform::UnixEnginePipeConnector connector{env};
  pipe::RequestIds ids;
  pipe::LinkContext link{runtime, connector, ids};
  Observed seen;
  AppLog log{clock, [] { return std::optional<std::filesystem::path>(); }};
  pipe::SupervisorLog supervisor_log{log, [this](std::string_view line) {
                                       std::string text(line);
                                       constexpr std::string_view prefix = "[kestrova-supervisor] ";
                                       if (text.starts_with(prefix)) text.erase(0, prefix.size());
                                       if (text.ends_with('\n')) text.pop_back();
                                       seen.add("line", std::move(text));
                                     }};
  RecordingEmitter emitter{seen};
  std::unique_ptr<platform::Processes> processes = platform::make_system_processes();
  platform::FakeProcessSnapshots snapshots;
  platform::FakeServiceManager services;
  std::unique_ptr<platform::Files> files = platform::make_system_files();
  settings::ThreadPause pause;
  settings::SettingsStore store{settings::SettingsIo{*files, clock, pause, log}, env};
  PingCounter smart{seen};
  SupervisionContext ctx{.runtime = runtime,
                         .link = link,
                         .log = log,
                         .supervisor_log = supervisor_log,
                         .emitter = emitter,
                         .processes = *processes,
                         .snapshots = snapshots,
                         .services = services,
                         .settings = store,
                         .smart = smart,
                         .timings = {.request_timeout = 600ms,
                                     .ping_interval = 100ms,
                                     .drop_pause = 50ms,
                                     .backoff = {20ms, 40ms, 80ms, 100ms, 100ms},
                                     .unreachable_after = 60s,
                                     .health_settle = 20ms,
                                     .shutdown_limit = 1500ms},
                         .app_version = "9.9.9"};
  std::optional<EngineStateCell> cell;
};

bool process_runs(std::uint32_t pid) {
  auto snapshots = platform::make_system_process_snapshots();
  for (int i = 0; i < 2000 && snapshots->is_alive(pid); ++i) usleep(10'000);
  return snapshots->is_alive(pid);
}

TEST_F(Supervision, SpawnsTheFallbackSetsItUpPingsItAndShutsItDownAtExit) {
  start();
  ASSERT_TRUE(seen.wait_count("ping", "", 3));
  auto pid = child_pid();
  ASSERT_TRUE(pid);

  // The lines of the round, in order; an attempt may fail while the engine still binds its socket.
  std::vector<std::string> expected = {
      "decision: SPAWN non-elevated fallback — elevated service is NOT installed. Install it (MSI / in-app) for full, "
      "non-degraded control.",
      "spawning non-elevated fallback sidecar (" + std::string(engine_exe_name()) + ")"};
  auto said = lines();
  ASSERT_GE(said.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + 2), expected);
  std::vector<std::string> rest(said.begin() + 2, said.end());
  std::erase_if(rest, [](const std::string& l) { return l.starts_with("connect attempt failed: "); });
  ASSERT_FALSE(rest.empty());
  EXPECT_TRUE(rest.front().starts_with("connected to engine: ")) << rest.front();
  EXPECT_NE(rest.front(), "connected to engine: 0 controls");

  auto received = read_lines(record);
  std::vector<std::string> cmds;
  for (auto& l : received) cmds.push_back(cmd_of(l));
  ASSERT_GE(cmds.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(cmds.begin(), cmds.begin() + 4),
            (std::vector<std::string>{"enumerate", "subscribe", "setControlConfig", "ping"}));
  EXPECT_NE(received[1].find(R"("intervalMs":1000,"sensors":[])"), std::string::npos) << received[1];

  supervisor().stop();
  auto after = read_lines(record);
  std::vector<std::string> final_cmds;
  for (auto& l : after) final_cmds.push_back(cmd_of(l));
  EXPECT_EQ(final_cmds.back(), "shutdown");
  EXPECT_FALSE(process_runs(*pid));
  EXPECT_FALSE(child_pid());
}

TEST_F(Supervision, AKilledEngineIsRespawnedAndLinkedAgain) {
  start();
  ASSERT_TRUE(seen.wait_count("ping", "", 2));
  auto first = child_pid();
  ASSERT_TRUE(first);
  ::kill(static_cast<pid_t>(*first), SIGKILL);
  ASSERT_TRUE(seen.wait_count("line", "connected to engine: ", 2));
  auto second = child_pid();
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  auto said = lines();
  auto at = [&](std::string_view prefix, std::size_t from) {
    for (std::size_t i = from; i < said.size(); ++i)
      if (said[i].starts_with(prefix)) return i;
    return said.size();
  };
  auto dropped = at("engine link dropped — reconnecting", 0);
  ASSERT_LT(dropped, said.size());
  auto respawn = at("spawning non-elevated fallback sidecar (" + std::string(engine_exe_name()) + ")", dropped);
  ASSERT_LT(respawn, said.size());
  EXPECT_LT(at("connected to engine: ", respawn), said.size());
  supervisor().stop();
}

TEST_F(Supervision, ASilentEngineIsDroppedAfterTwoFailedPings) {
  // Enumerate, subscribe, the configuration and one ping are answered; then nothing.
  start({"--silence-after", "4"});
  ASSERT_TRUE(seen.wait_count("line", "engine link dropped — reconnecting", 1));
  auto said = lines();
  auto once = std::ranges::find_if(said, [](auto& l) { return l.starts_with("ping failed once (request "); });
  auto twice = std::ranges::find_if(said, [](auto& l) { return l.starts_with("ping failed 2× (request "); });
  ASSERT_NE(once, said.end());
  ASSERT_NE(twice, said.end());
  EXPECT_LT(once, twice);
  EXPECT_TRUE(twice->ends_with(" timed out) — dropping the link")) << *twice;
  ASSERT_NE(twice + 1, said.end());
  EXPECT_EQ(*(twice + 1), "engine link dropped — reconnecting");
  supervisor().stop();
}

TEST_F(Supervision, AServerThatIsNotTheExpectedEngineIsRefused) {
  // Another engine holds the pipe; there is no engine executable of our own to start.
  standin::test::EngineProcess squatter({"--socket", socket.string()});
  ASSERT_TRUE(squatter.started());
  auto empty = dir / "no-engine-here";
  std::filesystem::create_directories(empty);
  start({}, empty);
  ASSERT_TRUE(seen.wait_count("line", "connect attempt failed: the pipe is served by process ", 2));
  for (const auto& l : lines()) EXPECT_FALSE(l.starts_with("connected to engine")) << l;
  auto health = build_health_snapshot(supervisor().shared());
  EXPECT_EQ(health.health, pipe::LinkHealth::Offline);
  supervisor().stop();
}

std::string health_word(const std::string& payload) {
  auto v = json::parse(payload);
  return v->as_object().find("health")->as_string();
}

TEST_F(Supervision, HealthGoesOfflineConnectedDegradedOnceEach) {
  start();
  ASSERT_TRUE(seen.wait_count("ping", "", 2));
  standin::test::Client client(socket.string());
  ASSERT_TRUE(client.connected());
  client.send(standin::test::request(
      1, "standinFault", json::Object{{"kind", "failsafe"}, {"reason", "test"}, {"holdMs", 60000}}));
  ASSERT_TRUE(client.reply(1));
  ASSERT_TRUE(seen.wait([](const auto& items) {
    return std::ranges::any_of(items, [](const auto& item) {
      return item.first == "engine-health" && item.second.find(R"("health":"degraded")") != std::string::npos;
    });
  }));
  ASSERT_TRUE(seen.wait_count("line", "engine fail-safe: test (", 1));

  std::vector<std::string> words;
  for (const auto& l : seen.of("line"))
    if (l.starts_with("engine health -> ")) words.push_back(l.substr(17));
  EXPECT_EQ(words, (std::vector<std::string>{"offline", "connected", "degraded"}));

  auto emitted = seen.of("engine-health");
  std::vector<std::string> shown;
  for (const auto& e : emitted)
    if (shown.empty() || shown.back() != health_word(e)) shown.push_back(health_word(e));
  EXPECT_EQ(shown, (std::vector<std::string>{"offline", "connected", "degraded"}));
  // No two emissions in a row are the same snapshot (apart from the loop age).
  for (std::size_t i = 1; i < emitted.size(); ++i) {
    auto va = json::parse(emitted[i - 1]), vb = json::parse(emitted[i]);
    va->as_object().set("loopAgeMs", nullptr);
    vb->as_object().set("loopAgeMs", nullptr);
    EXPECT_NE(json::to_compact(*va), json::to_compact(*vb)) << i;
  }
  supervisor().stop();
}

}  // namespace
}  // namespace kestrova::sidecar
