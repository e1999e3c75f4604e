// WebSocket frames from a client, read into messages, and the frames the host writes.

#include "host/browser/websocket.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrova::host::browser {
namespace {

// A client frame as a browser writes it: masked, with the shortest length form unless asked.
std::string client_frame(std::uint8_t first_byte, std::string_view payload, int length_form = 0) {
  // 0xfa does not fit a signed char, so without the cast the braces would reject it as a narrowing
  // conversion.
  const char mask[4] = {0x37, static_cast<char>(0xfa), 0x21, 0x3d};
  std::string f;
  f += static_cast<char>(first_byte);
  std::size_t n = payload.size();
  // 125 bytes still take the 7-bit form, 126 to 65535 the 16-bit form, and anything longer the
  // 64-bit form. A caller that passes 16 or 64 gets that form even for a short payload, which a
  // reader has to accept too.
  if (length_form == 0) length_form = n < 126 ? 7 : n <= 0xFFFF ? 16 : 64;
  if (length_form == 7) {
    // The top bit of the second byte says that a mask follows. The low seven bits hold the length
    // itself, or 126 or 127 to announce a longer field.
    f += static_cast<char>(0x80 | n);
  } else if (length_form == 16) {
    f += static_cast<char>(0x80 | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n & 0xFF);
  } else {
    f += static_cast<char>(0x80 | 127);
    // Length bytes go out highest first, with shifts of 56 down to 0. The cast to 64 bits keeps
    // those shifts defined where size_t has only 32.
    for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
  }
  f.append(mask, 4);
  for (std::size_t i = 0; i < n; ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
  return f;
}

// Feeds `bytes` in pieces of `step`, or in one piece when `step` is 0, and drains the reader after
// each piece. One feed can complete several events or none, hence the inner loop. The last piece
// may be shorter, because substr stops at the end.
std::vector<WsEvent> read_all(std::string_view bytes, WsLimits limits = {}, std::size_t step = 0) {
  FrameReader reader(limits);
  std::vector<WsEvent> events;
  if (step == 0) step = bytes.size() == 0 ? 1 : bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    reader.feed(bytes.substr(at, step));
    while (auto e = reader.next()) events.push_back(std::move(*e));
  }
  return events;
}

TEST(WebSocketFrames, ReadsTheMaskedHelloOfTheProtocolText) {
  // The masked example of the protocol's text: "Hello".
  auto events = read_all("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58");
  // Unmasking is a XOR with the four key bytes in turn: 0x7f ^ 0x37 = 0x48, 'H'. The fifth byte
  // starts the key again: 0x58 ^ 0x37 = 0x6f, 'o'.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<WsText>(events[0]).text, "Hello");
}

TEST(WebSocketFrames, JoinsFragmentsAroundControlFramesWhateverTheReadSizes) {
  std::string big(70000, 'x');
  // First bytes: 0x01 opens a text without the final bit, 0x89 is a ping between the fragments,
  // 0x80 is the final continuation. The close payload starts with 0x03e8 = 1000; its code is a
  // string of its own because the 'b' of "bye" would otherwise be read as part of the hex escape.
  std::string stream = client_frame(0x01, "{\"id\":") + client_frame(0x89, "are you there") +
                       client_frame(0x80, "1}") + client_frame(0x81, big, 64) + client_frame(0x8A, "pong") +
                       client_frame(0x81, "") + client_frame(0x81, "caf\xc3\xa9", 16) +
                       client_frame(0x88, std::string("\x03\xe8") + "bye");
  // Step 1 cuts inside heads, masks and the two-byte é; 7 shifts the cuts against the frame
  // borders; 4096 splits the 70000-byte payload over many reads. The events must be the same for
  // each step.
  for (std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    auto events = read_all(stream, {}, step);
    ASSERT_EQ(events.size(), 7u) << step;
    // The ping comes out before the text it interrupted, because that text is complete only with
    // its last fragment.
    EXPECT_EQ(std::get<WsPing>(events[0]).payload, "are you there");
    EXPECT_EQ(std::get<WsText>(events[1]).text, "{\"id\":1}");
    EXPECT_EQ(std::get<WsText>(events[2]).text, big);
    EXPECT_EQ(std::get<WsPong>(events[3]).payload, "pong");
    EXPECT_EQ(std::get<WsText>(events[4]).text, "");
    EXPECT_EQ(std::get<WsText>(events[5]).text, "caf\xc3\xa9");
    EXPECT_EQ(std::get<WsClose>(events[6]).code, 1000);
    EXPECT_EQ(std::get<WsClose>(events[6]).reason, "bye");
  }
}

TEST(WebSocketFrames, ProtocolBreachesEndTheReadWithTheirCloseCode) {
  struct Case {
    std::string name;
    std::string bytes;
    std::uint16_t code;
  };
  std::string unmasked = "\x81\x02hi";
  std::string long_length = client_frame(0x81, "a", 64);
  // Index 2 is the highest length byte, after the opcode byte and the 127 marker, so the announced
  // length becomes 2^63 + 1.
  long_length[2] = static_cast<char>(0x80);  // the top bit of a 64-bit length
  // Each entry breaks one rule. In "split character", 0xc3 and 0xa9 form a valid é across the
  // fragments and only the 0xff is wrong, so UTF-8 has to be judged over the joined text. The
  // close codes are big-endian: 0x03ed = 1005, 0x03e7 = 999.
  const Case cases[] = {
      {"unmasked", unmasked, close_code::kProtocolError},
      {"reserved bit", client_frame(0xC1, "hi"), close_code::kProtocolError},
      {"unknown data opcode", client_frame(0x83, "hi"), close_code::kProtocolError},
      {"unknown control opcode", client_frame(0x8B, "hi"), close_code::kProtocolError},
      {"fragmented ping", client_frame(0x09, "hi"), close_code::kProtocolError},
      {"long ping", client_frame(0x89, std::string(126, 'p')), close_code::kProtocolError},
      {"continuation first", client_frame(0x80, "hi"), close_code::kProtocolError},
      {"text inside a message", client_frame(0x01, "a") + client_frame(0x81, "b"), close_code::kProtocolError},
      {"binary", client_frame(0x82, "\x01\x02"), close_code::kUnsupportedData},
      {"64-bit length out of range", long_length, close_code::kProtocolError},
      {"text not UTF-8", client_frame(0x81, "\xc3"), close_code::kInvalidPayload},
      {"split character", client_frame(0x01, "\xc3") + client_frame(0x80, "\xa9\xff"), close_code::kInvalidPayload},
      {"close with one byte", client_frame(0x88, "\x03"), close_code::kProtocolError},
      {"close with code 1005", client_frame(0x88, "\x03\xed"), close_code::kProtocolError},
      {"close with code 999", client_frame(0x88, "\x03\xe7"), close_code::kProtocolError},
      {"close reason not UTF-8", client_frame(0x88, "\x03\xe8\xff"), close_code::kInvalidPayload},
  };
  for (const Case& c : cases) {
    // A valid text follows each breach. Exactly one event shows that the reader yields nothing
    // more once it has failed.
    auto events = read_all(c.bytes + client_frame(0x81, "after"));
    ASSERT_EQ(events.size(), 1u) << c.name;
    ASSERT_TRUE(std::holds_alternative<WsFailure>(events[0])) << c.name;
    EXPECT_EQ(std::get<WsFailure>(events[0]).code, c.code) << c.name;
  }
}

TEST(WebSocketFrames, RefusesATooLargeMessageBeforeBufferingIt) {
  WsLimits limits{.max_message = 1000};
  // The limit is inclusive: exactly 1000 bytes still pass.
  EXPECT_TRUE(std::holds_alternative<WsText>(read_all(client_frame(0x81, std::string(1000, 'a')), limits)[0]));

  // Only the head of a frame that announces 2^40 bytes arrives; the refusal comes at once.
  std::string head = "\x81\xff";
  // The explicit length 8 is needed because the bytes start with NUL, where a plain C string would
  // end.
  head += std::string("\x00\x00\x01\x00\x00\x00\x00\x00", 8);
  auto events = read_all(head, limits);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<WsFailure>(events[0]).code, close_code::kTooBig);

  // Fragments count together.
  events = read_all(client_frame(0x01, std::string(600, 'a')) + client_frame(0x80, std::string(600, 'a')), limits);
  // Each fragment of 600 is below 1000, but together they make 1200. The first one yields no event
  // by itself, so the failure stands alone.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::get<WsFailure>(events[0]).code, close_code::kTooBig);
}

TEST(WebSocketFrames, NothingIsReadAfterTheClose) {
  auto events = read_all(client_frame(0x88, "") + client_frame(0x81, "late"));
  ASSERT_EQ(events.size(), 1u);
  // An empty close payload carries no code, so the event reports `kNoStatus` instead.
  EXPECT_EQ(std::get<WsClose>(events[0]).code, close_code::kNoStatus);
}

TEST(WebSocketFrames, SurvivesRandomBytes) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(11);
  WsLimits limits{.max_message = 4096};
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    // Mostly well-formed heads with random bodies, so the reader gets past the first checks.
    for (int f = 0; f < 4; ++f) {
      // Up to 299 bytes, so both the 7-bit and the 16-bit length forms occur.
      std::string payload(random() % 300, '\0');
      for (char& c : payload) c = static_cast<char>(random());
      bytes += client_frame(static_cast<std::uint8_t>(random() % 3 == 0 ? random() : 0x81), payload);
    }
    // Four frames have at least six bytes each, so the modulus is never zero.
    for (int flips = 0; flips < 3; ++flips) bytes[random() % bytes.size()] = static_cast<char>(random());
    // The added 1 keeps the step between 1 and 50; a 0 would mean one single read.
    auto events = read_all(bytes, limits, 1 + random() % 50);
    for (const auto& e : events) {
      if (auto* t = std::get_if<WsText>(&e)) {
        EXPECT_LE(t->text.size(), limits.max_message);
      }
    }
  }
}

TEST(WebSocketFrames, HostFramesUseTheShortestLengthForm) {
  // The pairs sit on both sides of each border, 125/126 and 65535/65536. Host frames are not
  // masked, so the second byte has no 0x80. Strings that contain NUL need their length given.
  EXPECT_EQ(frame_head(Opcode::Text, 0), std::string("\x81\x00", 2));
  EXPECT_EQ(frame_head(Opcode::Text, 125), "\x81\x7d");
  EXPECT_EQ(frame_head(Opcode::Text, 126), std::string("\x81\x7e\x00\x7e", 4));
  EXPECT_EQ(frame_head(Opcode::Pong, 65535), "\x8a\x7e\xff\xff");
  EXPECT_EQ(frame_head(Opcode::Text, 65536), std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10));
  EXPECT_EQ(encode_frame(Opcode::Text, "Hello"), "\x81\x05Hello");
  // The length 5 is two bytes of code, 0x03ea = 1002, plus three of reason.
  EXPECT_EQ(close_frame(1002, "bad"), "\x88\x05\x03\xea" "bad");
  // A long reason is cut to fit a control frame, on a character boundary.
  std::string reason = std::string(122, 'r') + "\xc3\xa9";
  std::string frame = close_frame(1000, reason);
  // A control payload holds 125 bytes, which leaves 123 for the reason after the code. The reason
  // has 124, and cutting at 123 would halve the é, so 122 remain.
  EXPECT_EQ(frame.size(), 2u + 2u + 122u);
}

TEST(WebSocketHandshake, AcceptKeyOfTheProtocolText) {
  EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketHandshake, ChecksTheUpgradeRequest) {
  auto request = [](std::string extra, std::string method = "GET") {
    RequestReader reader;
    // Each line in `extra` brings its own line end, so the last "\r\n" forms the blank line that
    // closes the head.
    reader.feed(method + " /bridge HTTP/1.1\r\nHost: h\r\n" + extra + "\r\n");
    // Both layers of the result are dereferenced unchecked, so `extra` and `method` must make a
    // complete request that the reader accepts. The request is returned by value because the
    // reader ends with the lambda.
    return **reader.next();
  };
  const std::string good =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: "
      "dGhlIHNhbXBsZSBub25jZQ==\r\n";
  EXPECT_EQ(check_upgrade(request(good)), "dGhlIHNhbXBsZSBub25jZQ==");
  struct Case {
    std::string extra;
    std::string method;
    int status;
  };
  // In order: wrong method, no Upgrade, no Connection, a version other than 13, no key, and a key
  // too short for the 16 bytes it must encode. Only the version gets 426.
  const Case cases[] = {
      {good, "POST", 405},
      {"Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", "GET", 400},
      {"Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", "GET", 400},
      {"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 8\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", "GET", 426},
      {"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n", "GET", 400},
      {"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: c2hvcnQ=\r\n", "GET", 400},
  };
  for (const Case& c : cases) {
    auto r = check_upgrade(request(c.extra, c.method));
    ASSERT_FALSE(r) << c.extra;
    EXPECT_EQ(r.error().status, c.status) << c.extra;
  }
}

}  // namespace
}  // namespace kestrova::host::browser
