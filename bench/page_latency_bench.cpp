// How long a page waits for the real program's replies, with the host's sockets batching small
// writes (as before: the program run with a shim that ignores its TCP_NODELAY) and sending each at
// once (as it runs now), side by side in one run:
//  - a burst of 4 calls, each its own frame as a page sends them, from the first sent to the
//    fourth answer read;
//  - the page's script fetched on one kept-alive connection, request to the whole body.
// Medians and 90th percentiles in milliseconds. Aim: a burst well under the 40 ms of a delayed
// acknowledgement, at most a few milliseconds.
//
//   bench_page_latency [tries per case, default 200]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "page_script.h"
#include "support/running_program.h"
#include "support/ws_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kestrova::bench::script_path;
using kestrova::test_support::RunningProgram;
using kestrova::test_support::WsClient;

struct Spread {
  double p50 = -1, p90 = -1;
};

Spread spread(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * static_cast<double>(ms.size())))]; };
  return {at(0.5), at(0.9)};
}

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Bursts of 4 calls on one bridge; none when the page was not answered.
std::optional<Spread> bursts(const RunningProgram& program, std::size_t tries) {
  WsClient page(program.port());
  if (!page.connected() || !page.open_bridge(program.token(), 30s)) return std::nullopt;
  std::vector<double> ms;
  std::size_t id = 0;
  for (std::size_t t = 0; t < tries; ++t) {
    const auto start = Clock::now();
    for (int call = 0; call < 4; ++call) {
      if (!page.send_text(R"({"id":)" + std::to_string(++id) + R"(,"cmd":"get_boot_info"})")) return std::nullopt;
    }
    for (int answered = 0; answered < 4;) {
      auto text = page.next_text(10s);
      if (!text) return std::nullopt;
      if (text->starts_with(R"({"id":)")) ++answered;
    }
    ms.push_back(since(start));
  }
  return spread(std::move(ms));
}

std::optional<Spread> script_fetches(const RunningProgram& program, const std::string& script, std::size_t tries) {
  WsClient connection(program.port());
  std::vector<double> ms;
  for (std::size_t t = 0; t < tries; ++t) {
    const auto start = Clock::now();
    if (!connection.get(script, 10s)) return std::nullopt;
    ms.push_back(since(start));
  }
  return spread(std::move(ms));
}

struct Column {
  Spread burst, script;
  bool ok = false;
};

Column measure(const std::filesystem::path& root, std::size_t tries, std::optional<std::string> preload) {
  Column column;
  std::vector<kestrova::test_support::ChildProcess::Variable> extra;
  if (preload) {
    extra.push_back({"LD_PRELOAD", *preload});
    // A sanitized build would refuse a library loaded ahead of its runtime; this one wraps a
    // single call and allocates nothing.
    extra.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0"});
  }
  RunningProgram program(KESTROVA_EXE, root, 60s, extra);
  if (!program.serving()) return column;
  const std::string script = script_path(program.port());
  auto burst = bursts(program, tries);
  auto fetch = script.empty() ? std::nullopt : script_fetches(program, script, tries);
  if (!burst || !fetch) return column;
  column = {*burst, *fetch, true};
  return column;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t tries = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const auto root = std::filesystem::temp_directory_path() / ("kestrova-bench-latency-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  const Column before = measure(root / "before", tries, std::string(KESTROVA_KEEP_NAGLE_SHIM));
  const Column after = measure(root / "after", tries, std::nullopt);
  std::filesystem::remove_all(root);
  if (!before.ok || !after.ok) {
    std::fputs("bench_page_latency: the program did not start or a page was not answered\n", stderr);
    return 1;
  }
  std::printf("%-34s %22s %22s\n", "ms, median / 90th percentile", "batched (before)", "at once (now)");
  std::printf("%-34s %10.2f / %9.2f %10.2f / %9.2f\n", "burst of 4 calls", before.burst.p50, before.burst.p90,
              after.burst.p50, after.burst.p90);
  std::printf("%-34s %10.2f / %9.2f %10.2f / %9.2f\n", "the script, 1 connection", before.script.p50,
              before.script.p90, after.script.p50, after.script.p90);
  return 0;
}
