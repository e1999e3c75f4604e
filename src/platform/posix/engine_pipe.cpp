#include "platform/posix/engine_pipe.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

namespace kestrova::platform {

namespace {

using Socket = asio::local::stream_protocol::socket;

// The last component of a pipe name: `\\.\pipe\kestrova-engine` gives `kestrova-engine`. A name
// cannot climb out of the socket folder.
std::string socket_stem(std::string_view pipe_name) {
  auto cut = pipe_name.find_last_of("\\/");
  std::string stem(cut == std::string_view::npos ? pipe_name : pipe_name.substr(cut + 1));
  if (stem.empty() || stem == "." || stem == "..") stem = "kestrova-engine";
  return stem;
}

auto bind_completion(EnginePipeStream::Completion c) {
  auto handler = [h = std::move(c.handler)](std::error_code ec, std::size_t n) mutable { h(ec, n); };
  return asio::bind_cancellation_slot(c.cancel, asio::bind_executor(std::move(c.executor), std::move(handler)));
}

// The reader task, the requests and the write guard's timer all reach the socket from different
// threads; the writes and closing go through one strand.
class UnixEnginePipeStream final : public EnginePipeStream,
                                   public std::enable_shared_from_this<UnixEnginePipeStream> {
 public:
  UnixEnginePipeStream(Socket socket, std::optional<std::uint32_t> peer)
      : strand_(asio::make_strand(socket.get_executor())), socket_(std::move(socket)), peer_(peer) {}

  // Started right here, on the reader's own thread, rather than through the strand: the reader is
  // the only one to read, one read at a time, and the socket's reads and writes each keep their own
  // queue in the reactor, under its lock. What a read must never overlap is closing, which the
  // close lock keeps apart; a read started after it completes with an error as any other does.
  void async_read_some(asio::mutable_buffer buffer, Completion c) override {
    std::lock_guard lock(close_mutex_);
    socket_.async_read_some(buffer, bind_completion(std::move(c)));
  }
  // Every step of a write runs on the strand, also the steps after a part of the buffer was taken,
  // so none overlaps closing; only its end goes to the caller's executor.
  void async_write(asio::const_buffer buffer, Completion c) override {
    asio::dispatch(strand_, [self = shared_from_this(), buffer, c = std::move(c)]() mutable {
      auto cancel = c.cancel;
      auto done = [executor = std::move(c.executor), h = std::move(c.handler)](std::error_code ec,
                                                                                std::size_t n) mutable {
        asio::dispatch(executor, [h = std::move(h), ec, n]() mutable { h(ec, n); });
      };
      asio::async_write(self->socket_, buffer,
                        asio::bind_cancellation_slot(cancel, asio::bind_executor(self->strand_, std::move(done))));
    });
  }
  std::size_t try_write_now(asio::const_buffer buffer) override {
    std::lock_guard lock(close_mutex_);
    if (!socket_.is_open()) return 0;
    ssize_t n = ::send(socket_.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  void async_flush(Completion c) override {
    asio::post(c.executor, [h = std::move(c.handler)]() mutable { h(std::error_code(), 0); });
  }
  void close() override {
    asio::dispatch(strand_, [self = shared_from_this()] {
      std::error_code ignored;
      std::lock_guard lock(self->close_mutex_);
      if (!self->socket_.is_open()) return;
      self->socket_.shutdown(Socket::shutdown_both, ignored);
      self->socket_.close(ignored);
    });
  }
  std::optional<std::uint32_t> peer_process_id() const override { return peer_; }

 private:
  asio::strand<asio::any_io_executor> strand_;
  // A write made at once and the start of a read run on the caller's thread, outside the strand:
  // neither overlaps closing, so neither reaches a descriptor closed (and perhaps reused) meanwhile.
  std::mutex close_mutex_;
  Socket socket_;
  std::optional<std::uint32_t> peer_;
};

std::optional<std::uint32_t> peer_pid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return std::nullopt;
  return static_cast<std::uint32_t>(cred.pid);
}

}  // namespace

std::filesystem::path engine_pipe_path(const Environment& env, std::string_view pipe_name) {
  std::filesystem::path dir;
  if (auto v = env_path(env, "KESTROVA_PIPE_DIR")) dir = *v;
  else if (auto x = env_path(env, "XDG_RUNTIME_DIR")) dir = *x;
  else dir = std::filesystem::path("/tmp") / ("kestrova-" + std::to_string(::getuid()));
  return dir / (socket_stem(pipe_name) + ".sock");
}

std::string UnixEnginePipeConnector::endpoint_name(std::string_view pipe_name) const {
  return engine_pipe_path(env_, pipe_name).string();
}

std::expected<std::shared_ptr<EnginePipeStream>, PipeOpenError> UnixEnginePipeConnector::open(
    asio::any_io_executor executor, std::string_view pipe_name) {
  auto path = engine_pipe_path(env_, pipe_name).string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return std::unexpected(PipeOpenError{.busy = false, .message = std::strerror(ENAMETOOLONG)});
  }
  std::memcpy(address.sun_path, path.data(), path.size());

  std::error_code ec;
  Socket socket(executor);
  socket.open(asio::local::stream_protocol(), ec);
  // Non-blocking from the start, so that no operation has to change the socket's mode when it
  // starts: a read and a write may then start on two threads at once (see async_read_some).
  if (!ec) socket.non_blocking(true, ec);
  if (ec) return std::unexpected(PipeOpenError{.busy = false, .message = ec.message()});
  // A non-blocking connect never waits: EAGAIN means the listener's queue is full, which is what
  // "every instance is busy" is on this system.
  if (::connect(socket.native_handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    int err = errno;
    return std::unexpected(PipeOpenError{.busy = err == EAGAIN, .message = std::strerror(err)});
  }
  auto peer = peer_pid(socket.native_handle());
  return std::make_shared<UnixEnginePipeStream>(std::move(socket), peer);
}

}  // namespace kestrova::platform
