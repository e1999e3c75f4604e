/*
 * Runs an engine process in a temporary folder and talks to it over a Unix socket, one JSON value
 * per line. Received bytes collect in buffer_, next_line cuts them into Lines, and until_reply,
 * reply, event and wait_closed all read through it. Lines that reply reads ahead of its match move
 * to stash_, which event empties before it reads on and next_line doesn't consult. Client connects
 * once without retrying, so the engine has to be listening before one is made.
 */
#include "engine_standin/standin_process.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "json/reader.h"
#include "json/writer.h"

namespace kestrova::standin::test {

using test_support::ms_left;
using Steady = std::chrono::steady_clock;

EngineProcess::EngineProcess(std::vector<std::string> args) {
  // mkdtemp fills in the X's in place, so this has to be a writable array. If it fails, dir_ stays
  // empty and the destructor removes nothing.
  char tmpl[] = "/tmp/kestrova-standin-test-XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  dir_ = tmpl;
  socket_ = dir_ + "/e.sock";

  std::vector<std::string> argv = {KESTROVA_ENGINE_STANDIN, "--socket", socket_, "--quiet"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (!child_.start(std::move(argv))) return;
  // The engine says where it listens once the socket accepts connections.
  auto line = child_.next_line(kWait);
  // Only the first line counts: other output ahead of it, or a time-out, leaves started_ false.
  started_ = line && line->find("listening on") != std::string::npos;
}

std::optional<int> EngineProcess::wait_exit(std::chrono::milliseconds limit) { return child_.wait_exit(limit); }

EngineProcess::~EngineProcess() {
  // The process is stopped before its folder, which holds the socket, is removed.
  child_.stop(kWait);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string Line::tag() const {
  if (!is_event()) return {};
  const json::Value* t = value->as_object().find("event");
  return t->is_string() ? t->as_string() : std::string();
}

std::optional<std::uint64_t> Line::reply_id() const {
  // A line with both "event" and "id" counts as an event, so it can't end a wait for a reply.
  if (!value || !value->is_object() || is_event()) return std::nullopt;
  std::uint64_t id = 0;
  const json::Value* v = value->as_object().find("id");
  if (!v || !v->get_u64(id)) return std::nullopt;
  return id;
}

Client::Client(const std::string& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof(addr.sun_path) - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) fd_ = fd;
  else if (fd >= 0) ::close(fd);
}

Client::~Client() {
  if (fd_ >= 0) ::close(fd_);
}

void Client::send_raw(std::string_view bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL makes a closed peer an
    // error instead of a fatal SIGPIPE.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Client::send(const json::Object& request) { send_raw(json::to_compact(request) + "\n"); }

std::optional<Line> Client::next_line(std::chrono::milliseconds limit) {
  // Fixed once, so a line arriving in pieces can't stretch the wait.
  auto deadline = Steady::now() + limit;
  while (true) {
    std::size_t lf = buffer_.find('\n');
    if (lf != std::string::npos) {
      Line line;
      line.raw = buffer_.substr(0, lf);
      buffer_.erase(0, lf + 1);
      std::string text = line.raw;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      // Text that doesn't parse still comes back, with raw set and value empty.
      if (auto v = json::parse(text)) line.value = std::move(*v);
      return line;
    }
    if (eof_ || fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms_left(deadline)) <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      eof_ = true;
      continue;
    }
    ++reads_;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

std::vector<Line> Client::until_reply(std::uint64_t id) {
  std::vector<Line> lines;
  while (auto line = next_line()) {
    bool found = line->reply_id() == id;
    lines.push_back(std::move(*line));
    if (found) break;
  }
  return lines;
}

std::optional<Line> Client::reply(std::uint64_t id) {
  auto lines = until_reply(id);
  // until_reply also returns on time-out or end of stream, so the last line must be checked;
  // without a match the lines read are dropped, not stashed.
  if (lines.empty() || lines.back().reply_id() != id) return std::nullopt;
  Line reply = std::move(lines.back());
  lines.pop_back();
  for (auto& l : lines) stash_.push_back(std::move(l));
  return reply;
}

std::optional<Line> Client::event(std::string_view tag, std::vector<Line>* before) {
  // Events that came ahead of a reply were kept for this.
  while (!stash_.empty()) {
    Line line = std::move(stash_.front());
    stash_.pop_front();
    if (line.tag() == tag) return line;
    if (before) before->push_back(std::move(line));
  }
  while (auto line = next_line()) {
    if (line->tag() == tag) return line;
    if (before) before->push_back(std::move(*line));
  }
  return std::nullopt;
}

bool Client::wait_closed(std::vector<Line>* lines) {
  while (auto line = next_line())
    if (lines) lines->push_back(std::move(*line));
  return eof_;
}

json::Object request(std::uint64_t id, std::string cmd, json::Object members) {
  members.set("id", id);
  members.set("cmd", std::move(cmd));
  return members;
}

}  // namespace kestrova::standin::test
