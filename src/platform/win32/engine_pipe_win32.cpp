#include "platform/win32/engine_pipe.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/windows/stream_handle.hpp>
#include <asio/write.hpp>

#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

auto bind_completion(EnginePipeStream::Completion c) {
  return asio::bind_cancellation_slot(
      c.cancel, asio::bind_executor(c.executor, [h = std::move(c.handler)](std::error_code ec, std::size_t n) mutable {
        h(ec, n);
      }));
}

// Every operation goes through one strand: the reader task, the requests and the write guard's
// timer reach the handle from different threads.
class Win32EnginePipeStream final : public EnginePipeStream,
                                    public std::enable_shared_from_this<Win32EnginePipeStream> {
 public:
  Win32EnginePipeStream(asio::windows::stream_handle handle, std::optional<std::uint32_t> peer)
      : strand_(asio::make_strand(handle.get_executor())), handle_(std::move(handle)), peer_(peer) {}

  void async_read_some(asio::mutable_buffer buffer, Completion c) override {
    asio::dispatch(strand_, [self = shared_from_this(), buffer, c = std::move(c)]() mutable {
      // A pipe the engine closed (or disconnected) reads as the end of the stream, as a socket's
      // end does.
      auto h = [handler = std::move(c.handler)](std::error_code ec, std::size_t n) mutable {
        if (ec == asio::error::broken_pipe || ec == asio::error::eof ||
            (ec.category() == asio::system_category() &&
             (ec.value() == ERROR_BROKEN_PIPE || ec.value() == ERROR_PIPE_NOT_CONNECTED))) {
          handler(std::error_code(), 0);
          return;
        }
        handler(ec, n);
      };
      self->handle_.async_read_some(buffer, bind_completion(Completion{c.executor, c.cancel, std::move(h)}));
    });
  }
  void async_write(asio::const_buffer buffer, Completion c) override {
    asio::dispatch(strand_, [self = shared_from_this(), buffer, c = std::move(c)]() mutable {
      asio::async_write(self->handle_, buffer, bind_completion(std::move(c)));
    });
  }
  void async_flush(Completion c) override {
    // FlushFileBuffers would block a runtime thread until the engine reads; the writes already
    // completed in order, which is what the callers wait for.
    asio::post(c.executor, [h = std::move(c.handler)]() mutable { h(std::error_code(), 0); });
  }
  void close() override {
    asio::dispatch(strand_, [self = shared_from_this()] {
      std::error_code ignored;
      if (self->handle_.is_open()) self->handle_.close(ignored);
    });
  }
  std::optional<std::uint32_t> peer_process_id() const override { return peer_; }
  std::string describe(const std::error_code& error) const override {
    if (error.category() == asio::system_category()) return win32::error_text(static_cast<DWORD>(error.value()));
    return error.message();
  }

 private:
  asio::strand<asio::any_io_executor> strand_;
  asio::windows::stream_handle handle_;
  std::optional<std::uint32_t> peer_;
};

}  // namespace

std::expected<std::shared_ptr<EnginePipeStream>, PipeOpenError> Win32EnginePipeConnector::open(
    asio::any_io_executor executor, std::string_view pipe_name) {
  const std::wstring name = win32::widen(pipe_name);
  win32::Handle pipe(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) {
    DWORD why = ::GetLastError();
    return std::unexpected(PipeOpenError{.busy = why == ERROR_PIPE_BUSY, .message = win32::error_text(why)});
  }
  // The server's process, so that supervision can refuse a pipe some other program created.
  std::optional<std::uint32_t> peer;
  ULONG server = 0;
  if (::GetNamedPipeServerProcessId(pipe.get(), &server) && server != 0) peer = static_cast<std::uint32_t>(server);

  std::error_code ec;
  asio::windows::stream_handle handle(executor);
  handle.assign(pipe.get(), ec);
  if (ec) return std::unexpected(PipeOpenError{.busy = false, .message = win32::error_text(static_cast<DWORD>(ec.value()))});
  pipe.release();
  return std::make_shared<Win32EnginePipeStream>(std::move(handle), peer);
}

}  // namespace kestrova::platform
