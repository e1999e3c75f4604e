// The two commands whose cost follows the machine's size, at 1,000, 10,000 and 100,000 sensors in
// one run, on the replies the stand-in engine gives for a machine of that size:
//  - `list_sensors`: the enumerate reply parsed, its hardware list read and written back for the
//    interface;
//  - `get_telemetry`: a telemetry event parsed and read into the cache (every poll), then the
//    cache written for the interface (what the command does).
// Counters: s_per_sensor (the cost should stay flat as the machine grows), reply_MB, and
// peak_growth_MB, how far the first pass raised the process's resident memory above what it held
// before (the peak is reset first). The last case waits 5 s and reports the
// resident memory then: what the large replies left behind.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "json/reader.h"
#include "json/writer.h"
#include "machine.h"
#include "pipe/events.h"
#include "pipe/hardware.h"
#include "platform/fake/virtual_clock.h"
#include "schema/codec.h"

namespace kestrova::bench {
namespace {

struct Texts {
  std::string enumerate;  // the `hardware` member's array
  std::string telemetry;  // the event's payload: ts and values
};

Texts machine_texts(std::size_t sensors) {
  platform::VirtualClock clock;
  standin::MachineOptions options;
  options.sensors = sensors;
  options.fans = sensors >= 10'000 ? 256 : 64;
  standin::Machine machine(options, clock, [](json::Object) {});
  machine.step(0);
  machine.step(250);
  json::Object event{{"ts", 1'700'000'000'000ull}, {"values", machine.telemetry_values({})}};
  return {json::to_compact(json::Value(machine.hardware_list())), json::to_compact(json::Value(std::move(event)))};
}

const Texts& texts(std::size_t sensors) {
  static std::map<std::size_t, Texts> made;
  auto it = made.find(sensors);
  if (it == made.end()) it = made.emplace(sensors, machine_texts(sensors)).first;
  return it->second;
}

// A line of /proc/self/status in MB ("VmRSS", "VmHWM").
double status_mb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(key + ":")) return std::stod(line.substr(key.size() + 1)) / 1024.0;  // kB
  return 0.0;
}
double rss_mb() { return status_mb("VmRSS"); }
double peak_rss_mb() { return status_mb("VmHWM"); }
// Lowers the peak to the present resident memory, so the next peak is the reply's own.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void report(benchmark::State& state, std::size_t sensors, std::size_t bytes, double peak_before, double peak_after) {
  state.counters["s_per_sensor"] =
      benchmark::Counter(static_cast<double>(sensors), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["reply_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["peak_growth_MB"] = peak_after - peak_before;
}

void BM_ListSensors(benchmark::State& state) {
  const auto sensors = static_cast<std::size_t>(state.range(0));
  const std::string& text = texts(sensors).enumerate;
  reset_peak();
  double before = rss_mb(), after = before;
  bool first = true;
  for (auto _ : state) {
    auto parsed = json::parse(text);
    auto hardware = pipe::read_hardware_list(*parsed);
    std::string out = pipe::serialize_hardware_reply(*hardware);
    benchmark::DoNotOptimize(out);
    if (first) after = peak_rss_mb(), first = false;
  }
  report(state, sensors, text.size(), before, after);
}
BENCHMARK(BM_ListSensors)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_GetTelemetry(benchmark::State& state) {
  const auto sensors = static_cast<std::size_t>(state.range(0));
  const std::string& text = texts(sensors).telemetry;
  reset_peak();
  double before = rss_mb(), after = before;
  bool first = true;
  for (auto _ : state) {
    auto parsed = json::parse(text);
    auto cache = pipe::read_telemetry_event(*parsed);
    std::string out = schema::to_compact(*cache);  // the command writes the cache under its lock
    benchmark::DoNotOptimize(out);
    if (first) after = peak_rss_mb(), first = false;
  }
  report(state, sensors, text.size(), before, after);
}
BENCHMARK(BM_GetTelemetry)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ResidentAfter5s(benchmark::State& state) {
  for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(5));
  state.counters["rss_MB"] = rss_mb();
  state.counters["peak_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ResidentAfter5s)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace kestrova::bench
