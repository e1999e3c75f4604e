// Opening addresses and folders through xdg-open.

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/posix/fd.h"
#include "platform/posix/shell_open_xdg.h"

extern char** environ;

namespace kestrova::platform {

namespace {

// The opener's file: a name with a slash as it is, any other name from PATH.
Result<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return fail(system_error_text(ENOENT));
}

// Starts `program` with the one argument and does not wait for it. A middle process starts it and
// ends at once, so the opener belongs to init and never lingers as an unreaped child of ours; the
// pipe tells whether the program could be run at all.
Status start_detached(const std::string& program, const std::string& argument) {
  TRY_ASSIGN(auto file, find_program(program));
  TRY_ASSIGN(auto pipe, make_pipe());
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};

  pid_t middle = ::fork();
  if (middle < 0) return fail(system_error_text(errno));
  if (middle == 0) {
    // Only async-signal-safe calls from here on: the parent may have other threads.
    ::close(pipe.read.get());
    pid_t opener = ::fork();
    if (opener == 0) {
      // Nothing of ours is inherited: a browser that outlives this program must not keep its
      // lock file, sockets or pipes open.
      ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
      ::execve(file.c_str(), argv.data(), environ);
    }
    int error = errno;
    if (opener > 0) ::_exit(0);
    [[maybe_unused]] auto n = ::write(pipe.write.get(), &error, sizeof error);
    ::_exit(127);
  }
  pipe.write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(pipe.read.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof error)) return fail(system_error_text(error));
  return {};
}

class XdgShellOpen final : public ShellOpen {
 public:
  explicit XdgShellOpen(std::string opener) : opener_(std::move(opener)) {}

  Status open_url(std::string_view url) override { return start(std::string(url)); }

  Status open_folder(const std::filesystem::path& folder) override {
    // An absolute path can never be taken for an option of the opener.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(folder, ec);
    if (ec) return fail(ec.message());
    return start(absolute.string());
  }

 private:
  Status start(const std::string& argument) {
    if (auto started = start_detached(opener_, argument); !started) {
      return fail(opener_ + ": " + started.error());
    }
    return {};
  }

  std::string opener_;
};

}  // namespace

std::unique_ptr<ShellOpen> make_xdg_shell_open(std::string opener) {
  return std::make_unique<XdgShellOpen>(std::move(opener));
}

}  // namespace kestrova::platform
