/*
 * Starts a virtual X server and, if one is installed, a private session bus before the first test,
 * and points this process's environment at them. Each child reports readiness with one line on
 * descriptor 3, the display number or the bus address. The variables must be set before GTK is
 * initialised. Without an X server the reason is kept as text for the suites to skip with; a
 * missing bus is tolerated.
 */
#include "host_webkit/display.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

extern char** environ;

// GTK, fontconfig and WebKit keep process-wide caches until exit, which the leak checker would
// report as the test's own.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its C name and drops leaks whose stack matches one of the
  // patterns.
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libwebkit2gtk\nleak:libjavascriptcoregtk\nleak:libfontconfig\n"
         "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libpango\nleak:libcairo\nleak:libEGL\n"
         "leak:libGL\nleak:libgallium\nleak:libdbus\nleak:libayatana\nleak:libdbusmenu\nleak:libatk\nleak:libatspi\n"
         "leak:libharfbuzz\nleak:libgdk_pixbuf\nleak:libsoup\nleak:libxkbcommon\nleak:libX11\n";
}

namespace kestrova::host::webkit::testing {

namespace {

struct Child {
  pid_t pid = -1;
  std::string line;  // what it wrote to the pipe first
};

// posix_spawn takes a path and does not search PATH, so the search happens here.
std::optional<std::string> find_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

// Starts `argv` with the write end of a pipe as descriptor 3 and reads its first line, giving up
// after a bound.
std::optional<Child> start_reporting(std::vector<std::string> argv) {
  int fds[2];
  // Close-on-exec leaves the child only the copy at descriptor 3, since dup2 does not pass the
  // flag on.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end open, a child that died early would never show as end of file, and
  // the read would last until the deadline.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  Child child{pid, {}};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char c;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // The short poll lets the loop look at the deadline while the child is silent.
    if (poll(&p, 1, 200) <= 0) continue;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    child.line += c;
  }
  close(fds[0]);
  if (child.line.empty()) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return std::nullopt;
  }
  return child;
}

void stop(Child& child) {
  // A pid of -1 means nothing runs. Passed to kill, it would signal every process this user may
  // signal.
  if (child.pid <= 0) return;
  kill(child.pid, SIGTERM);
  waitpid(child.pid, nullptr, 0);
  child.pid = -1;
}

class DisplayEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    auto xvfb = find_program("Xvfb");
    if (!xvfb) {
      problem_ = "Xvfb is not installed (Debian package xvfb): the window tests need a display";
      return;
    }
    auto x = start_reporting({*xvfb, "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"});
    if (!x) {
      problem_ = "Xvfb did not start";
      return;
    }
    xvfb_ = *x;
    // A reported "99" becomes ":99".
    setenv("DISPLAY", (":" + xvfb_.line).c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    // The tray items look for the session bus; a private one keeps them off the desktop's.
    if (auto bus = find_program("dbus-daemon")) {
      // `--nofork` keeps the spawned pid the daemon's own, so stop() reaches it.
      if (auto d = start_reporting({*bus, "--session", "--nofork", "--print-address=3"})) {
        dbus_ = *d;
        setenv("DBUS_SESSION_BUS_ADDRESS", dbus_.line.c_str(), 1);
      }
    }
  }

  void TearDown() override {
    stop(dbus_);
    stop(xvfb_);
  }

  std::string problem_;

 private:
  Child xvfb_;
  Child dbus_;
};

DisplayEnvironment* environment() {
  // GoogleTest takes ownership, so the environment must not be deleted here. The static makes
  // later calls return the same one.
  static DisplayEnvironment* env =
      static_cast<DisplayEnvironment*>(::testing::AddGlobalTestEnvironment(new DisplayEnvironment));
  return env;
}

// Registered before main runs the tests.
[[maybe_unused]] DisplayEnvironment* const kRegistered = environment();

}  // namespace

const std::string& display_problem() { return environment()->problem_; }

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Wakes the blocking iteration now and then so that the deadline is looked at.
  guint tick = g_timeout_add(20, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  // `done` is asked before the first iteration, so a condition that already holds returns without
  // running the loop.
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  // Left in place, the timer would go on firing in later loops.
  g_source_remove(tick);
  return ok;
}

}  // namespace kestrova::host::webkit::testing
