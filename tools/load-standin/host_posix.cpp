// The generator's system on Linux: the parent-death signal marks a contained start.

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "host.h"

namespace kestrova::loadgen {

namespace {

// Ties the generator to the process that launched it and moves bytes over its standard streams.
// The parent id noted at startup is kept here and compared on later liveness checks, so
// remember_parent has to run before parent_alive is asked.
pid_t first_parent = 0;

}  // namespace

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

std::uint32_t own_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool started_contained() {
  int death_signal = 0;
  return ::prctl(PR_GET_PDEATHSIG, &death_signal) == 0 && death_signal != 0;
}

void remember_parent() { first_parent = ::getppid(); }

bool parent_alive(std::uint32_t named_parent) {
  if (::getppid() != first_parent) return false;
  if (named_parent == 0) return true;
  // Signal 0 delivers nothing and only tests that the process exists. A refusal such as EPERM
  // still proves it is there, so only ESRCH counts as gone.
  return ::kill(static_cast<pid_t>(named_parent), 0) == 0 || errno != ESRCH;
}

bool write_output(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    auto n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

long read_input(char* buffer, std::size_t size, std::chrono::milliseconds wait) {
  for (;;) {
    pollfd pfd{STDIN_FILENO, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    auto n = ::read(STDIN_FILENO, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    // Once poll reports readiness, a read of 0 bytes means end of input; it becomes -1 because 0
    // already stands for a timeout.
    return n > 0 ? static_cast<long>(n) : -1;
  }
}

}  // namespace kestrova::loadgen
