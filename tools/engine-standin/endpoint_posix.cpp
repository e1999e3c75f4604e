// The stand-in's endpoint on Linux: a Unix-domain stream socket, polled.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <vector>

#include "endpoint.h"

namespace kestrova::standin {

namespace {

// Reads errno at the moment of the call, so it has to run before another system call overwrites
// the cause.
std::string socket_error_text() { return std::strerror(errno); }

bool make_nonblocking(int fd) {
  // The current flags are read first so that setting O_NONBLOCK keeps the others.
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Owns the listening socket and its file. Accepted connections are bare descriptors that it does
// not track, so the caller must close each one.
class SocketEndpoint final : public Endpoint {
 public:
  ~SocketEndpoint() override { release(); }

  Status listen(const std::string& path) override {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating null: where it has 108 bytes, the longest path taken
    // is 107. The copy below relies on this when it takes size() + 1 bytes.
    if (path.empty() || path.size() >= sizeof(addr.sun_path))
      return fail("socket path is empty or longer than " + std::to_string(sizeof(addr.sun_path) - 1) + " bytes: " + path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    // A bare file name has no parent path and needs no folder.
    if (!dir.empty()) {
      std::error_code ec;
      if (!std::filesystem::exists(dir, ec)) {
        // Only the last folder is ours to create, and only for this user.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
          return fail("cannot create " + dir.string() + ": " + socket_error_text());
      }
    }

    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return fail("socket: " + socket_error_text());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      if (errno != EADDRINUSE) return fail("bind " + path + ": " + socket_error_text());
      // A socket file is there: another engine answering on it keeps it; a stale one is replaced.
      int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // connect succeeds only while some process listens on the path; a socket file left by an
      // ended process refuses it.
      bool alive = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
      if (probe >= 0) ::close(probe);
      if (alive) return fail("another engine is already listening on " + path);
      ::unlink(path.c_str());
      if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        return fail("bind " + path + ": " + socket_error_text());
    }
    // Recorded only once bind has succeeded. release() unlinks this path, so recording it earlier
    // would let a refused listen delete the running engine's socket file.
    bound_path_ = path;
    if (::listen(listen_fd_, 16) != 0) return fail("listen: " + socket_error_text());
    // Lets accept() return nothing when no client waits, instead of holding up the loop.
    if (!make_nonblocking(listen_fd_)) return fail("fcntl: " + socket_error_text());
    return {};
  }

  std::optional<int> accept() override {
    if (listen_fd_ < 0) return std::nullopt;
    // On Linux an accepted socket does not inherit O_NONBLOCK from the listening one, so it is
    // asked for here.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return std::nullopt;
    return fd;
  }

  IoResult read(int fd, char* buffer, std::size_t size) override {
    for (;;) {
      ssize_t n = ::recv(fd, buffer, size, 0);
      if (n > 0) return {IoResult::Kind::Done, static_cast<std::size_t>(n)};
      // Zero bytes mean that the peer has finished sending. A zero `size` would look the same, so
      // callers must offer room.
      if (n == 0) return {IoResult::Kind::Closed, 0};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoResult::Kind::WouldBlock, 0};
      return {IoResult::Kind::Failed, 0};
    }
  }

  IoResult write(int fd, const char* data, std::size_t size) override {
    for (;;) {
      // May take fewer bytes than offered; the caller has to send the rest later.
      ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n >= 0) return {IoResult::Kind::Done, static_cast<std::size_t>(n)};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {IoResult::Kind::WouldBlock, 0};
      return {IoResult::Kind::Failed, 0};
    }
  }

  void close(int fd) override { ::close(fd); }

  // Both fields are reset, so the destructor's call after an explicit release does nothing and
  // cannot unlink a file that another engine has since created there.
  void release() override {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    if (!bound_path_.empty()) ::unlink(bound_path_.c_str());
    bound_path_.clear();
  }

  void wait(std::span<const int> connections, std::span<const std::uint8_t> want_write, int timeout_ms) override {
    std::vector<pollfd> fds;
    if (listen_fd_ >= 0) fds.push_back({listen_fd_, POLLIN, 0});
    for (std::size_t i = 0; i < connections.size(); ++i) {
      short events = POLLIN;
      // Room to write is asked for only where output waits: an idle socket nearly always has room,
      // and poll would return at once. want_write must be as long as connections. The poll results
      // are dropped, since the non-blocking calls find out what is ready.
      if (want_write[i]) events |= POLLOUT;
      fds.push_back({connections[i], events, 0});
    }
    ::poll(fds.data(), fds.size(), timeout_ms);
  }

 private:
  int listen_fd_ = -1;
  std::string bound_path_;
};

}  // namespace

std::unique_ptr<Endpoint> make_endpoint() { return std::make_unique<SocketEndpoint>(); }

std::uint64_t own_process_id() { return static_cast<std::uint64_t>(::getpid()); }

// Applies to the whole process, so it also covers writes made without MSG_NOSIGNAL.
void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace kestrova::standin
