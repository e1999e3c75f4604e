// kestrova-load: the stand-in load generator (see generator.h).

#include <atomic>
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "generator.h"
#include "host.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/env.h"
#include "platform/test_host.h"

namespace {

using namespace kestrova;
using Clock = std::chrono::steady_clock;

// Runs one control loop that turns JSON lines from standard input into load on worker threads.
// Each pass waits up to 50 ms for input, handles the complete lines, then checks the time limits
// and the parent and sends a status when one is due. Commands update the duty control, and its
// result is copied into an atomic that the workers read once per period. Set and power have no
// effect before start, which also launches the workers.
constexpr std::size_t kLineLimit = 16384;
constexpr auto kStatusPeriod = std::chrono::milliseconds(500);
constexpr auto kWorkPeriod = std::chrono::milliseconds(100);
// Without a start message this long after launch, the generator gives up.
constexpr auto kStartWait = std::chrono::seconds(10);
// The processor's draw at full load, the duty's first guess for a power target.
constexpr double kNominalCpuW = 200.0;

std::mutex out_mutex;

bool write_line(const json::Object& line) {
  std::string text = json::to_compact(json::Value(line));
  text.push_back('\n');
  std::lock_guard lock(out_mutex);
  return loadgen::write_output(text);
}

std::optional<double> number_at(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  if (!m || !m->is_number()) return std::nullopt;
  double d = m->to_double();
  // A non-finite number counts as missing, so the casts in main never see NaN or infinity.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::string text_at(const json::Value& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// Shared without a lock: the main thread writes duty and running, while the workers read both and
// add to busy_us.
struct Load {
  std::atomic<double> duty{0};
  std::atomic<bool> running{true};
  std::atomic<std::uint64_t> busy_us{0};
};

// Spins for the duty's share of each 100 ms period and sleeps for the rest: a duty of 0.3 gives 30
// ms busy and about 70 ms asleep. A new duty or a stop is noticed at the next period.
void worker(Load& load) {
  volatile std::uint64_t sink = 0;
  while (load.running.load()) {
    const auto start = Clock::now();
    const auto busy = std::chrono::duration_cast<Clock::duration>(kWorkPeriod * load.duty.load());
    while (Clock::now() - start < busy) sink = sink * 6364136223846793005ULL + 1442695040888963407ULL;
    // Adds the planned spin time, summed over workers: two workers at duty 0.5 for 10 s add up to
    // 10 s.
    load.busy_us += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(busy).count());
    const auto rest = start + kWorkPeriod - Clock::now();
    if (rest > Clock::duration::zero()) std::this_thread::sleep_for(rest);
  }
}

}  // namespace

int main() {
  loadgen::ignore_broken_pipes();
  loadgen::remember_parent();
  platform::ProcessEnvironment env;
  const auto behaviour = loadgen::read_behaviour(env.get("KESTROVA_LOAD_BEHAVIOUR").value_or(""));

  loadgen::Identity id;
  id.pid = loadgen::own_process_id();
  id.processors = std::max(1u, std::thread::hardware_concurrency());
  if (auto own = platform::make_system_tokens(env)->own()) id.elevated = own->elevated;
  // Started inside a containment, the generator dies with the program that holds it.
  id.in_job = loadgen::started_contained();

  Load load;
  loadgen::DutyControl control(kNominalCpuW);
  std::vector<std::thread> workers;
  // One processor's worth stays free.
  unsigned worker_count = id.processors > 1 ? id.processors - 1 : 1;

  const auto launched = Clock::now();
  std::optional<Clock::time_point> started;
  auto last_hb = launched;
  auto next_status = launched;
  std::chrono::milliseconds hb_timeout(1500);
  std::chrono::seconds max_run(780);
  std::uint32_t parent = 0;
  std::string buffer;
  bool overflow = false;
  std::uint64_t first_set_seen = 0;

  // Clears running before joining, since a worker leaves its loop only on that flag. After the
  // joins busy_us no longer changes, so the bye line carries the final total.
  auto finish = [&](std::string why, int code) {
    load.running = false;
    for (auto& w : workers) w.join();
    const double cpu_s = static_cast<double>(load.busy_us.load()) / 1e6;
    (void)write_line(json::Object{{"ev", "bye"}, {"why", why}, {"code", code}, {"cpuS", cpu_s}, {"gpuS", 0.0}});
    return code;
  };

  for (;;) {
    // The time is taken before the input is read and judged after: a heartbeat already waiting in
    // the input counts, however late this process got to run (a loaded machine, its low priority).
    const auto now = Clock::now();
    char chunk[4096];
    const long n = loadgen::read_input(chunk, sizeof chunk, std::chrono::milliseconds(50));
    if (n < 0) return finish("inputClosed", loadgen::kExitInputClosed);

    for (long i = 0; i < n; ++i) {
      char c = chunk[i];
      if (c != '\n') {
        // Once a line passes the limit, its remaining bytes are skipped up to the newline and the
        // line is dropped whole, so its tail is never parsed as a command.
        if (overflow) continue;
        if (buffer.size() >= kLineLimit) {
          overflow = true;
          buffer.clear();
        } else {
          buffer.push_back(c);
        }
        continue;
      }
      std::string line;
      line.swap(buffer);
      const bool dropped = overflow;
      overflow = false;
      if (dropped) continue;
      auto parsed = json::parse(line);
      if (!parsed || !parsed->is_object()) continue;
      const auto cmd = text_at(*parsed, "cmd");
      if (cmd == "start" && !started) {
        started = Clock::now();
        // The heartbeat clock restarts here, so a start that arrives several seconds after launch
        // does not trip the much shorter heartbeat timeout.
        last_hb = *started;
        next_status = *started + kStatusPeriod;
        if (auto v = number_at(*parsed, "hbTimeoutMs")) hb_timeout = std::chrono::milliseconds(static_cast<long>(*v));
        if (auto v = number_at(*parsed, "maxRunS")) max_run = std::chrono::seconds(static_cast<long>(*v));
        if (auto v = number_at(*parsed, "parentPid")) parent = static_cast<std::uint32_t>(*v);
        // The request can only lower the worker count: with 8 processors the count is 7, a request
        // for 2 gives 2, and one for 20 leaves 7.
        if (const auto* cpu = parsed->find("cpu"); cpu && cpu->is_object()) {
          if (auto w = number_at(*cpu, "workers"); w && *w >= 1)
            worker_count = std::min(worker_count, static_cast<unsigned>(*w));
        }
        // The start still counts, so the heartbeat, run and parent checks apply, but no worker is
        // launched.
        if (behaviour.has("silent")) continue;
        if (!write_line(loadgen::hello_line(id, behaviour, text_at(*parsed, "nonce"))))
          return finish("outputClosed", loadgen::kExitInputClosed);
        // Leaves without a bye line; no worker exists yet, so there is nothing to join.
        if (behaviour.has("quitAfterHello")) return loadgen::kExitQuitAfterHello;
        if (!behaviour.has("still"))
          for (unsigned w = 0; w < worker_count; ++w) workers.emplace_back(worker, std::ref(load));
      } else if (cmd == "hb") {
        last_hb = Clock::now();
      } else if (cmd == "stop") {
        return finish(text_at(*parsed, "why"), loadgen::kExitStopped);
      } else if (cmd == "set" && started) {
        std::uint64_t seq = 0;
        if (const auto* s = parsed->find("seq")) (void)s->get_u64(seq);
        if (const auto* cpu = parsed->find("cpu"); cpu && cpu->is_object())
          control.set(text_at(*cpu, "mode"), number_at(*cpu, "targetW"), number_at(*cpu, "capW"));
        // The duty is stored before the ack goes out, so a worker period that begins after the ack
        // uses the new value.
        load.duty = control.duty();
        (void)write_line(json::Object{{"ev", "ack"}, {"seq", seq}});
        if (++first_set_seen == 1) {
          if (behaviour.has("errorOnSet"))
            (void)write_line(json::Object{{"ev", "error"}, {"code", "helperFault"}, {"detail", "asked to fail"}});
          if (behaviour.has("gpuRemoved"))
            (void)write_line(
                json::Object{{"ev", "error"}, {"code", "gpuDeviceRemoved"}, {"detail", "the graphics card went away"}});
        }
      } else if (cmd == "power" && started) {
        control.measured(number_at(*parsed, "cpuW"));
        load.duty = control.duty();
      }
    }

    if (!started && now - launched > kStartWait) return finish("noStart", loadgen::kExitProtocol);
    if (started) {
      // A heartbeat handled in this pass is later than now, which makes the difference negative
      // and passes the check.
      if (now - last_hb > hb_timeout) return finish("heartbeatTimeout", loadgen::kExitHeartbeat);
      if (now - *started > max_run) return finish("maxRun", loadgen::kExitMaxRun);
      if (!loadgen::parent_alive(parent)) return finish("parentGone", loadgen::kExitParentGone);
      if (now >= next_status) {
        // Counted from now and not from the missed due time, so a stall is followed by one status,
        // not a burst.
        next_status = now + kStatusPeriod;
        json::Object cpu{{"mode", control.mode()},
                         {"duty", control.duty()},
                         {"targetW", control.target_w() ? json::Value(*control.target_w()) : json::Value()},
                         {"powerStale", false}};
        json::Object gpu{{"mode", "off"}, {"duty", nullptr}, {"targetW", nullptr}, {"powerStale", false}};
        auto t_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *started).count();
        if (!write_line(json::Object{{"ev", "status"}, {"tMs", t_ms}, {"cpu", cpu}, {"gpu", gpu}}))
          return finish("outputClosed", loadgen::kExitInputClosed);
      }
    }
  }
}
