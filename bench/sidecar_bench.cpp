// The idle cost of engine supervision: the real supervisor (link supervisor, event pump, health
// broadcaster) with the stand-in engine as its fallback engine, connected, pinging every 2 s and
// receiving telemetry every second, with no window. Over the sampling window it reports the
// program's own processor time (as a share of one core) and resident memory, and, separately, the
// stand-in engine's. Goals: below 1 % of one core and below 50 MB resident.
//
// KESTROVA_BENCH_SECONDS sets the window (60 by default).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "log/program_log.h"
#include "pipe/link.h"
#include "pipe/supervisor_log.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "platform/posix/engine_pipe.h"
#include "platform/process.h"
#include "platform/process_snapshot.h"
#include "platform/service_manager.h"
#include "rt/runtime.h"
#include "settings/storage.h"
#include "sidecar/engine_state.h"
#include "sidecar/fallback.h"
#include "sidecar/smart_handoffs.h"
#include "sidecar/status.h"

namespace kestrova::sidecar {
namespace {

using namespace std::chrono_literals;

// Without a window nothing receives the interface's events; they are only counted.
class CountingEmitter final : public EventEmitter {
 public:
  Status emit(std::string_view, std::string) override {
    ++count;
    return {};
  }
  std::atomic<std::uint64_t> count{0};
};

// Uses the trial-minute hook as a sign of life: the benchmark waits for the first call to know
// that the link is up, then reports how many came during the window. The count is atomic because
// the benchmark's own thread only sleeps and polls while another one raises it.
class PingCounter final : public SmartHandoffs {
 public:
  void record_trial_minute(const json::Object&, std::uint64_t) override { ++pings; }
  std::atomic<std::uint64_t> pings{0};
};

// A "Name:   123 kB" line of /proc/<pid>/status, in bytes (0 when absent).
std::uint64_t status_bytes(const std::string& pid, std::string_view name) {
  // The pid is text so that "self" works as well as a number. A process that has gone leaves
  // nothing to read and gives 0.
  std::ifstream in("/proc/" + pid + "/status");
  for (std::string line; std::getline(in, line);) {
    // The colon has to follow the name directly, so that a longer field name starting with the
    // same letters is not taken for it.
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    // strtoull skips the blanks and stops at the unit: "VmRSS:   20480 kB" gives 20480 * 1024 =
    // 20,971,520.
    return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10) * 1024;
  }
  return 0;
}

// User plus system processor time of a process, from /proc/<pid>/stat.
double process_cpu_seconds(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold spaces; the fields are counted after its closing one.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Skips the parenthesis and the blank after it, so the first field read is the third of the
  // line, the process state.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Counting starts at 3 to keep the numbering of the proc manual page, where 14 is user time and
  // 15 system time, both in clock ticks. At 100 ticks a second, 250 ticks make 2.5 s.
  for (int i = 3; fields >> field && i <= 15; ++i)
    if (i == 14 || i == 15) ticks += std::strtod(field.c_str(), nullptr);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double own_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

constexpr double kMB = 1024.0 * 1024.0;

void BM_IdleSupervision(benchmark::State& state) {
  const char* configured = std::getenv("KESTROVA_BENCH_SECONDS");
  // A value that is not a number reads as 0 and is raised to 1 second, so the loop below takes at
  // least one sample.
  const auto window = std::chrono::seconds(configured ? std::max(1L, std::strtol(configured, nullptr, 10)) : 60L);

  // The process id keeps two runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("kestrova-bench-sidecar-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Both variables point into the temporary folder, so the socket and the settings paths taken
  // from this environment fall under it and go with it at the end.
  platform::FakeEnvironment env;
  env.set("KESTROVA_PIPE_DIR", dir.string());
  env.set("APPDATA", (dir / "appdata").string());
  const auto socket = platform::engine_pipe_path(env, platform::kEnginePipeName);

  // Later objects are built from earlier ones and are destroyed before them, so this order has to
  // hold.
  platform::SystemClock clock;
  rt::Runtime runtime{clock};
  platform::UnixEnginePipeConnector connector{env};
  pipe::RequestIds ids;
  pipe::LinkContext link{runtime, connector, ids};
  AppLog log{clock, [&dir] { return std::optional<std::filesystem::path>(dir / "logs"); }};
  std::atomic<std::uint64_t> stderr_lines{0};
  pipe::SupervisorLog supervisor_log{log, [&stderr_lines](std::string_view) { ++stderr_lines; }};
  CountingEmitter emitter;
  auto processes = platform::make_system_processes();
  auto snapshots = platform::make_system_process_snapshots();
  auto services = platform::make_system_service_manager();
  auto files = platform::make_system_files();
  settings::ThreadPause pause;
  settings::SettingsStore store{settings::SettingsIo{*files, clock, pause, log}, env};
  PingCounter smart;
  SupervisionContext ctx{.runtime = runtime,
                         .link = link,
                         .log = log,
                         .supervisor_log = supervisor_log,
                         .emitter = emitter,
                         .processes = *processes,
                         .snapshots = *snapshots,
                         .services = *services,
                         .settings = store,
                         .smart = smart,
                         .app_version = "bench"};
  ctx.locations.program_dir = std::filesystem::path(KESTROVA_ENGINE_STANDIN).parent_path();
  // The same socket path that the connector's environment leads to, so that both ends meet.
  ctx.fallback_launch.arguments = {"--socket", socket.string(), "--quiet"};

  EngineStateInit init;
  init.config = schema::default_control_config();
  // Optional so that the cell can be destroyed by hand, before the folder is removed.
  std::optional<EngineStateCell> cell;
  cell.emplace(ctx, std::move(init));
  // The lock lasts for this statement only; the reference stays good until cell.reset() below.
  // Nothing has been started yet that could hold the cell.
  auto& supervisor = (*cell->try_lock())->supervisor;
  const auto shared = supervisor.shared();

  for (auto _ : state) {
    supervisor.start();
    // Waits at most 400 * 50 ms = 20 s and stops at the first ping.
    for (int i = 0; i < 400 && smart.pings.load() < 1; ++i) std::this_thread::sleep_for(50ms);
    const auto engine = fallback_process_id(*supervisor.fallback());
    if (smart.pings.load() < 1 || !engine) {
      state.SkipWithError("the stand-in engine did not connect");
      // SkipWithError does not leave the loop by itself. Breaking out still reaches the stop and
      // the clean-up below.
      break;
    }
    const auto pid = std::to_string(*engine);

    // The starting values are taken after the first ping, so launching and connecting are not
    // charged to the idle cost.
    const auto pings_before = smart.pings.load();
    const double own_before = own_cpu_seconds();
    const double engine_before = process_cpu_seconds(*engine);
    const auto wall_before = std::chrono::steady_clock::now();
    std::uint64_t rss_max = 0, engine_rss_max = 0;
    while (std::chrono::steady_clock::now() - wall_before < window) {
      std::this_thread::sleep_for(1s);
      rss_max = std::max(rss_max, status_bytes("self", "VmRSS"));
      engine_rss_max = std::max(engine_rss_max, status_bytes(pid, "VmRSS"));
    }
    // The last sleep can run past the window, so shares are worked out from the time that really
    // passed: 0.3 s of processor time over 60 s is 0.5 %.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const double own = own_cpu_seconds() - own_before;
    const double engine_cpu = process_cpu_seconds(*engine) - engine_before;

    state.counters["app_cpu_pct"] = 100.0 * own / wall;
    state.counters["app_rss_MB"] = static_cast<double>(status_bytes("self", "VmRSS")) / kMB;
    state.counters["app_rss_max_MB"] = static_cast<double>(rss_max) / kMB;
    // The kernel's own high-water mark since the process began, start-up included, while the
    // maximum above sees only the one-second samples.
    state.counters["app_peak_rss_MB"] = static_cast<double>(status_bytes("self", "VmHWM")) / kMB;
    state.counters["engine_cpu_pct"] = 100.0 * engine_cpu / wall;
    state.counters["engine_rss_max_MB"] = static_cast<double>(engine_rss_max) / kMB;
    state.counters["engine_peak_rss_MB"] = static_cast<double>(status_bytes(pid, "VmHWM")) / kMB;
    state.counters["pings"] = static_cast<double>(smart.pings.load() - pings_before);
    // A link lost during the window would make the figures look better than they are; 0 here gives
    // that away.
    state.counters["still_connected"] = copy_engine_status(shared).connected ? 1 : 0;
    state.SetIterationTime(wall);
  }

  // Supervision stops first, then its state goes, then the folder. The error code keeps a failed
  // removal from throwing.
  supervisor.stop();
  cell.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// One pass is one whole window. Manual time reports the wall time set above, without the wait for
// the connection.
BENCHMARK(BM_IdleSupervision)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kestrova::sidecar
