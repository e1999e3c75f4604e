/*
 * Waits for processes by pid, reads pipes to their end or to a line feed, and starts a server
 * inside a containment. start_server returns only after read_line has the child's first output, so
 * its caller gets a process that has already spoken.
 */
#include "child_watch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace kestrova::platform::testing {

bool ends_within(std::uint32_t pid, std::chrono::milliseconds limit) {
  // A pidfd turns readable when its process ends, and unlike waitpid it also works for processes
  // that are not children of the caller.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, static_cast<int>(limit.count()));
  while (r < 0 && errno == EINTR);
  ::close(fd);
  return r > 0;
}

std::string read_all(PipeReader& reader) {
  std::string out;
  char buffer[4096];
  for (;;) {
    auto n = reader.read_some(buffer, sizeof buffer);
    // A read error and the end of the pipe are treated alike: the text so far is returned.
    if (!n || *n == 0) return out;
    out.append(buffer, *n);
  }
}

std::string read_line(PipeReader& reader) {
  std::string out;
  char c;
  for (;;) {
    // Reading one byte at a time leaves everything after the line feed in the pipe.
    auto n = reader.read_some(&c, 1);
    if (!n || *n == 0 || c == '\n') return out;
    out.push_back(c);
  }
}

}  // namespace kestrova::platform::testing

#include "server_process.h"

namespace kestrova::platform::testing {

std::unique_ptr<ServerProcess> start_server(std::string program, std::vector<std::string> arguments) {
  auto server = std::make_unique<ServerProcess>();
  server->processes = make_system_processes();
  auto containment = server->processes->create_containment({});
  if (!containment) return nullptr;
  server->containment = std::move(*containment);
  ProcessOptions o{.program = std::move(program), .arguments = std::move(arguments)};
  o.standard_input = StreamMode::Discard;
  o.standard_output = StreamMode::Pipe;
  o.standard_error = StreamMode::Discard;
  auto process = server->processes->start(*server->containment, o);
  if (!process) return nullptr;
  server->process = std::move(*process);
  auto out = server->process->take_stdout();
  server->first_line = read_line(*out);
  // An empty line also counts as a failed start, as when the child ends without printing.
  if (server->first_line.empty()) return nullptr;
  return server;
}

}  // namespace kestrova::platform::testing
