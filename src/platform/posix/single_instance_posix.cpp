// The single-instance guard on Linux: an flock held for the program's life and a Unix socket on
// which the holder hears about later launches.
//
// A later launch sends its working folder and arguments, each ended by a NUL byte (neither can
// hold one), closes its sending side and waits for "ok", which the holder writes once its handler
// has run.

#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/posix/fd.h"
#include "platform/posix/single_instance_posix.h"

namespace kestrova::platform {

namespace {

constexpr std::string_view kLockName = "kestrova-instance.lock";
constexpr std::string_view kSocketName = "kestrova-instance.sock";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr int kExchangeTimeoutMs = 2000;
constexpr auto kConnectRetryDelay = std::chrono::milliseconds(50);

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) return fail(text + ": " + system_error_text(ENAMETOOLONG));
  std::memcpy(address.sun_path, text.data(), text.size());
  return address;
}

// The folder must be ours alone: the socket in it takes orders to show the window.
Status prepare_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(folder.string() + ": " + system_error_text(errno));
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fail(folder.string() + ": " + system_error_text(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return fail(folder.string() + " is not a folder private to this user");
  }
  return {};
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Everything until the peer closes its side, within the size limit and the deadline.
std::optional<std::string> read_to_end(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string data;
  char buffer[4096];
  for (;;) {
    if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buffer, static_cast<std::size_t>(n));
    if (data.size() > kMaxMessage) return std::nullopt;
  }
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

class PosixInstanceGuard final : public InstanceGuard {
 public:
  PosixInstanceGuard(Fd lock, Fd listener, PipePair wake, std::filesystem::path socket_path, SecondLaunchHandler handler)
      : lock_(std::move(lock)),
        listener_(std::move(listener)),
        wake_(std::move(wake)),
        socket_path_(std::move(socket_path)),
        handler_(std::move(handler)) {
    thread_ = std::thread([this] { listen(); });
  }

  ~PosixInstanceGuard() override {
    char byte = 0;
    [[maybe_unused]] auto n = ::write(wake_.write.get(), &byte, 1);
    thread_.join();
    // Still holding the lock, so the socket is certainly ours to remove.
    ::unlink(socket_path_.c_str());
  }

 private:
  void listen() {
    for (;;) {
      pollfd p[2] = {{listener_.get(), POLLIN, 0}, {wake_.read.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents != 0) return;
      if (p[0].revents & POLLIN) serve(Fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)));
    }
  }

  void serve(Fd peer) {
    if (!peer || !same_user(peer.get())) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeTimeoutMs);
    auto message = read_to_end(peer.get(), deadline);
    if (!message) return;
    auto request = decode_launch_request(*message);
    if (!request) return;
    if (handler_) handler_(std::move(*request));
    write_all(peer.get(), "ok");
  }

  Fd lock_;
  Fd listener_;
  PipePair wake_;
  std::filesystem::path socket_path_;
  SecondLaunchHandler handler_;
  std::thread thread_;
};

class PosixSingleInstance final : public SingleInstance {
 public:
  PosixSingleInstance(std::filesystem::path folder, PosixInstanceOptions options)
      : folder_(std::move(folder)), options_(options) {}

  Result<InstanceClaim> claim(const LaunchRequest& self, SecondLaunchHandler on_second_launch) override {
    TRY(prepare_folder(folder_));
    const auto lock_path = folder_ / kLockName;
    const auto socket_path = folder_ / kSocketName;
    TRY_ASSIGN(auto address, socket_address(socket_path));

    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock) return fail(lock_path.string() + ": " + system_error_text(errno));
    int locked;
    while ((locked = ::flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      if (errno != EWOULDBLOCK) return fail(lock_path.string() + ": " + system_error_text(errno));
      return InstanceClaim{tell_holder(address, self), nullptr};
    }

    // A socket left by a copy that died is stale: only the lock holder may listen.
    ::unlink(socket_path.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return fail(system_error_text(errno));
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 8) != 0) {
      return fail(socket_path.string() + ": " + system_error_text(errno));
    }
    TRY_ASSIGN(auto wake, make_pipe());
    auto guard = std::make_unique<PosixInstanceGuard>(std::move(lock), std::move(listener), std::move(wake),
                                                      socket_path, std::move(on_second_launch));
    return InstanceClaim{InstanceRole::Primary, std::move(guard)};
  }

 private:
  InstanceRole tell_holder(const sockaddr_un& address, const LaunchRequest& self) {
    Fd peer;
    for (int attempt = 0; attempt < std::max(options_.connect_attempts, 1); ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(kConnectRetryDelay);
      peer = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      if (!peer) return InstanceRole::Unreachable;
      if (::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
      const int error = errno;
      peer.reset();
      // Only a holder that is not listening yet is worth waiting for.
      if (error != ENOENT && error != ECONNREFUSED) break;
    }
    if (!peer || !write_all(peer.get(), encode_launch_request(self))) return InstanceRole::Unreachable;
    ::shutdown(peer.get(), SHUT_WR);
    // The holder has the message once it was written; the answer only says its handler ran.
    read_to_end(peer.get(), std::chrono::steady_clock::now() + std::chrono::milliseconds(kExchangeTimeoutMs));
    return InstanceRole::Secondary;
  }

  std::filesystem::path folder_;
  PosixInstanceOptions options_;
};

}  // namespace

std::filesystem::path single_instance_folder(const Environment& env) {
  if (auto runtime = env_path(env, "XDG_RUNTIME_DIR")) return *runtime;
  return std::filesystem::path("/tmp") / ("kestrova-" + std::to_string(::geteuid()));
}

std::unique_ptr<SingleInstance> make_posix_single_instance(std::filesystem::path folder, PosixInstanceOptions options) {
  return std::make_unique<PosixSingleInstance>(std::move(folder), options);
}

}  // namespace kestrova::platform
