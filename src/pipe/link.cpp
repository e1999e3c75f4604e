#include "pipe/link.h"

#include <array>
#include <atomic>
#include <tuple>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>

#include "json/reader.h"

namespace kestrova::pipe {

namespace {

constexpr std::size_t kReadChunk = 8192;

// The stream's operations as waits of the calling task: cancellable, completing on its executor.
struct ReadSome {
  platform::EnginePipeStream* stream;
  asio::mutable_buffer buffer;
  template <class Handler>
  void operator()(Handler handler) const {
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    stream->async_read_some(buffer, {rt::Executor(executor), slot,
                                     [h = std::move(handler)](std::error_code e, std::size_t n) mutable {
                                       std::move(h)(e, n);
                                     }});
  }
};

struct WriteAll {
  platform::EnginePipeStream* stream;
  asio::const_buffer buffer;
  template <class Handler>
  void operator()(Handler handler) const {
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    stream->async_write(buffer, {rt::Executor(executor), slot,
                                 [h = std::move(handler)](std::error_code e, std::size_t n) mutable {
                                   std::move(h)(e, n);
                                 }});
  }
};

struct Flush {
  platform::EnginePipeStream* stream;
  template <class Handler>
  void operator()(Handler handler) const {
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    stream->async_flush({rt::Executor(executor), slot, [h = std::move(handler)](std::error_code e, std::size_t n) mutable {
                           std::move(h)(e, n);
                         }});
  }
};

constexpr auto kAsTuple = asio::experimental::as_tuple(rt::use_async);
using IoResult = std::tuple<std::error_code, std::size_t>;

rt::Async<IoResult> read_some(platform::EnginePipeStream& stream, asio::mutable_buffer buffer) {
  auto op = asio::async_initiate<decltype(kAsTuple), void(std::error_code, std::size_t)>(ReadSome{&stream, buffer},
                                                                                        kAsTuple);
  co_return co_await std::move(op);
}

// Writes and flushes one line within `limit`; past it the stream is closed, which ends the write
// (and, through the reader, the link).
rt::Async<Status> write_line(platform::EnginePipeStream& stream, std::shared_ptr<platform::EnginePipeStream> owner,
                             std::string_view line, rt::Timers& timers, rt::Duration limit) {
  auto expired = std::make_shared<std::atomic<bool>>(false);
  std::optional<rt::Timers::Id> guard;
  if (auto deadline = rt::deadline_after(timers.now(), limit)) {
    guard = timers.schedule(*deadline, [expired, weak = std::weak_ptr(owner)] {
      expired->store(true);
      if (auto stream = weak.lock()) stream->close();
    });
  }
  owner.reset();
  auto write = asio::async_initiate<decltype(kAsTuple), void(std::error_code, std::size_t)>(
      WriteAll{&stream, asio::buffer(line.data(), line.size())}, kAsTuple);
  auto [error, written] = co_await std::move(write);
  if (!error && written == line.size()) {
    // A failed flush is not reported: the line is out.
    auto flush = asio::async_initiate<decltype(kAsTuple), void(std::error_code, std::size_t)>(Flush{&stream}, kAsTuple);
    co_await std::move(flush);
  }
  if (guard) timers.cancel(*guard);
  if (expired->load()) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    co_return fail("pipe write failed: no progress within " + std::to_string(ms) + " ms");
  }
  if (error) co_return fail("pipe write failed: " + stream.describe(error));
  if (written != line.size()) co_return fail("pipe write failed: the pipe took no bytes");
  co_return Status();
}

// A request's place among the pending replies, given up when the request ends however it ends.
class PendingEntry {
 public:
  PendingEntry(std::shared_ptr<detail::LinkShared> shared, std::uint64_t id, rt::OneShotSender<Response> reply)
      : shared_(std::move(shared)), id_(id) {
    std::lock_guard lock(shared_->pending_mutex);
    shared_->pending.insert_or_assign(id_, std::move(reply));
  }
  ~PendingEntry() { shared_->remove_pending(id_); }
  PendingEntry(const PendingEntry&) = delete;
  PendingEntry& operator=(const PendingEntry&) = delete;

 private:
  std::shared_ptr<detail::LinkShared> shared_;
  std::uint64_t id_;
};

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `i` of valid UTF-8, and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

void handle_line(std::string_view raw, detail::LinkShared& shared, EventSender& events) {
  if (!json::is_valid_utf8(raw)) return;
  auto line = trim_unicode_space(raw);
  if (line.empty()) return;
  auto inbound = parse_engine_line(line);
  // A line that does not read is dropped; the next one is read as usual.
  if (!inbound) return;
  if (auto* response = std::get_if<Response>(&*inbound)) {
    std::optional<rt::OneShotSender<Response>> waiter;
    {
      std::lock_guard lock(shared.pending_mutex);
      auto it = shared.pending.find(response->id);
      if (it == shared.pending.end()) return;  // late, or an id nobody asked for
      waiter.emplace(std::move(it->second));
      shared.pending.erase(it);
    }
    waiter->send(std::move(*response));
    return;
  }
  // With the event pump gone the event is dropped, and replies still get through.
  events.send(std::move(std::get<Event>(*inbound)));
}

rt::Async<void> pipe_reader_task(std::shared_ptr<platform::EnginePipeStream> stream,
                                 std::shared_ptr<detail::LinkShared> shared, EventSender events,
                                 std::size_t max_line_bytes) {
  LineSplitter splitter(max_line_bytes);
  std::array<char, kReadChunk> chunk;
  for (;;) {
    auto [error, n] = co_await read_some(*stream, asio::buffer(chunk));
    if (error || n == 0) break;
    splitter.feed(std::string_view(chunk.data(), n),
                  [&](std::string_view line) { handle_line(line, *shared, events); });
  }
  shared->connected.store(false);
  shared->fail_all_pending();
}

}  // namespace

void LineSplitter::compact() {
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = scanned_ = 0;
    return;
  }
  // Moving the unfinished line to the front only once the consumed part outweighs it keeps the
  // total work linear even for lines of many megabytes.
  if (start_ > buffer_.size() / 2) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, n] = decode_at(text, begin);
    if (!is_unicode_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Back to the first byte of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto [c, n] = decode_at(text, start);
    if (!is_unicode_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

void detail::LinkShared::fail_all_pending() {
  std::unordered_map<std::uint64_t, rt::OneShotSender<Response>> dropped;
  {
    std::lock_guard lock(pending_mutex);
    dropped.swap(pending);
  }
  // The reply ends go here, outside the lock; each waiter learns it with "closed".
}

void detail::LinkShared::remove_pending(std::uint64_t id) {
  std::optional<rt::OneShotSender<Response>> dropped;
  std::lock_guard lock(pending_mutex);
  auto it = pending.find(id);
  if (it == pending.end()) return;
  dropped.emplace(std::move(it->second));
  pending.erase(it);
}

PipeLink::PipeLink(const LinkContext& context, std::shared_ptr<platform::EnginePipeStream> stream)
    : context_(context),
      shared_(std::make_shared<detail::LinkShared>()),
      writer_(std::move(stream)),
      peer_pid_(writer_->peer_process_id()) {}

PipeLink::~PipeLink() { reader_.abort(); }

std::size_t PipeLink::pending_count() const {
  std::lock_guard lock(shared_->pending_mutex);
  return shared_->pending.size();
}

rt::Async<void> PipeLink::close() {
  shared_->connected.store(false);
  reader_.abort();
  {
    auto guard = co_await writer_mutex_.lock();
    writer_.reset();
  }
  shared_->fail_all_pending();
}

rt::Async<Result<std::shared_ptr<PipeLink>>> connect_engine_pipe(const LinkContext& context, EventSender events) {
  auto executor = co_await asio::this_coro::executor;
  auto& timers = context.runtime.timers();
  auto give_up = rt::deadline_after(timers.now(), context.limits.busy_wait_limit);
  for (;;) {
    auto opened = context.connector.open(executor, context.pipe_name);
    if (opened) {
      std::shared_ptr<platform::EnginePipeStream> stream = std::move(*opened);
      auto link = std::make_shared<PipeLink>(context, stream);
      auto reader = pipe_reader_task(std::move(stream), link->shared_, std::move(events),
                                     context.limits.max_line_bytes);
      link->reader_ = context.runtime.spawn(std::move(reader));
      co_return link;
    }
    bool wait = opened.error().busy && (!give_up || timers.now() < *give_up);
    if (!wait) co_return fail("connect " + context.pipe_name + ": " + opened.error().message);
    co_await rt::sleep_for(timers, context.limits.busy_retry);
  }
}

rt::Async<Result<Response>> engine_request(std::shared_ptr<PipeLink> link, EngineCommand command,
                                           rt::Duration timeout) {
  if (!link->is_connected()) co_return fail("pipe not connected");
  auto& timers = link->context_.runtime.timers();
  auto id = link->context_.ids.take();
  auto line = encode_engine_command(id, command);
  if (!line) co_return fail(std::move(line).error());

  auto [reply_end, reply] = rt::oneshot<Response>();
  PendingEntry entry(link->shared_, id, std::move(reply_end));
  {
    auto writer_lock = co_await link->writer_mutex_.lock();
    auto writer = link->writer_;
    if (!writer) co_return fail("pipe writer closed");
    auto& stream = *writer;
    auto written = co_await write_line(stream, std::move(writer), *line, timers, link->context_.limits.write_limit);
    if (!written) {
      link->shared_->remove_pending(id);
      link->shared_->connected.store(false);
      co_return fail(std::move(written).error());
    }
  }

  // The time-out counts from the moment the line is out.
  auto deadline = rt::deadline_after(timers.now(), timeout);
  auto received = co_await reply.receive_until(timers, deadline);
  if (received) co_return std::move(*received);
  if (received.error() == rt::RecvError::Closed) co_return fail("pipe closed before response");
  co_return fail("request " + std::to_string(id) + " timed out");
}

}  // namespace kestrova::pipe
