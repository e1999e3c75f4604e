#pragma once

// The engine pipe: the one local connection between the program and the engine.
//
// The engine listens under a pipe name (`\\.\pipe\kestrova-engine`). On Windows that name is the
// named pipe itself; on Linux it maps to a Unix-domain socket (`engine_pipe_path`), which is where
// the stand-in engine listens too. The program only ever opens the client end.
//
// A stream is asynchronous and bound to the executor it was opened on. Its operations follow the
// usual rules of this runtime: one read and one write may be in flight at the same time, each
// completes exactly once on the executor of its handler, and an operation whose cancellation slot
// is triggered completes with `operation_aborted`.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <asio/any_io_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/cancellation_signal.hpp>

#include "json/result.h"
#include "platform/env.h"

namespace kestrova::platform {

inline constexpr std::string_view kEnginePipeName = R"(\\.\pipe\kestrova-engine)";

// Where the socket of a pipe name lives on Linux: `${dir}/<last part of the name>.sock`, dir being
// KESTROVA_PIPE_DIR when set (tests), else XDG_RUNTIME_DIR, else /tmp/kestrova-<uid>.
std::filesystem::path engine_pipe_path(const Environment& env, std::string_view pipe_name);

class EnginePipeStream {
 public:
  // `bytes` read or written, or the error. A read of 0 bytes without an error is the end of the
  // stream. The handler runs on `executor`; `cancel` is the operation's cancellation slot (may be
  // unconnected).
  using Handler = std::move_only_function<void(std::error_code error, std::size_t bytes)>;

  struct Completion {
    asio::any_io_executor executor;
    asio::cancellation_slot cancel;
    Handler handler;
  };

  virtual ~EnginePipeStream() = default;

  // Reads what is there, at most the buffer's size.
  virtual void async_read_some(asio::mutable_buffer buffer, Completion completion) = 0;
  // Writes the whole buffer, or fails.
  virtual void async_write(asio::const_buffer buffer, Completion completion) = 0;
  // Writes what the stream takes at once, without waiting, from the calling thread; returns how
  // many bytes it took (0 when it would have to wait, has failed or is closed: async_write then
  // tells). Only a stream whose written bytes need no flush takes any; the others take none.
  // Never called while an async_write is in flight.
  virtual std::size_t try_write_now(asio::const_buffer /*buffer*/) { return 0; }
  // Returns once the engine has read everything written so far, where the platform can tell; a
  // socket has no such wait and completes at once.
  virtual void async_flush(Completion completion) = 0;
  // Ends both directions at once; operations in flight complete with an error.
  virtual void close() = 0;
  // The process at the other end, so that supervision can refuse a server that is not the engine
  // it expects.
  virtual std::optional<std::uint32_t> peer_process_id() const = 0;
  // The system's description of an error of this stream.
  virtual std::string describe(const std::error_code& error) const { return error.message(); }
};

// Why a pipe did not open.
struct PipeOpenError {
  // Every instance is taken: the caller may wait and try again.
  bool busy = false;
  // The system's description of the failure.
  std::string message;
};

// The facility that opens the client end of a pipe.
class EnginePipeConnector {
 public:
  virtual ~EnginePipeConnector() = default;
  virtual std::expected<std::shared_ptr<EnginePipeStream>, PipeOpenError> open(
      asio::any_io_executor executor, std::string_view pipe_name) = 0;
  // What `open` really opens for `pipe_name`, as log lines and errors name it: the pipe's own name
  // on Windows, the socket's path where the pipe is a socket.
  virtual std::string endpoint_name(std::string_view pipe_name) const { return std::string(pipe_name); }
};

}  // namespace kestrova::platform
