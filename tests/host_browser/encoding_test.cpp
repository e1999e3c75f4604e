// The digests of the WebSocket handshake and the launch token.

#include <gtest/gtest.h>

#include <string>

#include "host/browser/base64.h"
#include "host/browser/sha1.h"
#include "host/browser/token.h"

namespace kestrova::host::browser {
namespace {

// Writes the high half of each byte first and keeps leading zeros, so 0x0a becomes "0a" and a
// 20-byte digest 40 characters.
std::string hex(const Sha1Digest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

TEST(Sha1, KnownAnswers) {
  struct Case {
    std::string input;
    std::string_view digest;
  };
  // The lengths probe the padding, one marker byte and an 8-byte length in blocks of 64: 55 bytes
  // fill one block exactly (55 + 1 + 8), 56 need a second, and 64 leave the padding a block of its
  // own.
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // 56 bytes: the length no longer fits the last block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) EXPECT_EQ(hex(sha1(c.input)), c.digest) << c.input.size();
}

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
  // The last pair has bytes above 0x7f, which go wrong if read as signed, and needs the '/' of the
  // alphabet.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(base64_decode(encoded), std::string(plain)) << encoded;
  }
}

TEST(Base64, RefusesWhatIsNotCanonical) {
  // "Zh==" and "Zm9=" have leftover bits that are not zero: a lax decoder would read "Zh==" as
  // "f", just like "Zg==", giving one value two spellings.
  for (std::string_view text : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "====", "Zm9v!A==", "Zm=v", "Zg==Zg==", " Zg=="}) {
    EXPECT_FALSE(base64_decode(text).has_value()) << text;
  }
}

TEST(LaunchToken, IsFreshHexFromTheSystem) {
  auto a = make_launch_token();
  auto b = make_launch_token();
  ASSERT_TRUE(a && b);
  // 64 hex digits stand for 32 bytes.
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(LaunchToken, ComparisonNeedsEveryByte) {
  std::string token(64, 'a');
  std::string last = token;
  // Differs in the last byte alone, so a comparison that stops early would miss it. The cases
  // below vary the length: 63, 0 and 65 bytes against 64.
  last.back() = 'b';
  EXPECT_TRUE(same_secret(token, token));
  EXPECT_FALSE(same_secret(last, token));
  EXPECT_FALSE(same_secret(token.substr(0, 63), token));
  EXPECT_FALSE(same_secret("", token));
  EXPECT_FALSE(same_secret(token + "a", token));
}

}  // namespace
}  // namespace kestrova::host::browser
