// The stand-in's endpoint on Windows: the engine's named pipe with overlapped I/O, so the server's
// loop stays one thread and sleeps on the events of what is under way until a client arrives,
// writes or can take more. One instance always waits for the next client.

#include "endpoint.h"

// The pipe name's header brings Asio, which must see the system's socket headers first.
#include "platform/engine_pipe.h"
#include "socket_path.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

namespace kestrova::standin {

namespace {

std::wstring widen_ascii(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string pipe_error_text(DWORD code) { return "system error " + std::to_string(code); }

constexpr DWORD kBufferSize = 64 * 1024;
// How long a closing connection waits for its last write to reach the pipe.
constexpr DWORD kCloseFlushMs = 1000;

// An overlapped operation with its own manual-reset event.
struct Pending {
  OVERLAPPED overlapped{};
  bool active = false;

  Pending() { overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    if (overlapped.hEvent) ::CloseHandle(overlapped.hEvent);
  }
  HANDLE event() const { return overlapped.hEvent; }
  void reset() {
    HANDLE e = overlapped.hEvent;
    overlapped = OVERLAPPED{};
    overlapped.hEvent = e;
    ::ResetEvent(e);
  }
};

// One client: at most one read and one write under way, each with its own buffer, so the loop
// never blocks on a client.
struct PipeConnection {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  Pending reading;
  std::vector<char> in = std::vector<char>(kBufferSize);
  std::size_t in_ready = 0;
  std::size_t in_taken = 0;
  bool closed = false;
  Pending writing;
  std::string out;

  // Starts the next read unless one is under way or bytes wait to be taken.
  void start_read() {
    if (closed || reading.active || in_taken < in_ready) return;
    in_ready = in_taken = 0;
    reading.reset();
    DWORD got = 0;
    if (::ReadFile(pipe, in.data(), kBufferSize, &got, &reading.overlapped) || ::GetLastError() == ERROR_IO_PENDING) {
      // Done at once or later: either way the event tells, and the result is read from it.
      reading.active = true;
      return;
    }
    closed = true;
  }

  // The read under way has finished: its bytes, or the end of the stream.
  void finish_read() {
    if (!reading.active) return;
    DWORD got = 0;
    if (::GetOverlappedResult(pipe, &reading.overlapped, &got, FALSE)) {
      reading.active = false;
      in_ready = got;
      in_taken = 0;
      return;
    }
    if (::GetLastError() == ERROR_IO_INCOMPLETE) return;
    reading.active = false;
    closed = true;
  }

  // False when the write under way failed (the client went).
  bool finish_write(bool wait) {
    if (!writing.active) return true;
    DWORD put = 0;
    if (::GetOverlappedResult(pipe, &writing.overlapped, &put, wait ? TRUE : FALSE)) {
      writing.active = false;
      out.clear();
      return true;
    }
    if (::GetLastError() == ERROR_IO_INCOMPLETE) return true;
    writing.active = false;
    out.clear();
    return false;
  }
};

class PipeEndpoint final : public Endpoint {
 public:
  ~PipeEndpoint() override {
    while (!connections_.empty()) close(connections_.begin()->first);
    release();
  }

  Status listen(const std::string& name) override {
    name_ = widen_ascii(name);
    // Another engine answering on the name keeps it.
    HANDLE probe = ::CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE || ::GetLastError() == ERROR_PIPE_BUSY) {
      if (probe != INVALID_HANDLE_VALUE) ::CloseHandle(probe);
      return fail("another engine is already listening on " + name);
    }
    if (!new_instance(true)) return fail("cannot listen on " + name + ": " + pipe_error_text(::GetLastError()));
    return {};
  }

  std::optional<int> accept() override {
    if (waiting_ == INVALID_HANDLE_VALUE) return std::nullopt;
    if (connect_broken_) {
      ::CloseHandle(waiting_);
      new_instance(false);
      return std::nullopt;
    }
    if (!client_waiting_) {
      DWORD ignored = 0;
      if (!::GetOverlappedResult(waiting_, &connecting_.overlapped, &ignored, FALSE)) {
        if (::GetLastError() == ERROR_IO_INCOMPLETE) return std::nullopt;
        // A client came and went before it was taken: make the instance free again.
        ::DisconnectNamedPipe(waiting_);
        start_connect();
        return std::nullopt;
      }
    }
    int id = next_id_++;
    auto connection = std::make_unique<PipeConnection>();
    connection->pipe = waiting_;
    connection->start_read();
    connections_[id] = std::move(connection);
    waiting_ = INVALID_HANDLE_VALUE;
    new_instance(false);
    return id;
  }

  IoResult read(int connection, char* buffer, std::size_t size) override {
    PipeConnection* c = find(connection);
    if (!c) return {IoResult::Kind::Failed, 0};
    c->finish_read();
    if (c->in_taken < c->in_ready) {
      std::size_t n = std::min(size, c->in_ready - c->in_taken);
      std::memcpy(buffer, c->in.data() + c->in_taken, n);
      c->in_taken += n;
      c->start_read();
      return {IoResult::Kind::Done, n};
    }
    if (c->closed) return {IoResult::Kind::Closed, 0};
    c->start_read();
    return {IoResult::Kind::WouldBlock, 0};
  }

  IoResult write(int connection, const char* data, std::size_t size) override {
    PipeConnection* c = find(connection);
    if (!c) return {IoResult::Kind::Failed, 0};
    if (!c->finish_write(false)) return {IoResult::Kind::Failed, 0};
    if (c->writing.active) return {IoResult::Kind::WouldBlock, 0};
    c->out.assign(data, std::min<std::size_t>(size, kBufferSize));
    c->writing.reset();
    DWORD put = 0;
    if (!::WriteFile(c->pipe, c->out.data(), static_cast<DWORD>(c->out.size()), &put, &c->writing.overlapped) &&
        ::GetLastError() != ERROR_IO_PENDING) {
      c->out.clear();
      return {IoResult::Kind::Failed, 0};
    }
    // The bytes are ours to keep until the write ends; the caller may let go of its copy.
    c->writing.active = true;
    return {IoResult::Kind::Done, c->out.size()};
  }

  void close(int connection) override {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    PipeConnection& c = *it->second;
    // The last answer reaches the client before the pipe goes, unless it stopped reading.
    if (c.writing.active && ::WaitForSingleObject(c.writing.event(), kCloseFlushMs) != WAIT_OBJECT_0) {
      ::CancelIoEx(c.pipe, &c.writing.overlapped);
    }
    (void)c.finish_write(true);
    if (c.reading.active) {
      ::CancelIoEx(c.pipe, &c.reading.overlapped);
      DWORD ignored = 0;
      (void)::GetOverlappedResult(c.pipe, &c.reading.overlapped, &ignored, TRUE);
    }
    ::CloseHandle(c.pipe);
    connections_.erase(it);
  }

  void release() override {
    if (waiting_ == INVALID_HANDLE_VALUE) return;
    ::CancelIoEx(waiting_, &connecting_.overlapped);
    DWORD ignored = 0;
    if (!client_waiting_ && !connect_broken_) (void)::GetOverlappedResult(waiting_, &connecting_.overlapped, &ignored, TRUE);
    ::CloseHandle(waiting_);
    waiting_ = INVALID_HANDLE_VALUE;
  }

  // Waits on the events of what is under way: a client arriving, a read ending, a write ending
  // where more waits to be written. Returns at once when something can be done already.
  void wait(std::span<const int> connections, std::span<const std::uint8_t> want_write, int timeout_ms) override {
    std::vector<HANDLE> events;
    if (waiting_ != INVALID_HANDLE_VALUE) {
      if (client_waiting_ || connect_broken_) return;
      events.push_back(connecting_.event());
    }
    for (std::size_t i = 0; i < connections.size(); ++i) {
      PipeConnection* c = find(connections[i]);
      if (!c) continue;
      if (c->closed || c->in_taken < c->in_ready) return;
      if (c->reading.active) events.push_back(c->reading.event());
      if (i < want_write.size() && want_write[i]) {
        if (!c->writing.active) return;
        events.push_back(c->writing.event());
      }
    }
    const DWORD timeout = static_cast<DWORD>(std::max(timeout_ms, 0));
    if (events.empty()) {
      ::Sleep(timeout);
      return;
    }
    // More than the system waits on at once: the first ones, with the others looked at next turn.
    const DWORD count = static_cast<DWORD>(std::min<std::size_t>(events.size(), MAXIMUM_WAIT_OBJECTS));
    ::WaitForMultipleObjects(count, events.data(), FALSE, events.size() > count ? std::min<DWORD>(timeout, 1) : timeout);
  }

 private:
  bool new_instance(bool first) {
    DWORD open = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    waiting_ = ::CreateNamedPipeW(name_.c_str(), open, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_REJECT_REMOTE_CLIENTS,
                                  PIPE_UNLIMITED_INSTANCES, kBufferSize, kBufferSize, 0, nullptr);
    if (waiting_ == INVALID_HANDLE_VALUE) return false;
    start_connect();
    return true;
  }

  // The free instance waits for its client in the background.
  void start_connect() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      connecting_.reset();
      client_waiting_ = false;
      connect_broken_ = false;
      const bool now = ::ConnectNamedPipe(waiting_, &connecting_.overlapped) != FALSE;
      const DWORD why = now ? ERROR_PIPE_CONNECTED : ::GetLastError();
      if (why == ERROR_IO_PENDING) return;
      if (why == ERROR_PIPE_CONNECTED) {
        // The client was quicker than the wait: no event comes for it.
        client_waiting_ = true;
        ::SetEvent(connecting_.event());
        return;
      }
      // A client that came and went: free the instance and wait again.
      ::DisconnectNamedPipe(waiting_);
    }
    // The instance is replaced on the next turn.
    connect_broken_ = true;
    ::SetEvent(connecting_.event());
  }

  PipeConnection* find(int connection) const {
    auto it = connections_.find(connection);
    return it == connections_.end() ? nullptr : it->second.get();
  }

  std::wstring name_;
  HANDLE waiting_ = INVALID_HANDLE_VALUE;
  Pending connecting_;
  bool client_waiting_ = false;
  bool connect_broken_ = false;
  std::map<int, std::unique_ptr<PipeConnection>> connections_;
  int next_id_ = 1;
};

}  // namespace

std::unique_ptr<Endpoint> make_endpoint() { return std::make_unique<PipeEndpoint>(); }

std::uint64_t own_process_id() { return ::GetCurrentProcessId(); }

void ignore_broken_pipes() {}

std::filesystem::path standin_socket_path(const platform::Environment&) {
  return std::filesystem::path(std::string(platform::kEnginePipeName));
}

}  // namespace kestrova::standin
