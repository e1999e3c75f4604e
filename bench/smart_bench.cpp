// The trial series over a wide window: 30 days of trial log (one minute a line, 43,200 lines,
// about 50 MiB of day files) read back for `smart_trial_series` from 0, thinned to 2,880 points and
// written as the reply. Targets: under 200 ms, and under 20 MB of memory beyond what the process
// held before the query (`peak_extra_MB`, counted by the allocator: the most bytes allocated at
// once during the query, less those held at its start). Beside it, the trial report over the last
// day and over all 30 days, which streams the same way.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <unistd.h>
#include <string>

#include "smart/trial_log.h"
#include "smart/trial_summary.h"

namespace {

std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void note_allocation(std::int64_t bytes) {
  auto live = g_live.fetch_add(bytes) + bytes;
  auto peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
}

}  // namespace

// Every allocation of the process carries its size in front of it, so that the live total can be
// followed.
void* operator new(std::size_t size) {
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (!block) throw std::bad_alloc();
  *block = size;
  note_allocation(static_cast<std::int64_t>(size));
  return reinterpret_cast<char*>(block) + sizeof(std::max_align_t);
}
void operator delete(void* p) noexcept {
  if (!p) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<char*>(p) - sizeof(std::max_align_t));
  g_live.fetch_sub(static_cast<std::int64_t>(*block));
  std::free(block);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }

namespace kestrova::bench {
namespace {

namespace fs = std::filesystem;
using smart::SmartTrialMinute;

constexpr std::uint64_t kStart = 1'700'006'400'000;  // a UTC midnight
constexpr std::uint64_t kMinutes = 30 * 1440;

SmartTrialMinute busy_minute(std::uint64_t i) {
  SmartTrialMinute m;
  m.v = 1;
  m.t = kStart + i * 60'000;
  m.n = 30;
  m.states.trial = 28;
  m.states.paused = 2;
  m.ceiling_c = 80;
  m.character = "balanced";
  m.power = {.cpu = {61.25, 88.5}, .gpu = {143.5, 151.0}};
  m.ambient_c = 24.5;
  m.ppt_obs_w = 230;
  m.dba = {.plan = smart::TrialPair{31.25, 31.75}, .actual = smart::TrialPair{31.5, 32.25}};
  for (const char* name : {"coolant", "gpuCore", "gpuHotspot", "gpuMemory", "tctl", "vrm", "case"})
    m.comp[name] = {.meas = smart::TrialPair{38.25 + (i % 7), 38.5}, .pred = 38.0, .ceil = 45.0,
                    .st = {{"held", 27}, {"price", 1}}};
  for (const char* id : {"radiator", "case", "gpu", "pump"}) m.groups[id] = {.plan = 42.5, .actual = 41.75};
  m.limiter.cpu = {{"none", 28}, {"power", 2}};
  m.limiter.gpu = {{"thermal", 3}};
  std::vector<std::uint32_t> hist(22, 0);
  hist[10] = 1;
  hist[11] = 3;
  for (const char* name : {"coolant", "gpuCore"})
    m.res[name] = {.n = 4, .sum = 0.25, .sum_sq = 0.09375, .abs_max = 0.25, .hist = hist};
  m.guard_s = 0;
  m.plan_p99_ms = 2.5;
  return m;
}

// A folder of the temporary directory, removed with everything in it when the process ends.
struct TempDir {
  fs::path path = fs::temp_directory_path() / ("kestrova-bench-trial-" + std::to_string(::getpid()));
  TempDir() { fs::create_directories(path); }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The day files, written once per process.
const fs::path& trial_folder() {
  static const TempDir temp;
  static const fs::path folder = [] {
    const auto& dir = temp.path;
    std::string day;
    std::ofstream out;
    for (std::uint64_t i = 0; i < kMinutes; ++i) {
      auto m = busy_minute(i);
      auto name = smart::utc_day_name(m.t);
      if (name != day) {
        out.close();
        out.open(dir / (name + ".jsonl"), std::ios::binary);
        day = name;
      }
      out << smart::serialize_trial_minute(m) << '\n';
    }
    return dir;
  }();
  return folder;
}

void BM_TrialSeries30Days(benchmark::State& state) {
  const auto& dir = trial_folder();
  std::uint64_t bytes = 0;
  for (const auto& f : smart::list_trial_files(dir)) bytes += f.size;
  double peak_extra = 0;
  std::size_t points = 0;
  for (auto _ : state) {
    const auto before = g_live.load();
    g_peak.store(before);
    auto reply = smart::read_trial_series_json(dir, 0, kStart + kMinutes * 60'000);
    points = 0;
    for (auto at = reply.find(R"({"v":)"); at != std::string::npos; at = reply.find(R"({"v":)", at + 1)) ++points;
    benchmark::DoNotOptimize(reply.data());
    peak_extra = std::max(peak_extra, static_cast<double>(g_peak.load() - before));
  }
  state.counters["files_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["points"] = static_cast<double>(points);
  state.counters["peak_extra_MB"] = peak_extra / 1e6;
}
BENCHMARK(BM_TrialSeries30Days)->Unit(benchmark::kMillisecond)->Iterations(5);

// The trial report over the same log: the 24-hour default window, and all 30 days.
void BM_TrialReport(benchmark::State& state) {
  const auto& dir = trial_folder();
  const std::uint64_t to = kStart + kMinutes * 60'000;
  const std::uint64_t days = static_cast<std::uint64_t>(state.range(0));
  double peak_extra = 0;
  for (auto _ : state) {
    const auto before = g_live.load();
    g_peak.store(before);
    auto report = smart::summarize_trial_log(dir, {.from_ms = to - days * 86'400'000, .to_ms = to});
    benchmark::DoNotOptimize(report.data());
    peak_extra = std::max(peak_extra, static_cast<double>(g_peak.load() - before));
  }
  state.counters["peak_extra_MB"] = peak_extra / 1e6;
}
BENCHMARK(BM_TrialReport)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kestrova::bench
