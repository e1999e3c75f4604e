#include "host/browser/browser_host.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <map>
#include <optional>
#include <variant>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include "host/browser/request_checks.h"
#include "host/browser/token.h"
#include "log/program_log.h"
#include "text/ascii.h"

namespace kestrova::host::browser {

namespace {

using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t kReadChunk = 16 * 1024;
// A page that once had this much waiting (or more than its reserve, where that is smaller) leaves
// enough freed behind to hand back to the system.
constexpr std::size_t kLargeQueue = 1024 * 1024;
// Bounds the wait in stop() should the executor no longer run.
constexpr auto kStopWait = 5s;
// How long a page has to take the close frame the host sends it as it stops.
constexpr auto kGoingAwayWait = 1s;
constexpr std::string_view kNoWindow = "the browser host has no window";

// The page in a browser tab: the tab is the window, and the browser owns it.
class BrowserWindow final : public WindowControl {
 public:
  Status minimize() override { return fail(std::string(kNoWindow)); }
  Status toggle_maximize() override { return fail(std::string(kNoWindow)); }
  Status close() override { return fail(std::string(kNoWindow)); }
  Result<bool> is_visible() override { return true; }
};

class Connection;

}  // namespace

struct BrowserHost::State {
  State(rt::Executor executor_, CommandSink& sink, const AssetTable& assets_, AppLog& log_, BrowserHostOptions options_)
      : executor(std::move(executor_)),
        assets(assets_),
        log(log_),
        options(std::move(options_)),
        bridge(sink, window, options.capabilities, options.app, log),
        acceptor_strand(asio::make_strand(executor)),
        acceptor(acceptor_strand),
        admission(options.admission) {}

  rt::Executor executor;
  const AssetTable& assets;
  AppLog& log;
  BrowserHostOptions options;
  BrowserWindow window;
  Bridge bridge;

  // Each asset's content decompressed, in the order of the table, for clients without brotli.
  std::vector<std::string> plain;
  std::string policy;
  std::string token;
  // The page's cookie (see ServedAt::cookie) and its name, which carries the port: a cookie
  // reaches every port of the address, and two programs must not take each other's.
  std::string cookie;
  std::string cookie_name;
  std::string origin;
  // "127.0.0.1:{port}": the one Host a request may name.
  std::string authority;
  std::uint16_t port = 0;

  asio::strand<rt::Executor> acceptor_strand;
  tcp::acceptor acceptor;

  std::mutex mutex;
  std::condition_variable idle;
  // Who keeps a place, and who gives way to a newcomer (see admission.h).
  Admission admission;
  // Every connection not closed yet, by the serial the admission knows it by.
  std::map<std::uint64_t, std::shared_ptr<Connection>> open;
  std::uint64_t next_serial = 0;
  // While no connection may be taken (see Admission::may_take), the accept loop waits this long
  // before it looks again.
  static constexpr auto kRoomPause = std::chrono::milliseconds(1);
  // What waits for all pages together (see BrowserHostOptions::max_queued_bytes_total).
  std::atomic<std::size_t> queued_bytes = 0;
  // The accept loop and the connections not yet closed.
  std::size_t running = 0;
  bool stopping = false;

  void ended() {
    std::lock_guard lock(mutex);
    --running;
    idle.notify_all();
  }
};

namespace {

using State = BrowserHost::State;

void log_failure(State& host, std::string_view what, std::exception_ptr failure) {
  if (!failure) return;
  std::string text = "unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  host.log.log_rate_limited("browser-failure", kLogInterval,
                            "browser host: " + std::string(what) + " failed: " + loggable(text));
}

class Connection final : public PageLink, public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<State> host, tcp::socket socket, std::uint64_t serial)
      : host_(std::move(host)),
        socket_(std::move(socket)),
        deadline_(socket_.get_executor()),
        reply_wait_(socket_.get_executor()),
        serial_(serial) {
    asio::error_code ec;
    auto peer = socket_.remote_endpoint(ec);
    peer_ = ec ? std::string("an unknown peer") : peer.address().to_string() + ":" + std::to_string(peer.port());
  }

  rt::Executor executor() { return socket_.get_executor(); }

  // `self` keeps the connection alive for as long as it reads.
  rt::Async<void> run([[maybe_unused]] std::shared_ptr<Connection> self) {
    try {
      co_await read_loop();
    } catch (...) {
      log_failure(*host_, "a connection", std::current_exception());
    }
    end_reading();
  }

  void deliver(std::string message) override {
    asio::post(executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
      self->send(Opcode::Text, std::move(message));
    });
  }

  void deliver_reply(std::string message) override {
    asio::post(executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
      if (self->calls_in_flight_ > 0) --self->calls_in_flight_;
      self->reply_wait_.cancel();
      self->send(Opcode::Text, std::move(message));
    });
  }

  // Arms the first deadline: a new connection has that long to send its request head.
  void start() {
    asio::post(executor(), [self = shared_from_this()] { self->arm(self->host_->options.head_timeout); });
  }

  // From any thread: drops the connection at once.
  void force_close() {
    asio::post(executor(), [self = shared_from_this()] { self->shut(); });
  }

  // From any thread, as the host stops: an open page is told that the program goes away (close
  // code 1001), so that it can tell a quit from a crash; the connection closes once that is out,
  // or after a short while for a page that does not read. Anything else is dropped at once.
  void go_away() {
    asio::post(executor(), [self = shared_from_this()] {
      self->going_away_ = true;
      // A bridge whose opening is on its way is told once it is open.
      if (self->upgrading_) return;
      if (!self->upgraded_ || self->closing_ || self->closed_) {
        self->shut();
        return;
      }
      self->say_going_away();
    });
  }

 private:
  struct Outgoing {
    std::string head;
    std::string payload;
  };

  rt::Async<void> read_loop() {
    RequestReader requests(host_->options.http);
    FrameReader frames(host_->options.websocket);
    std::vector<char> chunk(kReadChunk);
    for (bool first = true;; first = false) {
      asio::error_code ec;
      // What came with the connection is taken at once (the socket does not block): a request
      // already there is answered before the host may give the connection up for a newcomer.
      std::size_t n = first ? socket_.read_some(asio::buffer(chunk), ec) : 0;
      if (first && ec == asio::error::would_block) {
        note(Stage::Silent, true);
        if (!claim_a_place()) co_return;
      }
      if (!first || ec == asio::error::would_block) {
        ec = {};
        auto reading = socket_.async_read_some(asio::buffer(chunk), asio::redirect_error(rt::use_async, ec));
        n = co_await std::move(reading);
      }
      if (ec) co_return;
      std::string_view got(chunk.data(), n);
      if (!upgraded_) {
        bool was_waiting = !requests.pending();
        requests.feed(got);
        auto serving = serve_requests(requests);
        if (!co_await std::move(serving)) {
          co_await linger();
          co_return;
        }
        if (!upgraded_) {
          // A head has a bounded time from its first byte, however slowly the rest trickles in;
          // a kept-alive connection with nothing asked a bounded idle time.
          if (!requests.pending()) {
            arm(host_->options.idle_timeout);
            note(Stage::Waiting, true);
          } else {
            if (was_waiting) arm(host_->options.head_timeout);
            note(requests.line_complete() ? Stage::Partial : Stage::NoLine, was_waiting);
          }
          if (!placed_ && !claim_a_place()) co_return;
          continue;
        }
        deadline_.cancel();
        frames.feed(requests.take_rest());
      } else {
        frames.feed(got);
      }
      auto reading_frames = read_frames(frames);
      if (!co_await std::move(reading_frames)) co_return;
    }
  }

  // Closing a socket with unread input resets the connection, and the reset can overtake the
  // answer still on its way to the client. So the host stops sending, then reads (and drops) what
  // the client still sends, up to a bound, until the client closes.
  rt::Async<void> linger() {
    constexpr std::size_t kMaxDrained = 1024 * 1024;
    asio::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    std::vector<char> chunk(kReadChunk);
    for (std::size_t drained = 0; !ec && drained < kMaxDrained;) {
      auto reading = socket_.async_read_some(asio::buffer(chunk), asio::redirect_error(rt::use_async, ec));
      drained += co_await std::move(reading);
    }
  }

  // ------------------------------------------------------------------------------------------
  // HTTP

  // False when the connection ends.
  rt::Async<bool> serve_requests(RequestReader& requests) {
    while (auto next = requests.next()) {
      note(Stage::Serving, true);
      if (!*next) {
        Refusal refusal{next->error().status, std::move(next->error().detail), {}};
        auto responding = respond_error(refusal);
        co_await std::move(responding);
        co_return false;
      }
      auto serving = serve(**next);
      if (!co_await std::move(serving)) co_return false;
      if (upgraded_) co_return true;
    }
    co_return true;
  }

  ServedAt served_at() const {
    return {host_->authority, host_->origin, host_->token, host_->cookie_name, host_->cookie};
  }
  Asker asker() const { return {host_->log, peer_}; }

  rt::Async<bool> serve(const HttpRequest& request) {
    if (std::optional<Refusal> refusal = check_host(request, served_at(), asker())) {
      auto responding = respond_error(*refusal);
      co_await std::move(responding);
      co_return false;
    }
    if (!of_page_ && from_the_page(request, served_at())) join_the_page();
    if (!placed_) (void)claim_a_place();
    if (request.path == "/bridge") {
      auto opening = open_bridge(request);
      co_return co_await std::move(opening);
    }
    if (std::optional<Refusal> refusal = check_asset_request(request, served_at(), asker())) {
      auto responding = respond_error(*refusal);
      co_await std::move(responding);
      co_return false;
    }
    const Asset* asset = host_->assets.resolve(request.path);
    if (!asset) {
      Refusal refusal{404, "not found", {}};
      auto responding = respond_error(refusal);
      co_await std::move(responding);
      co_return false;
    }
    auto index = static_cast<std::size_t>(asset - host_->assets.entries().data());
    const std::string* accept = request.header("accept-encoding");
    bool brotli = accept && accepts_coding(*accept, "br");
    std::string_view body = brotli ? std::string_view(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size())
                                   : std::string_view(host_->plain[index]);
    bool keep = request.keep_alive();
    Headers headers = asset_headers(*asset, body.size(), brotli, keep, host_->policy);
    if (presents_token(request, served_at())) headers.push_back({"Set-Cookie", page_cookie(served_at())});
    if (request.method == "HEAD") body = {};
    std::string head = response_head(200, headers);
    auto writing = write(std::move(head), body);
    if (!co_await std::move(writing)) co_return false;
    co_return keep;
  }

  rt::Async<bool> open_bridge(const HttpRequest& request) {
    auto key = check_bridge_request(request, served_at(), asker());
    if (key && !promote_to_bridge()) {
      key = std::unexpected(Refusal{503, "too many bridges open", {}});
    }
    if (!key) {
      Refusal refusal = std::move(key.error());
      auto responding = respond_error(refusal);
      co_await std::move(responding);
      co_return false;
    }
    std::string head = upgrade_head(*key);
    upgrading_ = true;
    auto writing = write(std::move(head), std::string_view());
    const bool written = co_await std::move(writing);
    upgrading_ = false;
    if (!written || closed_) co_return false;
    upgraded_ = true;
    if (going_away_) {
      say_going_away();
      co_return true;
    }
    page_ = host_->bridge.attach(shared_from_this(), std::string(kMainWindow));
    co_return true;
  }

  // Once the connection has been looked at, and again once it sent something after nothing (see
  // Admission::claim): false when it gives way.
  bool claim_a_place() {
    placed_ = true;
    Admission::Claim claim;
    std::shared_ptr<Connection> given_up;
    {
      std::lock_guard lock(host_->mutex);
      claim = host_->admission.claim(serial_, std::chrono::steady_clock::now());
      if (claim.given_up) given_up = opened(*claim.given_up);
    }
    if (given_up) {
      host_->log.log_rate_limited("browser-full", kLogInterval,
                                  "browser host: too many connections: gave one up for a newcomer");
      given_up->force_close();
    }
    if (!claim.kept) {
      host_->log.log_rate_limited("browser-turned-away", kLogInterval,
                                  "browser host: too many connections: turned away a newcomer that showed less than the others");
    }
    return claim.kept;
  }

  // Under the host's mutex: the open connection of that serial, if it is still open.
  std::shared_ptr<Connection> opened(std::uint64_t serial) {
    auto it = host_->open.find(serial);
    return it == host_->open.end() ? nullptr : it->second;
  }

  // The connection is the page's from now on: others no longer push it out. The page's own are
  // bounded too; past the bound the one of the page that has shown least makes room.
  void join_the_page() {
    of_page_ = true;
    std::shared_ptr<Connection> given_up;
    {
      std::lock_guard lock(host_->mutex);
      if (auto serial = host_->admission.join_page(serial_)) given_up = opened(*serial);
    }
    if (given_up) given_up->force_close();
  }

  // An open bridge is never given up for a newcomer.
  bool promote_to_bridge() {
    std::lock_guard lock(host_->mutex);
    return host_->admission.open_bridge(serial_);
  }

  rt::Async<void> respond_error(const Refusal& refusal) {
    std::string body = refusal.detail + "\n";
    std::string head = error_head(refusal.status, body.size(), refusal.extra);
    auto writing = write(std::move(head), body);
    co_await std::move(writing);
  }

  rt::Async<bool> write(std::string head, std::string_view body) {
    std::array<asio::const_buffer, 2> buffers = {asio::buffer(head), asio::buffer(body.data(), body.size())};
    asio::error_code ec;
    auto writing = asio::async_write(socket_, buffers, asio::redirect_error(rt::use_async, ec));
    co_await std::move(writing);
    co_return !ec;
  }

  // ------------------------------------------------------------------------------------------
  // WebSocket

  // False when no more frames are to be read.
  rt::Async<bool> read_frames(FrameReader& frames) {
    while (auto event = frames.next()) {
      if (auto* text = std::get_if<WsText>(&*event)) {
        // A page has a few calls under way at most; the rest of what it sends waits in the socket
        // until one is answered. A page that floods the host, or stops reading its answers, then
        // holds up only itself, and what waits for it stays bounded.
        while (calls_in_flight_ >= host_->options.max_calls_in_flight && !closed_) co_await wait_for_reply();
        if (closed_) co_return false;
        if (page_ && host_->bridge.receive(*page_, text->text)) ++calls_in_flight_;
      } else if (auto* ping = std::get_if<WsPing>(&*event)) {
        send(Opcode::Pong, std::move(ping->payload));
      } else if (auto* close = std::get_if<WsClose>(&*event)) {
        send_close(close->code == close_code::kNoStatus ? encode_frame(Opcode::Close, {})
                                                        : close_frame(close->code));
        co_return false;
      } else if (auto* failure = std::get_if<WsFailure>(&*event)) {
        host_->log.log_rate_limited("browser-websocket", kLogInterval,
                                    "browser host: closed the bridge of " + peer_ + ": " + failure->detail);
        send_close(close_frame(failure->code, failure->detail));
        co_return false;
      }
    }
    co_return true;
  }

  // Until the next reply of this page goes out, or the connection closes.
  rt::Async<void> wait_for_reply() {
    reply_wait_.expires_at(asio::steady_timer::time_point::max());
    asio::error_code ec;
    auto waiting = reply_wait_.async_wait(asio::redirect_error(rt::use_async, ec));
    co_await std::move(waiting);
  }

  void send(Opcode opcode, std::string payload) {
    if (closed_ || closing_ || !upgraded_) return;
    Outgoing next{frame_head(opcode, payload.size()), std::move(payload)};
    // What a frame really holds while it waits: its head, its payload and the bookkeeping, so
    // that a flood of empty frames (pongs to empty pings) is bounded like one of big ones.
    std::size_t size = cost(next);
    const BrowserHostOptions& options = host_->options;
    if (out_bytes_ + size > options.max_queued_bytes) {
      host_->log.log_rate_limited("browser-slow", kLogInterval,
                                  "browser host: dropped the bridge of " + peer_ + ": the page stopped reading");
      shut();
      return;
    }
    if (out_bytes_ + size > options.queued_bytes_reserved &&
        host_->queued_bytes.load(std::memory_order_relaxed) + size > options.max_queued_bytes_total) {
      host_->log.log_rate_limited("browser-slow-pages", kLogInterval,
                                  "browser host: dropped the bridge of " + peer_ +
                                      ": the pages together hold too much they have not read");
      shut();
      return;
    }
    enqueue(std::move(next));
    start_write();
  }

  // The host stops: the page learns that the program goes away, and the connection closes once
  // that is out, or after a short while for a page that does not read.
  void say_going_away() {
    send_close(close_frame(close_code::kGoingAway, "quitting"));
    arm(kGoingAwayWait);
  }

  // The last frame: the connection closes once it is sent.
  void send_close(std::string frame) {
    if (closed_ || closing_) return;
    enqueue({std::move(frame), {}});
    closing_ = true;
    start_write();
  }

  void enqueue(Outgoing frame) {
    std::size_t size = cost(frame);
    out_.push_back(std::move(frame));
    out_bytes_ += size;
    host_->queued_bytes.fetch_add(size, std::memory_order_relaxed);
    most_queued_ = std::max(most_queued_, out_bytes_);
  }

  void dequeue() {
    std::size_t size = cost(out_.front());
    out_.pop_front();
    out_bytes_ -= size;
    host_->queued_bytes.fetch_sub(size, std::memory_order_relaxed);
  }

  static std::size_t cost(const Outgoing& frame) {
    return sizeof(Outgoing) + frame.head.capacity() + frame.payload.capacity();
  }

  void start_write() {
    if (writing_ || out_.empty() || closed_) return;
    writing_ = true;
    const Outgoing& next = out_.front();
    std::array<asio::const_buffer, 2> buffers = {asio::buffer(next.head), asio::buffer(next.payload)};
    asio::async_write(socket_, buffers, [self = shared_from_this()](asio::error_code ec, std::size_t) {
      self->written(ec);
    });
  }

  void written(asio::error_code ec) {
    writing_ = false;
    if (ec || closed_) {
      shut();
      return;
    }
    dequeue();
    if (!out_.empty()) {
      start_write();
    } else if (closing_ && (reading_done_ || going_away_)) {
      shut();
    }
  }

  // `restart`: the stage begins now; otherwise it goes on from when the last one began (a head
  // that has its first line now began with its first byte).
  void note(Stage stage, bool restart) {
    std::lock_guard lock(host_->mutex);
    if (host_->admission.note(serial_, stage, restart, std::chrono::steady_clock::now())) placed_ = false;
  }

  // Closes the connection once `limit` passes, unless armed again or cancelled first.
  void arm(std::chrono::milliseconds limit) {
    if (closed_) return;
    deadline_.expires_after(limit);
    deadline_.async_wait([weak = weak_from_this()](asio::error_code ec) {
      if (ec) return;  // re-armed, cancelled or closed
      if (auto self = weak.lock()) self->shut();
    });
  }

  // ------------------------------------------------------------------------------------------

  void end_reading() {
    reading_done_ = true;
    if (page_) {
      host_->bridge.detach(*page_);
      page_.reset();
    }
    // A close frame still on its way is sent before the connection goes.
    if (writing_ && closing_) return;
    shut();
  }

  void shut() {
    if (closed_) return;
    closed_ = true;
    asio::error_code ignored;
    deadline_.cancel();
    reply_wait_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    // What waited for the page goes at once, and the heap gives it back to the system when it
    // was much: a page that stopped reading leaves nothing behind.
    host_->queued_bytes.fetch_sub(out_bytes_, std::memory_order_relaxed);
    out_ = {};
    out_bytes_ = 0;
    const std::size_t large = std::min(kLargeQueue, host_->options.queued_bytes_reserved);
    if (most_queued_ > large && host_->options.give_back_memory) host_->options.give_back_memory();
    std::shared_ptr<Connection> self = shared_from_this();
    // The bridge holds its pages' links: let go here rather than when the reading side ends,
    // which may never come once the executor stops, and would leave the host and this
    // connection holding each other.
    if (page_) {
      host_->bridge.detach(*page_);
      page_.reset();
    }
    bool last_page = false;
    {
      std::lock_guard lock(host_->mutex);
      host_->open.erase(serial_);
      last_page = host_->admission.leave(serial_) && !host_->stopping;
    }
    // Before this connection counts as ended, so that stop() returns with every call made.
    if (last_page && host_->options.last_page_gone) host_->options.last_page_gone();
    host_->ended();
  }

  std::shared_ptr<State> host_;
  tcp::socket socket_;  // bound to this connection's strand
  asio::steady_timer deadline_;
  // Wakes the reading side when a call is answered.
  asio::steady_timer reply_wait_;
  std::size_t calls_in_flight_ = 0;
  std::uint64_t serial_;
  // It presented the token or the page's cookie.
  bool of_page_ = false;
  // It holds its place (see claim_a_place).
  bool placed_ = false;
  std::string peer_;
  bool upgraded_ = false;
  std::optional<Bridge::PageId> page_;
  std::deque<Outgoing> out_;
  std::size_t out_bytes_ = 0;
  std::size_t most_queued_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  // The host stops: the connection closes once its close frame is out.
  bool going_away_ = false;
  // The answer that opens the bridge is on its way.
  bool upgrading_ = false;
  bool reading_done_ = false;
  bool closed_ = false;
};

rt::Async<void> accept_connections(std::shared_ptr<State> host);

rt::Async<void> accept_loop(std::shared_ptr<State> host) {
  try {
    auto accepting = accept_connections(host);
    co_await std::move(accepting);
  } catch (...) {
    log_failure(*host, "the listener", std::current_exception());
  }
  // The loop may end on seeing the host stop before the close stop() posted has run: nothing
  // may connect once stop() has returned.
  asio::error_code ignored;
  host->acceptor.close(ignored);
  host->ended();
}

// Waits until a connection may be taken (see Admission::may_take): until then the newcomers wait
// in the system's queue, where what they send arrives. False once the host stops.
rt::Async<bool> wait_for_room(std::shared_ptr<State> host) {
  for (;;) {
    {
      std::lock_guard lock(host->mutex);
      if (host->stopping) co_return false;
      if (host->admission.may_take(std::chrono::steady_clock::now())) co_return true;
    }
    asio::error_code ec;
    asio::steady_timer pause(host->acceptor_strand, State::kRoomPause);
    auto waiting = pause.async_wait(asio::redirect_error(rt::use_async, ec));
    co_await std::move(waiting);
  }
}

rt::Async<void> accept_connections(std::shared_ptr<State> host) {
  for (;;) {
    auto room = wait_for_room(host);
    if (!co_await std::move(room)) break;
    tcp::socket socket(rt::Executor(asio::make_strand(host->executor)));
    asio::error_code ec;
    auto accepting = host->acceptor.async_accept(socket, asio::redirect_error(rt::use_async, ec));
    co_await std::move(accepting);
    if (ec == asio::error::operation_aborted || !host->acceptor.is_open()) break;
    if (ec) {
      // Out of descriptors and the like: wait a little rather than spin.
      host->log.log_rate_limited("browser-accept", kLogInterval, "browser host: accept failed: " + ec.message());
      asio::steady_timer pause(host->acceptor_strand, 100ms);
      auto waiting = pause.async_wait(asio::redirect_error(rt::use_async, ec));
      co_await std::move(waiting);
      continue;
    }
    socket.non_blocking(true, ec);
    // Replies are small and answer what the page waits for: each goes out at once rather than
    // waiting for the acknowledgement of the one before (which the page delays in turn).
    socket.set_option(tcp::no_delay(true), ec);
    std::shared_ptr<Connection> connection;
    {
      // Only this loop takes connections, and the room it saw only grows meanwhile.
      std::lock_guard lock(host->mutex);
      if (host->stopping) break;
      const std::uint64_t serial = host->next_serial++;
      connection = std::make_shared<Connection>(host, std::move(socket), serial);
      host->admission.take(serial, std::chrono::steady_clock::now());
      host->open.emplace(serial, connection);
      ++host->running;
    }
    connection->start();
    std::shared_ptr<Connection> running = connection;
    rt::Async<void> body = connection->run(std::move(running));
    asio::co_spawn(connection->executor(), std::move(body),
                   [host](std::exception_ptr e) { log_failure(*host, "a connection", e); });
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::optional<std::string> page_policy(std::string_view html) {
  const std::string lower = text::ascii_lower(html);
  for (std::size_t at = lower.find("<meta"); at != std::string::npos; at = lower.find("<meta", at + 1)) {
    std::size_t end = lower.find('>', at);
    if (end == std::string::npos) break;
    std::string_view tag = std::string_view(lower).substr(at, end - at);
    if (tag.find("\"content-security-policy\"") == std::string_view::npos &&
        tag.find("'content-security-policy'") == std::string_view::npos) {
      continue;
    }
    std::size_t content = tag.find(" content=");
    if (content == std::string_view::npos) continue;
    std::size_t open = at + content + 9;
    if (open >= end) continue;
    char quote = html[open];
    if (quote != '"' && quote != '\'') continue;
    std::size_t close = html.find(quote, open + 1);
    if (close == std::string_view::npos || close > end) continue;
    return std::string(html.substr(open + 1, close - open - 1));
  }
  return std::nullopt;
}

BrowserHost::BrowserHost(std::shared_ptr<State> state) : state_(std::move(state)) {}

BrowserHost::~BrowserHost() { stop(); }

std::uint16_t BrowserHost::port() const { return state_->port; }
const std::string& BrowserHost::origin() const { return state_->origin; }
const std::string& BrowserHost::token() const { return state_->token; }
std::string BrowserHost::address() const { return state_->origin + "/?token=" + state_->token; }
Bridge& BrowserHost::bridge() { return state_->bridge; }
std::size_t BrowserHost::queued_bytes() const { return state_->queued_bytes.load(); }

void BrowserHost::stop() {
  state_->bridge.shutdown();
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping && state_->running == 0) return;
    state_->stopping = true;
    for (const auto& [serial, connection] : state_->open) open.push_back(connection);
  }
  asio::post(state_->acceptor_strand, [state = state_] {
    asio::error_code ignored;
    state->acceptor.close(ignored);
  });
  for (const auto& connection : open) connection->go_away();

  std::unique_lock lock(state_->mutex);
  if (!state_->idle.wait_for(lock, kStopWait, [&] { return state_->running == 0; })) {
    state_->log.app_log("browser host: connections still open after stopping");
  }
}

Result<std::unique_ptr<BrowserHost>> start_browser_host(rt::Executor executor, CommandSink& sink,
                                                        const AssetTable& assets, AppLog& log,
                                                        BrowserHostOptions options) {
  auto state = std::make_shared<State>(std::move(executor), sink, assets, log, std::move(options));

  for (const Asset& asset : assets.entries()) {
    TRY_ASSIGN(std::string plain, decompress_asset(asset));
    state->plain.push_back(std::move(plain));
  }
  state->policy = std::string(kDefaultPolicy);
  if (const Asset* page = assets.find("/index.html")) {
    auto policy = page_policy(state->plain[static_cast<std::size_t>(page - assets.entries().data())]);
    // The policy travels as a header value: no line breaks or other control characters.
    if (policy && !policy->empty() &&
        std::ranges::none_of(*policy, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
      state->policy = std::move(*policy);
    }
  }
  TRY_ASSIGN(state->token, make_launch_token());
  TRY_ASSIGN(state->cookie, make_launch_token());

  asio::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), state->options.port);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) state->port = state->acceptor.local_endpoint(ec).port();
  if (ec) {
    return fail("the browser host cannot listen on 127.0.0.1:" + std::to_string(state->options.port) + ": " +
                ec.message());
  }
  state->authority = "127.0.0.1:" + std::to_string(state->port);
  state->cookie_name = "kestrova-page-" + std::to_string(state->port);
  state->origin = "http://" + state->authority;

  state->running = 1;
  asio::co_spawn(state->acceptor_strand, accept_loop(state),
                 [state](std::exception_ptr e) { log_failure(*state, "the listener", e); });

  auto host = std::make_unique<BrowserHost>(state);
  log.app_log("browser host: serving the interface on " + state->origin);
  std::string line = "Kestrova: open " + host->address() + " in a browser";
  if (state->options.announce) {
    state->options.announce(line);
  } else {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  if (state->options.open_page) state->options.open_page(host->address());
  return host;
}

}  // namespace kestrova::host::browser
