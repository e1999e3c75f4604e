#pragma once

// A page's side of the bridge against a running program: a loopback TCP connection that opens
// /bridge with the launch token and speaks masked WebSocket frames. Header-only and free of the
// test framework, so that benchmarks and the soak test share it. Every read is bounded.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrova::test_support {

// One frame as a browser sends it: final, masked, with the given opcode.
inline std::string masked_frame(int opcode, std::string_view payload) {
  std::string f(1, static_cast<char>(0x80 | (opcode & 0x0F)));
  if (payload.size() < 126) {
    f += static_cast<char>(0x80 | payload.size());
  } else if (payload.size() <= 0xFFFF) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) f += static_cast<char>((payload.size() >> shift) & 0xFF);
  }
  const char mask[4] = {0x37, 0x5a, 0x11, 0x7c};
  f.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

class WsClient {
 public:
  using Frame = std::pair<int, std::string>;

  // A plain connection; `open_bridge` makes it a bridge.
  explicit WsClient(std::uint16_t port) : port_(port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~WsClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  bool connected() const { return fd_ >= 0; }

  // The upgrade as the page sends it; true once the host answered 101.
  bool open_bridge(std::string_view token, std::chrono::milliseconds limit) {
    const std::string authority = "127.0.0.1:" + std::to_string(port_);
    std::string request = "GET /bridge?token=" + std::string(token) + " HTTP/1.1\r\nHost: " + authority +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://" +
                          authority + "\r\n\r\n";
    if (!send_raw(request)) return false;
    auto head = response_head(limit);
    return head && head->starts_with("HTTP/1.1 101");
  }

  // Everything up to the blank line that ends a response head (the head is taken off the buffer).
  std::optional<std::string> response_head(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(deadline)) return std::nullopt;
    }
    std::string head = buffer_.substr(0, end + 4);
    buffer_.erase(0, end + 4);
    return head;
  }

  // One GET as a browser sends it: the body (brotli-compressed where the host has it so) when the
  // answer is 200 and comes whole in time.
  std::optional<std::string> get(std::string_view target, std::chrono::milliseconds limit) {
    return get(target, "Accept-Encoding: br\r\n", limit);
  }
  // The same, the body as it is.
  std::optional<std::string> get_plain(std::string_view target, std::chrono::milliseconds limit) {
    return get(target, "", limit);
  }

  // The next `size` bytes (a response body); none when the connection ended or the time ran out.
  std::optional<std::string> take_body(std::size_t size, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (buffer_.size() < size) {
      if (!fill(deadline)) return std::nullopt;
    }
    std::string body = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return body;
  }

  bool send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  bool send_text(std::string_view text) { return send_raw(masked_frame(1, text)); }

  // The next frame of the host; none when the connection ended or the time ran out.
  std::optional<Frame> next_frame(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto frame = take_frame()) return frame;
      if (!fill(deadline)) return std::nullopt;
    }
  }

  // The next text frame, skipping others.
  std::optional<std::string> next_text(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto frame = next_frame(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!frame) return std::nullopt;
      if (frame->first == 1) return std::move(frame->second);
      if (frame->first == 8) return std::nullopt;
    }
  }

  bool ended() const { return ended_; }

 private:
  std::optional<std::string> get(std::string_view target, std::string_view extra, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string authority = "127.0.0.1:" + std::to_string(port_);
    if (!send_raw("GET " + std::string(target) + " HTTP/1.1\r\nHost: " + authority + "\r\n" + std::string(extra) + "\r\n"))
      return std::nullopt;
    auto head = response_head(limit);
    if (!head || !head->starts_with("HTTP/1.1 200")) return std::nullopt;
    constexpr std::string_view length_name = "\r\nContent-Length: ";
    std::size_t at = head->find(length_name);
    if (at == std::string::npos) return std::nullopt;
    std::size_t size = std::strtoul(head->c_str() + at + length_name.size(), nullptr, 10);
    return take_body(size, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
  }

  std::optional<Frame> take_frame() {
    if (buffer_.size() < 2) return std::nullopt;
    std::uint64_t length = static_cast<std::uint8_t>(buffer_[1]) & 0x7F;
    std::size_t head = 2;
    if (length >= 126) {
      std::size_t extra = length == 126 ? 2 : 8;
      if (buffer_.size() < 2 + extra) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | static_cast<std::uint8_t>(buffer_[2 + i]);
      head += extra;
    }
    if (buffer_.size() < head + length) return std::nullopt;
    Frame frame{buffer_[0] & 0x0F, buffer_.substr(head, length)};
    buffer_.erase(0, head + length);
    return frame;
  }

  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (fd_ < 0 || ended_) return false;
    pollfd p{fd_, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      ended_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::uint16_t port_;
  int fd_ = -1;
  bool ended_ = false;
  std::string buffer_;
};

}  // namespace kestrova::test_support
