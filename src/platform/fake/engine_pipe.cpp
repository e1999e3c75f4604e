/*
 * Plays the engine pipe in memory, with the test acting as the engine. A read is parked until the
 * test sends bytes, closes the pipe or fails it; each of these changes the state under the mutex,
 * tries to serve the parked read and completes it after unlocking. Writes are collected as text or
 * held until released. The connector hands out pipes and refusals in the order the test queued
 * them.
 */
#include "platform/fake/engine_pipe.h"

#include <cstring>

#include <asio/error.hpp>
#include <asio/post.hpp>

namespace kestrova::platform {

void FakeEnginePipe::complete(EnginePipeStream::Completion completion, std::error_code error, std::size_t bytes) {
  // Posted rather than called, so a handler never runs inside the call that finished the
  // operation. The slot is cleared before the handler runs, because the handler may start a new
  // operation on the same slot.
  asio::post(completion.executor,
             [slot = completion.cancel, handler = std::move(completion.handler), error, bytes]() mutable {
               if (slot.is_connected()) slot.clear();
               handler(error, bytes);
             });
}

// Call with mutex_ held. Gives back the parked read and its byte count, or nullopt when no read is
// parked or nothing can answer it yet; error has a meaning only when a read comes back.
std::optional<std::pair<FakeEnginePipe::PendingRead, std::size_t>> FakeEnginePipe::serve_read_locked(
    std::error_code& error) {
  if (!read_) return std::nullopt;
  if (!incoming_.empty()) {
    // A read takes what fits: with 10 bytes waiting and a buffer of 4, three reads get 4, 4 and 2.
    auto n = std::min(read_->buffer.size(), incoming_.size());
    std::memcpy(read_->buffer.data(), incoming_.data(), n);
    incoming_.erase(0, n);
    auto read = std::move(*read_);
    read_.reset();
    error = {};
    return std::make_pair(std::move(read), n);
  }
  // Reached only with no bytes left, so bytes sent before the engine closed are still delivered.
  // After a plain close read_error_ is empty, and 0 bytes without an error mean the end of the
  // stream.
  if (closed_by_program_ || read_error_ || engine_closed_) {
    error = closed_by_program_ ? std::error_code(asio::error::operation_aborted) : read_error_;
    auto read = std::move(*read_);
    read_.reset();
    return std::make_pair(std::move(read), std::size_t{0});
  }
  return std::nullopt;
}

void FakeEnginePipe::finish_read(std::optional<std::pair<PendingRead, std::size_t>> served, std::error_code error) {
  if (served) complete(std::move(served->first.completion), error, served->second);
}

void FakeEnginePipe::send(std::string_view bytes) {
  std::error_code error;
  std::optional<std::pair<PendingRead, std::size_t>> served;
  {
    std::lock_guard lock(mutex_);
    incoming_.append(bytes);
    served = serve_read_locked(error);
  }
  finish_read(std::move(served), error);
}

void FakeEnginePipe::close() {
  std::error_code error;
  std::optional<std::pair<PendingRead, std::size_t>> served;
  {
    std::lock_guard lock(mutex_);
    engine_closed_ = true;
    served = serve_read_locked(error);
  }
  finish_read(std::move(served), error);
}

void FakeEnginePipe::fail_reads(std::error_code failure) {
  std::error_code error;
  std::optional<std::pair<PendingRead, std::size_t>> served;
  {
    std::lock_guard lock(mutex_);
    // Kept after use, so later reads fail as well once the buffer is empty.
    read_error_ = failure;
    served = serve_read_locked(error);
  }
  finish_read(std::move(served), error);
}

void FakeEnginePipe::start_read(asio::mutable_buffer buffer, EnginePipeStream::Completion completion) {
  auto slot = completion.cancel;
  std::error_code error;
  std::optional<std::pair<PendingRead, std::size_t>> served;
  std::uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    read_ = PendingRead{buffer, std::move(completion)};
    // The number ties a cancel handler to its own read, so one left over from an earlier read
    // cannot abort a later one.
    generation = ++read_generation_;
    served = serve_read_locked(error);
  }
  if (served) {
    finish_read(std::move(served), error);
    return;
  }
  if (slot.is_connected()) {
    slot.assign([weak = weak_from_this(), generation](asio::cancellation_type) {
      auto self = weak.lock();
      if (!self) return;
      std::optional<PendingRead> read;
      {
        std::lock_guard lock(self->mutex_);
        if (!self->read_ || self->read_generation_ != generation) return;
        read = std::move(self->read_);
        self->read_.reset();
      }
      complete(std::move(read->completion), asio::error::operation_aborted, 0);
    });
  }
}

void FakeEnginePipe::start_write(asio::const_buffer buffer, EnginePipeStream::Completion completion) {
  std::unique_lock lock(mutex_);
  if (closed_by_program_) {
    lock.unlock();
    complete(std::move(completion), asio::error::bad_descriptor, 0);
    return;
  }
  // Emptied as it is taken, so one write fails; none of its bytes reach written_.
  if (auto error = std::exchange(next_write_error_, {})) {
    lock.unlock();
    complete(std::move(completion), error, 0);
    return;
  }
  std::string bytes(static_cast<const char*>(buffer.data()), buffer.size());
  if (!hold_writes_) {
    written_ += bytes;
    lock.unlock();
    complete(std::move(completion), {}, bytes.size());
    return;
  }
  auto slot = completion.cancel;
  auto generation = ++write_generation_;
  // A held write is neither recorded nor completed until hold_writes(false); if it is aborted
  // first, its bytes never show in written().
  writes_.push_back(PendingWrite{std::move(bytes), std::move(completion)});
  lock.unlock();
  if (slot.is_connected()) {
    slot.assign([weak = weak_from_this(), generation](asio::cancellation_type) {
      auto self = weak.lock();
      if (!self) return;
      std::deque<PendingWrite> aborted;
      {
        std::lock_guard lock(self->mutex_);
        // Only the latest write can be the one of this slot: writes come one at a time.
        if (self->writes_.empty() || self->write_generation_ != generation) return;
        aborted.push_back(std::move(self->writes_.back()));
        self->writes_.pop_back();
      }
      complete(std::move(aborted.front().completion), asio::error::operation_aborted, 0);
    });
  }
}

void FakeEnginePipe::hold_writes(bool hold) {
  std::deque<PendingWrite> released;
  {
    std::lock_guard lock(mutex_);
    hold_writes_ = hold;
    if (hold) return;
    released.swap(writes_);
    // All bytes are recorded before any completion is posted, so a handler already finds them in
    // written().
    for (auto& w : released) written_ += w.bytes;
  }
  for (auto& w : released) complete(std::move(w.completion), {}, w.bytes.size());
}

void FakeEnginePipe::fail_next_write(std::error_code error) {
  std::lock_guard lock(mutex_);
  next_write_error_ = error;
}

void FakeEnginePipe::set_peer_process_id(std::optional<std::uint32_t> pid) {
  std::lock_guard lock(mutex_);
  peer_pid_ = pid;
}

void FakeEnginePipe::close_from_program() {
  std::error_code error;
  std::optional<std::pair<PendingRead, std::size_t>> served;
  std::deque<PendingWrite> aborted;
  {
    std::lock_guard lock(mutex_);
    if (closed_by_program_) return;
    closed_by_program_ = true;
    // Unread bytes are dropped first, so the next read ends with operation_aborted instead of
    // delivering them.
    incoming_.clear();
    served = serve_read_locked(error);
    aborted.swap(writes_);
  }
  finish_read(std::move(served), error);
  for (auto& w : aborted) complete(std::move(w.completion), asio::error::operation_aborted, 0);
}

std::string FakeEnginePipe::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::vector<std::string> FakeEnginePipe::written_lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text ended by a line feed counts: after two full lines and half a third, the result is
  // the first two.
  for (auto end = written_.find('\n'); end != std::string::npos; end = written_.find('\n', start)) {
    lines.emplace_back(written_.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool FakeEnginePipe::closed_by_program() const {
  std::lock_guard lock(mutex_);
  return closed_by_program_;
}

bool FakeEnginePipe::read_pending() const {
  std::lock_guard lock(mutex_);
  return read_.has_value();
}

bool FakeEnginePipe::write_pending() const {
  std::lock_guard lock(mutex_);
  return !writes_.empty();
}

std::optional<std::uint32_t> FakeEnginePipe::peer_process_id() const {
  std::lock_guard lock(mutex_);
  return peer_pid_;
}

void FakeEnginePipeStream::async_flush(Completion completion) {
  // Completes without error even while writes are held; the cancellation slot is not used.
  asio::post(completion.executor, [h = std::move(completion.handler)]() mutable { h(std::error_code(), 0); });
}

std::shared_ptr<FakeEnginePipe> FakeEnginePipeConnector::accept_next() {
  auto pipe = std::make_shared<FakeEnginePipe>();
  std::lock_guard lock(mutex_);
  script_.emplace_back(pipe);
  return pipe;
}

void FakeEnginePipeConnector::refuse_next(PipeOpenError error) {
  std::lock_guard lock(mutex_);
  script_.emplace_back(std::move(error));
}

std::expected<std::shared_ptr<EnginePipeStream>, PipeOpenError> FakeEnginePipeConnector::open(
    asio::any_io_executor, std::string_view pipe_name) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(pipe_name);
  // With nothing queued the open fails with busy unset, as if no engine were listening.
  if (script_.empty()) return std::unexpected(PipeOpenError{.busy = false, .message = "No such file or directory"});
  auto next = std::move(script_.front());
  script_.pop_front();
  if (auto* error = std::get_if<PipeOpenError>(&next)) return std::unexpected(std::move(*error));
  // The stream wraps the same pipe that accept_next gave the test, so both ends work on one state.
  return std::make_shared<FakeEnginePipeStream>(std::get<std::shared_ptr<FakeEnginePipe>>(next));
}

std::vector<std::string> FakeEnginePipeConnector::opened_names() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace kestrova::platform
