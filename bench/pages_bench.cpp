// Pages calling the real program at once: each page opens the bridge and pipelines `get_config`
// calls as fast as the program takes them, reading every answer. Measured in one run against one
// program, for 1, 2 and 4 pages, as total answers per second; the aim is that 4 pages together
// get at least 0.8 times the answers per second of 1 page (no page's flood slows the others).
//
//   bench_pages [calls per page, default 20000]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/running_program.h"
#include "support/ws_client.h"

namespace {

using namespace std::chrono_literals;
using kestrova::test_support::RunningProgram;
using kestrova::test_support::WsClient;

struct PageRun {
  std::size_t answered = 0;
  bool failed = false;
};

// One page: a writer thread pipelines the calls while this thread reads the answers.
void run_page(std::uint16_t port, const std::string& token, std::size_t calls, PageRun& out) {
  WsClient page(port);
  if (!page.connected() || !page.open_bridge(token, 30s)) {
    out.failed = true;
    return;
  }
  std::thread writer([&] {
    std::string batch;
    for (std::size_t id = 1; id <= calls; ++id) {
      batch += kestrova::test_support::masked_frame(1, R"({"id":)" + std::to_string(id) + R"(,"cmd":"get_config"})");
      if (batch.size() > 64 * 1024 || id == calls) {
        if (!page.send_raw(batch)) return;
        batch.clear();
      }
    }
  });
  while (out.answered < calls) {
    auto text = page.next_text(60s);
    if (!text) {
      out.failed = true;
      break;
    }
    if (text->starts_with(R"({"id":)")) ++out.answered;
  }
  writer.join();
}

// Answers per second of `pages` pages started together.
double measure(RunningProgram& program, std::size_t pages, std::size_t calls, bool& failed) {
  std::vector<PageRun> runs(pages);
  std::vector<std::thread> threads;
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < pages; ++i) {
    threads.emplace_back(run_page, program.port(), std::cref(program.token()), calls, std::ref(runs[i]));
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::size_t answered = 0;
  for (const auto& r : runs) {
    answered += r.answered;
    failed = failed || r.failed;
  }
  return static_cast<double>(answered) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t calls = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  const auto root = std::filesystem::temp_directory_path() / ("kestrova-bench-pages-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  double one = 0;
  bool failed = false;
  {
    RunningProgram program(KESTROVA_EXE, root, 60s);
    if (!program.serving()) {
      std::fputs("bench_pages: the program did not start\n", stderr);
      return 1;
    }
    std::printf("%-6s %12s %14s %10s\n", "pages", "answers", "answers/s", "vs 1 page");
    for (std::size_t pages : {1u, 2u, 4u}) {
      double rate = measure(program, pages, calls, failed);
      if (pages == 1) one = rate;
      std::printf("%-6zu %12zu %14.0f %9.2fx\n", pages, pages * calls, rate, one > 0 ? rate / one : 0.0);
      std::fflush(stdout);
    }
  }
  std::filesystem::remove_all(root);
  if (failed) {
    std::fputs("bench_pages: a page was not answered in full\n", stderr);
    return 1;
  }
  return 0;
}
