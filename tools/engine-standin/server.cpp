/*
 * Serves line-based JSON clients from one loop that also advances the simulated machine. A request
 * runs from read_client through handle_line, which asks the script for its effect, to send_reply
 * and queue_line; from there its pieces pass through the connection's `held` or `delayed` lists,
 * or directly, into `stream`, then `out`, and write_client hands them to the endpoint. Events and
 * telemetry share queue_line, so a silenced connection gets neither. A closed connection is only
 * marked dead and stays in the list until the loop drops it. listen() has to succeed before run().
 */
#include "server.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "json/errors.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kestrova::standin {

namespace {

// A request line longer than this is skipped to its end; no real request comes near it, and a
// client that never sends a line feed must not grow the buffer without bound.
constexpr std::size_t kMaxLine = 64u << 20;
constexpr std::size_t kRecentLines = 500;
constexpr std::int64_t kSimStepMs = 50;
// Counts queued pieces, not bytes, so a small split reaches it with far less data.
constexpr std::size_t kMaxQueued = 1'000'000;

std::string errno_text() { return std::strerror(errno); }

}  // namespace

// Tune is built on a reference to the machine, so the machine must exist first. Both get a sink
// that captures `this`, which ties them to this Server's address.
Server::Server(Options options, const platform::Clock& clock)
    : options_(std::move(options)), clock_(clock), endpoint_(make_endpoint()) {
  for (auto& r : options_.rules) script_.add(r);
  auto sink = [this](json::Object e) { broadcast(std::move(e)); };
  machine_ = std::make_unique<Machine>(options_.machine, clock_, sink);
  tune_ = std::make_unique<Tune>(*machine_, clock_, sink, options_.tune_scale);
}

Server::~Server() {
  for (auto& c : clients_)
    if (c->fd >= 0) endpoint_->close(c->fd);
  release_socket_name();
  if (record_) std::fclose(record_);
}

void Server::release_socket_name() { endpoint_->release(); }

// Steady time, so a change of the wall clock cannot stretch or skip delays and pauses. Telemetry
// stamps use Unix time instead.
std::int64_t Server::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now().time_since_epoch()).count();
}

void Server::log(const std::string& message) const {
  if (!options_.quiet) std::cerr << "[kestrova-engine] " << message << std::endl;
}

// The record file opens in append mode, keeping earlier runs, and before the endpoint listens, so
// a bad path fails before any client can connect.
Status Server::listen() {
  if (!options_.record_path.empty()) {
    record_ = std::fopen(options_.record_path.c_str(), "ab");
    if (!record_) return fail("cannot open record file " + options_.record_path + ": " + errno_text());
  }
  return endpoint_->listen(options_.socket_path);
}

int Server::run(const volatile int& stop_flag) {
  std::cout << "kestrova-engine: listening on " << options_.socket_path << std::endl;
  while (!stop_flag) {
    std::int64_t now = now_ms();
    // The machine moves in fixed steps, so a seed gives the same noise for the same span of time.
    if (last_sim_ < 0) last_sim_ = now;
    // Catches up in whole steps and carries the rest: from 1000 to 1130 it steps at 1050 and 1100,
    // and the last 30 ms wait for a later turn. The machine moves before the tune at each stamp.
    while (now - last_sim_ >= kSimStepMs) {
      last_sim_ += kSimStepMs;
      machine_->step(last_sim_);
      tune_->step(last_sim_);
    }
    // Exit waits until each live client has its queued and delayed lines. Replies held for an
    // unfinished `reverse` batch are not waited for, as that batch may never fill.
    if (exit_after_flush_) {
      bool flushed = std::all_of(clients_.begin(), clients_.end(), [](const auto& c) {
        return c->dead || (c->out.empty() && c->stream.empty() && c->delayed.empty());
      });
      if (flushed) {
        log("shutdown requested; exiting");
        return 0;
      }
    }

    for (auto& c : clients_) {
      if (c->dead) continue;
      // The next frame is timed from now, not from when this one was due, so a slow turn shifts
      // the schedule instead of causing a burst.
      if (c->subscribed && now >= c->next_telemetry) {
        send_telemetry(*c, now);
        c->next_telemetry = now + c->interval_ms;
      }
      // Delayed lines whose time has come join the stream in due order.
      std::stable_sort(c->delayed.begin(), c->delayed.end(),
                       [](const Delayed& a, const Delayed& b) { return a.due != b.due ? a.due < b.due : a.seq < b.seq; });
      while (!c->delayed.empty() && c->delayed.front().due <= now) {
        for (auto& s : c->delayed.front().segments) c->stream.push_back(std::move(s));
        c->delayed.erase(c->delayed.begin());
      }
      write_client(*c, now);
    }
    // Dropped here, between the loops, because handlers work on references to connections and
    // broadcast may be iterating the list when one of them dies.
    std::erase_if(clients_, [](const auto& c) { return c->dead; });

    std::vector<int> handles;
    std::vector<std::uint8_t> want_write;
    for (auto& c : clients_) {
      handles.push_back(c->fd);
      // Write readiness is asked for only when bytes are waiting in `out`. A connection sitting
      // out a pause does not ask, since a writable socket would end each wait at once.
      want_write.push_back(!c->out.empty());
    }
    endpoint_->wait(handles, want_write, 20);
    accept_clients();
    // Every connection is read and written each turn: a connection with nothing to give answers
    // at once that it would block.
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      Connection& c = *clients_[i];
      if (c.dead) continue;
      read_client(c);
      // Continues a segment that was only partly written. A fresh reply with `out` empty stays in
      // `stream` until the write pass of the next turn.
      if (!c.dead && !c.out.empty()) write_client(c, now_ms());
    }
  }
  log("stopped by signal");
  return 0;
}

void Server::accept_clients() {
  while (true) {
    auto fd = endpoint_->accept();
    if (!fd) return;
    auto c = std::make_unique<Connection>();
    c->fd = *fd;
    c->id = next_client_++;
    log("client " + std::to_string(c->id) + " connected");
    clients_.push_back(std::move(c));
  }
}

// May be called again on a dead connection without effect. The connection is marked dead before
// the search for others, so it does not count itself and the last one to leave triggers
// all_clients_gone.
void Server::close_client(Connection& c, const char* why) {
  if (c.dead) return;
  log("client " + std::to_string(c.id) + " closed (" + why + ")");
  endpoint_->close(c.fd);
  c.fd = -1;
  c.dead = true;
  bool others = std::any_of(clients_.begin(), clients_.end(), [](const auto& o) { return !o->dead; });
  if (!others) machine_->all_clients_gone();
}

void Server::read_client(Connection& c) {
  char buf[8192];
  while (!c.dead) {
    IoResult got = endpoint_->read(c.fd, buf, sizeof buf);
    if (got.kind == IoResult::Kind::Closed) {
      close_client(c, "end of stream");
      return;
    }
    if (got.kind == IoResult::Kind::WouldBlock) return;
    if (got.kind == IoResult::Kind::Failed) {
      close_client(c, "read failed");
      return;
    }
    std::string_view chunk(buf, got.bytes);
    // Handling a line can close the connection through queue_line; the rest of the chunk is then
    // dropped.
    while (!chunk.empty() && !c.dead) {
      std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        if (!c.discarding) {
          c.in.append(chunk);
          if (c.in.size() > kMaxLine) {
            log("client " + std::to_string(c.id) + ": line over " + std::to_string(kMaxLine) + " bytes skipped");
            c.in.clear();
            // The remainder up to the next line feed is thrown away as well, or the tail of the
            // long line would be parsed as a request of its own.
            c.discarding = true;
          }
        }
        break;
      }
      if (!c.discarding) {
        c.in.append(chunk.substr(0, lf));
        // `in` holds whatever earlier chunks brought of this line. It is moved out and cleared
        // first, so the next line starts empty whatever handling this one does.
        std::string line = std::move(c.in);
        c.in.clear();
        handle_line(c, std::move(line));
      }
      c.discarding = false;
      chunk.remove_prefix(lf + 1);
    }
  }
}

void Server::write_client(Connection& c, std::int64_t now) {
  while (!c.dead) {
    if (c.out.empty()) {
      if (c.stream.empty()) break;
      Segment& s = c.stream.front();
      // A negative `ready_at` means the clock has not started. The pause runs from the moment the
      // segment reaches the front, not from when it was queued.
      if (s.pause_ms > 0) {
        if (s.ready_at < 0) s.ready_at = now + s.pause_ms;
        if (now < s.ready_at) break;
      }
      c.out = std::move(s.bytes);
      c.stream.pop_front();
      if (c.out.empty()) continue;
    }
    IoResult put = endpoint_->write(c.fd, c.out.data(), c.out.size());
    // The unsent bytes stay in `out` and are offered again on a later turn. A write of 0 bytes is
    // treated the same way, as looping on it would spin.
    if (put.kind == IoResult::Kind::WouldBlock || (put.kind == IoResult::Kind::Done && put.bytes == 0)) return;
    if (put.kind != IoResult::Kind::Done) {
      close_client(c, "write failed");
      return;
    }
    c.out.erase(0, put.bytes);
    if (!c.out.empty()) return;
    // A segment that took a pause restarts the clock for the next one.
    if (!c.stream.empty() && c.stream.front().pause_ms > 0) c.stream.front().ready_at = -1;
  }
  // Reached when nothing more can be sent now, including when nothing was queued at all. Waiting
  // for all four stores to empty lets earlier replies out before the close.
  if (!c.dead && c.close_when_flushed && c.out.empty() && c.stream.empty() && c.delayed.empty() && c.held.empty())
    close_client(c, "scripted close");
}

// Memory keeps the first 4096 bytes of each of the latest lines, while the file gets them whole.
// The flush after each line keeps the file current even if the process is killed.
void Server::record(std::string_view line) {
  recent_.emplace_back(line.substr(0, 4096));
  if (recent_.size() > kRecentLines) recent_.pop_front();
  if (!record_) return;
  std::fwrite(line.data(), 1, line.size(), record_);
  std::fputc('\n', record_);
  std::fflush(record_);
}

// Dead connections keep their id until they are dropped, hence the check. The pointer is good only
// until the connection leaves the list.
Server::Connection* Server::find(std::uint64_t id) {
  for (auto& c : clients_)
    if (c->id == id && !c->dead) return c.get();
  return nullptr;
}

void Server::queue_line(Connection& c, std::string line, const ReplyEffect* effect, bool reply) {
  if (c.dead || c.silenced) return;
  if (c.stream.size() > kMaxQueued) {
    // A pipe would block the engine here; the stand-in lets go of a client that stopped reading
    // rather than grow without bound.
    close_client(c, "client stopped reading");
    return;
  }
  // Either source turns CR LF on, so a rule with `crlf=off` cannot override the server-wide
  // option.
  bool crlf = options_.crlf || (effect && effect->crlf);
  line += crlf ? "\r\n" : "\n";
  // A rule's split brings its own pause; otherwise both values come from the options. The line
  // ending is already attached and counts: 20 bytes with its ending, split by 7, go out as 7, 7
  // and 6, with a pause before the second and third.
  std::size_t split = effect && effect->split ? effect->split : options_.split;
  std::int64_t pause = effect && effect->split ? effect->pause_ms : options_.split_pause_ms;
  std::vector<Segment> segments;
  if (split == 0 || line.size() <= split) {
    segments.push_back({std::move(line), 0, -1});
  } else {
    for (std::size_t at = 0; at < line.size(); at += split)
      segments.push_back({line.substr(at, split), at == 0 ? 0 : pause, -1});
  }
  // With `reverse=3`, replies 1, 2, 3 leave as 3, 2, 1, while the pieces inside each reply keep
  // their order. A held reply returns before the delay is looked at, so `delay` has no effect on
  // it.
  if (reply && effect && effect->reverse > 1) {
    c.hold_batch = effect->reverse;
    c.held.push_back(std::move(segments));
    if (c.held.size() >= c.hold_batch) {
      for (auto it = c.held.rbegin(); it != c.held.rend(); ++it)
        for (auto& s : *it) c.stream.push_back(std::move(s));
      c.held.clear();
    }
    return;
  }
  std::int64_t delay = effect ? effect->delay_ms : 0;
  if (delay > 0) {
    // The sequence number settles ties, so lines due in the same millisecond leave in the order
    // they were queued. Lines without a delay may overtake this one.
    c.delayed.push_back({now_ms() + delay, next_seq_++, std::move(segments)});
    return;
  }
  for (auto& s : segments) c.stream.push_back(std::move(s));
}

void Server::send_event(Connection& c, const json::Object& event) {
  // Events lead with their tag, as the engine writes them.
  std::string line;
  json::Writer w(line);
  w.begin_object();
  if (const json::Value* tag = event.find("event")) {
    w.key("event");
    w.value(*tag);
  }
  for (const auto& [k, v] : event) {
    if (k == "event") continue;
    w.key(k);
    w.value(v);
  }
  w.end_object();
  // Without an effect an event is neither held nor delayed, but the server-wide CR LF and split
  // options still apply.
  queue_line(c, std::move(line), nullptr, false);
}

void Server::broadcast(json::Object event) {
  for (auto& c : clients_)
    if (!c->dead) send_event(*c, event);
}

void Server::send_telemetry(Connection& c, std::int64_t) {
  json::Object e{{"event", "telemetry"},
                 {"ts", platform::unix_now_ms(clock_)},
                 {"values", machine_->telemetry_values(c.sensors)},
                 {"seq", ++c.telemetry_seq}};
  send_event(c, e);
}

void Server::send_reply(Connection& c, std::uint64_t id, const Outcome& outcome, const ReplyEffect& effect) {
  // Returns before the noise lines and the flood, so a silent rule suppresses those too.
  if (effect.silent) return;
  for (const auto& kind : effect.before) queue_line(c, noise_line(kind, effect.noise_size), nullptr, false);

  json::Object members = outcome.members;
  for (const auto& [k, v] : effect.merge) members.set(k, v);
  json::Value id_value = id;
  json::Value ok_value = outcome.ok;
  json::Value error_value = outcome.error ? json::Value(*outcome.error) : json::Value();
  // A refusal without a text leaves `error` out, while a success writes it as null.
  bool write_error = !outcome.ok ? outcome.error.has_value() : true;
  // `id`, `ok` and `error` among the members, perhaps put there by `merge`, replace the built
  // values. The loop below skips them so that no key is written twice.
  if (const json::Value* v = members.find("id")) id_value = *v;
  if (const json::Value* v = members.find("ok")) ok_value = *v;
  if (const json::Value* v = members.find("error")) error_value = *v, write_error = true;

  std::string line;
  json::Writer w(line);
  w.begin_object();
  if (effect.mangle != "no-id") {
    w.key("id");
    if (effect.mangle == "id-double") {
      w.number(id_value.to_double());
      // The shortest form of a whole double keeps its ".0", which is what makes the id invalid.
    } else {
      w.value(id_value);
    }
  }
  if (effect.mangle != "no-ok") {
    w.key("ok");
    w.value(ok_value);
  }
  if (write_error) {
    w.key("error");
    w.value(error_value);
  }
  for (const auto& [k, v] : members) {
    if (k == "id" || k == "ok" || k == "error") continue;
    w.key(k);
    w.value(v);
  }
  // Written last so that its value sits right before the closing brace, where the search below
  // finds it.
  if (effect.mangle == "utf8") {
    w.key("standinNote");
    w.string("ok");
  }
  w.end_object();
  if (effect.mangle == "utf8") {
    std::size_t at = line.rfind("ok\"}");
    // 0xC3 announces a two-byte character but 0x28 cannot continue one, so the line is invalid
    // UTF-8 while its quotes and braces stay in place.
    if (at != std::string::npos) line.replace(at, 2, "\xc3\x28");
  } else if (effect.mangle == "malformed") {
    // Half an object lacks its closing brace. The line ending is added later, so the damage stays
    // within one line.
    line.resize(line.size() / 2);
  }
  queue_line(c, std::move(line), &effect, true);
  // The frames follow directly in the queue; if the reply is held or delayed, they arrive before
  // it.
  for (std::uint64_t i = 0; i < effect.flood; ++i) send_telemetry(c, now_ms());
}

void Server::handle_line(Connection& c, std::string line) {
  // Recorded before any check, so ignored lines show up in the record as well.
  record(line);
  // A connection on its way out answers nothing more.
  if (c.close_when_flushed) return;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  if (!json::is_valid_utf8(line)) {
    log("client " + std::to_string(c.id) + ": line is not valid UTF-8; ignored");
    return;
  }
  auto parsed = json::parse(line);
  if (!parsed) {
    log("client " + std::to_string(c.id) + ": bad JSON line (" + parsed.error() + "); ignored");
    return;
  }
  if (!parsed->is_object()) {
    log("client " + std::to_string(c.id) + ": line is not a JSON object; ignored");
    return;
  }
  const json::Object& request = parsed->as_object();
  std::uint64_t id = 0;
  const json::Value* id_value = request.find("id");
  // A reply is matched by its id, so without a usable one there is nothing to answer to.
  if (!id_value || !id_value->get_u64(id)) {
    log("client " + std::to_string(c.id) + ": request without an unsigned integer `id`; ignored");
    return;
  }
  const json::Value* cmd_value = request.find("cmd");
  std::string cmd = cmd_value && cmd_value->is_string() ? cmd_value->as_string() : std::string();
  ++received_[cmd.empty() ? "(none)" : cmd];
  ++c.requests;

  // Asked once per request because it advances the rules' counters. A missing or non-string `cmd`
  // arrives as an empty kind, which `*` rules still match.
  ReplyEffect effect = script_.effect_for(cmd);
  if (effect.close) {
    // write_client does not close while replies are held, so an unfinished batch would keep the
    // connection open. Lines already queued still go out.
    c.held.clear();
    c.silenced = true;
    c.close_when_flushed = true;
    return;
  }
  Outcome outcome;
  bool deferred = false;
  if (!cmd_value) outcome = Outcome::refusal("missing field `cmd`");
  else if (!cmd_value->is_string()) outcome = Outcome::refusal(json::invalid_type(*cmd_value, "a string") + " in `cmd`");
  else if (effect.refuse) outcome = Outcome{false, effect.error_text, {}};
  else outcome = dispatch(c, cmd, request, id, effect, deferred);

  // A deferred request gets no reply here; dispatch sets the flag to say so.
  if (!deferred) send_reply(c, id, outcome, effect);
  // Tested after the reply is queued: with a limit of 3 the third request is still answered, then
  // later lines are dropped and the connection closes once flushed.
  if (options_.close_after && c.requests >= options_.close_after) {
    c.close_when_flushed = true;
    c.silenced = true;
  }
  // Unlike the close above, the connection stays open and its requests are still carried out; only
  // the output stops.
  if (options_.silence_after && c.requests >= options_.silence_after) c.silenced = true;
}

}  // namespace kestrova::standin
