// Request heads read from a byte stream: well-formed heads, malformed ones and oversized ones.

#include "host/browser/http.h"

#include <gtest/gtest.h>

#include <random>

namespace kestrova::host::browser {
namespace {

// Feeds everything at once and returns the first head. Input with no complete head becomes an
// error of status 0, which no expected status equals, so it cannot pass for a proper refusal.
std::expected<HttpRequest, HttpError> read_one(std::string_view bytes, HttpLimits limits = {}) {
  RequestReader reader(limits);
  reader.feed(bytes);
  auto got = reader.next();
  if (!got) return std::unexpected(HttpError{0, "incomplete"});
  return *got;
}

TEST(HttpRequestReader, ReadsAWellFormedHead) {
  auto r = read_one(
      "GET /bridge?token=ab%2Bc&x=1#frag HTTP/1.1\r\nHost: 127.0.0.1:80\r\nUpgrade:  websocket \r\n"
      "Connection: keep-alive, Upgrade\r\nACCEPT-Encoding: gzip, br\r\n\r\n");
  ASSERT_TRUE(r) << r.error().detail;
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->path, "/bridge");
  // The query is kept as sent, without the fragment; decoding is left to query_parameter, which
  // turns "ab%2Bc" into "ab+c" below.
  EXPECT_EQ(r->query, "token=ab%2Bc&x=1");
  // Header names are found in any case, and the spaces around the value are gone.
  EXPECT_EQ(*r->header("upgrade"), "websocket");
  EXPECT_EQ(*r->header("accept-encoding"), "gzip, br");
  EXPECT_TRUE(r->lists("connection", "upgrade"));
  EXPECT_TRUE(r->keep_alive());
  EXPECT_EQ(query_parameter(r->query, "token"), "ab+c");
}

TEST(HttpRequestReader, RefusesMalformedHeadsWithTheirStatus) {
  struct Case {
    std::string_view head;
    int status;
  };
  // The status tells the kinds of refusal apart: "HTTP/2.0" is well formed but not spoken (505),
  // while "HTTP/1" is malformed (400). A body of 5 bytes is too much (413), a length of -1 is
  // nonsense (400), and a transfer coding is not supported (501).
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", 400},                                   // no Host
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},              // two Hosts
      {"GET /  HTTP/1.1\r\nHost: a\r\n\r\n", 400},                        // extra space
      {"GET / HTTP/1.1 x\r\nHost: a\r\n\r\n", 400},
      {"GET\r\nHost: a\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", 400},                         // method not a token
      {"GET http://a/ HTTP/1.1\r\nHost: a\r\n\r\n", 400},                 // not a path
      {"GET /\x7f HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET /\xc3\xa9 HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505},
      {"GET / HTTP/1\r\nHost: a\r\n\r\n", 400},
      {"GET / FTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},                        // space before the colon
      {"GET / HTTP/1.1\r\nHost: a\r\nNoColon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\x01\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\rb\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\n", 413},
      {"GET / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", 400},            // two Hosts in HTTP/1.0
      {"GET / HTTP/1.1\r\nHost: a\r\nOrigin: http://a\r\nOrigin: http://b\r\n\r\n", 400},
      {"GET / HTTP/1.0\r\norigin: http://a\r\nORIGIN: http://a\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    auto r = read_one(c.head);
    ASSERT_FALSE(r) << c.head;
    EXPECT_EQ(r.error().status, c.status) << c.head;
  }
  // Any spelling of zero announces no body, so this head is accepted where a length of 5 was not.
  EXPECT_TRUE(read_one("GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 000\r\n\r\n"));
  EXPECT_TRUE(read_one("GET / HTTP/1.0\r\n\r\n"));  // HTTP/1.0 needs no Host
}

TEST(HttpRequestReader, EnforcesItsSizeLimits) {
  // Small enough that each case below breaks just one limit.
  HttpLimits limits{.max_head = 256, .max_target = 64, .max_headers = 3};
  // Four headers against three allowed, in a head far shorter than 256 bytes, so it is the count
  // that is refused.
  std::string many = "GET / HTTP/1.1\r\nHost: a\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n";
  EXPECT_EQ(read_one(many, limits).error().status, 431);
  // The slash makes the target 65 bytes, one over its limit, while the whole head still fits.
  EXPECT_EQ(read_one("GET /" + std::string(64, 'x') + " HTTP/1.1\r\nHost: a\r\n\r\n", limits).error().status, 414);
  EXPECT_EQ(read_one("GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(300, 'x') + "\r\n\r\n", limits).error().status,
            431);

  // A head that never ends is refused once it passes the limit, not buffered forever.
  RequestReader endless(limits);
  std::optional<std::expected<HttpRequest, HttpError>> got;
  // At some forty bytes a feed, the limit of 256 is passed after a few rounds; the 100 only bounds
  // the test. The first line is no request line, yet the answer is 431 and not 400: until a head
  // ends, its size is what counts.
  for (int i = 0; i < 100 && !got; ++i) {
    endless.feed("X-Long: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n");
    got = endless.next();
  }
  // Two layers: next() has to return something, and that something has to be an error.
  ASSERT_TRUE(got && !*got);
  EXPECT_EQ((*got).error().status, 431);
}

TEST(HttpRequestReader, ReadsHeadsByteByByteAndOneAfterAnother) {
  // An empty line before the first head is skipped, the second head ends its lines with a bare
  // line feed, and the two bytes after the last head belong to what follows an upgrade.
  std::string stream =
      "\r\nGET /a HTTP/1.1\r\nHost: x\r\n\r\nHEAD /b HTTP/1.1\nHost: x\n\nGET /bridge HTTP/1.1\r\nHost: x\r\n\r\n\x81\x80";
  RequestReader reader;
  std::vector<std::string> paths;
  for (char c : stream) {
    reader.feed(std::string_view(&c, 1));
    // Asked after every byte: next() gives nothing until a head is complete, and must then give
    // each head exactly once.
    while (auto next = reader.next()) {
      ASSERT_TRUE(*next) << (*next).error().detail;
      paths.push_back((*next)->method + " " + (*next)->path);
    }
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /a", "HEAD /b", "GET /bridge"}));
  // Bytes past the last head must come out untouched, or a bridge would lose the start of its
  // first frame.
  EXPECT_EQ(reader.take_rest(), "\x81\x80");
}

TEST(HttpRequestReader, SurvivesRandomBytes) {
  // A fixed seed, so a failing round can be repeated.
  std::mt19937 random(7);
  HttpLimits limits{.max_head = 512, .max_target = 128, .max_headers = 8};
  // Mostly characters of a real request head, so that the random bytes get further into the parser
  // than its first check; a control byte and a byte above 0x7f are mixed in.
  const std::string alphabet = "GET /HTP1.\r\n:ab \t\x01\xff";
  for (int round = 0; round < 3000; ++round) {
    RequestReader reader(limits);
    std::size_t total = 0;
    // Up to 40 pieces of at most 63 bytes, well over the 512 a head may have. Feeding goes on
    // after an error, which the reader has to bear as well.
    for (int i = 0; i < 40; ++i) {
      std::string bytes(random() % 64, '\0');
      for (char& c : bytes) c = alphabet[random() % alphabet.size()];
      reader.feed(bytes);
      total += bytes.size();
      while (auto next = reader.next()) {
        // An error is a result too, so without the break a reader that keeps returning it would
        // hold this loop forever.
        if (!*next) break;
      }
    }
    // The reader may use up bytes but never hand back more than it was fed.
    EXPECT_LE(reader.take_rest().size(), total);
  }
}

TEST(HttpHelpers, QueryParametersArePercentDecoded) {
  EXPECT_EQ(query_parameter("token=abc", "token"), "abc");
  // The first of two parameters with the same name wins, and a plus sign stands for a space.
  EXPECT_EQ(query_parameter("a=1&token=%41b+c&token=2", "token"), "Ab c");
  EXPECT_EQ(query_parameter("tok%65n=x", "token"), "x");
  // A name without a value is present and empty, whereas a broken escape, as in the next two
  // checks, counts as no parameter at all.
  EXPECT_EQ(query_parameter("token", "token"), "");
  EXPECT_FALSE(query_parameter("token=%4", "token"));
  EXPECT_FALSE(query_parameter("token=%zz", "token"));
  EXPECT_FALSE(query_parameter("", "token"));
  EXPECT_FALSE(query_parameter("tokens=abc", "token"));
}

TEST(HttpHelpers, CookiesAreFoundByTheirWholeNameInEveryCookieHeader) {
  auto r = read_one(
      "GET / HTTP/1.1\r\nCookie: other=1; page-81=abc ;page-8=no; page-81=def\r\nHost: h\r\n"
      "Cookie: page-81=\r\ncookie: xpage-81=bad;page-81\r\n\r\n");
  ASSERT_TRUE(r) << r.error().detail;
  // Values come in the order sent, across all Cookie headers. "page-81=" counts with an empty
  // value, but the last "page-81", having no equals sign, does not; "page-8" and "xpage-81" are
  // other names.
  EXPECT_EQ(r->cookies("page-81"), (std::vector<std::string_view>{"abc", "def", ""}));
  EXPECT_TRUE(r->cookies("page").empty());
  EXPECT_TRUE(read_one("GET / HTTP/1.1\r\nHost: h\r\n\r\n")->cookies("page-81").empty());
}

TEST(HttpHelpers, BrotliIsSentOnlyWhenAccepted) {
  struct Case {
    std::string_view accept;
    bool br;
  };
  // An entry for br itself outweighs the wildcard, so "*, br;q=0" refuses it. Zero may be written
  // "0.000", case does not matter, and "brotli" is not the coding's name.
  const Case cases[] = {
      {"gzip, deflate, br, zstd", true}, {"br", true}, {"BR;q=0.5", true},  {"gzip, br;q=0", false},
      {"br;q=0.000", false},              {"*", true},  {"*;q=0", false},    {"*, br;q=0", false},
      {"gzip, deflate", false},           {"", false},  {"brotli", false},   {"gzip;q=1, br ; q=1.0", true},
  };
  for (const Case& c : cases) EXPECT_EQ(accepts_coding(c.accept, "br"), c.br) << c.accept;
}

TEST(HttpHelpers, ResponseHeadsEndWithAnEmptyLine) {
  EXPECT_EQ(response_head(404, {{"Content-Length", "0"}}), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace kestrova::host::browser
