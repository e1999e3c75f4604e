// The engine records on the largest inputs they meet:
//  - `list_sensors`: the enumerate reply of a machine with 20,000 sensors, parsed, its hardware
//    list read and written back for the interface (the whole command's share of the work);
//  - the ping reply every 2 s with a 1 MB Sentinel section: parsed, read into an EngineRuntime
//    and written for `get_engine_runtime`;
//  - a telemetry frame of 100,000 readings (a big machine's, every second at rest) read as the
//    link reads it, against the last frame's ids, and its text written for `get_telemetry`.
// Each step is also measured on its own so that a regression points at its cause.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <vector>
#include <random>
#include <string>

#include "json/reader.h"
#include "log/program_log.h"
#include "json/writer.h"
#include "pipe/hardware.h"
#include "pipe/protocol.h"
#include "pipe/runtime.h"
#include "platform/clock.h"

namespace kestrova::bench {
namespace {

// The total is split by integer division, 20,000 / 20 = 1,000 sensors a device, so it has to stay
// a multiple of kDevices for the sensors counter to match the reply.
constexpr int kSensors = 20'000;
constexpr int kDevices = 20;

// Builds the reply as text by hand, so that the parser gets plain bytes and none of the program's
// own writers take part. The seed is fixed, so runs of one build measure the same input.
std::string enumerate_reply() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> reading(20, 2400);
  const char* types[] = {"Temperature", "Fan", "Control", "Voltage", "Power", "Load"};
  std::string s = R"({"id":2,"ok":true,"driver":{"opened":true,"elevated":true,"lhmVersion":"0.9.4",)"
                  R"("pawnIoInstalled":true,"hardwareCount":20,"temperatureCount":3400,"fanCount":3300,)"
                  R"("controlCount":3300,"controllableCount":3300,"conflictors":[],"conflictorsInfo":[],)"
                  R"("fights":[],"engineVersion":"1.4.0","summary":"ok"},"hardware":[)";
  for (int d = 0; d < kDevices; ++d) {
    if (d) s += ',';
    const std::string hw = "/lpc/nct6701d/" + std::to_string(d);
    s += R"({"id":")" + hw + R"(","kind":"SuperIO","name":"Nuvoton NCT6701D #)" + std::to_string(d) +
         R"(","sensors":[)";
    for (int i = 0; i < kSensors / kDevices; ++i) {
      if (i) s += ',';
      const char* type = types[i % 6];
      // Types go round by index, so i = 2, 8, 14 are the controls. Only these get true flags, a
      // max of 100 and a pwm mode; the other five types write null for max and mode, so the reader
      // meets both forms.
      const bool control = i % 6 == 2;
      // Device and sensor index together keep each id distinct: sensor 8 of device 3 is
      // /lpc/nct6701d/3/Control/8. std::to_string gives a double six decimals, so a reading of
      // 41.5 would appear as 41.500000.
      s += R"({"id":")" + hw + "/" + type + "/" + std::to_string(i) + R"(","type":")" + type +
           R"(","name":")" + type + " #" + std::to_string(i) + R"(","value":)" + std::to_string(reading(rng)) +
           R"(,"controllable":)" + (control ? "true" : "false") + R"(,"min":0,"max":)" +
           (control ? "100" : "null") + R"(,"drivesFan":)" + (control ? "true" : "false") + R"(,"mode":)" +
           (control ? R"("pwm")" : "null") + "}";
    }
    s += "]}";
  }
  s += "]}";
  return s;
}

// Built on the first call and kept for the process. The library may call a benchmark function
// several times while it settles on an iteration count, and the static text spares those calls the
// rebuilding.
const std::string& enumerate_text() {
  static const std::string text = enumerate_reply();
  return text;
}

void BM_ListSensors_ParseReadWrite(benchmark::State& state) {
  const std::string& text = enumerate_text();
  for (auto _ : state) {
    // The tree, the list and the text are locals of the loop body, so freeing them is part of the
    // measured time. The pass relies on the text parsing and holding a hardware member, which
    // enumerate_reply writes.
    auto reply = json::parse(text);
    auto hardware = pipe::read_hardware_list(*reply->find("hardware"));
    std::string out = pipe::serialize_hardware_reply(*hardware);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["sensors"] = kSensors;
}
BENCHMARK(BM_ListSensors_ParseReadWrite)->Unit(benchmark::kMillisecond);

void BM_ListSensors_ParseOnly(benchmark::State& state) {
  const std::string& text = enumerate_text();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ListSensors_ParseOnly)->Unit(benchmark::kMillisecond);

void BM_ListSensors_ReadHardware(benchmark::State& state) {
  // Parsed once outside the loop, so that only the step from the tree to the hardware list is
  // timed.
  const auto reply = json::parse(enumerate_text());
  for (auto _ : state) benchmark::DoNotOptimize(pipe::read_hardware_list(*reply->find("hardware")));
}
BENCHMARK(BM_ListSensors_ReadHardware)->Unit(benchmark::kMillisecond);

void BM_ListSensors_WriteHardware(benchmark::State& state) {
  const auto reply = json::parse(enumerate_text());
  const auto hardware = pipe::read_hardware_list(*reply->find("hardware"));
  for (auto _ : state) benchmark::DoNotOptimize(pipe::serialize_hardware_reply(*hardware));
}
BENCHMARK(BM_ListSensors_WriteHardware)->Unit(benchmark::kMillisecond);

// A ping reply whose Sentinel section is about 1 MB of compact text: many roles, a long guard
// history and lab injections, besides ordinary channels and sections.
std::string ping_reply() {
  std::string s = R"({"id":9,"ok":true,"staleMs":5000,"loopAgeMs":120,"channels":{)";
  for (int c = 0; c < 12; ++c) {
    if (c) s += ',';
    s += R"("ch)" + std::to_string(c) + R"(":{"level":"curve","mode":"auto","outPct":41.5,"curvePct":40,)"
         R"("sources":2,"freshSources":2,"running":true,"floorPct":0,"serves":["tctl"],"servesAuto":true,)"
         R"("tachId":"/lpc/0/fan/1","rpm":1200,"expectedRpm":1180})";
  }
  s += R"(},"loopStats":{"windowS":10,"ticks":40,"halUpdates":20,"tickHz":4,"periodP50Ms":250,)"
       R"("periodP99Ms":262.5,"periodMaxMs":301,"durationP99Ms":1.5},)";
  s += R"("sentinel":{"version":2,"enabled":true,"lab":true,"state":"floor","guard":{"active":true,)"
       R"("actuated":true,"sinceMs":1700000000000,"holdLeftMs":12000,"triggers":[{"kind":"coolant",)"
       R"("sensorId":"/lpc/0/temperature/2","value":61.5,"onC":60,"offC":55}],"history":[)";
  std::string history;
  // Each of the three lists grows until its text reaches a size, and overshoots by less than one
  // entry. The limits 400,000, 450,000 and 150,000 add up to the 1 MB. An entry here is over 100
  // characters long, so i stays below 4,000 and i * 1000 fits an int.
  for (int i = 0; history.size() < 400'000; ++i) {
    if (i) history += ',';
    history += R"({"onMs":)" + std::to_string(1699990000000 + i * 1000) + R"(,"offMs":)" +
               std::to_string(1699990000500 + i * 1000) + R"(,"kind":"tctl","sensorId":"/amdcpu/0/t/)" +
               std::to_string(i) + R"(","peak":96.5,"actuated":true})";
  }
  s += history + R"(]},"sensors":{)";
  std::string sensors;
  // The index keeps the keys distinct (role0, role1), which matters because this is one object and
  // not a list like the history.
  for (int i = 0; sensors.size() < 450'000; ++i) {
    if (i) sensors += ',';
    sensors += R"("role)" + std::to_string(i) + R"(":{"id":"/lpc/0/temperature/)" + std::to_string(i) +
               R"(","auto":true,"quality":"good","value":41.5,"filtered":41.25,"limitC":90,)"
               R"("floorStartC":70,"floorFullC":85,"floorF":0.125,"injected":false,"warmup":false})";
  }
  s += sensors + R"(},"badCount":0,"faults":[],"pumps":[{"channelId":"pump","watched":true,"rpm":2800}],)"
                 R"("injected":[)";
  std::string injected;
  for (int i = 0; injected.size() < 150'000; ++i) {
    if (i) injected += ',';
    injected += R"({"sensorId":"/lpc/0/temperature/)" + std::to_string(i) +
                R"(","mode":"value","value":61.5,"untilMs":1700000300000})";
  }
  s += injected + R"(]},"smart":{"version":3,"mode":"active","state":"running"},"tune":{"running":false},)"
                  R"("boot":{"bootControl":true},"crashRecovery":null})";
  return s;
}

const std::string& ping_text() {
  static const std::string text = ping_reply();
  return text;
}

// The log that read_ping_runtime asks for, with nowhere to write: no folder is given and the line
// callback drops its argument. Members are initialised in the order of declaration, so clock must
// stay before log and log before supervisor.
struct QuietLog {
  platform::SystemClock clock;
  AppLog log{clock, [] { return std::optional<std::filesystem::path>(); }};
  pipe::SupervisorLog supervisor{log, [](std::string_view) {}};
};

void BM_Ping_ParseReadWrite(benchmark::State& state) {
  const std::string& text = ping_text();
  QuietLog quiet;
  for (auto _ : state) {
    auto reply = json::parse(text);
    auto runtime = pipe::read_ping_runtime(reply->as_object(), 1, quiet.supervisor);
    // Without the section there would be far less to write and the time would mean nothing, so the
    // run is marked as failed instead.
    if (!runtime.sentinel) state.SkipWithError("sentinel section refused");
    benchmark::DoNotOptimize(pipe::serialize_engine_runtime(runtime));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["sentinel_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_Ping_ParseReadWrite)->Unit(benchmark::kMillisecond);

void BM_Ping_ReadRuntime(benchmark::State& state) {
  const auto reply = json::parse(ping_text());
  QuietLog quiet;
  for (auto _ : state) benchmark::DoNotOptimize(pipe::read_ping_runtime(reply->as_object(), 1, quiet.supervisor));
}
BENCHMARK(BM_Ping_ReadRuntime)->Unit(benchmark::kMillisecond);

void BM_Ping_WriteRuntime(benchmark::State& state) {
  const auto reply = json::parse(ping_text());
  QuietLog quiet;
  const auto runtime = pipe::read_ping_runtime(reply->as_object(), 1, quiet.supervisor);
  for (auto _ : state) benchmark::DoNotOptimize(pipe::serialize_engine_runtime(runtime));
}
BENCHMARK(BM_Ping_WriteRuntime)->Unit(benchmark::kMillisecond);

std::string telemetry_line() {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> tenths(200, 950);
  std::string s = R"({"event":"telemetry","seq":7,"ts":1700000000000,"values":{)";
  std::vector<std::string> ids;
  // 40 groups of 2,500 ids: i = 2,501 gives /lpc/nct6701d/1/temperature/1.
  for (int i = 0; i < 100'000; ++i) ids.push_back("/lpc/nct6701d/" + std::to_string(i / 2500) + "/temperature/" + std::to_string(i % 2500));
  // Text order, not number order: group 10 comes before group 2.
  std::ranges::sort(ids);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) s += ',';
    const int t = tenths(rng);
    // Readings are drawn in tenths and written digit by digit, so 415 becomes 41.5 with one
    // decimal, where std::to_string on a double would give six.
    s += '"' + ids[i] + "\":" + std::to_string(t / 10) + "." + std::to_string(t % 10);
  }
  return s + "}}";
}

void BM_Telemetry_ReadFrame(benchmark::State& state) {
  const std::string line = telemetry_line();
  pipe::FrameIdsMemory memory;
  // This first read is outside the timing and gives the memory the frame's ids, so each timed read
  // meets a last frame with the same ids, as at rest. It also shows that the line is accepted at
  // all.
  if (!pipe::parse_engine_line(line, &memory)) state.SkipWithError("frame refused");
  for (auto _ : state) benchmark::DoNotOptimize(pipe::parse_engine_line(line, &memory));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_Telemetry_ReadFrame)->Unit(benchmark::kMillisecond);

void BM_Telemetry_WriteFrame(benchmark::State& state) {
  auto read = pipe::parse_engine_line(telemetry_line());
  // A reference into read, which therefore has to outlive the loop.
  const auto& frame = std::get<pipe::Telemetry>(std::get<pipe::Event>(*read));
  std::string text;
  for (auto _ : state) {
    // Clearing keeps the string's capacity in practice, so after the first pass the writer appends
    // without growing the buffer.
    text.clear();
    json::Writer w(text);
    schema::write(frame, w);
    benchmark::DoNotOptimize(text.data());
  }
  // After the loop text holds the last pass's output; each pass writes the same frame, so its
  // length stands for all of them.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Telemetry_WriteFrame)->Unit(benchmark::kMillisecond);

// What each `get_engine_runtime` and every other reader of the stored runtime pays for its copy.
void BM_Ping_CopySnapshot(benchmark::State& state) {
  const auto reply = json::parse(ping_text());
  QuietLog quiet;
  pipe::RuntimeSlot slot;
  slot.store(pipe::read_ping_runtime(reply->as_object(), 1, quiet.supervisor));
  for (auto _ : state) benchmark::DoNotOptimize(slot.copy());
}
// No unit is set, so this one is reported in nanoseconds, the library's default.
BENCHMARK(BM_Ping_CopySnapshot);

}  // namespace
}  // namespace kestrova::bench
