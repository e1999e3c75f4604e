/*
 * Finds the load generator beside the program, starts it suspended in a limited containment and
 * lets it run only once its rights have been checked. From then on a detached reader thread turns
 * its output lines into LoadEvents, while a detached writer thread empties the LoadWriterQueue
 * that LoadHelper::send fills. LoadHelper and the writer share ownership of that queue, so either
 * may go first. Destroying the LoadHelper closes the queue, then releases the child and last the
 * containment.
 */
#include "tune/load_helper.h"

#include "platform/executable_name.h"

#include <pthread.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "json/lines.h"
#include "json/writer.h"

namespace kestrova::tune {

namespace {

// 0x40000000 is 2^30 bytes, or 1 GiB.
constexpr std::uint64_t kJobMemoryBytes = 0x40000000ULL;
#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro, Clang through __has_feature. That test sits in a
// nested #if because a compiler without __has_feature could not parse the call.
constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#else
constexpr bool kAddressSanitized = false;
#endif
constexpr std::size_t kReadChunk = 4096;

std::string upper_hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", v);
  return buf;
}

// Thread names are cut to what the system keeps (15 bytes on Linux).
void name_this_thread(std::string_view name) {
  // pthread_setname_np refuses a longer name instead of cutting it. The two threads here end up as
  // "kestrova-load-r" and "kestrova-load-w", still distinct. The copy also supplies the
  // terminating zero that a string_view may lack.
  std::string cut(name.substr(0, 15));
  (void)::pthread_setname_np(::pthread_self(), cut.c_str());
}

std::string limit_warning(const platform::LimitNotApplied& limit) {
  switch (limit.limit) {
    case platform::ContainmentLimit::CpuRate: return "job CPU rate cap not applied: " + limit.reason;
    case platform::ContainmentLimit::NoUserInterface: return "job UI restrictions not applied: " + limit.reason;
    case platform::ContainmentLimit::SingleProcess: return "job process limit not applied: " + limit.reason;
    case platform::ContainmentLimit::BelowNormalPriority: return "job priority not applied: " + limit.reason;
    case platform::ContainmentLimit::Memory: return "job memory limit not applied: " + limit.reason;
  }
  // Reached only with a value that none of the cases names.
  return limit.reason;
}

// Sort key for the launch warnings: the CPU cap first, the UI restrictions second, the others
// equal, so that a stable sort keeps them in their reported order.
int warning_rank(platform::ContainmentLimit limit) {
  switch (limit) {
    case platform::ContainmentLimit::CpuRate: return 0;
    case platform::ContainmentLimit::NoUserInterface: return 1;
    default: return 2;
  }
}

// Body of the reader thread, which owns the output pipe. A read error and the end of the output
// are treated alike: both leave the loop and send LoadReaderEnded, unless the receiver has already
// gone.
void reader_body(std::unique_ptr<platform::PipeReader> pipe, rt::Sender<LoadEvent> events) {
  name_this_thread("kestrova-load-reader");
  json::LineSplitter splitter(kLoadLineLimit);
  std::string chunk(kReadChunk, '\0');
  bool listened = true;
  while (listened) {
    auto got = pipe->read_some(chunk.data(), chunk.size());
    if (!got || *got == 0) break;
    splitter.feed(std::string_view(chunk.data(), *got), [&](std::string_view line) {
      // One chunk can hold several lines, and the splitter goes on calling after a send has
      // failed; this test keeps the remaining lines from being parsed and sent.
      auto event = listened ? parse_load_line(line) : std::nullopt;
      // The session is gone: the rest is dropped without a word.
      if (event && !events.send(std::move(*event))) listened = false;
    });
  }
  if (!listened) return;
  (void)events.send(LoadReaderEnded{});
}

void writer_body(std::unique_ptr<platform::PipeWriter> pipe, std::shared_ptr<LoadWriterQueue> queue,
                 rt::Sender<LoadEvent> events) {
  name_this_thread("kestrova-load-writer");
  // Each popped text must be followed by written() or writer_gone(). Without that the queue would
  // count it as still being written, and wait_drained would use up its whole limit.
  while (auto text = queue->pop()) {
    text->push_back('\n');
    if (!pipe->write_all(*text)) {
      // Called before the event is sent, so that a thread in wait_drained is released at once
      // instead of waiting for lines that can no longer go out.
      queue->writer_gone();
      (void)events.send(LoadWriterFailed{});
      return;
    }
    queue->written();
  }
  queue->writer_gone();
}

// Ends a half-launched generator: the whole containment, then the child itself, and waits for it.
std::string abort_launch_cleanup(platform::Containment& job, platform::ChildProcess& child, std::string error) {
  // The results are ignored because the launch error that led here is the one to report; it comes
  // back unchanged for the caller to wrap. The wait is limited to two seconds, so a child that
  // will not end cannot hang the launch.
  job.terminate_all(1);
  (void)child.terminate(1);
  (void)child.wait_for(std::chrono::milliseconds(2000));
  return error;
}

}  // namespace

Result<LoadHelperCommand> locate_load_helper(const std::optional<std::filesystem::path>& program_file,
                                             platform::Signers& signers) {
  // Failures are reported as one of two words, "missing" or "unsigned", which the readiness list
  // passes on as its "why".
  if (!program_file || program_file->empty()) return fail(std::string("missing"));
  auto folder = program_file->parent_path();
  if (folder.empty()) return fail(std::string("missing"));
  // "kestrova-load.exe" on Windows.
  auto path = folder / platform::executable_name("kestrova-load");
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link in this place counts as missing even
  // if it points to a regular file.
  auto status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return fail(std::string("missing"));
  // When the program has a signer certificate, the generator must carry an equal one. When none
  // can be had for the program, as in an unsigned build, the comparison is skipped.
  auto own = signers.signer_certificate(*program_file);
  if (own) {
    auto theirs = signers.signer_certificate(path);
    if (!theirs || *theirs != *own) return fail(std::string("unsigned"));
  }
  return LoadHelperCommand{path, {}, {}};
}

std::optional<std::uint64_t> load_job_memory_limit() {
  if (kAddressSanitized) return std::nullopt;
  return kJobMemoryBytes;
}

// The cap is a share of the whole machine, with 10000 as all of it, and leaves one processor's
// worth free. Eight processors give (80000 - 10000) / 8 = 8750, or 87.5 percent; two give 5000. A
// single processor, or a count of 0, gets half, since the formula would leave nothing for one and
// divide by zero for none.
std::uint32_t load_cpu_rate_cap(unsigned processors) {
  if (processors < 2) return 5000;
  std::uint64_t n = processors;
  std::uint64_t cap = (n * 10000 - 10000) / n;
  if (cap < 1) cap = 1;
  if (cap > 10000) cap = 10000;
  return static_cast<std::uint32_t>(cap);
}

// Returns false once the queue is closed, and the text is then dropped. True means queued, not yet
// written.
bool LoadWriterQueue::push(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(text));
  }
  ready_.notify_one();
  return true;
}

std::optional<std::string> LoadWriterQueue::pop() {
  std::unique_lock lock(mutex_);
  // The predicate covers wake-ups without cause and a close or push that came before the wait.
  ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
  // Closing does not discard anything: texts queued earlier are still handed out, and nullopt
  // comes only when the queue is both closed and empty.
  if (items_.empty()) return std::nullopt;
  auto text = std::move(items_.front());
  items_.pop_front();
  // Set under the same lock that removes the text, so wait_drained never sees an empty queue while
  // the last line is still on its way to the pipe.
  writing_ = true;
  return text;
}

void LoadWriterQueue::written() {
  {
    std::lock_guard lock(mutex_);
    writing_ = false;
  }
  drained_.notify_all();
}

// Final, as nothing resets writer_gone_. From here on wait_drained returns at once, even with
// texts left in the queue.
void LoadWriterQueue::writer_gone() {
  {
    std::lock_guard lock(mutex_);
    writing_ = false;
    writer_gone_ = true;
  }
  drained_.notify_all();
}

// Returns when everything is written, when the writer has gone or when the limit has passed, and
// does not tell the caller which.
void LoadWriterQueue::wait_drained(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  drained_.wait_for(lock, limit, [&] { return writer_gone_ || (items_.empty() && !writing_); });
}

void LoadWriterQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

LoadHelper::LoadHelper(std::vector<std::string> warnings, std::uint64_t started_ms, std::uint32_t pid,
                       std::unique_ptr<platform::Containment> job, std::unique_ptr<platform::ChildProcess> child,
                       std::shared_ptr<LoadWriterQueue> queue)
    : warnings_(std::move(warnings)),
      started_ms_(started_ms),
      pid_(pid),
      job_(std::move(job)),
      child_(std::move(child)),
      queue_(std::move(queue)) {}

LoadHelper::~LoadHelper() {
  {
    // The queue is closed first so that the writer thread, which is detached and never joined,
    // wakes up, writes what is left and ends. Later calls to send would find no queue and return
    // false.
    std::lock_guard lock(queue_mutex_);
    if (queue_) queue_->close();
    queue_.reset();
  }
  {
    std::lock_guard lock(process_mutex_);
    child_.reset();
  }
  // Closing the containment ends a generator that still runs.
  job_.reset();
}

// May be called from several threads. The size is checked before the writer adds its newline, so a
// text of exactly kLoadLineLimit bytes is accepted. False means too long, or that the queue is
// closed or gone.
bool LoadHelper::send(const json::Value& message) {
  auto text = json::to_compact(message);
  if (text.size() > kLoadLineLimit) return false;
  std::lock_guard lock(queue_mutex_);
  if (!queue_) return false;
  return queue_->push(std::move(text));
}

bool LoadHelper::send_stop(std::string_view why) { return send(load_stop_message(why)); }

// The outer value of exit_code tells whether the query worked, the inner one whether the process
// has ended. A missing child or a failed query is reported as ended with an unknown code, so a
// polling caller is not left waiting.
LoadExit LoadHelper::poll_exit() {
  std::lock_guard lock(process_mutex_);
  if (!child_) return {true, platform::kUnknownExitCode};
  auto code = child_->exit_code();
  if (!code) return {true, platform::kUnknownExitCode};
  if (!*code) return {false, platform::kUnknownExitCode};
  return {true, **code};
}

void LoadHelper::kill_job() {
  std::shared_ptr<LoadWriterQueue> queue;
  {
    std::lock_guard lock(queue_mutex_);
    // The pointer is copied so that the wait below runs without queue_mutex_; otherwise send would
    // block for as long as the drain takes.
    queue = queue_;
  }
  // Gives lines already queued, such as one from send_stop, up to 250 ms to reach the generator
  // before it is ended.
  if (queue) queue->wait_drained(std::chrono::milliseconds(250));
  if (job_) job_->terminate_all(1);
}

// Once the child has started, each failing step goes through abort_launch_cleanup, so a failed
// launch leaves no generator behind. The start of the error text names the step that failed.
Result<std::unique_ptr<LoadHelper>> launch_load_helper(LoadLaunchDeps deps, const LoadHelperCommand& command,
                                                       rt::Sender<LoadEvent> events) {
  // 1. Never a load with raised rights.
  if (auto own = deps.tokens.own(); own && own->elevated) return fail(std::string(kKestrovaElevated));

  // 2-6. The containment and its limits.
  platform::ContainmentLimits limits{.single_process = true,
                                     .below_normal_priority = true,
                                     .memory_bytes = load_job_memory_limit(),
                                     .cpu_rate = load_cpu_rate_cap(deps.processors),
                                     .no_user_interface = true,
                                     .die_on_unhandled_exception = true};
  auto made = deps.processes.create_containment(limits);
  if (!made) {
    // A job the system made but whose main limits it refused is no confinement: no launch.
    if (made.error().starts_with(platform::kLimitsRefused)) return fail(made.error());
    return fail("CreateJobObject: " + made.error());
  }
  auto job = std::move(*made);
  // Limits that are missing although the containment was made do not stop the launch; they become
  // warnings kept in the LoadHelper.
  auto not_applied = job->not_applied();
  std::stable_sort(not_applied.begin(), not_applied.end(),
                   [](const auto& a, const auto& b) { return warning_rank(a.limit) < warning_rank(b.limit); });
  // In this case no memory limit was asked for, so the containment has none to report as refused;
  // the warning is added here, after the sort, and comes last.
  if (!limits.memory_bytes)
    not_applied.push_back({platform::ContainmentLimit::Memory, "an address-sanitized build reserves more than it allows"});
  std::vector<std::string> warnings;
  for (const auto& limit : not_applied) warnings.push_back(limit_warning(limit));

  // 7-8. Started suspended inside the containment.
  platform::ProcessOptions options;
  options.program = command.path;
  options.arguments = command.arguments;
  options.environment = command.environment;
  options.standard_input = platform::StreamMode::Pipe;
  options.standard_output = platform::StreamMode::Pipe;
  options.standard_error = platform::StreamMode::Discard;
  options.suspended = true;
  options.no_window = true;
  auto started = deps.processes.start(*job, options);
  if (!started) {
    // Made, but outside the job: the system has ended it already.
    if (started.error().starts_with(platform::kJoinRefused)) return fail("jobAssign: " + started.error());
    return fail("spawn " + command.path.string() + ": " + started.error());
  }
  auto child = std::move(*started);
  const auto pid = child->process_id();

  // 9. Its rights, before it runs any of its code.
  auto token = deps.tokens.of_process(pid);
  // Rights that cannot be read are treated like raised ones: the child is ended while still
  // suspended.
  if (!token) return fail(abort_launch_cleanup(*job, *child, "helperElevated: token unreadable (" + token.error() + ")"));
  if (token->elevated)
    return fail(abort_launch_cleanup(*job, *child, "helperElevated: the load token is elevated"));
  if (token->integrity_rid > platform::kMediumIntegrity)
    return fail(abort_launch_cleanup(
        *job, *child, "helperElevated: the load runs at integrity 0x" + upper_hex(token->integrity_rid) + " (> medium)"));

  // 10. Let it run.
  if (auto resumed = child->resume(); !resumed)
    return fail(abort_launch_cleanup(*job, *child, "resume: no thread of the helper could be resumed"));

  // 11-12. The two threads own their pipe ends.
  auto output = child->take_stdout();
  // Either pipe may be missing, so both are tested before a thread is started.
  auto input = child->take_stdin();
  if (!output) return fail(abort_launch_cleanup(*job, *child, "reader thread: no output pipe"));
  if (!input) return fail(abort_launch_cleanup(*job, *child, "writer thread: no input pipe"));
  auto queue = std::make_shared<LoadWriterQueue>();
  try {
    // Each thread gets its own copy of the sender, and detaching lets it end by itself when its
    // pipe or its receiver goes.
    std::thread(reader_body, std::move(output), events).detach();
  } catch (const std::system_error& e) {
    return fail(abort_launch_cleanup(*job, *child, std::string("reader thread: ") + e.what()));
  }
  try {
    std::thread(writer_body, std::move(input), queue, events).detach();
  } catch (const std::system_error& e) {
    // The reader is already running here. It stops when the generator's output ends, so the
    // receiver can still get LoadReaderEnded from a launch that failed.
    queue->close();
    return fail(abort_launch_cleanup(*job, *child, std::string("writer thread: ") + e.what()));
  }
  const auto started_ms = platform::unix_now_ms(deps.clock);
  return std::make_unique<LoadHelper>(std::move(warnings), started_ms, pid, std::move(job), std::move(child),
                                      std::move(queue));
}

}  // namespace kestrova::tune
