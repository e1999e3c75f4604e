#pragma once

// A real kestrova-engine process on a socket of its own, and a raw line client for it.
//
// Every wait is bounded by a generous time-out and never asserted as a duration: the tests talk
// to a real process, so they wait for lines, not for time.

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "support/child_process.h"

namespace kestrova::standin::test {

inline constexpr std::chrono::milliseconds kWait{20'000};

class EngineProcess {
 public:
  // Starts the engine with `args` (a --socket in a fresh temporary folder is added).
  explicit EngineProcess(std::vector<std::string> args = {});
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  bool started() const { return started_; }
  const std::string& socket_path() const { return socket_; }
  const std::string& dir() const { return dir_; }
  // Waits (bounded) for the process to end by itself; its exit status, or none.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = kWait);

 private:
  std::string dir_;
  std::string socket_;
  test_support::ChildProcess child_;
  bool started_ = false;
};

struct Line {
  std::string raw;  // without the line feed
  std::optional<json::Value> value;
  bool is_event() const { return value && value->is_object() && value->as_object().contains("event"); }
  std::string tag() const;
  std::optional<std::uint64_t> reply_id() const;
};

class Client {
 public:
  explicit Client(const std::string& socket_path);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  void send_raw(std::string_view bytes);
  void send(const json::Object& request);  // compact, with a line feed

  // The next line (bounded wait); none at the end of the stream or on time-out.
  std::optional<Line> next_line(std::chrono::milliseconds limit = kWait);
  // Lines up to and including the reply with `id`; the reply is the last element when found.
  std::vector<Line> until_reply(std::uint64_t id);
  // The reply with `id`; the lines read before it are kept for `event`.
  std::optional<Line> reply(std::uint64_t id);
  // The first event with `tag`, among the kept lines first; the lines passed over go to `before`.
  std::optional<Line> event(std::string_view tag, std::vector<Line>* before = nullptr);
  // Drops the lines kept from before the last reply (events the engine sent ahead of it).
  void forget_kept() { stash_.clear(); }
  // True once the engine has closed the connection (bounded wait); lines read meanwhile are kept.
  bool wait_closed(std::vector<Line>* lines = nullptr);
  std::size_t reads() const { return reads_; }

 private:
  int fd_ = -1;
  std::string buffer_;
  std::deque<Line> stash_;
  std::size_t reads_ = 0;
  bool eof_ = false;
};

// A request object {id, cmd, members...}.
json::Object request(std::uint64_t id, std::string cmd, json::Object members = {});

}  // namespace kestrova::standin::test
