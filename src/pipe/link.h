#pragma once

// The client end of the engine pipe: one connection (`PipeLink`), one request with its reply and
// time-out (`engine_request`), and the connection's reader task, which hands replies to the
// requests waiting for them (by id) and events, in line order, to the event channel.
//
// Coroutine callers: name the command, then the request, and await the name
// (`auto c = EngineCommand{cmd::Ping{}}; auto r = engine_request(link, c, 5s); co_await std::move(r);`);
// see rt/detail/parked.h for why no temporary belongs in a co_await expression.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "json/result.h"
#include "pipe/protocol.h"
#include "platform/engine_pipe.h"
#include "rt/channel.h"
#include "rt/oneshot.h"
#include "rt/runtime.h"

namespace kestrova::pipe {

// Request ids of the whole run: the first is 1, none is used twice, and they keep counting across
// connections. Start-up creates one and every link shares it.
class RequestIds {
 public:
  std::uint64_t take() { return next_.fetch_add(1, std::memory_order_relaxed); }
  // The id the next request will get.
  std::uint64_t next() const { return next_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> next_{1};
};

// Bounds the link puts where the engine could otherwise hold it forever.
struct LinkLimits {
  // A line longer than this is dropped whole (up to its line feed) and reading goes on with the
  // next one. Far above the largest reply (an enumerate of tens of thousands of sensors).
  std::size_t max_line_bytes = 64u << 20;
  // Writing and flushing one request line; past it the link is dropped, because an engine that
  // stops reading the pipe would otherwise hold every request behind the writer lock.
  rt::Duration write_limit = std::chrono::seconds(10);
  // How long `connect_engine_pipe` waits for a free instance of a busy pipe, trying every
  // `busy_retry`.
  rt::Duration busy_wait_limit = std::chrono::seconds(5);
  rt::Duration busy_retry = std::chrono::milliseconds(50);
};

// What every link of the run is made with; created at start-up, outlives every link.
struct LinkContext {
  rt::Runtime& runtime;
  platform::EnginePipeConnector& connector;
  RequestIds& ids;
  LinkLimits limits = {};
  std::string pipe_name = std::string(platform::kEnginePipeName);
};

using EventSender = rt::Sender<Event>;
using EventReceiver = rt::Receiver<Event>;

namespace detail {
struct PendingReply;
struct LinkWriter;

// What the reader task shares with the requests of one link.
struct LinkShared {
  explicit LinkShared(rt::Timers& t) : timers(t) {}

  rt::Timers& timers;
  std::mutex pending_mutex;
  std::unordered_map<std::uint64_t, std::shared_ptr<PendingReply>> pending;
  // Under pending_mutex: set once every waiter has been failed; no request joins after that.
  bool closed = false;
  std::atomic<bool> connected{true};
  // Requests of this link waiting for a reply as text: while there are none, no line is looked at
  // twice.
  std::atomic<std::size_t> text_requests{0};

  // Drops every waiting request's reply end: each fails with "pipe closed before response" (a
  // request whose line is still on its way fails once the line is out, or with its write error).
  void fail_all_pending();
};
}  // namespace detail

class PipeLink {
 public:
  PipeLink(const LinkContext& context, std::shared_ptr<platform::EnginePipeStream> stream);
  // The last holder going cancels the reader task and lets the write half go.
  ~PipeLink();
  PipeLink(const PipeLink&) = delete;
  PipeLink& operator=(const PipeLink&) = delete;

  bool is_connected() const { return shared_->connected.load(); }
  // The engine process at the other end, when the system tells.
  std::optional<std::uint32_t> peer_process_id() const { return peer_pid_; }
  // Requests waiting for their replies.
  std::size_t pending_count() const;

  // Closes the link for good (the supervision's drop): clears the connected flag, cancels the
  // reader, lets the lines already on their way go out, then lets the writer go and fails every
  // waiting request with "pipe closed before response".
  rt::Async<void> close();

 private:
  friend rt::Async<Result<Response>> engine_request(std::shared_ptr<PipeLink>, EngineCommand, rt::Duration,
                                                    ReplyForm);
  friend rt::Async<Result<std::shared_ptr<PipeLink>>> connect_engine_pipe(const LinkContext&, EventSender);

  const LinkContext& context_;
  std::shared_ptr<detail::LinkShared> shared_;
  // Writes one line at a time; holds the stream's write half.
  std::shared_ptr<detail::LinkWriter> writer_;
  std::optional<std::uint32_t> peer_pid_;
  rt::TaskHandle<void> reader_;
};

// Opens the pipe and starts the link's reader task, which owns `events` from then on; or
// "connect {pipe name}: {system's description}" (and `events` is dropped).
rt::Async<Result<std::shared_ptr<PipeLink>>> connect_engine_pipe(const LinkContext& context, EventSender events);

// Sends one request and waits up to `timeout` (counted from the moment the line is written and
// flushed) for its reply; the reply is taken even when it comes before the write has been seen to
// complete. Does not look at `ok`: pass the Response to response_into_result (or, for a reply
// asked for as text, response_text_into_result).
rt::Async<Result<Response>> engine_request(std::shared_ptr<PipeLink> link, EngineCommand command,
                                           rt::Duration timeout, ReplyForm form = ReplyForm::Parsed);

// Cuts a byte stream into lines. Feeding is linear in the bytes fed, however long the lines are;
// a line longer than the cap is dropped up to its line feed.
class LineSplitter {
 public:
  explicit LineSplitter(std::size_t max_line_bytes) : max_line_(max_line_bytes) { buffer_.reserve(8192); }

  // Calls `line(std::string_view)` for each complete line (line feed removed), in order.
  template <class OnLine>
  void feed(std::string_view chunk, OnLine&& line);

  // Inside `line`, for the line given (or a part of it): its bytes as a string of their own. A
  // long line that fills most of the buffer takes the buffer with it, not a copy of megabytes; the
  // bytes after it move to a fresh one. The view given to `line` is not to be used afterwards.
  std::string take(std::string_view line);

  std::size_t buffered() const { return buffer_.size() - start_; }
  std::size_t dropped_lines() const { return dropped_; }
  // The memory the buffer holds.
  std::size_t held_bytes() const { return buffer_.capacity(); }

 private:
  void compact();
  // Room for `more` bytes; a line past kKeptCapacity gets room at once for the longest such line.
  void make_room(std::size_t more);

  // Room up to this is always kept; past it, only room for lines as long as the last long one.
  static constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;

  std::size_t max_line_;
  std::string buffer_;
  // Where the current line starts and how far it has been searched for a line feed.
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;
  // Inside a line that was too long: everything up to its line feed is dropped.
  bool skipping_ = false;
  std::size_t dropped_ = 0;
  // The length of the longest line past kKeptCapacity: the big replies of a machine come again at
  // about the same size, and growing to one by doublings copies it and holds two buffers at once
  // each time. Room reserved beyond a shorter line is never touched.
  std::size_t longest_line_ = 0;
  // The length of the last line past kKeptCapacity, and the lines since: room for one as long is
  // kept until that many short lines have come since.
  std::size_t last_long_line_ = 0;
  std::size_t lines_since_long_ = 0;
  static constexpr std::size_t kLongLineForgotten = 256;
};

template <class OnLine>
void LineSplitter::feed(std::string_view chunk, OnLine&& line) {
  while (!chunk.empty()) {
    if (skipping_) {
      auto nl = chunk.find('\n');
      if (nl == std::string_view::npos) return;
      skipping_ = false;
      chunk.remove_prefix(nl + 1);
      continue;
    }
    // Take no more than what keeps the current line within its cap.
    std::size_t room = max_line_ + 1 - (buffer_.size() - start_);
    auto piece = chunk.substr(0, room);
    chunk.remove_prefix(piece.size());
    if (buffer_.capacity() - buffer_.size() < piece.size()) make_room(piece.size());
    buffer_.append(piece);
    for (;;) {
      auto nl = buffer_.find('\n', scanned_);
      if (nl == std::string::npos) {
        scanned_ = buffer_.size();
        break;
      }
      std::string_view whole(buffer_.data() + start_, nl - start_);
      start_ = scanned_ = nl + 1;
      if (whole.size() > kKeptCapacity) {
        last_long_line_ = whole.size();
        longest_line_ = std::max(longest_line_, whole.size());
        lines_since_long_ = 0;
      } else if (lines_since_long_ < kLongLineForgotten) {
        ++lines_since_long_;
      }
      line(whole);
    }
    if (buffer_.size() - start_ > max_line_) {
      // Too long and no line feed yet: drop what there is and the rest of the line.
      ++dropped_;
      skipping_ = true;
      buffer_.clear();
      start_ = scanned_ = 0;
      continue;
    }
    compact();
  }
}

// Valid UTF-8 `text` without the Unicode white space at both ends.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kestrova::pipe
