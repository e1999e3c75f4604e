#include "pipe/standin_engine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace kestrova::pipe::test {

namespace {

using Steady = std::chrono::steady_clock;

int ms_left(Steady::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

constexpr std::string_view kListening = "listening on ";

}  // namespace

StandinEngine::StandinEngine(std::vector<std::string> args) {
  char folder[] = "/tmp/kestrova-pipe-standin-XXXXXX";
  if (!::mkdtemp(folder)) return;
  dir_ = folder;

  std::vector<std::string> argv_s = {KESTROVA_ENGINE_STANDIN, "--quiet", "--record", (dir_ / "received.txt").string()};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The test's own environment, with the socket folder set (replacing any inherited one).
  std::string pipe_dir = "KESTROVA_PIPE_DIR=" + dir_.string();
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KESTROVA_PIPE_DIR=", 18) != 0) envp.push_back(*e);
  envp.push_back(pipe_dir.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  stdout_fd_ = out[0];
  if (spawned != 0) return;
  pid_ = pid;
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));

  // The engine prints where it listens once the socket accepts connections.
  std::string text;
  auto deadline = Steady::now() + kEngineWait;
  while (text.find('\n') == std::string::npos) {
    pollfd p{stdout_fd_, POLLIN, 0};
    if (::poll(&p, 1, ms_left(deadline)) <= 0) return;
    char buf[512];
    ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    if (n <= 0) return;
    text.append(buf, static_cast<std::size_t>(n));
  }
  auto at = text.find(kListening);
  if (at == std::string::npos) return;
  listening_on_ = text.substr(at + kListening.size(), text.find('\n', at) - at - kListening.size());
  started_ = true;
}

StandinEngine::~StandinEngine() {
  stop();
  if (pidfd_ >= 0) ::close(pidfd_);
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

void StandinEngine::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  bool ended = true;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    ended = ::poll(&p, 1, static_cast<int>(kEngineWait.count())) > 0;
  }
  if (!ended) ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::vector<std::string> StandinEngine::received_lines() const {
  std::ifstream in(dir_ / "received.txt", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace kestrova::pipe::test
