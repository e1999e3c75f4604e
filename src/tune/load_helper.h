#pragma once

// The load generator as a running process: finding it beside the program and checking who signed
// it, starting it inside a confining containment (one process, below-normal priority, 1 GiB, a
// hard processor cap, no desktop access, ended when the containment closes), checking that it
// runs with no more rights than an ordinary user before it runs any code, and the two threads
// that carry its lines: `kestrova-load-writer` writes queued messages to its standard input,
// `kestrova-load-reader` reads its standard output and hands each answer on as a LoadEvent.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/result.h"
#include "json/value.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/test_host.h"
#include "rt/channel.h"
#include "tune/load_protocol.h"

namespace kestrova::tune {

struct LoadHelperCommand {
  std::filesystem::path path;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
};

// The generator beside `program_file`, accepted when the program is unsigned or both carry the
// same signer certificate. The error is the bare word "missing" or "unsigned".
Result<LoadHelperCommand> locate_load_helper(const std::optional<std::filesystem::path>& program_file,
                                             platform::Signers& signers);

// The hard processor cap in 1/100 of a percent: one processor's worth left free, 50 % on one.
std::uint32_t load_cpu_rate_cap(unsigned processors);

// The generator's memory limit: 1 GiB; none in an address-sanitized build, whose generator
// reserves its shadow memory far beyond any data limit before it runs a line (the missing limit
// is then reported like any other limit the system could not apply).
std::optional<std::uint64_t> load_job_memory_limit();

// Messages waiting for the writer thread; closing it ends the thread once it is empty.
class LoadWriterQueue {
 public:
  // False once closed.
  bool push(std::string text);
  // The next text, or nothing once closed and empty.
  std::optional<std::string> pop();
  // The writer has written what it took.
  void written();
  // Waits (at most `limit`) until every queued text has been written or the writer has ended.
  void wait_drained(std::chrono::milliseconds limit);
  // The writer ends: nothing more will be written.
  void writer_gone();
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable drained_;
  std::deque<std::string> items_;
  bool writing_ = false;
  bool writer_gone_ = false;
  bool closed_ = false;
};

struct LoadExit {
  bool exited = false;
  std::uint32_t code = platform::kUnknownExitCode;
};

// One running load generator. Releasing it closes the writer queue (and with it the generator's
// input), then the containment, which ends the generator if it still runs.
class LoadHelper {
 public:
  LoadHelper(std::vector<std::string> warnings, std::uint64_t started_ms, std::uint32_t pid,
             std::unique_ptr<platform::Containment> job, std::unique_ptr<platform::ChildProcess> child,
             std::shared_ptr<LoadWriterQueue> queue);
  ~LoadHelper();
  LoadHelper(const LoadHelper&) = delete;
  LoadHelper& operator=(const LoadHelper&) = delete;

  const std::vector<std::string>& warnings() const { return warnings_; }
  std::uint64_t started_ms() const { return started_ms_; }
  std::uint32_t pid() const { return pid_; }

  // Queues one message; false when it is longer than a line may be or the queue is closed.
  bool send(const json::Value& message);
  bool send_stop(std::string_view why);
  // Never waits.
  LoadExit poll_exit();
  // Ends every process of the containment now with exit code 1; a failure is ignored. What was
  // queued before (a stop) is first handed to the generator, waiting 250 ms at most (the wait ends
  // as soon as the writer thread has written it; a busy machine may be slow to run that thread).
  void kill_job();

 private:
  std::vector<std::string> warnings_;
  std::uint64_t started_ms_ = 0;
  std::uint32_t pid_ = 0;
  std::unique_ptr<platform::Containment> job_;
  std::mutex process_mutex_;
  std::unique_ptr<platform::ChildProcess> child_;
  std::mutex queue_mutex_;
  std::shared_ptr<LoadWriterQueue> queue_;
};

struct LoadLaunchDeps {
  platform::Processes& processes;
  platform::Tokens& tokens;
  // Logical processors of the machine; 0 when unknown.
  unsigned processors = 0;
  // Read once the launch is complete: the generator's start time.
  const platform::Clock& clock;
};

inline constexpr std::string_view kKestrovaElevated =
    "kestrovaElevated: Kestrova runs as administrator; the load is never started elevated";

// Starts the generator suspended inside its containment, checks its token, lets it run and starts
// both threads; every event goes to `events`.
Result<std::unique_ptr<LoadHelper>> launch_load_helper(LoadLaunchDeps deps, const LoadHelperCommand& command,
                                                       rt::Sender<LoadEvent> events);

}  // namespace kestrova::tune
