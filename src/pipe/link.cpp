#include "pipe/link.h"

#include <array>
#include <atomic>
#include <deque>
#include <tuple>
#include <variant>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>

#include "json/reader.h"

namespace kestrova::pipe {

namespace {

// Big replies come in many reads: each takes what the pipe holds, up to this.
constexpr std::size_t kReadChunk = 256 * 1024;

// The stream's operations as waits of the calling task: cancellable, completing on its executor.
struct ReadSome {
  platform::EnginePipeStream* stream;
  asio::mutable_buffer buffer;
  template <class Handler>
  void operator()(Handler handler) const {
    rt::Executor executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    stream->async_read_some(buffer, {std::move(executor), slot,
                                     [h = std::move(handler)](std::error_code e, std::size_t n) mutable {
                                       std::move(h)(e, n);
                                     }});
  }
};

constexpr auto kAsTuple = asio::experimental::as_tuple(rt::use_async);
using IoResult = std::tuple<std::error_code, std::size_t>;

// The wait itself, not a coroutine around it: one frame fewer to make and resume for each read.
rt::Async<IoResult> read_some(platform::EnginePipeStream& stream, asio::mutable_buffer buffer) {
  return asio::async_initiate<decltype(kAsTuple), void(std::error_code, std::size_t)>(ReadSome{&stream, buffer},
                                                                                     kAsTuple);
}

}  // namespace

// One request waiting for its reply. Its reply end is taken, under the link's pending lock, by
// whoever ends the wait first: the reply, the time-out, a failed write, the link closing, or the
// request giving up.
struct detail::PendingReply {
  PendingReply(std::uint64_t request_id, ReplyForm reply_form, rt::OneShotSender<Result<Response>> reply_end)
      : id(request_id), form(reply_form), reply(std::move(reply_end)) {}

  const std::uint64_t id;
  const ReplyForm form;
  // The rest under LinkShared::pending_mutex.
  std::optional<rt::OneShotSender<Result<Response>>> reply;
  // The line is out: from now on the time-out runs and the link closing ends the wait.
  bool out = false;
  // The link closed while the line was still on its way: the wait ends once the write has.
  bool link_closed = false;
  rt::Timers::Id deadline = 0;
};

namespace {

using detail::LinkShared;
using detail::PendingReply;

// The reply end of a request whose wait is being ended, taken under the pending lock, with the
// timer that guarded the wait; the wait ends once the lock is released (see `end`).
struct TakenReply {
  std::optional<rt::OneShotSender<Result<Response>>> reply;
  rt::Timers::Id deadline = 0;

  // Under the pending lock: false when the wait of `entry` had ended already.
  bool take(PendingReply& entry) {
    if (!entry.reply) return false;
    reply = std::move(entry.reply);
    entry.reply.reset();
    deadline = std::exchange(entry.deadline, 0);
    return true;
  }
  // Without the lock: the request learns `outcome`, and the timer goes. The timer goes last, off the
  // way of a reply to the request that waits for it (and of the next line that request may write
  // at once): should it fire meanwhile, it finds the wait ended.
  void end(LinkShared& shared, Result<Response>&& outcome) {
    reply->send(std::move(outcome));
    end(shared);
  }
  // Nothing came: only the timer goes; the reply end, dropped with this, tells the request so.
  void end(LinkShared& shared) {
    if (deadline) shared.timers.cancel(deadline);
  }
};

// Ends the wait of `entry` with `outcome`, or as closed without one; false when it had ended.
bool settle(LinkShared& shared, PendingReply& entry, std::optional<Result<Response>> outcome) {
  TakenReply taken;
  {
    std::lock_guard lock(shared.pending_mutex);
    if (!taken.take(entry)) return false;
    if (auto it = shared.pending.find(entry.id); it != shared.pending.end() && it->second.get() == &entry)
      shared.pending.erase(it);
  }
  if (outcome) {
    taken.end(shared, std::move(*outcome));
  } else {
    taken.end(shared);
  }
  return true;
}

// The line of `entry` is out: its time-out starts, or, should the link have closed meanwhile, its
// wait ends.
void line_out(const std::shared_ptr<LinkShared>& shared, const std::shared_ptr<PendingReply>& entry,
              rt::Duration timeout) {
  auto deadline = rt::deadline_after(shared->timers.now(), timeout);
  std::optional<rt::OneShotSender<Result<Response>>> closed;
  std::lock_guard lock(shared->pending_mutex);
  if (!entry->reply) return;
  if (entry->link_closed) {
    closed = std::move(entry->reply);
    entry->reply.reset();
    return;
  }
  entry->out = true;
  if (!deadline) return;
  // Scheduled under the lock, so whoever ends the wait first also finds the timer to cancel.
  entry->deadline = shared->timers.schedule(*deadline, [shared, entry] {
    auto text = "request " + std::to_string(entry->id) + " timed out";
    settle(*shared, *entry, fail(std::move(text)));
  });
}

// A request's place among the pending replies, given up when the request ends however it ends.
class PendingEntry {
 public:
  PendingEntry(std::shared_ptr<LinkShared> shared, std::shared_ptr<PendingReply> entry)
      : shared_(std::move(shared)), entry_(std::move(entry)) {
    if (entry_->form == ReplyForm::Text) shared_->text_requests.fetch_add(1);
  }
  ~PendingEntry() {
    settle(*shared_, *entry_, std::nullopt);
    if (entry_->form == ReplyForm::Text) shared_->text_requests.fetch_sub(1);
  }
  PendingEntry(const PendingEntry&) = delete;
  PendingEntry& operator=(const PendingEntry&) = delete;

  // False when the reader has already failed every waiter: the engine's end is gone.
  bool join() {
    std::lock_guard lock(shared_->pending_mutex);
    if (shared_->closed) return false;
    shared_->pending.insert_or_assign(entry_->id, entry_);
    return true;
  }

 private:
  std::shared_ptr<LinkShared> shared_;
  std::shared_ptr<PendingReply> entry_;
};

}  // namespace

// Writes the request lines one at a time, each within the write limit. The request that finds no
// line in flight starts its own write on the spot; one that finds a write in flight leaves its line
// in the queue, and each finished write starts the next. The requests do not wait for their
// writes: a failed write ends the request's wait with the failure, a finished one starts its
// time-out. So a request's only wait is for its reply.
struct detail::LinkWriter : std::enable_shared_from_this<LinkWriter> {
  struct Job {
    std::shared_ptr<PendingReply> entry;
    std::string line;
    rt::Duration timeout;
  };
  // One line on its way, with the guard that closes the stream when it makes no progress.
  struct InFlight {
    Job job;
    // What the stream took at once, before the wait.
    std::size_t taken = 0;
    std::shared_ptr<platform::EnginePipeStream> stream;
    std::atomic<bool> expired{false};
    std::optional<rt::Timers::Id> guard;
  };

  LinkWriter(rt::Executor io, std::shared_ptr<LinkShared> link, rt::Duration limit,
             std::shared_ptr<platform::EnginePipeStream> writer)
      : executor(std::move(io)), shared(std::move(link)), write_limit(limit), stream(std::move(writer)) {}

  Status submit(Job job) {
    std::shared_ptr<platform::EnginePipeStream> out;
    {
      std::lock_guard lock(mutex);
      if (!stream || closing) return fail("pipe writer closed");
      if (busy) {
        queued.push_back(std::move(job));
        return Status();
      }
      busy = true;
      out = stream;
    }
    start(std::move(out), std::move(job));
    return Status();
  }

  // Lets the lines already queued go out, then lets the stream go; the receiver learns when
  // (closed, no value), or nothing is returned when that was at once.
  std::optional<rt::OneShotReceiver<std::monostate>> close() {
    std::shared_ptr<platform::EnginePipeStream> dropped;
    std::lock_guard lock(mutex);
    closing = true;
    if (!busy) {
      dropped = std::move(stream);
      return std::nullopt;
    }
    auto [done, waiting] = rt::oneshot<std::monostate>();
    idle_waiters.push_back(std::move(done));
    return std::move(waiting);
  }

  // The link's last holder has gone, and with it every request: a line still on its way is
  // ended by closing the stream rather than left to its write limit.
  void abandon() {
    std::shared_ptr<platform::EnginePipeStream> in_flight;
    std::deque<Job> dropped;
    {
      std::lock_guard lock(mutex);
      closing = true;
      dropped.swap(queued);
      if (busy) in_flight = stream;
      stream.reset();
    }
    if (in_flight) in_flight->close();
  }

  // Writes `job`, then each line queued meanwhile. A line the stream takes whole at once is out
  // there and then, on this thread: no completion is handed to another thread, which on a runtime
  // of several threads costs more than the rest of a round trip. The rest of a line the stream
  // does not take at once goes through its asynchronous write, whose end goes on with the queue.
  void start(std::shared_ptr<platform::EnginePipeStream> out, Job job) {
    for (;;) {
      const std::size_t taken = out->try_write_now(asio::buffer(job.line));
      if (taken < job.line.size()) {
        write_rest(std::move(out), std::move(job), taken);
        return;
      }
      line_out(shared, job.entry, job.timeout);
      auto following = take_next(out);
      if (!following) return;
      job = std::move(*following);
    }
  }

  void write_rest(std::shared_ptr<platform::EnginePipeStream> out, Job job, std::size_t taken) {
    auto op = std::make_shared<InFlight>();
    op->job = std::move(job);
    op->taken = taken;
    op->stream = std::move(out);
    if (auto deadline = rt::deadline_after(shared->timers.now(), write_limit)) {
      op->guard = shared->timers.schedule(*deadline, [weak = std::weak_ptr(op)] {
        auto expired = weak.lock();
        if (!expired) return;
        expired->expired.store(true);
        expired->stream->close();
      });
    }
    auto buffer = asio::buffer(op->job.line.data() + taken, op->job.line.size() - taken);
    auto& stream_ref = *op->stream;
    // The completions run wherever the stream completes: none resumes a task, so none needs a
    // strand, and no hop through one.
    stream_ref.async_write(buffer, {executor, {}, [self = shared_from_this(), op](std::error_code e, std::size_t n) {
                                      self->written(op, e, n);
                                    }});
  }

  void written(const std::shared_ptr<InFlight>& op, std::error_code error, std::size_t n) {
    if (!error && n == op->job.line.size() - op->taken) {
      // A failed flush is not reported: the line is out.
      auto& stream_ref = *op->stream;
      stream_ref.async_flush({executor, {}, [self = shared_from_this(), op](std::error_code, std::size_t) {
                                self->finish(op, Status());
                              }});
      return;
    }
    if (error) {
      finish(op, fail("pipe write failed: " + op->stream->describe(error)));
    } else {
      finish(op, fail("pipe write failed: the pipe took no bytes"));
    }
  }

  void finish(const std::shared_ptr<InFlight>& op, Status status) {
    if (op->guard) shared->timers.cancel(*op->guard);
    if (op->expired.load()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(write_limit).count();
      status = fail("pipe write failed: no progress within " + std::to_string(ms) + " ms");
    }
    if (status) {
      line_out(shared, op->job.entry, op->job.timeout);
    } else {
      shared->connected.store(false);
      settle(*shared, *op->job.entry, fail(std::move(status).error()));
    }
    next();
  }

  // The line in flight is done: the next queued one goes out, or the writer is idle.
  void next() {
    std::shared_ptr<platform::EnginePipeStream> out;
    if (auto job = take_next(out)) start(std::move(out), std::move(*job));
  }

  // The next queued line and the stream to write it to; or none, the writer now idle (and,
  // closing, without its stream).
  std::optional<Job> take_next(std::shared_ptr<platform::EnginePipeStream>& out) {
    std::shared_ptr<platform::EnginePipeStream> dropped;
    std::vector<rt::OneShotSender<std::monostate>> idle;
    std::lock_guard lock(mutex);
    if (!queued.empty()) {
      Job job = std::move(queued.front());
      queued.pop_front();
      out = stream;
      return job;
    }
    busy = false;
    if (closing) dropped = std::move(stream);
    idle.swap(idle_waiters);
    return std::nullopt;
  }

  const rt::Executor executor;
  const std::shared_ptr<LinkShared> shared;
  const rt::Duration write_limit;

  std::mutex mutex;
  std::shared_ptr<platform::EnginePipeStream> stream;  // gone once closed
  bool busy = false;                                   // a line is on its way
  bool closing = false;
  std::deque<Job> queued;
  std::vector<rt::OneShotSender<std::monostate>> idle_waiters;
};

namespace {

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

std::shared_ptr<PendingReply> waiter_of(detail::LinkShared& shared, std::uint64_t id) {
  std::lock_guard lock(shared.pending_mutex);
  auto it = shared.pending.find(id);
  if (it == shared.pending.end()) return nullptr;  // late, or an id nobody asked for
  return it->second;
}

// Hands a reply read to the request waiting for it, found by its id and taken from the waiting ones
// under one hold of the lock; a reply nobody waits for (late, or an id nobody asked for) is
// dropped. The request goes on right here, on the reader's thread, before the reader reads on (see
// rt::ResumeWaitersHere): its next line often goes out before the reader's next read, with no
// second thread woken and nothing queued for either. The reader holds no lock here, and nothing of
// its own is in the request's reach.
void hand_reply(detail::LinkShared& shared, std::uint64_t id, Result<Response>&& reply) {
  TakenReply taken;
  {
    std::lock_guard lock(shared.pending_mutex);
    auto it = shared.pending.find(id);
    if (it == shared.pending.end()) return;
    if (!taken.take(*it->second)) return;
    shared.pending.erase(it);
  }
  rt::ResumeWaitersHere here;
  taken.end(shared, std::move(reply));
}

void handle_line(std::string_view raw, LineSplitter& splitter, detail::LinkShared& shared, EventSender& events,
                 FrameIdsMemory& frame_ids) {
  if (!json::is_valid_utf8(raw)) return;
  auto line = trim_unicode_space(raw);
  if (line.empty()) return;
  if (shared.text_requests.load() > 0) {
    // A reply asked for as text is handed over as its line, checked but never parsed whole.
    if (auto head = read_response_head(line)) {
      auto waiter = waiter_of(shared, head->id);
      if (!waiter) return;
      if (waiter->form == ReplyForm::Text) {
        head->text = splitter.take(line);
        const auto id = head->id;
        hand_reply(shared, id, Result<Response>(std::move(*head)));
        return;
      }
    }
  }
  auto inbound = parse_engine_line(line, &frame_ids);
  // A line that does not read is dropped; the next one is read as usual.
  if (!inbound) return;
  if (auto* response = std::get_if<Response>(&*inbound)) {
    const auto id = response->id;
    hand_reply(shared, id, Result<Response>(std::move(*response)));
    return;
  }
  // With the event pump gone the event is dropped, and replies still get through.
  events.send(std::move(std::get<Event>(*inbound)));
}

rt::Async<void> pipe_reader_task(std::shared_ptr<platform::EnginePipeStream> stream,
                                 std::shared_ptr<detail::LinkShared> shared, EventSender events,
                                 std::size_t max_line_bytes) {
  LineSplitter splitter(max_line_bytes);
  // The next frame of the same sensors shares the last one's ids.
  FrameIdsMemory frame_ids;
  std::array<char, kReadChunk> chunk;
  for (;;) {
    auto reading = read_some(*stream, asio::buffer(chunk));
    auto [error, n] = co_await std::move(reading);
    if (error || n == 0) break;
    splitter.feed(std::string_view(chunk.data(), n),
                  [&](std::string_view line) { handle_line(line, splitter, *shared, events, frame_ids); });
  }
  shared->connected.store(false);
  shared->fail_all_pending();
}

}  // namespace

std::string LineSplitter::take(std::string_view line) {
  // Below this a copy costs less than a fresh buffer for what follows.
  constexpr std::size_t kTakenLine = 64 * 1024;
  const auto begin = static_cast<std::size_t>(line.data() - buffer_.data());
  if (line.size() < kTakenLine || line.size() < buffer_.size() / 2 || begin > buffer_.size()) return std::string(line);
  std::string rest;
  rest.reserve(std::max<std::size_t>(8192, buffer_.size() - start_));
  rest.append(buffer_, start_);
  std::string out = std::move(buffer_);
  out.resize(begin + line.size());
  out.erase(0, begin);
  buffer_ = std::move(rest);
  scanned_ -= start_;
  start_ = 0;
  return out;
}

void LineSplitter::make_room(std::size_t more) {
  const std::size_t needed = buffer_.size() + more;
  std::size_t size = std::max(needed, 2 * buffer_.capacity());
  if (buffer_.size() - start_ > kKeptCapacity && longest_line_ > 0)
    size = std::max(needed, start_ + longest_line_ + longest_line_ / 16);
  buffer_.reserve(size);
}

void LineSplitter::compact() {
  if (start_ == buffer_.size()) {
    // A big machine's frames are megabytes each, several times a second, at about the same size,
    // with short lines between them: the room for the next one stays, rather than being taken
    // from fresh memory and grown to it again each time. Room far beyond the last long line (a
    // rare reply of many megabytes, a big machine's enumeration) goes, and so does the room of
    // long lines that no longer come, rather than staying held for the rest of the link's life.
    const bool long_lines_come = last_long_line_ > 0 && lines_since_long_ < kLongLineForgotten;
    const std::size_t wanted = long_lines_come ? last_long_line_ + last_long_line_ / 16 : 8192;
    if (buffer_.capacity() > std::max(kKeptCapacity, 2 * wanted)) {
      std::string().swap(buffer_);
      buffer_.reserve(wanted);
    } else {
      buffer_.clear();
    }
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
  std::vector<rt::OneShotSender<Result<Response>>> dropped;
  std::vector<rt::Timers::Id> deadlines;
  {
    std::lock_guard lock(pending_mutex);
    closed = true;
    for (auto& [id, entry] : pending) {
      if (!entry->out) {
        // Its write is still to finish, and may yet fail: it ends the wait.
        entry->link_closed = true;
        continue;
      }
      if (!entry->reply) continue;
      dropped.push_back(std::move(*entry->reply));
      entry->reply.reset();
      if (entry->deadline) deadlines.push_back(std::exchange(entry->deadline, 0));
    }
    pending.clear();
  }
  for (auto id : deadlines) timers.cancel(id);
  // The reply ends go here, outside the lock; each waiter learns it with "closed".
}

PipeLink::PipeLink(const LinkContext& context, std::shared_ptr<platform::EnginePipeStream> stream)
    : context_(context),
      shared_(std::make_shared<detail::LinkShared>(context.runtime.timers())),
      peer_pid_(stream->peer_process_id()) {
  writer_ = std::make_shared<detail::LinkWriter>(context.runtime.executor(), shared_, context.limits.write_limit,
                                                 std::move(stream));
}

PipeLink::~PipeLink() {
  reader_.abort();
  writer_->abandon();
}

std::size_t PipeLink::pending_count() const {
  std::lock_guard lock(shared_->pending_mutex);
  return shared_->pending.size();
}

rt::Async<void> PipeLink::close() {
  shared_->connected.store(false);
  reader_.abort();
  if (auto drained = writer_->close()) {
    auto wait = drained->receive();
    co_await std::move(wait);
  }
  shared_->fail_all_pending();
}

rt::Async<Result<std::shared_ptr<PipeLink>>> connect_engine_pipe(const LinkContext& context, EventSender events) {
  auto& timers = context.runtime.timers();
  auto give_up = rt::deadline_after(timers.now(), context.limits.busy_wait_limit);
  for (;;) {
    // On the runtime's own executor, not this task's strand: the stream's operations complete on
    // the executors their callers name, and one built on a strand would put a second strand under
    // the stream's own for every read and write.
    auto opened = context.connector.open(context.runtime.executor(), context.pipe_name);
    if (opened) {
      std::shared_ptr<platform::EnginePipeStream> stream = std::move(*opened);
      auto link = std::make_shared<PipeLink>(context, stream);
      auto reader = pipe_reader_task(std::move(stream), link->shared_, std::move(events),
                                     context.limits.max_line_bytes);
      link->reader_ = context.runtime.spawn(std::move(reader));
      co_return link;
    }
    bool wait = opened.error().busy && (!give_up || timers.now() < *give_up);
    if (!wait) co_return fail("connect " + context.connector.endpoint_name(context.pipe_name) + ": " + opened.error().message);
    auto sleeping = rt::sleep_for(timers, context.limits.busy_retry);
    co_await std::move(sleeping);
  }
}

rt::Async<Result<Response>> engine_request(std::shared_ptr<PipeLink> link, EngineCommand command,
                                           rt::Duration timeout, ReplyForm form) {
  if (!link->is_connected()) co_return fail("pipe not connected");
  auto id = link->context_.ids.take();
  CO_TRY_ASSIGN(auto line, encode_engine_command(id, command));

  auto [reply_end, reply] = rt::oneshot<Result<Response>>();
  auto pending = std::make_shared<PendingReply>(id, form, std::move(reply_end));
  PendingEntry entry(link->shared_, pending);
  // The reader may have ended since the check above, the engine having closed its end: joining
  // then would leave this request waiting for its whole time-out.
  if (!entry.join()) co_return fail("pipe closed before response");
  auto job = detail::LinkWriter::Job{std::move(pending), std::move(line), timeout};
  CO_TRY(link->writer_->submit(std::move(job)));

  // Written, failed or timed out, the outcome comes through the reply end.
  auto wait = reply.receive();
  auto received = co_await std::move(wait);
  if (received) co_return std::move(*received);
  co_return fail("pipe closed before response");
}

}  // namespace kestrova::pipe
