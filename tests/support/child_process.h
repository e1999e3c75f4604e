#pragma once

// A child process (in tests and benchmarks, the stand-in engine) with its standard output on a
// pipe, ended and reaped at the end. Header-only, so that benchmarks can use it without linking the
// test tree.
//
// Every wait is bounded by the caller and never asserted as a duration.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace kestrova::test_support {

// Milliseconds until `deadline`, for poll(); 0 once it passed.
inline int ms_left(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() {
    stop(std::chrono::seconds(20));
    if (pidfd_ >= 0) ::close(pidfd_);
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // A variable set to a value, or taken out of the environment (none).
  using Variable = std::pair<std::string, std::optional<std::string>>;

  // Starts `argv` (the program's path first) with the test's environment changed by `env`.
  // False when it could not start.
  bool start(std::vector<std::string> argv_s, const std::vector<Variable>& env = {}) {
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> set;
    for (const auto& [name, value] : env)
      if (value) set.push_back(name + "=" + *value);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) {
      bool changed = false;
      for (const auto& [name, value] : env)
        changed = changed || (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=');
      if (!changed) envp.push_back(*e);
    }
    for (auto& s : set) envp.push_back(s.data());
    envp.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child must not outlive a test that dies: it would keep the test's output open and
      // leave the test runner waiting.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(126);
      ::dup2(out[1], 1);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    stdout_fd_ = out[0];
    if (pid_ < 0) return false;
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    return true;
  }

  // The next line the child writes to its standard output, without the line feed; none when the
  // output ends or `limit` passes first.
  std::optional<std::string> next_line(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto lf = buffer_.find('\n'); lf != std::string::npos) {
        auto text = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return text;
      }
      pollfd p{stdout_fd_, POLLIN, 0};
      if (::poll(&p, 1, ms_left(deadline)) <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = ::read(stdout_fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // While it runs; -1 before and after.
  pid_t pid() const { return pid_; }

  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // Waits (bounded) for the child to end by itself; its exit status (-1 when a signal ended it),
  // or none.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    }
    int status = 0;
    if (::waitpid(pid_, &status, pidfd_ >= 0 ? 0 : WNOHANG) != pid_) return std::nullopt;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Ends the child (SIGTERM, then SIGKILL past `limit`) and reaps it.
  void stop(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (wait_exit(limit)) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int stdout_fd_ = -1;
  std::string buffer_;
};

}  // namespace kestrova::test_support
