#pragma once

// The stand-in engine's pipe server: the engine pipe (endpoint.h), any number of clients, one JSON
// object per line each way, every reply shaped by the script, every event sent to every client.
// Single-threaded: one poll() loop owns the sockets, the simulated machine and the test.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "endpoint.h"
#include "json/result.h"
#include "machine.h"
#include "outcome.h"
#include "platform/clock.h"
#include "script.h"
#include "tune.h"

namespace kestrova::standin {

struct Options {
  std::string socket_path;
  std::string record_path;
  std::string data_dir;  // where smartRecorderDump writes; the socket's folder when empty
  MachineOptions machine;
  double tune_scale = 1.0;
  std::uint64_t close_after = 0;    // close each connection after answering this many requests
  std::uint64_t silence_after = 0;  // write nothing more on a connection after this many requests
  bool crlf = false;
  std::size_t split = 0;
  std::int64_t split_pause_ms = 50;
  bool ignore_shutdown = false;
  bool crash_recovery = false;
  bool quiet = false;
  std::vector<Rule> rules;
};

class Server {
 public:
  Server(Options options, const platform::Clock& clock);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds the socket; refuses when another engine already answers on it.
  Status listen();
  // Serves until a `shutdown` request (unless ignored) or until `stop_flag` becomes non-zero.
  int run(const volatile int& stop_flag);

 private:
  struct Segment {
    std::string bytes;
    std::int64_t pause_ms = 0;  // wait this long after the previous segment was written
    std::int64_t ready_at = -1;
  };
  struct Delayed {
    std::int64_t due = 0;
    std::uint64_t seq = 0;
    std::vector<Segment> segments;
  };
  struct Connection {
    int fd = -1;
    std::uint64_t id = 0;
    std::string in;
    bool discarding = false;  // the current line is over the size limit: skip to its end
    std::string out;
    std::deque<Segment> stream;
    std::vector<Delayed> delayed;
    std::vector<std::vector<Segment>> held;  // replies held for a reversed batch
    std::uint64_t hold_batch = 0;
    std::uint64_t requests = 0;
    bool silenced = false;
    bool close_when_flushed = false;
    bool dead = false;
    bool subscribed = false;
    std::int64_t interval_ms = 1000;
    std::vector<std::string> sensors;
    std::int64_t next_telemetry = 0;
    std::uint64_t telemetry_seq = 0;
  };
  struct Ticket {
    std::uint64_t connection = 0;
    std::uint64_t request_id = 0;
    std::string cmd;
    ReplyEffect effect;
  };

  std::int64_t now_ms() const;
  void accept_clients();
  void read_client(Connection& c);
  void write_client(Connection& c, std::int64_t now);
  void close_client(Connection& c, const char* why);
  void handle_line(Connection& c, std::string line);
  Outcome dispatch(Connection& c, const std::string& cmd, const json::Object& request, std::uint64_t id,
                   const ReplyEffect& effect, bool& deferred);
  Outcome control(Connection& c, const std::string& cmd, const json::Object& request);
  void send_reply(Connection& c, std::uint64_t id, const Outcome& outcome, const ReplyEffect& effect);
  void queue_line(Connection& c, std::string line, const ReplyEffect* effect, bool reply);
  void broadcast(json::Object event);
  void send_event(Connection& c, const json::Object& event);
  void send_telemetry(Connection& c, std::int64_t now);
  Connection* find(std::uint64_t id);
  void record(std::string_view line);
  void log(const std::string& message) const;
  // Stops listening and removes the socket's name; connected clients keep their connections.
  void release_socket_name();
  Outcome ping_reply(std::int64_t now);
  Outcome recorder_dump();

  Options options_;
  const platform::Clock& clock_;
  Script script_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<Tune> tune_;
  std::unique_ptr<Endpoint> endpoint_;
  std::vector<std::unique_ptr<Connection>> clients_;
  std::uint64_t next_client_ = 1;
  std::uint64_t next_seq_ = 1;
  std::map<std::uint64_t, Ticket> tickets_;  // calibration job -> waiting reply
  std::FILE* record_ = nullptr;
  std::deque<std::string> recent_;  // the last lines received, for standinReport
  std::map<std::string, std::uint64_t> received_;
  bool exit_after_flush_ = false;
  std::int64_t last_sim_ = -1;
  std::vector<json::Object> ping_history_;  // rows for smartRecorderDump
  std::uint64_t dumps_ = 0;
};

}  // namespace kestrova::standin
