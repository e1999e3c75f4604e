/*
 * Runs supervision on the runtime's own threads against an engine process and gathers what it says
 * in one ordered list that the test thread can wait on. Log lines, emitted events and good pings
 * reach that list as pairs of kind and text. A case starts supervision, waits for an item, and
 * then looks at the list, at the supervisor or at the file in which the engine records its
 * requests. Process starts pass through a gate that a case can close beforehand. The service
 * manager and the process snapshots given to supervision are fakes.
 */
#pragma once

// The real supervision against the real kestrova-engine: what every case shares. The runtime runs
// on its own threads with the times shortened; every wait is for a line or an event, bounded, and
// no duration is asserted. supervision_host.h holds what differs between systems.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "json/reader.h"
#include "platform/env.h"
#include "platform/fake/process_snapshot_fake.h"
#include "platform/fake/service_manager_fake.h"
#include "settings/storage.h"
#include "sidecar/engine_state.h"
#include "sidecar/fallback.h"
#include "sidecar/health.h"
#include "sidecar/smart_handoffs.h"
#include "sidecar/supervision_host.h"

namespace kestrova::sidecar::test {

using namespace std::chrono_literals;
// The upper bound of a wait, not its usual length: a wait whose condition holds returns at once,
// so a generous value costs time only when a case fails.
inline constexpr auto kWait = 20s;

// Everything the supervision says, in order, with a wait for what it has not said yet.
class Observed {
 public:
  // Called from the runtime's threads. The lock is released before the notification, so that a
  // woken waiter does not run straight into it.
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
    // The condition is tested on entry and again after wake-ups, over the whole list, so items
    // that came before the call count too. It runs with mutex_ held and must not call of() or
    // another wait, which would lock the same mutex again. After 20 s without success the result
    // is false.
    return cv_.wait_for(lock, kWait, [&] { return done(items_); });
  }
  // Counts from the start of the case, not from this call: to wait for a second connection, pass
  // 2. An empty prefix matches whatever text the kind has, as the pings need.
  bool wait_count(std::string_view kind, std::string_view prefix, std::size_t n) {
    return wait([&](const auto& items) { return count(items, kind, prefix) >= n; });
  }
  // Takes the items as an argument and locks nothing, which is what lets it run inside a wait's
  // condition.
  static std::size_t count(const std::vector<std::pair<std::string, std::string>>& items, std::string_view kind,
                           std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& [k, t] : items)
      if (k == kind && t.starts_with(prefix)) ++n;
    return n;
  }
  // Returns a copy, since the list may grow while the caller walks through the result.
  std::vector<std::string> of(std::string_view kind) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [k, t] : items_)
      if (k == kind) out.push_back(t);
    return out;
  }

 private:
  // Mutable because of() is const and still has to lock.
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
  // The text stays empty; a ping matters by its number alone.
  void record_trial_minute(const json::Object&, std::uint64_t) override { seen_.add("ping", ""); }

 private:
  Observed& seen_;
};

// The machine's processes, whose starts can be held back: a start made while held waits (bounded)
// until the case lets it go, as an engine slow to come up would.
class HeldStarts final : public platform::Processes {
 public:
  explicit HeldStarts(platform::Processes& real) : real_(real) {}
  Result<std::unique_ptr<platform::Containment>> create_containment(
      const platform::ContainmentLimits& limits) override {
    return real_.create_containment(limits);
  }
  Result<std::unique_ptr<platform::ChildProcess>> start(platform::Containment& containment,
                                                       const platform::ProcessOptions& options) override {
    {
      std::unique_lock lock(mutex_);
      // The outcome is ignored on purpose: a start that is still held after 20 s goes ahead, so a
      // forgotten let_go() cannot block a thread for good. The inner block ends the lock before
      // the real start runs.
      cv_.wait_for(lock, kWait, [&] { return !held_; });
    }
    return real_.start(containment, options);
  }
  // Has to come before the start it is meant to delay; one that has already passed the gate is not
  // affected.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    cv_.notify_all();
  }

 private:
  platform::Processes& real_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
};

// A file that does not exist or cannot be opened gives an empty list, not an error. A last line
// without its newline is still returned.
inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives "" for a line that is not a JSON object with a string cmd, so that an odd line in the
// record shows up as a failed comparison and not as a crash.
inline std::string cmd_of(const std::string& line) {
  auto value = json::parse(line);
  if (!value || !value->is_object()) return "";
  const auto* cmd = value->as_object().find("cmd");
  return cmd && cmd->is_string() ? cmd->as_string() : "";
}

class Supervision : public ::testing::Test {
 protected:
  Supervision() {
    // The process id in the name keeps test programs that run at the same time apart. Cases in one
    // process use the same name in turn, as the destructor removes the folder.
    dir = std::filesystem::temp_directory_path() / ("kestrova-supervision-" + std::to_string(own_process_id()));
    std::filesystem::create_directories(dir);
    env.set("KESTROVA_PIPE_DIR", dir.string());
    record = dir / "received.txt";
    // Worked out after the variable is set, because the address can depend on it.
    socket = engine_address(env);
  }
  ~Supervision() override {
    // A case that ended while holding the engine back must not leave the supervision waiting.
    starts.let_go();
    // Supervision goes before its folder is removed, and before the members it works with are
    // destroyed.
    cell.reset();
    std::filesystem::remove_all(dir);
  }

  // Starts supervision; the fallback engine is the stand-in unless `engine_dir` says otherwise.
  EngineStateCell& start(std::vector<std::string> extra = {}, std::optional<std::filesystem::path> engine_dir = {}) {
    ctx.locations.program_dir = engine_dir ? *engine_dir : engine_program_dir();
    // The engine is told to listen on the address worked out from the connector's environment, and
    // to write its requests to the file that the cases read back with read_lines().
    ctx.fallback_launch.arguments = {"--socket", socket, "--record", record.string(), "--quiet"};
    // Extra arguments follow the standard ones, so {"--silence-after", "4"} ends up behind
    // --quiet.
    for (auto& a : extra) ctx.fallback_launch.arguments.push_back(a);
    EngineStateInit init;
    init.config = schema::default_control_config();
    cell.emplace(ctx, std::move(init));
    auto locked = cell->try_lock();
    (*locked)->supervisor.start();
    return *cell;
  }
  EngineSupervisor& supervisor() { return (*cell->try_lock())->supervisor; }
  // Empty while no fallback engine is held, which is how a case sees that it was ended.
  std::optional<std::uint32_t> child_pid() { return fallback_process_id(*supervisor().fallback()); }
  // The supervision's lines without the health broadcaster's, which run beside them.
  std::vector<std::string> lines() const {
    auto all = seen.of("line");
    std::erase_if(all, [](const std::string& l) { return l.starts_with("engine health -> "); });
    return all;
  }

  std::filesystem::path dir, record;
  std::string socket;
  platform::FakeEnvironment env;
  platform::SystemClock clock;
  rt::Runtime runtime{clock, rt::RuntimeOptions{.threads = 2, .blocking_threads = 2}};
  std::unique_ptr<platform::EnginePipeConnector> connector = make_engine_connector(env);
  pipe::RequestIds ids;
  pipe::LinkContext link{runtime, *connector, ids};
  Observed seen;
  AppLog log{clock, [] { return std::optional<std::filesystem::path>(); }};
  // The prefix and one trailing newline are cut off, so that cases can compare whole lines or
  // their beginnings without repeating either.
  pipe::SupervisorLog supervisor_log{log, [this](std::string_view line) {
                                       std::string text(line);
                                       constexpr std::string_view prefix = "[kestrova-supervisor] ";
                                       if (text.starts_with(prefix)) text.erase(0, prefix.size());
                                       if (text.ends_with('\n')) text.pop_back();
                                       seen.add("line", std::move(text));
                                     }};
  RecordingEmitter emitter{seen};
  std::unique_ptr<platform::Processes> processes = platform::make_system_processes();
  // Wraps the system's processes and is what the context below receives, so each start that
  // supervision makes passes the gate.
  HeldStarts starts{*processes};
  platform::FakeProcessSnapshots snapshots;
  platform::FakeServiceManager services;
  std::unique_ptr<platform::Files> files = platform::make_system_files();
  settings::ThreadPause pause;
  settings::SettingsStore store{settings::SettingsIo{*files, clock, pause, log}, env};
  PingCounter smart{seen};
  // The times are short against kWait, so that a case sees several rounds within one wait. The
  // exception is unreachable_after: at 60 s it lies beyond the 20 s that a single wait can last.
  SupervisionContext ctx{.runtime = runtime,
                         .link = link,
                         .log = log,
                         .supervisor_log = supervisor_log,
                         .emitter = emitter,
                         .processes = starts,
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
  // Declared last so that it is destroyed before the context and the members the context was made
  // from. It stays empty until start() fills it.
  std::optional<EngineStateCell> cell;
};

// Gives the process time to end before answering: up to 2000 looks 10 ms apart, about 20 s, and it
// stops at the first look that finds it gone. True therefore means that it outlived the wait. It
// asks the system's snapshots, since the fixture's own are fakes.
inline bool process_runs(std::uint32_t pid) {
  auto snapshots = platform::make_system_process_snapshots();
  for (int i = 0; i < 2000 && snapshots->is_alive(pid); ++i) std::this_thread::sleep_for(10ms);
  return snapshots->is_alive(pid);
}

}  // namespace kestrova::sidecar::test
