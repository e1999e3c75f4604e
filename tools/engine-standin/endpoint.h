#pragma once

// Where the stand-in engine listens and how its connections carry bytes: a Unix-domain socket on
// Linux (endpoint_posix.cpp), the named pipe on Windows (endpoint_win32.cpp). Everything is
// non-blocking, for the server's single-threaded loop.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "json/result.h"

namespace kestrova::standin {

struct IoResult {
  enum class Kind : std::uint8_t { Done, WouldBlock, Closed, Failed };
  Kind kind = Kind::Done;
  std::size_t bytes = 0;
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // Starts listening at `address` (a socket path, or a pipe name); refuses when another engine
  // answers there already, and takes over a stale address otherwise.
  virtual Status listen(const std::string& address) = 0;
  // The next waiting connection, or nothing.
  virtual std::optional<int> accept() = 0;
  virtual IoResult read(int connection, char* buffer, std::size_t size) = 0;
  virtual IoResult write(int connection, const char* data, std::size_t size) = 0;
  virtual void close(int connection) = 0;
  // Stops listening and gives the address up; connected clients keep their connections.
  virtual void release() = 0;
  // Waits at most `timeout_ms` for something to do: a connection to take, bytes to read, or room
  // to write on the connections whose `want_write` is set.
  virtual void wait(std::span<const int> connections, std::span<const std::uint8_t> want_write, int timeout_ms) = 0;
};

std::unique_ptr<Endpoint> make_endpoint();

// This process's id, as the boot section reports it.
std::uint64_t own_process_id();

// A write to a closed connection fails instead of ending the process.
void ignore_broken_pipes();

}  // namespace kestrova::standin
