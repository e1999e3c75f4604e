/*
 * Turns a client's byte stream into whole messages and control events, builds the server's frames,
 * and checks and answers the opening handshake. Bytes go in through feed, and next is called until
 * it returns nothing; a frame is consumed only once it is complete. Fragments gather in message_
 * across calls, and control frames may arrive between them. A close or a failure sets ended_,
 * after which the reader ignores further input.
 */
#include "host/browser/websocket.h"

#include "host/browser/base64.h"
#include "host/browser/sha1.h"
#include "json/reader.h"

namespace kestrova::host::browser {

namespace {

constexpr std::string_view kHandshakeGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kMaxControlPayload = 125;

// 1004 to 1006 and 1015 are reserved and may not appear in a frame, so a peer that sends one
// breaks the protocol.
bool valid_close_code(std::uint16_t code) {
  if (code >= 3000 && code <= 4999) return true;
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

}  // namespace

void FrameReader::feed(std::string_view bytes) {
  if (ended_) return;
  // Drop what was read before growing the buffer, so it holds at most one frame and a read's worth.
  if (consumed_ > 0) {
    buffer_.erase(0, consumed_);
    consumed_ = 0;
  }
  buffer_.append(bytes);
}

// Drops all buffered state, so a failure is reported once and later calls to next return nothing.
std::optional<WsEvent> FrameReader::failed(std::uint16_t code, std::string detail) {
  ended_ = true;
  buffer_.clear();
  message_.clear();
  consumed_ = 0;
  return WsFailure{code, std::move(detail)};
}

std::optional<WsEvent> FrameReader::next() {
  for (;;) {
    if (ended_) return std::nullopt;
    // Taken anew on each pass, because consumed_ moves past every finished frame.
    std::string_view in = std::string_view(buffer_).substr(consumed_);
    if (in.size() < 2) return std::nullopt;
    auto b0 = static_cast<std::uint8_t>(in[0]);
    auto b1 = static_cast<std::uint8_t>(in[1]);
    bool fin = (b0 & 0x80) != 0;
    auto opcode = static_cast<Opcode>(b0 & 0x0F);
    bool control = (b0 & 0x08) != 0;
    std::uint64_t length = b1 & 0x7F;

    // The checks up to the length need just the first two bytes, so a bad frame is refused before
    // its payload arrives.
    if ((b0 & 0x70) != 0) return failed(close_code::kProtocolError, "reserved bits set");
    switch (opcode) {
      case Opcode::Continuation:
      case Opcode::Text:
      case Opcode::Binary:
      case Opcode::Close:
      case Opcode::Ping:
      case Opcode::Pong:
        break;
      default:
        return failed(close_code::kProtocolError, "unknown opcode");
    }
    if ((b1 & 0x80) == 0) return failed(close_code::kProtocolError, "unmasked client frame");
    if (control && !fin) return failed(close_code::kProtocolError, "fragmented control frame");
    if (control && length > kMaxControlPayload) return failed(close_code::kProtocolError, "control frame too long");
    if (opcode == Opcode::Binary) return failed(close_code::kUnsupportedData, "binary messages are not accepted");
    if (opcode == Opcode::Continuation && !in_message_) {
      return failed(close_code::kProtocolError, "continuation without a message");
    }
    // Only a new text frame is refused here; pings, pongs and closes may interrupt a fragmented
    // message.
    if (opcode == Opcode::Text && in_message_) return failed(close_code::kProtocolError, "new message inside a message");

    std::size_t head = 2;
    // 126 and 127 are markers for a 2-byte or 8-byte big-endian length that follows: 126, 0x01,
    // 0x00 means 256 bytes.
    if (length == 126 || length == 127) {
      std::size_t extra = length == 126 ? 2 : 8;
      if (in.size() < 2 + extra) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | static_cast<std::uint8_t>(in[2 + i]);
      if (extra == 8 && (length >> 63) != 0) return failed(close_code::kProtocolError, "frame length out of range");
      head += extra;
    }
    // message_ never exceeds the limit, so the subtraction cannot wrap, and no sum with a huge
    // length can overflow. With a limit of 100 and 60 bytes gathered, a fragment of 41 fails.
    if (!control && length > limits_.max_message - message_.size()) {
      return failed(close_code::kTooBig, "message too large");
    }
    head += 4;
    // Nothing has been consumed yet, so the next call parses this frame again from its first byte.
    // Subtracting head, rather than adding length to it, avoids overflow.
    if (in.size() < head || in.size() - head < length) return std::nullopt;

    const char* mask = in.data() + head - 4;
    std::string payload(in.substr(head, static_cast<std::size_t>(length)));
    // The four mask bytes sit just before the payload and repeat over it; payload byte 5 uses mask
    // byte 1.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
    consumed_ += head + static_cast<std::size_t>(length);

    switch (opcode) {
      case Opcode::Ping:
        return WsPing{std::move(payload)};
      case Opcode::Pong:
        return WsPong{std::move(payload)};
      case Opcode::Close: {
        // Set before the body is looked at, so whatever follows a close frame is never read, even
        // when the close is valid.
        ended_ = true;
        if (payload.empty()) return WsClose{};
        if (payload.size() == 1) return failed(close_code::kProtocolError, "close frame with a one-byte body");
        // The code is big-endian: 0x03, 0xE8 gives 1000.
        auto code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                               static_cast<std::uint8_t>(payload[1]));
        if (!valid_close_code(code)) return failed(close_code::kProtocolError, "invalid close code");
        std::string reason = payload.substr(2);
        if (!json::is_valid_utf8(reason)) return failed(close_code::kInvalidPayload, "close reason is not UTF-8");
        return WsClose{code, std::move(reason)};
      }
      default:
        break;
    }

    message_ += payload;
    in_message_ = !fin;
    if (!fin) continue;
    // Checked on the joined message, since a fragment may end in the middle of a character.
    if (!json::is_valid_utf8(message_)) return failed(close_code::kInvalidPayload, "text message is not UTF-8");
    // The exchange leaves message_ empty, so the next message has the full limit again.
    return WsText{std::exchange(message_, {})};
  }
}

// Picks the shortest length form: 125 fits the second byte itself, while 300 becomes 126, 0x01,
// 0x2C. The mask bit stays clear.
std::string frame_head(Opcode opcode, std::size_t payload_size, bool fin) {
  std::string head;
  head += static_cast<char>((fin ? 0x80 : 0x00) | static_cast<std::uint8_t>(opcode));
  if (payload_size < 126) {
    head += static_cast<char>(payload_size);
  } else if (payload_size <= 0xFFFF) {
    head += static_cast<char>(126);
    head += static_cast<char>(payload_size >> 8);
    head += static_cast<char>(payload_size & 0xFF);
  } else {
    head += static_cast<char>(127);
    auto size = static_cast<std::uint64_t>(payload_size);
    for (int i = 7; i >= 0; --i) head += static_cast<char>((size >> (8 * i)) & 0xFF);
  }
  return head;
}

std::string encode_frame(Opcode opcode, std::string_view payload, bool fin) {
  std::string frame = frame_head(opcode, payload.size(), fin);
  frame += payload;
  return frame;
}

std::string close_frame(std::uint16_t code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  // Cut on a character boundary so the reason stays valid UTF-8.
  std::size_t room = kMaxControlPayload - 2;
  if (reason.size() > room) {
    // reason[cut] is the first byte dropped; while it continues a character, the cut moves back. A
    // three-byte character at bytes 122 to 124 moves the cut from 123 to 122, dropping it whole.
    std::size_t cut = room;
    while (cut > 0 && (static_cast<std::uint8_t>(reason[cut]) & 0xC0) == 0x80) --cut;
    reason = reason.substr(0, cut);
  }
  payload += reason;
  return encode_frame(Opcode::Close, payload);
}

// Hashes the key's text as sent, not its decoded bytes, and encodes the raw 20-byte digest.
std::string websocket_accept(std::string_view key) {
  std::string input(key);
  input += kHandshakeGuid;
  Sha1Digest digest = sha1(input);
  return base64_encode(std::span<const unsigned char>(digest.data(), digest.size()));
}

std::expected<std::string, HttpError> check_upgrade(const HttpRequest& request) {
  auto refuse = [](int status, std::string detail) { return std::unexpected(HttpError{status, std::move(detail)}); };
  if (request.method != "GET") return refuse(405, "a WebSocket opens with GET");
  if (request.minor_version < 1) return refuse(400, "a WebSocket needs HTTP/1.1");
  if (!request.lists("upgrade", "websocket")) return refuse(400, "not a WebSocket upgrade");
  if (!request.lists("connection", "upgrade")) return refuse(400, "not a WebSocket upgrade");
  const std::string* version = request.header("sec-websocket-version");
  if (!version || *version != "13") return refuse(426, "unsupported WebSocket version");
  const std::string* key = request.header("sec-websocket-key");
  // The key must decode to 16 bytes; a missing one takes the same refusal as a malformed one.
  auto decoded = key ? base64_decode(*key) : std::nullopt;
  if (!decoded || decoded->size() != 16) return refuse(400, "malformed Sec-WebSocket-Key");
  return *key;
}

}  // namespace kestrova::host::browser
