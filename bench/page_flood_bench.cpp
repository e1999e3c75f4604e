// The real program's page under a flood, in one run against one program:
//  - answers per second of one well-behaved page (a few calls under way, every answer read) alone,
//    and again while a local process opens connections as fast as it can, each sending half a
//    request head, with a few hundred of them held open at a time;
//  - during that flood, how many tries of a page load succeed: the page, its script and the bridge
//    (opened and answering one call), each on a connection of its own, in turn;
//  - resident memory before, while three pages flood the bridge with pings and never read, and
//    after they are gone.
// Aims: the page loads in at least 99 % of tries during the flood, and once the flooding pages are
// gone the memory is back within 20 MB of where it was before them.
//
//   bench_page_flood [seconds per phase, default 5]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/connection_flood.h"
#include "page_script.h"
#include "support/running_program.h"
#include "support/ws_client.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kestrova::test_support::ConnectionFlood;
using kestrova::bench::script_path;
using kestrova::test_support::RunningProgram;
using kestrova::test_support::WsClient;

// How long a try of a page load may take before it counts as failed.
constexpr auto kTry = 5s;

// A page that behaves (its bridge open): up to `window` calls under way, each answer read before
// the next goes out. Answers per second over `length`; negative when the page failed.
// `sent` numbers the calls across measurements.
double well_behaved_rate(WsClient& page, std::size_t& sent, std::chrono::milliseconds length) {
  constexpr std::size_t window = 4;
  std::size_t answered = 0;
  auto call = [&] { return page.send_text(R"({"id":)" + std::to_string(++sent) + R"(,"cmd":"get_boot_info"})"); };
  for (std::size_t i = 0; i < window; ++i)
    if (!call()) return -1;
  const auto start = Clock::now();
  while (Clock::now() - start < length) {
    auto text = page.next_text(30s);
    if (!text) return -1;
    if (!text->starts_with(R"({"id":)")) continue;
    ++answered;
    if (!call()) return -1;
  }
  // The calls still under way are answered before the page is measured again.
  for (std::size_t left = window; left > 0;) {
    auto text = page.next_text(30s);
    if (!text) return -1;
    if (text->starts_with(R"({"id":)")) --left;
  }
  return static_cast<double>(answered) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The page, loaded on a connection of its own.
bool load(std::uint16_t port, std::string_view target) { return WsClient(port).get(target, kTry).has_value(); }

bool bridge_answers(const RunningProgram& program) {
  WsClient page(program.port());
  if (!page.connected() || !page.open_bridge(program.token(), kTry)) return false;
  if (!page.send_text(R"({"id":1,"cmd":"get_boot_info"})")) return false;
  auto text = page.next_text(kTry);
  return text && text->starts_with(R"({"id":1,)");
}

struct Tries {
  std::size_t page = 0, page_ok = 0, script = 0, script_ok = 0, bridge = 0, bridge_ok = 0;
};

double percent(std::size_t ok, std::size_t of) { return of == 0 ? 0 : 100.0 * static_cast<double>(ok) / static_cast<double>(of); }

// Three pages ping with full payloads and never read; the host drops each once its queue is full.
// Resident memory at the peak, and after the pages are gone.
void flood_and_leave(const RunningProgram& program, double& peak_mb) {
  std::vector<std::unique_ptr<WsClient>> pages;
  for (int i = 0; i < 3; ++i) {
    pages.push_back(std::make_unique<WsClient>(program.port()));
    if (!pages.back()->open_bridge(program.token(), 10s)) return;
  }
  std::string batch;
  for (int i = 0; i < 4096; ++i) batch += kestrova::test_support::masked_frame(9, std::string(125, 'p'));
  std::vector<std::thread> senders;
  for (auto& page : pages) {
    senders.emplace_back([&page, &batch] {
      // Until the host gives the page up, or about 400 MB have gone out.
      for (int round = 0; round < 800; ++round)
        if (!page->send_raw(batch)) return;
    });
  }
  std::atomic<bool> done = false;
  std::thread watch([&] {
    while (!done) {
      if (auto kib = program.resident_kib()) peak_mb = std::max(peak_mb, static_cast<double>(*kib) / 1024.0);
      std::this_thread::sleep_for(20ms);
    }
  });
  for (auto& s : senders) s.join();
  done = true;
  watch.join();
}

}  // namespace

int main(int argc, char** argv) {
  const auto phase = std::chrono::milliseconds(1000 * (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5));
  const auto root = std::filesystem::temp_directory_path() / ("kestrova-bench-flood-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  int failed = 0;
  {
    RunningProgram program(KESTROVA_EXE, root, 60s);
    if (!program.serving()) {
      std::fputs("bench_page_flood: the program did not start\n", stderr);
      return 1;
    }
    const std::string script = script_path(program.port());
    if (script.empty()) {
      std::fputs("bench_page_flood: the page names no script\n", stderr);
      return 1;
    }
    auto mb = [&] { return static_cast<double>(program.resident_kib().value_or(0)) / 1024.0; };
    const double start_mb = mb();

    WsClient page(program.port());
    if (!page.open_bridge(program.token(), 30s)) {
      std::fputs("bench_page_flood: the bridge did not open\n", stderr);
      return 1;
    }
    std::size_t sent = 0;
    const double alone = well_behaved_rate(page, sent, phase);

    const auto flood_start = Clock::now();
    ConnectionFlood flood(program.port());
    std::this_thread::sleep_for(500ms);  // the flood under way first
    double during = 0;
    Tries tries;
    std::thread rate([&] { during = well_behaved_rate(page, sent, phase); });
    const auto until = Clock::now() + phase;
    while (Clock::now() < until) {
      ++tries.page;
      tries.page_ok += load(program.port(), "/");
      ++tries.script;
      tries.script_ok += load(program.port(), script);
      ++tries.bridge;
      tries.bridge_ok += bridge_answers(program);
    }
    rate.join();
    flood.stop();
    const double flood_seconds = std::chrono::duration<double>(Clock::now() - flood_start).count();

    std::this_thread::sleep_for(1s);
    const double before_pages_mb = mb();
    double peak_mb = before_pages_mb;
    flood_and_leave(program, peak_mb);
    // The host lets go of a page once it is gone; give it a moment.
    double after_mb = mb();
    for (auto wait_until = Clock::now() + 5s; Clock::now() < wait_until && after_mb > before_pages_mb + 20;) {
      std::this_thread::sleep_for(100ms);
      after_mb = mb();
    }

    std::printf("well-behaved page alone:        %10.0f answers/s\n", alone);
    std::printf("during the flood:               %10.0f answers/s (%.0f connections/s)\n", during,
                static_cast<double>(flood.opened()) / flood_seconds);
    std::printf("page loads during the flood:    page %.1f %% (%zu), script %.1f %% (%zu), bridge %.1f %% (%zu)\n",
                percent(tries.page_ok, tries.page), tries.page, percent(tries.script_ok, tries.script), tries.script,
                percent(tries.bridge_ok, tries.bridge), tries.bridge);
    std::printf("resident memory:                start %.0f MB, before the pages %.0f MB, peak %.0f MB, after %.0f MB\n",
                start_mb, before_pages_mb, peak_mb, after_mb);
    if (alone < 0 || during < 0) failed = 1;
  }
  std::filesystem::remove_all(root);
  if (failed) std::fputs("bench_page_flood: the well-behaved page was not answered\n", stderr);
  return failed;
}
