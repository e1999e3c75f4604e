// The real kestrova with its own window on a private X display, the stand-in engine beside it: the
// window appears, a closed (hidden) window comes back when the program is launched again, and
// --minimized starts hidden. The window is watched from outside over X, the program's log through
// inotify; every wait is bounded and none is asserted as a duration.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_window/screen.h"
#include "host_webkit/display.h"

// The private display's leak suppressions for GTK and WebKit (tests/host_webkit/display.cpp); the
// program under test is given the same ones.
extern "C" const char* __lsan_default_suppressions();

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using kestrova::app::testing::Screen;

constexpr auto kWait = 60s;
constexpr std::size_t kPaintedColours = 16;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One run of kestrova with the test's data, runtime and engine socket folders; its output goes to
// a file in the folder.
class Program {
 public:
  // `display`: the DISPLAY the program is given; the test's own when absent.
  Program(const fs::path& root, std::vector<std::string> arguments, const std::string& name,
          std::optional<std::string> display = std::nullopt) {
    std::string out = (root / (name + ".out")).string();
    std::string suppressions = (root / "lsan.supp").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::dup2(fd, STDERR_FILENO);
      }
      ::setenv("APPDATA", (root / "roaming").c_str(), 1);
      ::setenv("LOCALAPPDATA", (root / "local").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
      ::setenv("KESTROVA_PIPE_DIR", (root / "pipe").c_str(), 1);
      if (display) ::setenv("DISPLAY", display->c_str(), 1);
      ::setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(KESTROVA_EXE)};
      for (auto& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(KESTROVA_EXE, argv.data());
      ::_exit(127);
    }
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  }
  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }

  // The exit code once it has ended (bounded); none when it did not end or was killed by a signal.
  std::optional<int> wait_exit() {
    if (!status_) {
      pollfd p{pidfd_, POLLIN, 0};
      if (pidfd_ < 0 || ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) <= 0)
        return std::nullopt;
      int status = 0;
      ::waitpid(pid_, &status, 0);
      status_ = status;
    }
    return WIFEXITED(*status_) ? std::optional<int>(WEXITSTATUS(*status_)) : std::nullopt;
  }

  // Quits as the session's end would.
  std::optional<int> quit() {
    ::kill(pid_, SIGTERM);
    return wait_exit();
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
};

// A file the program writes (its log, its output), read again whenever its folder changes.
class LogWatch {
 public:
  explicit LogWatch(const fs::path& folder, const std::string& name = "kestrova.log")
      : file_(folder / name), fd_(inotify_init1(IN_CLOEXEC)) {
    fs::create_directories(folder);
    if (fd_ >= 0) inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MODIFY | IN_MOVED_TO);
  }
  ~LogWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  // Waits (bounded) for a line holding `text`.
  bool wait_for(std::string_view text) {
    auto deadline = Clock::now() + kWait;
    for (;;) {
      if (read_text(file_).find(text) != std::string::npos) return true;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, ms_left(deadline)) <= 0) return read_text(file_).find(text) != std::string::npos;
      char events[4096];
      (void)::read(fd_, events, sizeof events);
    }
  }

  std::string text() const { return read_text(file_); }

 private:
  fs::path file_;
  int fd_;
};

class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    KESTROVA_NEED_DISPLAY();
    // Short: the single-instance socket's path inside it must fit a Unix socket address.
    std::string name = (fs::temp_directory_path() / "kw-XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    root = name;
    for (auto sub : {"roaming", "local", "runtime", "pipe"}) fs::create_directories(root / sub);
    std::ofstream(root / "lsan.supp") << __lsan_default_suppressions();
    log.emplace(root / "local" / "com.quorel.kestrova" / "logs");
    screen.emplace();
    ASSERT_TRUE(screen->open()) << "the private display cannot be opened";
  }

  void TearDown() override {
    screen.reset();
    log.reset();
    if (!root.empty() && !HasFailure()) fs::remove_all(root);
  }

  std::string diagnostics() {
    std::string out = "\n--- log ---\n" + (log ? log->text() : std::string());
    for (const auto& entry : fs::directory_iterator(root)) {
      if (entry.path().extension() == ".out") out += "\n--- " + entry.path().filename().string() + " ---\n" + read_text(entry.path());
    }
    return out;
  }

  bool engine_connected() { return log->wait_for("supervisor: connected to engine"); }

  fs::path root;
  std::optional<LogWatch> log;
  std::optional<Screen> screen;
};

TEST_F(ProgramWindow, ShowsThePageAndALaterLaunchBringsTheClosedWindowBack) {
  Program first(root, {}, "first");
  ASSERT_TRUE(screen->wait_for([&] { return screen->shown_window(first.pid()).has_value(); }))
      << "the window never appeared" << diagnostics();
  EXPECT_EQ(log->text().find("serving the interface to a browser"), std::string::npos) << diagnostics();

  // The page shows the engine's sensors once its calls have been answered.
  ASSERT_TRUE(engine_connected()) << diagnostics();
  auto window = screen->shown_window(first.pid());
  ASSERT_TRUE(window);
  // The page has drawn itself (text, panels, the engine's readings) over the window's background.
  EXPECT_TRUE(screen->wait_for([&] { return screen->colours(*window) >= kPaintedColours; }))
      << "the page never painted" << diagnostics();
  fs::create_directories(KESTROVA_APP_WINDOW_SHOTS);
  EXPECT_TRUE(screen->screenshot(*window, fs::path(KESTROVA_APP_WINDOW_SHOTS) / "kestrova-window.png"));

  // Closing only hides the window: the program lives on.
  screen->request_close(*window);
  ASSERT_TRUE(screen->wait_for([&] { return !screen->shown_window(first.pid()); }))
      << "the window did not hide on close" << diagnostics();

  Program second(root, {}, "second");
  EXPECT_EQ(second.wait_exit(), 0) << diagnostics();
  EXPECT_TRUE(screen->wait_for([&] { return screen->shown_window(first.pid()).has_value(); }))
      << "the running copy did not show its window" << diagnostics();

  EXPECT_EQ(first.quit(), 0) << diagnostics();
}

TEST_F(ProgramWindow, MinimizedStartsHiddenUntilLaunchedAgain) {
  Program first(root, {"--minimized"}, "first");
  ASSERT_TRUE(log->wait_for("Kestrova ")) << diagnostics();
  // By the time the engine it started has connected the window's loop has long been running.
  ASSERT_TRUE(engine_connected()) << diagnostics();
  EXPECT_FALSE(screen->shown_window(first.pid())) << "the window showed despite --minimized";

  Program second(root, {}, "second");
  EXPECT_EQ(second.wait_exit(), 0) << diagnostics();
  EXPECT_TRUE(screen->wait_for([&] { return screen->shown_window(first.pid()).has_value(); }))
      << "the running copy did not show its window" << diagnostics();

  EXPECT_EQ(first.quit(), 0) << diagnostics();
}

TEST_F(ProgramWindow, ADisplayThatCannotBeOpenedFallsBackToTheBrowserHost) {
  // A display name no server answers: the window cannot be made, the browser host serves instead.
  Program program(root, {}, "program", ":4095");
  ASSERT_TRUE(log->wait_for("the window cannot be made")) << diagnostics();
  LogWatch output(root, "program.out");
  ASSERT_TRUE(output.wait_for("/?token=")) << "the browser host never said where to open the interface" << diagnostics();
  EXPECT_EQ(program.quit(), 0) << diagnostics();
}

}  // namespace
