/*
 * Starts child programs with fork and execve, groups them in containments that kill them when
 * destroyed, and carries their streams over pipes. A start prepares all data in the parent, has
 * one lasting thread fork the child, and learns from a close-on-exec report pipe whether the
 * program runs: execve closes the pipe without a report. A Member is shared by the containment and
 * the child's handle, while the handle holds the containment's state only weakly. Where both
 * mutexes are taken, the containment's comes before the member's.
 */
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/posix/fd.h"
#include "platform/executable_name.h"
#include "platform/process.h"

extern char** environ;

namespace kestrova::platform {

namespace {

// Nice value of "below normal": the step a user's `nice` takes by default.
constexpr int kBelowNormalNice = 10;
// The exit code of a child that could not run its program.
constexpr int kCouldNotRun = 127;

// Steps of the child before its program runs; a failed step is reported through the report
// pipe as one ChildReport, and a suspended child reports kParked once it waits for its start.
enum ChildStage : int { kParked, kStageSetup, kStageGroup, kStageDeathSignal, kStagePriority, kStageMemory, kStageFolder, kStageExec };

// Crosses the pipe as raw bytes. Both ends run the same program image, so the layout agrees.
struct ChildReport {
  int stage = kParked;
  int error = 0;
};

std::string report_text(const ChildReport& r) {
  auto text = system_error_text(r.error);
  switch (r.stage) {
    case kStageGroup: return "process group: " + text;
    case kStageDeathSignal: return "parent-death signal: " + text;
    case kStagePriority: return "priority: " + text;
    case kStageMemory: return "memory limit: " + text;
    case kStageFolder: return "working folder: " + text;
    case kStageSetup: return "standard streams: " + text;
    // A failed execve lands here too; its error is about the program itself and needs no prefix.
    default: return text;
  }
}

// Everything the child needs, prepared before the fork: after it, the child may only make
// system calls (no allocation, no locks).
struct ChildPlan {
  // The pointers borrow from the CommandLine in start(), which must stay alive until fork_child()
  // returns. The child then reads its own copy of that memory.
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_folder = nullptr;
  int stdio[3] = {-1, -1, -1};  // -1 keeps this program's stream
  int report_fd = -1;
  int go_fd = -1;  // suspended children wait for one byte on it
  pid_t parent_pid = 0;
  bool below_normal = false;
  bool limit_memory = false;
  rlim_t memory = 0;
};

// Call it directly after the failed system call, while errno still belongs to it. _exit leaves out
// exit handlers and stream flushing, which are the parent's business.
[[noreturn]] void report_and_exit(int fd, int stage) {
  ChildReport r{stage, errno};
  [[maybe_unused]] auto n = ::write(fd, &r, sizeof r);
  ::_exit(kCouldNotRun);
}

// Uses one system call where the kernel has it, else closes one by one. With a soft limit of 1024
// and first at 4, the loop covers 4 to 1023; an unknown or unlimited count is cut at 65536.
void close_from(int first) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
  rlimit rl{};
  rlim_t top = 65536;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) top = std::min<rlim_t>(rl.rlim_cur, top);
  for (int fd = first; fd < static_cast<int>(top); ++fd) ::close(fd);
}

// Runs in the forked copy and leaves only through execve or _exit. Descriptors are settled first,
// so that the later steps can report their failure on 3; the folder changes last, just before the
// wait and the execve.
[[noreturn]] void run_child(const ChildPlan& p) {
  // Every descriptor still needed goes above 0-4 first, so that putting the standard streams
  // (and the report and start pipes at 3 and 4) in place overwrites nothing still needed.
  int report = ::fcntl(p.report_fd, F_DUPFD_CLOEXEC, 5);
  if (report < 0) ::_exit(kCouldNotRun);
  int moved[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    if (p.stdio[i] >= 0 && (moved[i] = ::fcntl(p.stdio[i], F_DUPFD_CLOEXEC, 5)) < 0) report_and_exit(report, kStageSetup);
  }
  int go = -1;
  if (p.go_fd >= 0 && (go = ::fcntl(p.go_fd, F_DUPFD_CLOEXEC, 5)) < 0) report_and_exit(report, kStageSetup);
  for (int i = 0; i < 3; ++i) {
    // dup2 leaves close-on-exec unset on the new descriptor, so streams 0 to 2 survive execve
    // while the copies above them do not.
    if (moved[i] >= 0 && ::dup2(moved[i], i) < 0) report_and_exit(report, kStageSetup);
  }
  // The flag has to be given again here. Without it the program would inherit 3, and the parent
  // would wait for the end of the pipe as long as the program runs.
  if (::dup3(report, 3, O_CLOEXEC) < 0) ::_exit(kCouldNotRun);
  report = 3;
  if (go >= 0) {
    if (::dup3(go, 4, O_CLOEXEC) < 0) report_and_exit(report, kStageSetup);
    go = 4;
  }
  // Nothing else of this program reaches the child: no socket, no other child's pipe.
  close_from(go >= 0 ? 5 : 4);

  // Makes the child the leader of a group that bears its own id, which is why killpg() can later
  // be called with the child's pid.
  if (::setpgid(0, 0) != 0) report_and_exit(report, kStageGroup);
  // A process forked by this child does not inherit the setting; such descendants are reached
  // through the process group instead.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(report, kStageDeathSignal);
  // This program may have died before the signal was asked for.
  if (::getppid() != p.parent_pid) ::_exit(kCouldNotRun);

  // A blocked or ignored signal stays so across execve, so the program would start with the
  // settings of this program's forking thread.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  // SIGKILL and SIGSTOP refuse a new action. The result is not looked at, so the loop can run over
  // the whole range.
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);

  if (p.below_normal && ::setpriority(PRIO_PROCESS, 0, kBelowNormalNice) != 0) report_and_exit(report, kStagePriority);
  if (p.limit_memory) {
    rlimit rl{};
    if (::getrlimit(RLIMIT_DATA, &rl) != 0) report_and_exit(report, kStageMemory);
    // An unprivileged process cannot go above its hard limit, so the smaller value wins: 512 MiB
    // asked for under a hard limit of 256 MiB gives 256 MiB.
    rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? p.memory : std::min(p.memory, rl.rlim_max);
    // With the hard limit lowered as well, an unprivileged program cannot raise its own limit
    // again. Processes it starts inherit the limit, each counted by itself.
    rl.rlim_max = rl.rlim_cur;
    if (::setrlimit(RLIMIT_DATA, &rl) != 0) report_and_exit(report, kStageMemory);
  }
  if (p.working_folder && ::chdir(p.working_folder) != 0) report_and_exit(report, kStageFolder);

  if (go >= 0) {
    // Tells start() that every step but execve has succeeded. The report pipe stays open, because
    // execve can still fail after the wait.
    ChildReport parked{kParked, 0};
    if (::write(report, &parked, sizeof parked) != static_cast<ssize_t>(sizeof parked)) ::_exit(kCouldNotRun);
    char byte = 0;
    ssize_t n;
    do n = ::read(go, &byte, 1);
    while (n < 0 && errno == EINTR);
    // A read of 0 bytes means the parent closed its end without starting the child. The child can
    // see that end only because close_from() closed its own copy of the write end.
    if (n != 1) ::_exit(kCouldNotRun);
    ::close(go);
  }
  ::execve(p.path, p.argv, p.envp);
  // Reached only when execve failed, as it does not return otherwise.
  report_and_exit(report, kStageExec);
}

// Forks on one thread that lives as long as the Processes object. The system sends the
// parent-death signal when the thread that forked a child ends, not only when the program does,
// so forking on a pool thread that is later retired would kill its children with it.
class Forker {
 public:
  Forker() : thread_([this] { run(); }) {}
  // A plan already handed over is still served, because run() looks at plan_ before it acts on
  // stopping_.
  ~Forker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  Forker(const Forker&) = delete;
  Forker& operator=(const Forker&) = delete;

  // The child's process id, or the negated error of the fork.
  pid_t fork_child(const ChildPlan& plan) {
    // Keeps a second caller out until the first has its result. mutex_ alone is not enough:
    // finished_.wait() lets go of it, and another caller could then replace plan_.
    std::lock_guard one_at_a_time(call_mutex_);
    std::unique_lock lock(mutex_);
    // A pointer is enough, as this call does not return before run() has forked and cleared it.
    plan_ = &plan;
    done_ = false;
    wake_.notify_all();
    finished_.wait(lock, [&] { return done_; });
    return result_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || plan_; });
      if (plan_) {
        // The fork happens with mutex_ held, and only the forking thread exists in the child. A
        // lock taken there could wait forever, so run_child() must take none.
        pid_t pid = ::fork();
        if (pid == 0) run_child(*plan_);
        // Process ids are positive, so the sign tells the cases apart: EAGAIN (11) comes back as
        // -11, and start() turns it round for the message.
        result_ = pid < 0 ? -errno : pid;
        // Cleared before the next wait; otherwise its condition would still hold and the same plan
        // would be forked again.
        plan_ = nullptr;
        done_ = true;
        finished_.notify_all();
        continue;
      }
      return;
    }
  }

  std::mutex call_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  const ChildPlan* plan_ = nullptr;
  bool done_ = false;
  bool stopping_ = false;
  pid_t result_ = 0;
  // Declared last because members are built in this order, and run() uses the mutex, the
  // conditions and the flags as soon as the thread starts.
  std::thread thread_;
};

// An exit with 3 gives 3, and an end by SIGSEGV (11) gives 128 + 11 = 139. An end by SIGKILL gives
// the requested code if there is one, else 137.
std::uint32_t exit_code_of(int how, int status, std::optional<std::uint32_t> requested) {
  if (how == CLD_EXITED) return static_cast<std::uint32_t>(status);
  // Ended by a signal: the code asked for when this program sent it, else as shells report it.
  if (requested && status == SIGKILL) return *requested;
  return 128u + static_cast<std::uint32_t>(status);
}

// One started child. The process is reaped only when its containment lets it go, so that its
// id (which names its process group) cannot be given to another process meanwhile.
struct Member {
  explicit Member(pid_t p) : pid(p) {}

  std::mutex mutex;
  // Not changed after construction, so process_id() reads it without the mutex.
  pid_t pid;
  // Empty when the system gave no process descriptor; wait_for() then looks at the exit at short
  // intervals.
  Fd pidfd;
  // A suspended child's start pipe and the report of its program's start.
  Fd go;
  Fd report;
  bool reaped = false;
  // No ChildProcess handle is left.
  bool released = false;
  std::optional<std::uint32_t> exit;
  // Set before this program sends SIGKILL, and used only if that signal is what ended the child.
  std::optional<std::uint32_t> requested_code;

  // Under `mutex`.
  Result<std::optional<std::uint32_t>> check_exit() {
    // The first exit seen is kept, so it can still be asked for after the child has been reaped.
    // An error, "still running" (nullopt) and an exit code are three separate outcomes.
    if (exit) return exit;
    siginfo_t info{};
    int r;
    // WNOWAIT leaves the ended child as a zombie, which keeps its id taken until kill_and_reap().
    do r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    while (r != 0 && errno == EINTR);
    if (r != 0) return fail(system_error_text(errno));
    // With WNOHANG the call also succeeds when nothing has ended yet; si_pid is then 0.
    if (info.si_pid == 0) return std::nullopt;
    exit = exit_code_of(info.si_code, info.si_status, requested_code);
    return exit;
  }

  // Under `mutex`: ends the child and everything left in its group, and collects its exit.
  void kill_and_reap() {
    // Once the child is reaped its id may name another process, so a second call must send no
    // signal.
    if (reaped) return;
    // Looked at before the kill, so that a child which ended by itself keeps its own exit code.
    auto state = check_exit();
    if (!state) {
      // Someone else collected it: its id may already be another process's.
      reaped = true;
      if (!exit) exit = kUnknownExitCode;
      pidfd.reset();
      return;
    }
    // Only for a child still running, and a code chosen earlier by terminate() or terminate_all()
    // stays in force.
    if (!*state && !requested_code) requested_code = kContainmentClosedExitCode;
    ::killpg(pid, SIGKILL);
    ::kill(pid, SIGKILL);
    // Waiting comes after the group was signalled: reaping gives up the id, and with it the
    // certainty of whom killpg() would hit.
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, 0);
    while (r < 0 && errno == EINTR);
    // Empty if the child was still running above. It may have exited by itself just before the
    // signal arrived, so the wait status decides and not the fact that it was killed.
    if (!exit) {
      if (r == pid && WIFEXITED(status)) exit = static_cast<std::uint32_t>(WEXITSTATUS(status));
      else if (r == pid && WIFSIGNALED(status)) exit = exit_code_of(CLD_KILLED, WTERMSIG(status), requested_code);
      else exit = kUnknownExitCode;
    }
    reaped = true;
    pidfd.reset();
    go.reset();
    report.reset();
  }
};

struct ContainmentState {
  std::mutex mutex;
  std::vector<std::shared_ptr<Member>> members;

  // Under `mutex`: lets go of ended children nobody holds any more.
  void sweep() {
    std::erase_if(members, [](const std::shared_ptr<Member>& m) {
      std::lock_guard lock(m->mutex);
      if (!m->released) return false;
      auto state = m->check_exit();
      // A running child stays contained although its handle is gone. An error from check_exit()
      // goes on to kill_and_reap(), which then marks the child as reaped without a signal.
      if (state && !*state) return false;
      // The child itself has ended, but processes it started may be left in its group and are
      // ended here.
      m->kill_and_reap();
      return true;
    });
  }

  // Takes the containment's mutex itself, unlike sweep(), so a caller must not already hold it.
  void remove(const std::shared_ptr<Member>& member) {
    std::lock_guard lock(mutex);
    {
      std::lock_guard member_lock(member->mutex);
      member->kill_and_reap();
    }
    std::erase(members, member);
  }
};

class PosixContainment final : public Containment {
 public:
  PosixContainment(const ContainmentLimits& limits, std::vector<LimitNotApplied> not_applied)
      : limits_(limits), not_applied_(std::move(not_applied)), state_(std::make_shared<ContainmentState>()) {}

  // Ends the listed children even while handles to them exist. Such a handle can still give the
  // exit code, because it shares the Member and kill_and_reap() has filled in its exit.
  ~PosixContainment() override {
    std::lock_guard lock(state_->mutex);
    for (auto& m : state_->members) {
      std::lock_guard member_lock(m->mutex);
      m->kill_and_reap();
    }
    state_->members.clear();
  }

  const std::vector<LimitNotApplied>& not_applied() const override { return not_applied_; }

  void terminate_all(std::uint32_t code) override {
    std::lock_guard lock(state_->mutex);
    for (auto& m : state_->members) {
      std::lock_guard member_lock(m->mutex);
      if (m->reaped) continue;
      auto state = m->check_exit();
      // A child that has already ended keeps its own code. Its group is signalled all the same,
      // since processes it started may still run. Nothing is reaped here.
      if (state && !*state) m->requested_code = code;
      ::killpg(m->pid, SIGKILL);
    }
  }

  const ContainmentLimits& limits() const { return limits_; }
  const std::shared_ptr<ContainmentState>& state() const { return state_; }

 private:
  ContainmentLimits limits_;
  std::vector<LimitNotApplied> not_applied_;
  std::shared_ptr<ContainmentState> state_;
};

class FdReader final : public PipeReader {
 public:
  explicit FdReader(Fd fd) : fd_(std::move(fd)) {}
  Result<std::size_t> read_some(char* data, std::size_t size) override {
    for (;;) {
      auto n = ::read(fd_.get(), data, size);
      // May be fewer bytes than asked for; 0 for a non-empty buffer is the end of the stream.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail(system_error_text(errno));
    }
  }

 private:
  Fd fd_;
};

class FdWriter final : public PipeWriter {
 public:
  explicit FdWriter(Fd fd) : fd_(std::move(fd)) {}
  Status write_all(std::string_view bytes) override {
    // Writing to a child that closed its end raises SIGPIPE, which would end this whole program:
    // it is held back on this thread and taken away again when this write caused it.
    sigset_t pipe_signal, old_mask, pending;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    sigemptyset(&pending);
    ::sigpending(&pending);
    // A SIGPIPE that was already waiting was not caused by this write and must not be taken away
    // below.
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    int error = 0;
    while (!bytes.empty()) {
      auto n = ::write(fd_.get(), bytes.data(), bytes.size());
      // A pipe may take only part of the bytes; the rest goes round the loop again.
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        // A write that returns 0 sets no errno, so EIO is reported and the loop ends instead of
        // spinning.
        error = n < 0 ? errno : EIO;
        break;
      }
    }
    if (error == EPIPE && !was_pending) {
      // The zero timeout takes the waiting signal without blocking. This has to happen before the
      // old mask is restored, or the signal would be delivered at that moment.
      timespec zero{};
      while (::sigtimedwait(&pipe_signal, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (error) return fail(system_error_text(error));
    return {};
  }

 private:
  Fd fd_;
};

// Reads the child's report: nullopt at the end of the pipe (its program runs).
Result<std::optional<ChildReport>> read_report(int fd) {
  ChildReport r;
  auto* bytes = reinterpret_cast<char*>(&r);
  std::size_t got = 0;
  // Blocks until a whole report has arrived or the last write end is closed, so the caller must
  // have closed its own write end first.
  while (got < sizeof r) {
    auto n = ::read(fd, bytes + got, sizeof r - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return std::nullopt;
  if (got < sizeof r) return fail("the process ended while it was being started");
  return r;
}

class PosixChildProcess final : public ChildProcess {
 public:
  PosixChildProcess(std::shared_ptr<Member> member, std::weak_ptr<ContainmentState> containment, Fd in, Fd out,
                    Fd err)
      : member_(std::move(member)),
        containment_(std::move(containment)),
        stdin_(std::move(in)),
        stdout_(std::move(out)),
        stderr_(std::move(err)) {}

  ~PosixChildProcess() override {
    auto containment = containment_.lock();
    // The containment's destructor has then already reaped the child.
    if (!containment) return;
    std::lock_guard lock(containment->mutex);
    {
      std::lock_guard member_lock(member_->mutex);
      // Lets sweep() drop the child once it has ended. A child still running is not killed by
      // losing its handle.
      member_->released = true;
    }
    containment->sweep();
  }

  std::uint32_t process_id() const override { return static_cast<std::uint32_t>(member_->pid); }

  Status resume() override {
    std::lock_guard lock(member_->mutex);
    // Empty for a child that was not started suspended, and after an earlier resume(), which makes
    // a repeated call harmless to the child.
    if (!member_->go) return {};
    char byte = 1;
    ssize_t n;
    do n = ::write(member_->go.get(), &byte, 1);
    while (n < 0 && errno == EINTR);
    // Taken before the reset below, as closing a descriptor can change errno.
    int write_error = n == 1 ? 0 : errno;
    member_->go.reset();
    if (write_error) return fail(system_error_text(write_error));
    // start() has already read the parked report, so what comes now is either the end of the pipe,
    // when execve succeeded, or the report of its failure.
    auto report = read_report(member_->report.get());
    member_->report.reset();
    if (!report) return fail(report.error());
    if (*report) return fail(report_text(**report));
    return {};
  }

  Result<std::optional<std::uint32_t>> exit_code() override {
    std::lock_guard lock(member_->mutex);
    return member_->check_exit();
  }

  Result<std::optional<std::uint32_t>> wait_for(std::chrono::milliseconds limit) override {
    int pidfd = -1;
    {
      std::lock_guard lock(member_->mutex);
      auto state = member_->check_exit();
      // A limit of zero or less makes this a plain look at the current state.
      if (!state || *state || limit.count() <= 0) return state;
      // A copy of its own, because kill_and_reap() on another thread may close the member's
      // descriptor while poll() waits without the mutex.
      pidfd = ::dup(member_->pidfd.get());
    }
    Fd watched(pidfd);
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Rounded up, so that 0.4 ms left counts as 1 and the wait does not end early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (watched) {
        pollfd p{watched.get(), POLLIN, 0};
        // poll() takes an int, so one round is cut at 2^30 ms, about 12 days; a longer wait goes
        // round the loop again.
        int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        if (r < 0 && errno != EINTR) return fail(system_error_text(errno));
        if (r > 0) break;
      } else {
        // Without a process descriptor (an old kernel) the exit is looked at every few ms.
        timespec step{0, 5'000'000};
        ::nanosleep(&step, nullptr);
        std::lock_guard lock(member_->mutex);
        auto state = member_->check_exit();
        if (!state || *state) return state;
      }
    }
    // Reached at the deadline as well as after the exit. check_exit() tells them apart: nullopt
    // means the child still runs.
    std::lock_guard lock(member_->mutex);
    return member_->check_exit();
  }

  Status terminate(std::uint32_t code) override {
    std::lock_guard lock(member_->mutex);
    if (member_->reaped) return {};
    auto state = member_->check_exit();
    if (state && *state) return {};
    // Makes the exit read as this code instead of 137.
    member_->requested_code = code;
    // Signals the child alone. What it started stays in the group until terminate_all() or
    // kill_and_reap() ends it.
    if (::kill(member_->pid, SIGKILL) != 0 && errno != ESRCH) return fail(system_error_text(errno));
    return {};
  }

  // The pipe end passes to the returned writer; nullptr means there is none to hand out.
  std::unique_ptr<PipeWriter> take_stdin() override {
    if (!stdin_) return nullptr;
    return std::make_unique<FdWriter>(std::move(stdin_));
  }
  std::unique_ptr<PipeReader> take_stdout() override {
    if (!stdout_) return nullptr;
    return std::make_unique<FdReader>(std::move(stdout_));
  }
  std::unique_ptr<PipeReader> take_stderr() override {
    if (!stderr_) return nullptr;
    return std::make_unique<FdReader>(std::move(stderr_));
  }

 private:
  std::shared_ptr<Member> member_;
  std::weak_ptr<ContainmentState> containment_;
  Fd stdin_;
  Fd stdout_;
  Fd stderr_;
};

// execve and chdir take C strings, which end at the first NUL, so the text behind one would be
// lost without notice.
bool holds_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The child's argument and environment vectors, owned here while the child is made.
struct CommandLine {
  std::string path;
  std::vector<std::string> args;
  std::vector<std::string> env;
  // These point into the strings of args and env, so they are filled last: a later push_back could
  // move the strings. Moving the whole struct keeps them valid, as a moved vector keeps its
  // elements in place.
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string folder;

  static Result<CommandLine> make(const ProcessOptions& o, bool hide_display) {
    CommandLine c;
    if (o.program.empty()) return fail("no program given");
    std::error_code ec;
    // The child changes its folder before execve, so a relative path would be looked up in the
    // wrong place.
    auto absolute = std::filesystem::absolute(o.program, ec);
    if (ec) return fail(ec.message());
    c.path = absolute.string();
    if (holds_nul(c.path)) return fail("the program's path holds a NUL character");
    c.args.push_back(o.program.string());
    for (const auto& a : o.arguments) {
      if (holds_nul(a)) return fail("an argument holds a NUL character");
      c.args.push_back(a);
    }
    std::vector<std::string> dropped;
    for (const auto& [name, value] : o.environment) {
      if (name.empty() || name.find('=') != std::string::npos || holds_nul(name) || holds_nul(value)) {
        return fail("environment variable name or value not valid: " + name);
      }
      dropped.push_back(name);
    }
    // Takes out only the inherited values; a display variable given in the options is still added
    // below.
    if (hide_display) dropped.insert(dropped.end(), {"DISPLAY", "WAYLAND_DISPLAY"});
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      auto name = entry.substr(0, entry.find('='));
      if (std::ranges::find(dropped, name) == dropped.end()) c.env.emplace_back(entry);
    }
    for (const auto& [name, value] : o.environment) {
      // A name that comes twice keeps its last value. The '=' belongs to the comparison, so PATH
      // does not match an entry for PATH_EXTRA.
      std::erase_if(c.env, [&](const std::string& e) { return e.starts_with(name + "="); });
      c.env.push_back(name + "=" + value);
    }
    if (o.working_folder) {
      c.folder = o.working_folder->string();
      if (holds_nul(c.folder)) return fail("the working folder holds a NUL character");
    }
    for (auto& a : c.args) c.argv.push_back(a.data());
    c.argv.push_back(nullptr);
    for (auto& e : c.env) c.envp.push_back(e.data());
    c.envp.push_back(nullptr);
    return c;
  }
};

// Finds the common errors before anything is forked. The file may still change afterwards, so a
// failing execve is reported as well.
Status check_runnable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(system_error_text(errno));
  // A folder can pass the X_OK test below, where the right means searching it, so other file types
  // are refused first.
  if (!S_ISREG(st.st_mode)) return fail(system_error_text(EACCES));
  if (::access(path.c_str(), X_OK) != 0) return fail(system_error_text(errno));
  return {};
}

struct StreamEnds {
  Fd parent;
  Fd child;
};

// The child gets the read end for its input and the write end for its outputs. For any other mode
// both ends stay empty, which start() turns into -1.
Result<StreamEnds> stream_ends(StreamMode mode, bool child_reads) {
  StreamEnds ends;
  if (mode == StreamMode::Discard) {
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail(system_error_text(errno));
    ends.child = Fd(fd);
  } else if (mode == StreamMode::Pipe) {
    TRY_ASSIGN(auto pipe, make_pipe());
    ends.child = std::move(child_reads ? pipe.read : pipe.write);
    ends.parent = std::move(child_reads ? pipe.write : pipe.read);
  }
  return ends;
}

class PosixProcesses final : public Processes {
 public:
  Result<std::unique_ptr<Containment>> create_containment(const ContainmentLimits& limits) override {
    // A limit this system cannot enforce is reported to the caller and does not make the creation
    // fail.
    std::vector<LimitNotApplied> not_applied;
    if (limits.single_process) {
      not_applied.push_back({ContainmentLimit::SingleProcess, "this system has no per-program process limit"});
    }
    if (limits.cpu_rate) {
      not_applied.push_back({ContainmentLimit::CpuRate, "this system has no per-program processor cap"});
    }
    if (limits.no_user_interface) {
      not_applied.push_back({ContainmentLimit::NoUserInterface,
                             "the display is withheld from the environment only; its socket stays reachable"});
    }
    return std::make_unique<PosixContainment>(limits, std::move(not_applied));
  }

  Result<std::unique_ptr<ChildProcess>> start(Containment& c, const ProcessOptions& options) override {
    auto* containment = dynamic_cast<PosixContainment*>(&c);
    if (!containment) return fail("the containment was not made by this system");
    const auto& limits = containment->limits();
    TRY_ASSIGN(auto command, CommandLine::make(options, limits.no_user_interface));
    TRY(check_runnable(command.path));

    TRY_ASSIGN(auto in, stream_ends(options.standard_input, true));
    TRY_ASSIGN(auto out, stream_ends(options.standard_output, false));
    TRY_ASSIGN(auto err, stream_ends(options.standard_error, false));
    TRY_ASSIGN(auto report, make_pipe());
    PipePair go;
    if (options.suspended) {
      TRY_ASSIGN(go, make_pipe());
    }

    ChildPlan plan;
    plan.path = command.path.c_str();
    plan.argv = command.argv.data();
    plan.envp = command.envp.data();
    plan.working_folder = options.working_folder ? command.folder.c_str() : nullptr;
    plan.stdio[0] = in.child ? in.child.get() : -1;
    plan.stdio[1] = out.child ? out.child.get() : -1;
    plan.stdio[2] = err.child ? err.child.get() : -1;
    plan.report_fd = report.write.get();
    plan.go_fd = options.suspended ? go.read.get() : -1;
    plan.parent_pid = ::getpid();
    plan.below_normal = limits.below_normal_priority;
    plan.limit_memory = limits.memory_bytes.has_value();
    plan.memory = static_cast<rlim_t>(limits.memory_bytes.value_or(0));

    const auto& state = containment->state();
    {
      std::lock_guard lock(state->mutex);
      // Reaps ended children whose handles are gone before another is added, so that zombies do
      // not pile up over many starts.
      state->sweep();
    }
    pid_t pid = forker_.fork_child(plan);
    if (pid < 0) return fail(system_error_text(-pid));
    // Both sides put the child in its group, so it is there whichever runs first.
    ::setpgid(pid, pid);
    in.child.reset();
    out.child.reset();
    err.child.reset();
    // Must happen before read_report(): while this program holds a write end, the pipe never comes
    // to its end. The same holds for readers of the child's output.
    report.write.reset();
    go.read.reset();

    auto member = std::make_shared<Member>(pid);
    // The child has not been reaped, so the id cannot have passed to another process even if the
    // child has already ended.
    member->pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    {
      std::lock_guard lock(state->mutex);
      // Listed before its report is read, so that terminate_all() reaches a child that is still
      // being started.
      state->members.push_back(member);
    }

    auto outcome = read_report(report.read.get());
    std::optional<std::string> failure;
    if (!outcome) failure = outcome.error();
    else if (options.suspended && !*outcome) failure = "the process ended before it could start";
    else if (*outcome && (*outcome)->stage != kParked) failure = report_text(**outcome);
    else if (*outcome && !options.suspended) failure = "the process did not start";
    if (failure) {
      // Kills and reaps the child, so a failed start leaves neither a process nor a zombie.
      state->remove(member);
      return fail(*failure);
    }
    if (options.suspended) {
      std::lock_guard lock(member->mutex);
      member->go = std::move(go.write);
      member->report = std::move(report.read);
    }
    return std::make_unique<PosixChildProcess>(member, state, std::move(in.parent), std::move(out.parent),
                                               std::move(err.parent));
  }

 private:
  // Its destructor ends the forking thread, which sets off the parent-death signal, so children
  // should not be expected to outlive this object.
  Forker forker_;
};

}  // namespace

std::unique_ptr<Processes> make_system_processes() { return std::make_unique<PosixProcesses>(); }

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::string executable_name(std::string_view stem) { return std::string(stem); }

}  // namespace kestrova::platform
