/*
 * Starts a fake opener through make_xdg_shell_open and checks what really reaches it. SetUp makes
 * a FIFO and a script; a test calls open_url or open_folder, then report() reads what the script
 * wrote and splits it into arguments and descriptor targets. The script waits at the FIFO until
 * report() opens it, so a successful launch has to be followed by a report(). The last test gets
 * no script running and compares error texts instead.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_shell/test_folder.h"
#include "platform/posix/shell_open_xdg.h"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;

// The opener is a script that sends its arguments (each ended by NUL), a line feed and what each of
// its open descriptors refers to through a FIFO, which the test reads to the end.
class XdgShellOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fifo_ = dir_ / "report";
    // The FIFO has to exist before the opener runs: the script's redirection would otherwise
    // create a plain file of that name.
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    opener_ = dir_ / "fake-open";
    std::ofstream(opener_) << "#!/bin/sh\nexec > '" << fifo_.string() << "'\nprintf '%s\\0' \"$@\"\necho\n"
                           << "for f in /proc/$$/fd/*; do readlink \"$f\"; done\n";
    fs::permissions(opener_, fs::perms::owner_all);
  }

  // What the opener reported: its arguments and the targets of its descriptors.
  std::pair<std::vector<std::string>, std::string> report() {
    // O_NONBLOCK lets the open return even when the script has not reached its redirection yet;
    // the waiting is left to poll, which has a time limit. A read of 0 bytes then means that the
    // script has closed its side.
    int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    std::string data;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      // A safety net against an opener that never runs, not a measure of anything.
      if (::poll(&p, 1, 20000) <= 0) break;
      char buffer[4096];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto line = data.find('\n');
    std::vector<std::string> args;
    std::string_view rest = std::string_view(data).substr(0, line);
    while (!rest.empty()) {
      auto end = rest.find('\0');
      args.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end + 1);
    }
    return {args, line == std::string::npos ? "" : data.substr(line + 1)};
  }

  test_support::TestFolder folder_{"open"};
  const fs::path& dir_ = folder_.path();
  fs::path fifo_, opener_;
};

// A shell on the way would split this text at the space or the semicolon, or run touch and leave a
// file x in the current folder.
TEST_F(XdgShellOpenTest, AddressIsOneArgumentThatNoShellReads) {
  auto shell = make_xdg_shell_open(opener_.string());
  const std::string url = "https://quorel.com/a b;$(touch x)'\"`*`";
  ASSERT_TRUE(shell->open_url(url));
  auto [args, fds] = report();
  EXPECT_EQ(args, std::vector<std::string>{url});
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(XdgShellOpenTest, OurDescriptorsAreNotInherited) {
  const fs::path marker = dir_ / "held-by-the-program";
  int leaked = ::open(marker.c_str(), O_RDWR | O_CREAT, 0600);  // deliberately without close-on-exec
  ASSERT_GE(leaked, 3);
  auto shell = make_xdg_shell_open(opener_.string());
  ASSERT_TRUE(shell->open_url("https://quorel.com/"));
  auto [args, fds] = report();
  ::close(leaked);
  EXPECT_EQ(fds.find(marker.string()), std::string::npos) << fds;
  // The script's own output goes to the FIFO, so this path must be listed. Without this line an
  // empty listing would pass the check above.
  EXPECT_NE(fds.find(fifo_.string()), std::string::npos) << fds;
}

// The name begins with a hyphen, which an opener could take for an option; joined to the current
// folder it begins with a slash.
TEST_F(XdgShellOpenTest, FolderIsPassedAsAnAbsolutePath) {
  auto shell = make_xdg_shell_open(opener_.string());
  ASSERT_TRUE(shell->open_folder("-relative folder"));
  auto [args, fds] = report();
  EXPECT_EQ(args, std::vector<std::string>{(fs::current_path() / "-relative folder").string()});
}

TEST_F(XdgShellOpenTest, AnOpenerThatCannotRunIsReported) {
  auto missing = make_xdg_shell_open((dir_ / "missing").string());
  EXPECT_EQ(missing->open_url("https://quorel.com/").error(), (dir_ / "missing").string() + ": No such file or directory");
  fs::permissions(opener_, fs::perms::owner_read | fs::perms::owner_write);
  auto not_runnable = make_xdg_shell_open(opener_.string());
  EXPECT_EQ(not_runnable->open_folder(dir_).error(), opener_.string() + ": Permission denied");
  auto unknown = make_xdg_shell_open("kestrova-no-such-opener");
  EXPECT_EQ(unknown->open_url("https://quorel.com/").error(), "kestrova-no-such-opener: No such file or directory");
}

}  // namespace
}  // namespace kestrova::platform
