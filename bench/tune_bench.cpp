// The seven-day hardware-error summary that a test's start waits for (at most 2 s): the week's
// query at its cap of 10,000 events, each rendered as the event log renders it and read back by
// the XML scan, then the newest-event query. `WeekSummary` runs it over a log holding 10,000
// events of the last week (levels 1 to 3); `EmptyLog` is the floor.

#include <benchmark/benchmark.h>

#include "platform/fake/test_host_fake.h"
#include "tune/host_probe.h"

namespace {

using namespace kestrova;

constexpr std::uint64_t kNowMs = 1'780'000'000'000ULL;

void WeekSummary(benchmark::State& state) {
  platform::FakeHardwareErrorLog log;
  log.set_now_ms(kNowMs);
  const auto count = static_cast<std::uint64_t>(state.range(0));
  for (std::uint64_t i = 0; i < count; ++i)
    log.add(1000 + i, static_cast<int>(1 + i % 3), kNowMs - (count - i) * 60'000ULL % tune::kWheaWeekMs, 17);
  for (auto _ : state) {
    auto summary = tune::whea_summary_7d(log);
    benchmark::DoNotOptimize(summary);
    if (!summary || summary->errors + summary->warnings != count) state.SkipWithError("wrong summary");
  }
  state.counters["events"] = static_cast<double>(count);
}
BENCHMARK(WeekSummary)->Arg(10'000)->Unit(benchmark::kMillisecond);

void EmptyLog(benchmark::State& state) {
  platform::FakeHardwareErrorLog log;
  log.set_now_ms(kNowMs);
  for (auto _ : state) {
    auto summary = tune::whea_summary_7d(log);
    benchmark::DoNotOptimize(summary);
  }
}
BENCHMARK(EmptyLog)->Unit(benchmark::kMicrosecond);

}  // namespace
