#include "server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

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
constexpr std::size_t kMaxQueued = 1'000'000;

std::string errno_text() { return std::strerror(errno); }

bool set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

Server::Server(Options options, const platform::Clock& clock) : options_(std::move(options)), clock_(clock) {
  for (auto& r : options_.rules) script_.add(r);
  auto sink = [this](json::Object e) { broadcast(std::move(e)); };
  machine_ = std::make_unique<Machine>(options_.machine, clock_, sink);
  tune_ = std::make_unique<Tune>(*machine_, clock_, sink, options_.tune_scale);
}

Server::~Server() {
  for (auto& c : clients_)
    if (c->fd >= 0) ::close(c->fd);
  release_socket_name();
  if (record_) std::fclose(record_);
}

void Server::release_socket_name() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
  if (bound_) ::unlink(options_.socket_path.c_str());
  bound_ = false;
}

std::int64_t Server::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.steady_now().time_since_epoch()).count();
}

void Server::log(const std::string& message) const {
  if (!options_.quiet) std::cerr << "[kestrova-engine] " << message << std::endl;
}

Status Server::listen() {
  const std::string& path = options_.socket_path;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(addr.sun_path))
    return fail("socket path is empty or longer than " + std::to_string(sizeof(addr.sun_path) - 1) + " bytes: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    if (!std::filesystem::exists(dir, ec)) {
      // Only the last folder is ours to create, and only for this user.
      if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create " + dir.string() + ": " + errno_text());
    }
  }

  if (!options_.record_path.empty()) {
    record_ = std::fopen(options_.record_path.c_str(), "ab");
    if (!record_) return fail("cannot open record file " + options_.record_path + ": " + errno_text());
  }

  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail("socket: " + errno_text());
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (errno != EADDRINUSE) return fail("bind " + path + ": " + errno_text());
    // A socket file is there: another engine answering on it keeps it; a stale one is replaced.
    int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool alive = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    if (probe >= 0) ::close(probe);
    if (alive) return fail("another engine is already listening on " + path);
    ::unlink(path.c_str());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
      return fail("bind " + path + ": " + errno_text());
  }
  bound_ = true;
  if (::listen(listen_fd_, 16) != 0) return fail("listen: " + errno_text());
  if (!set_nonblocking(listen_fd_)) return fail("fcntl: " + errno_text());
  return {};
}

int Server::run(const volatile int& stop_flag) {
  std::cout << "kestrova-engine: listening on " << options_.socket_path << std::endl;
  while (!stop_flag) {
    std::int64_t now = now_ms();
    // The machine moves in fixed steps, so a seed gives the same noise for the same span of time.
    if (last_sim_ < 0) last_sim_ = now;
    while (now - last_sim_ >= kSimStepMs) {
      last_sim_ += kSimStepMs;
      machine_->step(last_sim_);
      tune_->step(last_sim_);
    }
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
    std::erase_if(clients_, [](const auto& c) { return c->dead; });

    std::vector<pollfd> fds;
    fds.push_back({listen_fd_, POLLIN, 0});
    for (auto& c : clients_) {
      short events = POLLIN;
      if (!c->out.empty()) events |= POLLOUT;
      fds.push_back({c->fd, events, 0});
    }
    int timeout = 20;
    int n = ::poll(fds.data(), fds.size(), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      log("poll: " + errno_text());
      return 1;
    }
    if (fds[0].revents & POLLIN) accept_clients();
    for (std::size_t i = 1; i < fds.size(); ++i) {
      Connection& c = *clients_[i - 1];
      if (c.dead) continue;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_client(c);
      if (!c.dead && (fds[i].revents & POLLOUT)) write_client(c, now_ms());
    }
  }
  log("stopped by signal");
  return 0;
}

void Server::accept_clients() {
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->id = next_client_++;
    log("client " + std::to_string(c->id) + " connected");
    clients_.push_back(std::move(c));
  }
}

void Server::close_client(Connection& c, const char* why) {
  if (c.dead) return;
  log("client " + std::to_string(c.id) + " closed (" + why + ")");
  ::close(c.fd);
  c.fd = -1;
  c.dead = true;
  bool others = std::any_of(clients_.begin(), clients_.end(), [](const auto& o) { return !o->dead; });
  if (!others) machine_->all_clients_gone();
}

void Server::read_client(Connection& c) {
  char buf[8192];
  while (!c.dead) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n == 0) {
      close_client(c, "end of stream");
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR) continue;
      close_client(c, "read failed");
      return;
    }
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty() && !c.dead) {
      std::size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        if (!c.discarding) {
          c.in.append(chunk);
          if (c.in.size() > kMaxLine) {
            log("client " + std::to_string(c.id) + ": line over " + std::to_string(kMaxLine) + " bytes skipped");
            c.in.clear();
            c.discarding = true;
          }
        }
        break;
      }
      if (!c.discarding) {
        c.in.append(chunk.substr(0, lf));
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
      if (s.pause_ms > 0) {
        if (s.ready_at < 0) s.ready_at = now + s.pause_ms;
        if (now < s.ready_at) break;
      }
      c.out = std::move(s.bytes);
      c.stream.pop_front();
      if (c.out.empty()) continue;
    }
    ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      if (errno == EINTR) continue;
      close_client(c, "write failed");
      return;
    }
    c.out.erase(0, static_cast<std::size_t>(n));
    if (!c.out.empty()) return;
    // A segment that took a pause restarts the clock for the next one.
    if (!c.stream.empty() && c.stream.front().pause_ms > 0) c.stream.front().ready_at = -1;
  }
  if (!c.dead && c.close_when_flushed && c.out.empty() && c.stream.empty() && c.delayed.empty() && c.held.empty())
    close_client(c, "scripted close");
}

void Server::record(std::string_view line) {
  recent_.emplace_back(line.substr(0, 4096));
  if (recent_.size() > kRecentLines) recent_.pop_front();
  if (!record_) return;
  std::fwrite(line.data(), 1, line.size(), record_);
  std::fputc('\n', record_);
  std::fflush(record_);
}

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
  bool crlf = options_.crlf || (effect && effect->crlf);
  line += crlf ? "\r\n" : "\n";
  std::size_t split = effect && effect->split ? effect->split : options_.split;
  std::int64_t pause = effect && effect->split ? effect->pause_ms : options_.split_pause_ms;
  std::vector<Segment> segments;
  if (split == 0 || line.size() <= split) {
    segments.push_back({std::move(line), 0, -1});
  } else {
    for (std::size_t at = 0; at < line.size(); at += split)
      segments.push_back({line.substr(at, split), at == 0 ? 0 : pause, -1});
  }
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
  if (effect.silent) return;
  for (const auto& kind : effect.before) queue_line(c, noise_line(kind, effect.noise_size), nullptr, false);

  json::Object members = outcome.members;
  for (const auto& [k, v] : effect.merge) members.set(k, v);
  json::Value id_value = id;
  json::Value ok_value = outcome.ok;
  json::Value error_value = outcome.error ? json::Value(*outcome.error) : json::Value();
  bool write_error = !outcome.ok ? outcome.error.has_value() : true;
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
  if (effect.mangle == "utf8") {
    w.key("standinNote");
    w.string("ok");
  }
  w.end_object();
  if (effect.mangle == "utf8") {
    std::size_t at = line.rfind("ok\"}");
    if (at != std::string::npos) line.replace(at, 2, "\xc3\x28");
  } else if (effect.mangle == "malformed") {
    line.resize(line.size() / 2);
  }
  queue_line(c, std::move(line), &effect, true);
  for (std::uint64_t i = 0; i < effect.flood; ++i) send_telemetry(c, now_ms());
}

void Server::handle_line(Connection& c, std::string line) {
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
  if (!id_value || !id_value->get_u64(id)) {
    log("client " + std::to_string(c.id) + ": request without an unsigned integer `id`; ignored");
    return;
  }
  const json::Value* cmd_value = request.find("cmd");
  std::string cmd = cmd_value && cmd_value->is_string() ? cmd_value->as_string() : std::string();
  ++received_[cmd.empty() ? "(none)" : cmd];
  ++c.requests;

  ReplyEffect effect = script_.effect_for(cmd);
  if (effect.close) {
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

  if (!deferred) send_reply(c, id, outcome, effect);
  if (options_.close_after && c.requests >= options_.close_after) {
    c.close_when_flushed = true;
    c.silenced = true;
  }
  if (options_.silence_after && c.requests >= options_.silence_after) c.silenced = true;
}

}  // namespace kestrova::standin
