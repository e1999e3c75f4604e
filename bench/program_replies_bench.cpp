// The real program with the stand-in engine sized to a big machine (N sensors, N/40 fan headers),
// called over its bridge as a page calls it: for `list_sensors` and `get_telemetry` at 10k and
// 100k sensors,
//  - the program's processor time per sensor over a few calls (every thread of the process:
//    the engine line's assembly and parse, the command, the reply's text and its frame),
//  - its resident memory before a call, at the peak during it (the high-water mark is reset
//    just before), and 5 s after it,
// beside the reply's size; then
//  - `get_telemetry` polled as the page polls it (every 250 ms): the time from the request to the
//    answer read and parsed, median and slowest,
//  - the program at rest: the page gone, the engine still connected and sending its frames, its
//    processor share over 10 s and its resident memory, beside the `list_sensors` reply.
// Aims: processor time per sensor at 100k within 1.2x of 10k; the peak growth of `list_sensors`
// at most 1.5x its reply, and the memory given back after it; `get_telemetry` answered and parsed
// within 50 ms at 100k; at rest below 1 % of a processor and below twice the reply resident.
//
//   bench_program_replies [sensors...]   (default 10000 100000)
// KESTROVA_BENCH_PROGRAM names another build's program to measure instead (its stand-in engine
// beside it), for figures of two builds taken in one run.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "json/reader.h"
#include "support/running_program.h"
#include "support/ws_client.h"

namespace {

using namespace std::chrono_literals;
using kestrova::test_support::RunningProgram;
using kestrova::test_support::WsClient;

std::optional<std::uint64_t> status_kib(int pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == field) {
      std::uint64_t kib = 0;
      status >> kib;
      return kib;
    }
  }
  return std::nullopt;
}

// Processor time of every thread of the process so far, in seconds.
double cpu_seconds(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  // Fields after the name: state is the 3rd field of the line; utime and stime the 14th and 15th.
  for (int i = 3; i < 14; ++i) rest >> field;
  unsigned long long utime = 0, stime = 0;
  rest >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void reset_peak(int pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// The reply text to call `id`; none when the program did not answer in time.
std::optional<std::string> call(WsClient& page, std::size_t id, std::string_view command, std::string_view args = "{}") {
  if (!page.send_text(R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + std::string(command) + R"(","args":)" +
                      std::string(args) + "}"))
    return std::nullopt;
  const std::string prefix = R"({"id":)" + std::to_string(id) + ",";
  for (;;) {
    auto text = page.next_text(120s);
    if (!text) return std::nullopt;
    if (text->starts_with(prefix)) return text;
  }
}

struct Figures {
  double cpu_us_per_sensor = 0;
  double reply_mb = 0;
  double before_mb = 0, peak_mb = 0, after_5s_mb = 0;
};

double mb(std::optional<std::uint64_t> kib) { return kib ? static_cast<double>(*kib) / 1024.0 : 0.0; }

bool measure(RunningProgram& program, WsClient& page, std::size_t& id, std::string_view command, std::size_t sensors,
             int calls, Figures& out) {
  const int pid = program.process().pid();
  // One call first, so that what every call reuses (buffers, caches) is in place.
  auto first = call(page, ++id, command);
  if (!first || first->find(R"("ok":true)") == std::string::npos) return false;
  out.reply_mb = static_cast<double>(first->size()) / 1e6;
  // Long enough for what the first call took to have been given back.
  std::this_thread::sleep_for(5s);
  out.before_mb = mb(status_kib(pid, "VmRSS:"));
  reset_peak(pid);
  auto measured = call(page, ++id, command);
  if (!measured) return false;
  out.peak_mb = mb(status_kib(pid, "VmHWM:"));
  std::this_thread::sleep_for(5s);
  out.after_5s_mb = mb(status_kib(pid, "VmRSS:"));
  const double cpu_start = cpu_seconds(pid);
  for (int i = 0; i < calls; ++i)
    if (!call(page, ++id, command)) return false;
  // The program's idle work (telemetry polls, the engine's events) counts too: small beside a call.
  out.cpu_us_per_sensor = (cpu_seconds(pid) - cpu_start) * 1e6 / calls / static_cast<double>(sensors);
  return true;
}

struct PollFigures {
  int polls = 0;
  double median_ms = 0, slowest_ms = 0;
};

// `get_telemetry` every 250 ms for `polls` polls, as a page in view polls it (with the engine's
// frames as fast); each timed from the request to its answer parsed.
bool poll_telemetry(WsClient& page, std::size_t& id, int polls, PollFigures& out) {
  auto fast = call(page, ++id, "set_telemetry_fast", R"({"on":true})");
  if (!fast || fast->find(R"("ok":true)") == std::string::npos) return false;
  std::vector<double> ms;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < polls; ++i) {
    std::this_thread::sleep_until(next);
    next += 250ms;
    const auto start = std::chrono::steady_clock::now();
    auto reply = call(page, ++id, "get_telemetry");
    if (!reply) return false;
    auto parsed = kestrova::json::parse(*reply);
    if (!parsed) return false;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  // As a page going out of view does.
  auto slow = call(page, ++id, "set_telemetry_fast", R"({"on":false})");
  if (!slow) return false;
  std::ranges::sort(ms);
  out.polls = polls;
  out.median_ms = ms[ms.size() / 2];
  out.slowest_ms = ms.back();
  return true;
}

struct RestFigures {
  double cpu_percent = 0, rss_mb = 0;
};

// The program with no page: its share of one processor over `span` and its resident memory.
RestFigures at_rest(int pid, std::chrono::seconds span) {
  RestFigures out;
  const double cpu_start = cpu_seconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.cpu_percent = (cpu_seconds(pid) - cpu_start) * 100 / wall;
  out.rss_mb = mb(status_kib(pid, "VmRSS:"));
  return out;
}

// Waits until the engine is connected and enumerates at least `sensors` sensors.
bool wait_for_machine(WsClient& page, std::size_t& id, std::size_t sensors) {
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto reply = call(page, ++id, "list_sensors");
    if (!reply) return false;
    // Every sensor carries one "id" member; hardware too, so more than the sensors is enough.
    std::size_t ids = 0;
    for (std::size_t at = reply->find(R"("id":")"); at != std::string::npos; at = reply->find(R"("id":")", at + 1)) ++ids;
    if (ids >= sensors) return true;
    std::this_thread::sleep_for(500ms);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10000, 100000};
  // The rows of the second and third tables, printed once every size is done.
  std::vector<std::string> poll_rows, rest_rows;
  char line[256];
  std::printf("%-14s %8s %10s %12s %10s %10s %10s %12s %10s\n", "command", "sensors", "reply MB", "cpu us/sensor",
              "before MB", "peak MB", "growth/x", "after 5s MB", "given back");
  bool failed = false;
  for (std::size_t sensors : sizes) {
    const auto root = std::filesystem::temp_directory_path() /
                      ("kestrova-bench-replies-" + std::to_string(::getpid()) + "-" + std::to_string(sensors));
    std::filesystem::remove_all(root);
    {
      const char* other = std::getenv("KESTROVA_BENCH_PROGRAM");
      RunningProgram program(other && *other ? other : KESTROVA_EXE, root, 60s,
                             {{"KESTROVA_STANDIN_SENSORS", std::to_string(sensors)},
                              {"KESTROVA_STANDIN_FANS", std::to_string(std::max<std::size_t>(1, sensors / 40))}});
      auto page = std::make_unique<WsClient>(program.port());
      std::size_t id = 0;
      if (!program.serving() || !page->connected() || !page->open_bridge(program.token(), 30s) ||
          !wait_for_machine(*page, id, sensors)) {
        std::fprintf(stderr, "bench_program_replies: the program or its engine did not come up at %zu sensors\n", sensors);
        failed = true;
        continue;
      }
      double list_reply_mb = 0;
      for (std::string_view command : {"list_sensors", "get_telemetry"}) {
        Figures f;
        // Enough calls for the processor time to be read well above the clock's tick.
        const int calls = static_cast<int>(std::max<std::size_t>(5, 1'000'000 / sensors));
        if (!measure(program, *page, id, command, sensors, calls, f)) {
          std::fprintf(stderr, "bench_program_replies: %.*s was not answered\n", static_cast<int>(command.size()),
                       command.data());
          failed = true;
          continue;
        }
        if (command == "list_sensors") list_reply_mb = f.reply_mb;
        const double growth = f.reply_mb > 0 ? (f.peak_mb - f.before_mb) * 1.048576 / f.reply_mb : 0;
        std::printf("%-14.*s %8zu %10.2f %12.3f %10.1f %10.1f %10.2f %12.1f %10.1f\n", static_cast<int>(command.size()),
                    command.data(), sensors, f.reply_mb, f.cpu_us_per_sensor, f.before_mb, f.peak_mb, growth,
                    f.after_5s_mb, f.peak_mb - f.after_5s_mb);
        std::fflush(stdout);
      }
      PollFigures polls;
      if (!poll_telemetry(*page, id, 40, polls)) {
        std::fprintf(stderr, "bench_program_replies: a get_telemetry poll was not answered\n");
        failed = true;
      } else {
        std::snprintf(line, sizeof line, "%-14s %8zu %10d %12.1f %12.1f", "get_telemetry", sensors, polls.polls,
                      polls.median_ms, polls.slowest_ms);
        poll_rows.emplace_back(line);
      }
      // The page goes; what a call held has 5 s to be given back before the rest is measured.
      page.reset();
      std::this_thread::sleep_for(5s);
      const auto rest = at_rest(program.process().pid(), 10s);
      std::snprintf(line, sizeof line, "%-14s %8zu %10.2f %12.1f %10.2f", "at rest", sensors, rest.cpu_percent,
                    rest.rss_mb, list_reply_mb > 0 ? rest.rss_mb * 1.048576 / list_reply_mb : 0.0);
      rest_rows.emplace_back(line);
    }
    std::filesystem::remove_all(root);
  }
  // The polls (request to parsed answer, every 250 ms) and the program at rest (no page, over 10 s;
  // resident memory against the list_sensors reply).
  std::printf("\n%-14s %8s %10s %12s %12s\n", "poll", "sensors", "polls", "median ms", "slowest ms");
  for (const auto& row : poll_rows) std::printf("%s\n", row.c_str());
  std::printf("\n%-14s %8s %10s %12s %10s\n", "rest", "sensors", "cpu %", "RSS MB", "RSS/reply");
  for (const auto& row : rest_rows) std::printf("%s\n", row.c_str());
  return failed ? 1 : 0;
}
