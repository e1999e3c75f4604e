// The stand-in's endpoint on Windows: the engine's named pipe, in non-blocking mode, so the
// server's loop stays one thread. One instance always waits for the next client.

#include "endpoint.h"

// The pipe name's header brings Asio, which must see the system's socket headers first.
#include "platform/engine_pipe.h"
#include "socket_path.h"

#include <windows.h>

#include <algorithm>
#include <map>

namespace kestrova::standin {

namespace {

std::wstring widen_ascii(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string pipe_error_text(DWORD code) { return "system error " + std::to_string(code); }

class PipeEndpoint final : public Endpoint {
 public:
  ~PipeEndpoint() override {
    for (auto& [id, h] : connections_) ::CloseHandle(h);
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
    if (::ConnectNamedPipe(waiting_, nullptr)) return take_waiting();
    DWORD why = ::GetLastError();
    if (why == ERROR_PIPE_CONNECTED) return take_waiting();
    if (why == ERROR_NO_DATA) {
      // A client came and went before it was taken: make the instance free again.
      ::DisconnectNamedPipe(waiting_);
    }
    return std::nullopt;
  }

  IoResult read(int connection, char* buffer, std::size_t size) override {
    HANDLE h = handle_of(connection);
    if (!h) return {IoResult::Kind::Failed, 0};
    DWORD got = 0;
    if (::ReadFile(h, buffer, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20)), &got, nullptr)) {
      if (got == 0) return {IoResult::Kind::WouldBlock, 0};
      return {IoResult::Kind::Done, got};
    }
    DWORD why = ::GetLastError();
    if (why == ERROR_NO_DATA) return {IoResult::Kind::WouldBlock, 0};
    if (why == ERROR_BROKEN_PIPE || why == ERROR_PIPE_NOT_CONNECTED) return {IoResult::Kind::Closed, 0};
    return {IoResult::Kind::Failed, 0};
  }

  IoResult write(int connection, const char* data, std::size_t size) override {
    HANDLE h = handle_of(connection);
    if (!h) return {IoResult::Kind::Failed, 0};
    DWORD put = 0;
    if (::WriteFile(h, data, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 16)), &put, nullptr)) {
      if (put == 0) return {IoResult::Kind::WouldBlock, 0};
      return {IoResult::Kind::Done, put};
    }
    return {IoResult::Kind::Failed, 0};
  }

  void close(int connection) override {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    ::CloseHandle(it->second);
    connections_.erase(it);
  }

  void release() override {
    if (waiting_ != INVALID_HANDLE_VALUE) ::CloseHandle(waiting_);
    waiting_ = INVALID_HANDLE_VALUE;
  }

  void wait(std::span<const int>, std::span<const std::uint8_t>, int timeout_ms) override {
    // Non-blocking pipes have nothing to wait on: a short pause keeps replies prompt.
    ::Sleep(static_cast<DWORD>(std::clamp(timeout_ms, 0, 2)));
  }

 private:
  bool new_instance(bool first) {
    DWORD open = PIPE_ACCESS_DUPLEX | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    waiting_ = ::CreateNamedPipeW(name_.c_str(), open, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT |
                                                           PIPE_REJECT_REMOTE_CLIENTS,
                                  PIPE_UNLIMITED_INSTANCES, 64 * 1024, 64 * 1024, 0, nullptr);
    return waiting_ != INVALID_HANDLE_VALUE;
  }

  std::optional<int> take_waiting() {
    int id = next_id_++;
    connections_[id] = waiting_;
    waiting_ = INVALID_HANDLE_VALUE;
    new_instance(false);
    return id;
  }

  HANDLE handle_of(int connection) const {
    auto it = connections_.find(connection);
    return it == connections_.end() ? nullptr : it->second;
  }

  std::wstring name_;
  HANDLE waiting_ = INVALID_HANDLE_VALUE;
  std::map<int, HANDLE> connections_;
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
