#pragma once

// The WebSocket protocol on the server side (RFC 6455), without extensions: the opening
// handshake, and the frames of a client read into whole messages with bounded sizes.
//
// Every breach of the protocol becomes a WsFailure with the close code to send; the reader never
// buffers more than one frame and never holds a message larger than the limit.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "host/browser/http.h"

namespace kestrova::host::browser {

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

namespace close_code {
inline constexpr std::uint16_t kNormal = 1000;
inline constexpr std::uint16_t kGoingAway = 1001;
inline constexpr std::uint16_t kProtocolError = 1002;
inline constexpr std::uint16_t kUnsupportedData = 1003;
inline constexpr std::uint16_t kNoStatus = 1005;  // received without a code; never sent
inline constexpr std::uint16_t kInvalidPayload = 1007;
inline constexpr std::uint16_t kPolicyViolation = 1008;
inline constexpr std::uint16_t kTooBig = 1009;
inline constexpr std::uint16_t kInternalError = 1011;
}  // namespace close_code

struct WsLimits {
  // A whole message, all its fragments together.
  std::size_t max_message = 16 * 1024 * 1024;
};

struct WsText {
  std::string text;
};
struct WsPing {
  std::string payload;
};
struct WsPong {
  std::string payload;
};
struct WsClose {
  std::uint16_t code = close_code::kNoStatus;
  std::string reason;
};
struct WsFailure {
  std::uint16_t code;
  std::string detail;
};
using WsEvent = std::variant<WsText, WsPing, WsPong, WsClose, WsFailure>;

class FrameReader {
 public:
  explicit FrameReader(WsLimits limits = {}) : limits_(limits) {}

  void feed(std::string_view bytes);
  // The next whole text message or control frame; nothing while more bytes are needed. After a
  // close or a failure nothing more is read.
  std::optional<WsEvent> next();

 private:
  std::optional<WsEvent> failed(std::uint16_t code, std::string detail);

  WsLimits limits_;
  std::string buffer_;
  std::size_t consumed_ = 0;
  std::string message_;
  bool in_message_ = false;
  bool ended_ = false;
};

// A server frame (servers never mask).
std::string frame_head(Opcode opcode, std::size_t payload_size, bool fin = true);
std::string encode_frame(Opcode opcode, std::string_view payload, bool fin = true);
// A close frame with a code and a reason (cut to fit the 125 bytes of a control frame).
std::string close_frame(std::uint16_t code, std::string_view reason = {});

// The Sec-WebSocket-Accept value for a client's key.
std::string websocket_accept(std::string_view key);

// The client's key when the request is a well-formed opening handshake; otherwise the refusal
// (426 for another protocol version, 405 for another method, 400 for the rest).
std::expected<std::string, HttpError> check_upgrade(const HttpRequest& request);

}  // namespace kestrova::host::browser
