/*
 * Simulates child processes without starting any. `start` makes a FakeProcess that the test and
 * the program share: the test feeds its output and ends it, while the program acts on it through a
 * FakeChildProcess and the pipe ends taken from that. The process state sits behind one mutex with
 * two conditions, `output_` to wake blocked reads and `taken_` to tell the test that a read is
 * waiting. A containment keeps its members and terminates them when it is destroyed.
 */
#include "platform/fake/process_fake.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace kestrova::platform {

namespace {

// Exit code of a process whose scripted resume fails.
constexpr std::uint32_t kFakeCouldNotRun = 127;
constexpr const char* kBrokenPipe = "the pipe has been ended";

}  // namespace

// `resumed_` is worked out from the member, since the parameter has been moved from by then;
// `options_` must therefore be declared before `resumed_`.
FakeProcess::FakeProcess(std::uint32_t pid, ProcessOptions options, std::uint64_t containment_id,
                         std::optional<std::string> resume_error)
    : pid_(pid),
      options_(std::move(options)),
      containment_id_(containment_id),
      resume_error_(std::move(resume_error)),
      resumed_(!options_.suspended) {}

// The caller holds `mutex_`. The first exit code stays: after `exit(3)`, a terminate with 1 still
// leaves 3. Blocked reads are woken so that they can report the end of the stream.
void FakeProcess::end_locked(std::uint32_t code) {
  if (exit_) return;
  exit_ = code;
  output_.notify_all();
}

void FakeProcess::exit(std::uint32_t code) {
  std::lock_guard lock(mutex_);
  end_locked(code);
}

void FakeProcess::write_stdout(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  stdout_.append(bytes);
  output_.notify_all();
}

void FakeProcess::write_stderr(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  stderr_.append(bytes);
  output_.notify_all();
}

// Nobody needs waking, as writes never block; the next one simply fails.
void FakeProcess::close_stdin() {
  std::lock_guard lock(mutex_);
  stdin_closed_ = true;
}

// Empty output alone would not do, since the program may still be working on the last bytes it
// took. A read waiting on empty output shows that it has come back for more. False means that
// neither this nor an exit held when the limit ran out.
bool FakeProcess::wait_stdout_taken(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return taken_.wait_for(lock, limit, [&] { return exit_ || (stdout_.empty() && stdout_readers_waiting_ > 0); });
}

std::optional<std::uint32_t> FakeProcess::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_;
}

bool FakeProcess::resumed() const {
  std::lock_guard lock(mutex_);
  return resumed_;
}

std::string FakeProcess::stdin_written() const {
  std::lock_guard lock(mutex_);
  return stdin_written_;
}

std::vector<std::string> FakeProcess::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Resuming a process that already runs or has ended succeeds and changes nothing beyond the
// recorded call. A scripted error ends the process at once, so later checks see exit code 127.
Status FakeProcess::resume_from_program() {
  std::lock_guard lock(mutex_);
  calls_.push_back("resume");
  if (resumed_ || exit_) return {};
  resumed_ = true;
  if (resume_error_) {
    end_locked(kFakeCouldNotRun);
    return fail(*resume_error_);
  }
  return {};
}

// Serves both the exit code query and the wait; an empty optional means still running.
Result<std::optional<std::uint32_t>> FakeProcess::check_from_program(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  return exit_;
}

// Succeeds even when the process has already ended, in which case only the call is recorded.
Status FakeProcess::terminate_from_program(std::uint32_t code, std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  end_locked(code);
  return {};
}

// Blocks until there are bytes or the process has ended; a size of zero returns at once. Bytes
// left at the exit are still handed out before the 0 that marks the end: with "abcdef" left and a
// size of 4, the reads give 4, 2 and then 0.
Result<std::size_t> FakeProcess::read_from_program(bool standard_error, char* data, std::size_t size) {
  std::unique_lock lock(mutex_);
  auto& bytes = standard_error ? stderr_ : stdout_;
  // Decided before the wait, because the conditions will have changed after it, and the counter
  // must go down exactly when it went up. Reads of standard error are not counted, as
  // `wait_stdout_taken` is about standard output only.
  const bool waits = !standard_error && bytes.empty() && !exit_ && size != 0;
  if (waits) {
    ++stdout_readers_waiting_;
    taken_.notify_all();
  }
  output_.wait(lock, [&] { return !bytes.empty() || exit_ || size == 0; });
  if (waits) --stdout_readers_waiting_;
  auto n = std::min(size, bytes.size());
  std::memcpy(data, bytes.data(), n);
  bytes.erase(0, n);
  return n;
}

Status FakeProcess::write_from_program(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  // An ended process refuses input just as a closed pipe does. Otherwise the whole of `bytes` is
  // stored at once, so there are no partial writes.
  if (stdin_closed_ || exit_) return fail(kBrokenPipe);
  stdin_written_.append(bytes);
  return {};
}

namespace {

// Shares ownership of the process, so it can go on reading after the FakeChildProcess is gone.
class FakePipeReader final : public PipeReader {
 public:
  FakePipeReader(std::shared_ptr<FakeProcess> process, bool standard_error)
      : process_(std::move(process)), standard_error_(standard_error) {}
  Result<std::size_t> read_some(char* data, std::size_t size) override {
    return process_->read_from_program(standard_error_, data, size);
  }

 private:
  std::shared_ptr<FakeProcess> process_;
  bool standard_error_;
};

class FakePipeWriter final : public PipeWriter {
 public:
  explicit FakePipeWriter(std::shared_ptr<FakeProcess> process) : process_(std::move(process)) {}
  Status write_all(std::string_view bytes) override { return process_->write_from_program(bytes); }

 private:
  std::shared_ptr<FakeProcess> process_;
};

// The program's handle on a process. Destroying it does not end the process; that takes a
// terminate, the containment or the test.
class FakeChildProcess final : public ChildProcess {
 public:
  explicit FakeChildProcess(std::shared_ptr<FakeProcess> process) : process_(std::move(process)) {
    const auto& o = process_->options();
    has_stdin_ = o.standard_input == StreamMode::Pipe;
    has_stdout_ = o.standard_output == StreamMode::Pipe;
    has_stderr_ = o.standard_error == StreamMode::Pipe;
  }

  std::uint32_t process_id() const override { return process_->process_id(); }
  Status resume() override { return process_->resume_from_program(); }
  Result<std::optional<std::uint32_t>> exit_code() override { return process_->check_from_program("exit-code"); }
  // Never waits: a process the test has not ended is reported as still running after `limit`.
  Result<std::optional<std::uint32_t>> wait_for(std::chrono::milliseconds limit) override {
    return process_->check_from_program("wait " + std::to_string(limit.count()));
  }
  Status terminate(std::uint32_t code) override {
    return process_->terminate_from_program(code, "terminate " + std::to_string(code));
  }
  std::unique_ptr<PipeWriter> take_stdin() override {
    // Clearing the flag hands the pipe out once: a second take gives null, as does a stream that
    // was not set to `Pipe`.
    if (!std::exchange(has_stdin_, false)) return nullptr;
    return std::make_unique<FakePipeWriter>(process_);
  }
  std::unique_ptr<PipeReader> take_stdout() override {
    if (!std::exchange(has_stdout_, false)) return nullptr;
    return std::make_unique<FakePipeReader>(process_, false);
  }
  std::unique_ptr<PipeReader> take_stderr() override {
    if (!std::exchange(has_stderr_, false)) return nullptr;
    return std::make_unique<FakePipeReader>(process_, true);
  }

 private:
  std::shared_ptr<FakeProcess> process_;
  bool has_stdin_ = false;
  bool has_stdout_ = false;
  bool has_stderr_ = false;
};

}  // namespace

// State that containments may outlive, hence held by shared pointer. The three errors are used up
// by the call they fail, while `not_applied` stays and is copied into each containment made later.
struct FakeProcesses::Shared {
  mutable std::mutex mutex;
  std::optional<std::string> start_error;
  std::optional<std::string> resume_error;
  std::optional<std::string> containment_error;
  std::vector<LimitNotApplied> not_applied;
  std::vector<std::shared_ptr<FakeProcess>> started;
  std::vector<ContainmentLimits> containments;
  std::size_t open = 0;
  std::uint32_t next_pid = 4000;
};

namespace {

class FakeContainment final : public Containment {
 public:
  FakeContainment(std::uint64_t id, std::vector<LimitNotApplied> not_applied, std::function<void()> on_close)
      : id_(id), not_applied_(std::move(not_applied)), on_close_(std::move(on_close)) {}
  // Members that have already ended keep their exit code but still get the call recorded.
  // `on_close_` then lowers the count of open containments.
  ~FakeContainment() override {
    std::lock_guard lock(mutex_);
    for (auto& p : members_) (void)p->terminate_from_program(kContainmentClosedExitCode, "containment-closed");
    on_close_();
  }

  const std::vector<LimitNotApplied>& not_applied() const override { return not_applied_; }
  // The members stay listed, so closing the containment later records a second call on each of
  // them.
  void terminate_all(std::uint32_t code) override {
    std::lock_guard lock(mutex_);
    for (auto& p : members_) (void)p->terminate_from_program(code, "terminate-all " + std::to_string(code));
  }

  std::uint64_t id() const { return id_; }
  void add(std::shared_ptr<FakeProcess> p) {
    std::lock_guard lock(mutex_);
    members_.push_back(std::move(p));
  }

 private:
  std::uint64_t id_;
  std::vector<LimitNotApplied> not_applied_;
  std::function<void()> on_close_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakeProcess>> members_;
};

}  // namespace

FakeProcesses::FakeProcesses() : shared_(std::make_shared<Shared>()) {}
FakeProcesses::~FakeProcesses() = default;

void FakeProcesses::fail_next_start(std::string error) {
  std::lock_guard lock(shared_->mutex);
  shared_->start_error = std::move(error);
}

void FakeProcesses::fail_next_resume(std::string error) {
  std::lock_guard lock(shared_->mutex);
  shared_->resume_error = std::move(error);
}

void FakeProcesses::fail_next_containment(std::string error) {
  std::lock_guard lock(shared_->mutex);
  shared_->containment_error = std::move(error);
}

void FakeProcesses::set_not_applied(std::vector<LimitNotApplied> not_applied) {
  std::lock_guard lock(shared_->mutex);
  shared_->not_applied = std::move(not_applied);
}

std::vector<std::shared_ptr<FakeProcess>> FakeProcesses::started() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->started;
}

std::shared_ptr<FakeProcess> FakeProcesses::last_started() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->started.empty() ? nullptr : shared_->started.back();
}

// Lists the limits of each containment created, closed ones included; `open_containments` counts
// those not yet destroyed.
std::vector<ContainmentLimits> FakeProcesses::containments() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->containments;
}

std::size_t FakeProcesses::open_containments() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open;
}

Result<std::unique_ptr<Containment>> FakeProcesses::create_containment(const ContainmentLimits& limits) {
  std::lock_guard lock(shared_->mutex);
  // Taking the error also clears it, so the following call succeeds. A failed creation is neither
  // listed nor counted as open.
  if (auto error = std::exchange(shared_->containment_error, std::nullopt)) return fail(*error);
  shared_->containments.push_back(limits);
  ++shared_->open;
  std::weak_ptr<Shared> weak = shared_;
  // The id is the list's size after the push, so the first containment gets 1. The callback holds
  // a weak pointer and does nothing once the shared state is gone.
  return std::make_unique<FakeContainment>(shared_->containments.size(), shared_->not_applied, [weak] {
    if (auto shared = weak.lock()) {
      std::lock_guard lock(shared->mutex);
      --shared->open;
    }
  });
}

Result<std::unique_ptr<ChildProcess>> FakeProcesses::start(Containment& containment, const ProcessOptions& options) {
  // Checked before the scripted start error is taken, so a foreign containment does not use that
  // error up.
  auto* fake = dynamic_cast<FakeContainment*>(&containment);
  if (!fake) return fail("the containment was not made by this system");
  std::shared_ptr<FakeProcess> process;
  {
    std::lock_guard lock(shared_->mutex);
    if (auto error = std::exchange(shared_->start_error, std::nullopt)) return fail(*error);
    std::optional<std::string> resume_error;
    // Only a suspended start takes the resume error, because a process that starts running has no
    // resume to fail. If a plain start comes first, the error waits for the next suspended one.
    if (options.suspended) resume_error = std::exchange(shared_->resume_error, std::nullopt);
    process = std::make_shared<FakeProcess>(shared_->next_pid++, options, fake->id(), std::move(resume_error));
    shared_->started.push_back(process);
  }
  // Done after the shared mutex is released. A closing containment locks its own mutex and then
  // the shared one, so adding under the shared lock would take the two in the opposite order and
  // could deadlock.
  fake->add(process);
  return std::make_unique<FakeChildProcess>(std::move(process));
}

}  // namespace kestrova::platform
