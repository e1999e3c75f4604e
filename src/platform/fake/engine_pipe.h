#pragma once

// A scriptable engine pipe for tests: the test plays the engine. It pushes the bytes the engine
// sends, closes the engine's end, holds or fails the program's writes, and reads back every byte
// the program wrote. The connector hands out the connections (or refusals) the test queued.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/engine_pipe.h"

namespace kestrova::platform {

class FakeEnginePipe : public std::enable_shared_from_this<FakeEnginePipe> {
 public:
  // The engine's side.
  void send(std::string_view bytes);
  // The engine closes its end: reads end once the bytes sent before are taken.
  void close();
  // Makes the program's reads fail with `error` (once the bytes sent before are taken).
  void fail_reads(std::error_code error);
  // While held, the program's writes wait, as when the engine stops reading the pipe.
  void hold_writes(bool hold);
  void fail_next_write(std::error_code error);
  void set_peer_process_id(std::optional<std::uint32_t> pid);

  std::string written() const;
  // The complete lines the program wrote, without their line feeds.
  std::vector<std::string> written_lines() const;
  bool closed_by_program() const;
  bool read_pending() const;
  bool write_pending() const;

  // The program's side, through FakeEnginePipeStream.
  void start_read(asio::mutable_buffer buffer, EnginePipeStream::Completion completion);
  void start_write(asio::const_buffer buffer, EnginePipeStream::Completion completion);
  void close_from_program();
  std::optional<std::uint32_t> peer_process_id() const;

 private:
  struct PendingRead {
    asio::mutable_buffer buffer;
    EnginePipeStream::Completion completion;
  };
  struct PendingWrite {
    std::string bytes;
    EnginePipeStream::Completion completion;
  };

  static void complete(EnginePipeStream::Completion completion, std::error_code error, std::size_t bytes);
  // Under the lock: ends a pending read when there is something to give it.
  std::optional<std::pair<PendingRead, std::size_t>> serve_read_locked(std::error_code& error);
  void finish_read(std::optional<std::pair<PendingRead, std::size_t>> served, std::error_code error);

  mutable std::mutex mutex_;
  std::string incoming_;
  bool engine_closed_ = false;
  std::error_code read_error_;
  std::optional<PendingRead> read_;
  std::uint64_t read_generation_ = 0;

  bool hold_writes_ = false;
  std::error_code next_write_error_;
  std::deque<PendingWrite> writes_;
  std::uint64_t write_generation_ = 0;
  std::string written_;

  bool closed_by_program_ = false;
  std::optional<std::uint32_t> peer_pid_ = 4242;
};

class FakeEnginePipeStream final : public EnginePipeStream {
 public:
  explicit FakeEnginePipeStream(std::shared_ptr<FakeEnginePipe> pipe) : pipe_(std::move(pipe)) {}
  ~FakeEnginePipeStream() override { pipe_->close_from_program(); }

  void async_read_some(asio::mutable_buffer buffer, Completion completion) override {
    pipe_->start_read(buffer, std::move(completion));
  }
  void async_write(asio::const_buffer buffer, Completion completion) override {
    pipe_->start_write(buffer, std::move(completion));
  }
  void async_flush(Completion completion) override;
  void close() override { pipe_->close_from_program(); }
  std::optional<std::uint32_t> peer_process_id() const override { return pipe_->peer_process_id(); }

 private:
  std::shared_ptr<FakeEnginePipe> pipe_;
};

class FakeEnginePipeConnector final : public EnginePipeConnector {
 public:
  // The next open succeeds with a new connection, which the test plays through.
  std::shared_ptr<FakeEnginePipe> accept_next();
  // The next open fails like this.
  void refuse_next(PipeOpenError error);

  std::expected<std::shared_ptr<EnginePipeStream>, PipeOpenError> open(asio::any_io_executor executor,
                                                                         std::string_view pipe_name) override;
  std::vector<std::string> opened_names() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::variant<std::shared_ptr<FakeEnginePipe>, PipeOpenError>> script_;
  std::vector<std::string> opened_;
};

}  // namespace kestrova::platform
