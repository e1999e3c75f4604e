// The browser host on loopback, driven by a plain socket client: the assets, the bridge with its
// token and origin checks, and what malformed input gets.

#include "host/browser/browser_host.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <deque>
#include <set>

#include "host_browser/fake_command_sink.h"
#include "support/connection_flood.h"
#include "support/ws_client.h"
#include "json/reader.h"
#include "json/writer.h"
#include "log/program_log.h"
#include "platform/clock.h"
#include "rt/runtime.h"

namespace kestrova::host::browser {
namespace {

namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string brotli_decode(std::string_view bytes, std::size_t size) {
  std::string out(size, '\0');
  std::size_t got = size;
  auto rc = BrotliDecoderDecompress(bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()), &got,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_EQ(rc, BROTLI_DECODER_RESULT_SUCCESS);
  out.resize(got);
  return out;
}

struct Response {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A blocking client; every read gives up after a while so a fault shows as a failure, not a hang.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(context_) {
    asio::error_code ec;
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    connected_ = !ec;
  }
  bool connected() const { return connected_; }
  std::uint16_t local_port() const {
    asio::error_code ec;
    return socket_.local_endpoint(ec).port();
  }

  void send(std::string_view bytes) { (void)try_send(bytes); }
  // False once the host no longer takes what is sent.
  bool try_send(std::string_view bytes) {
    asio::error_code ec;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  // The next response; status 0 when the connection ended first.
  Response response(bool head_only = false) {
    Response r;
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return r;
    }
    std::string head = buffer_.substr(0, end + 2);
    buffer_.erase(0, end + 4);
    r.status = std::stoi(head.substr(9, 3));
    for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
      std::size_t eol = head.find("\r\n", at);
      std::string line = head.substr(at, eol - at);
      std::size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = line.substr(colon + 2);
      at = eol + 2;
    }
    std::size_t length = head_only || r.status == 101 ? 0 : std::stoul(r.header("content-length"));
    while (buffer_.size() < length) {
      if (!fill()) return r;
    }
    r.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return r;
  }

  // A WebSocket text frame as a browser sends it (masked).
  void send_frame(std::uint8_t first_byte, std::string_view payload) {
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    std::string f(1, static_cast<char>(first_byte));
    if (payload.size() < 126) {
      f += static_cast<char>(0x80 | payload.size());
    } else {
      f += static_cast<char>(0x80 | 126);
      f += static_cast<char>(payload.size() >> 8);
      f += static_cast<char>(payload.size() & 0xFF);
    }
    f.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ mask[i % 4]);
    send(f);
  }
  void send_text(std::string_view text) { send_frame(0x81, text); }

  // The next frame of the host: opcode and payload; opcode -1 when the connection ended.
  std::pair<int, std::string> frame() {
    while (buffer_.size() < 2)
      if (!fill()) return {-1, {}};
    std::size_t length = static_cast<std::uint8_t>(buffer_[1]) & 0x7F;
    std::size_t head = 2;
    if (length >= 126) {
      std::size_t extra = length == 126 ? 2 : 8;
      while (buffer_.size() < 2 + extra)
        if (!fill()) return {-1, {}};
      length = 0;
      for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | static_cast<std::uint8_t>(buffer_[2 + i]);
      head += extra;
    }
    while (buffer_.size() < head + length)
      if (!fill()) return {-1, {}};
    int opcode = buffer_[0] & 0x0F;
    std::string payload = buffer_.substr(head, length);
    buffer_.erase(0, head + length);
    return {opcode, payload};
  }
  std::string text() {
    auto [opcode, payload] = frame();
    EXPECT_EQ(opcode, 1) << payload;
    return payload;
  }

  // Whether the host has closed the connection by now, without waiting for it.
  bool closed_by_host() {
    char byte;
    ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  // Whether the host closed the connection (after whatever it still had to send).
  bool ended() {
    while (fill()) buffer_.clear();
    return eof_;
  }

 private:
  bool fill() {
    char chunk[65536];
    asio::error_code ec = asio::error::would_block;
    std::size_t n = 0;
    socket_.async_read_some(asio::buffer(chunk), [&](asio::error_code e, std::size_t got) {
      ec = e;
      n = got;
    });
    context_.restart();
    context_.run_for(std::chrono::seconds(10));
    if (ec == asio::error::would_block) {
      ADD_FAILURE() << "the host sent nothing for 10 s";
      socket_.cancel();
      context_.restart();
      context_.run();
      return false;
    }
    if (ec) {
      eof_ = ec == asio::error::eof || ec == asio::error::connection_reset;
      return false;
    }
    buffer_.append(chunk, n);
    return true;
  }

  asio::io_context context_;
  tcp::socket socket_;
  bool connected_ = false;
  bool eof_ = false;
  std::string buffer_;
};

// The host's end of a client's connection is a socket of this very process: whether it sends
// small writes at once (TCP_NODELAY); nothing when no such socket is open here.
std::optional<bool> host_end_sends_at_once(std::uint16_t host_port, std::uint16_t client_port) {
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in local{}, peer{};
    socklen_t size = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET) continue;
    size = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if (ntohs(local.sin_port) != host_port || ntohs(peer.sin_port) != client_port) continue;
    int on = 0;
    size = sizeof on;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) != 0) return std::nullopt;
    return on != 0;
  }
  return std::nullopt;
}

class BrowserHostLive : public ::testing::Test {
 protected:
  BrowserHostLive()
      : folder(fs::temp_directory_path() / ("kestrova-browser-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        log(clock, [this] { return std::optional<fs::path>(folder); }),
        runtime(clock, rt::RuntimeOptions{.threads = 2, .blocking_threads = 1}) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    restart({});
  }

  // A host with these options in place of the running one.
  void restart(BrowserHostOptions options) {
    host.reset();
    options.announce = [this](std::string_view line) { announced = line; };
    auto started = start_browser_host(runtime.executor(), sink, embedded_assets(), log, std::move(options));
    EXPECT_TRUE(started) << started.error();
    if (started) host = std::move(*started);
  }
  ~BrowserHostLive() override {
    host.reset();
    fs::remove_all(folder);
  }

  std::string get(std::string_view target, std::string_view extra = {}, std::string_view host_name = {}) {
    std::string name = host_name.empty() ? "127.0.0.1:" + std::to_string(host->port()) : std::string(host_name);
    return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + name + "\r\n" + std::string(extra) + "\r\n";
  }

  // The page as a browser loads it, from its address with the token, on a connection of its own.
  void expect_page_loads() {
    Client client(host->port());
    client.send(get("/?token=" + host->token(), "Accept-Encoding: br\r\n"));
    Response r = client.response();
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(r.body.empty());
  }

  // The header a browser sends with the page's later requests: the cookie the page's answer set.
  std::string page_cookie_header(const Response& page) {
    std::string set = page.header("set-cookie");
    return "Cookie: " + set.substr(0, set.find(';')) + "\r\n";
  }

  // One load of the page as a browser makes it, on connections it opened a moment before it
  // asks on them (`opened` while others do their worst, see below): the page from its address,
  // its style sheet and script with the cookie the page's answer set, the bridge answering a call.
  // What did not come whole: empty when all of it did.
  std::string page_load_failure(const std::function<void()>& meanwhile, int call) {
    Client page(host->port()), style(host->port()), script(host->port()), bridge(host->port());
    meanwhile();
    page.send(get("/?token=" + host->token(), "Accept-Encoding: br\r\n"));
    Response loaded = page.response();
    if (loaded.status != 200 || loaded.header("set-cookie").empty()) return "the page";
    const std::string cookie = page_cookie_header(loaded);
    style.send(get(asset_ending(".css").path, "Accept-Encoding: br\r\n" + cookie));
    script.send(get(asset_ending(".js").path, "Accept-Encoding: br\r\n" + cookie));
    if (style.response().status != 200) return "the style sheet";
    if (script.response().status != 200) return "the script";
    bridge.send(upgrade(host->token(), host->origin(), "13", cookie));
    if (bridge.response().status != 101) return "the bridge";
    const std::string id = std::to_string(call);
    bridge.send_text(R"({"id":)" + id + R"(,"cmd":"echo","args":{}})");
    if (bridge.frame() != std::pair<int, std::string>{1, R"({"id":)" + id + R"(,"ok":true,"value":{}})"}) return "the call";
    return {};
  }

  // Up to 10 page loads (for a bounded time), each after `meanwhile`: what did not come whole.
  std::string page_loads(const std::function<void()>& meanwhile) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int loads = 0;
    std::string failures;
    for (; loads < 10 && std::chrono::steady_clock::now() < until; ++loads) {
      std::string failure = page_load_failure(meanwhile, loads);
      if (!failure.empty()) failures += "load " + std::to_string(loads) + ": " + failure + "\n";
    }
    EXPECT_GE(loads, 3);
    return failures;
  }

  void expect_bridge_answers(Client& page, int id) {
    page.send_text(R"({"id":)" + std::to_string(id) + R"(,"cmd":"echo","args":{}})");
    EXPECT_EQ(page.text(), R"({"id":)" + std::to_string(id) + R"(,"ok":true,"value":{}})");
  }

  std::string upgrade(std::string_view token, std::string_view origin, std::string_view version = "13",
                      std::string_view more = {}) {
    std::string extra = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: " + std::string(version) +
                        "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    if (!origin.empty()) extra += "Origin: " + std::string(origin) + "\r\n";
    return get("/bridge?token=" + std::string(token), extra + std::string(more));
  }

  // A bridge opened as the page opens it.
  std::unique_ptr<Client> open_bridge() {
    auto client = std::make_unique<Client>(host->port());
    client->send(upgrade(host->token(), host->origin()));
    Response r = client->response();
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.header("sec-websocket-accept"), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    return client;
  }

  std::string logged() { return read_file(folder / "kestrova.log"); }

  const Asset& asset_ending(std::string_view suffix) {
    for (const Asset& a : embedded_assets().entries())
      if (a.path.ends_with(suffix)) return a;
    ADD_FAILURE() << "no asset ends with " << suffix;
    return embedded_assets().entries().front();
  }

  fs::path folder;
  platform::SystemClock clock;
  AppLog log;
  host::testing::FakeCommandSink sink;
  rt::Runtime runtime;
  std::unique_ptr<BrowserHost> host;
  std::string announced;
};

TEST_F(BrowserHostLive, AnnouncesTheAddressWithTheTokenButLogsNoToken) {
  ASSERT_TRUE(host);
  EXPECT_EQ(announced, "Kestrova: open http://127.0.0.1:" + std::to_string(host->port()) + "/?token=" + host->token() +
                           " in a browser");
  EXPECT_EQ(host->address(), host->origin() + "/?token=" + host->token());
  EXPECT_NE(logged().find("serving the interface on " + host->origin()), std::string::npos);
  EXPECT_EQ(logged().find(host->token()), std::string::npos);
}

TEST_F(BrowserHostLive, ServesThePageAndTheAssetsCompressedOrPlain) {
  ASSERT_TRUE(host);
  const fs::path dist = KESTROVA_UI_DIST;
  const std::string page = read_file(dist / "index.html");
  const Asset& style = asset_ending(".css");

  Client client(host->port());
  client.send(get("/?token=whatever", "Accept-Encoding: gzip, deflate, br\r\n"));
  Response r = client.response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "text/html");
  EXPECT_EQ(r.header("content-encoding"), "br");
  EXPECT_EQ(brotli_decode(r.body, page.size()), page);
  EXPECT_EQ(r.header("content-security-policy"), page_policy(page).value_or(std::string(kDefaultPolicy)));

  // The same connection, kept open: an asset, then a path that is no asset, without brotli.
  client.send(get(style.path, "Accept-Encoding: gzip\r\n") + get("/outliner/zones", ""));
  r = client.response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "text/css");
  EXPECT_EQ(r.header("content-encoding"), "");
  EXPECT_EQ(r.body, read_file(dist / fs::path(std::string(style.path.substr(1)))));
  r = client.response();
  EXPECT_EQ(r.header("content-type"), "text/html");
  EXPECT_EQ(r.body, page);

  client.send("HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port()) + "\r\nConnection: close\r\n\r\n");
  r = client.response(true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-length"), std::to_string(page.size()));
  EXPECT_TRUE(client.ended());
}

TEST_F(BrowserHostLive, TheBridgeCarriesCommandsShellCallsAndEvents) {
  ASSERT_TRUE(host);
  auto page = open_bridge();
  page->send_text(R"({"id":1,"cmd":"echo","args":{"control":"fan1"}})");
  EXPECT_EQ(page->text(), R"({"id":1,"ok":true,"value":{"control":"fan1"}})");
  page->send_text(R"({"id":2,"cmd":"fail","args":{"message":"engine not connected"}})");
  EXPECT_EQ(page->text(), R"({"id":2,"ok":false,"error":"engine not connected"})");
  page->send_text(R"({"id":3,"cmd":"nope","args":{}})");
  EXPECT_EQ(page->text(), R"({"id":3,"ok":false,"error":"unknown command nope"})");
  page->send_text(R"({"id":4,"window":"isVisible"})");
  EXPECT_EQ(page->text(), R"({"id":4,"ok":true,"value":true})");
  page->send_text(R"({"id":5,"window":"setAlwaysOnTop"})");
  EXPECT_EQ(page->text(),
            R"({"id":5,"ok":false,"error":"window.set_always_on_top not allowed: not in the capability set of window main"})");
  page->send_text(R"({"id":6,"app":"version"})");
  EXPECT_EQ(page->text(), R"({"id":6,"ok":true,"value":"0.1.49"})");

  // A command answered later, from another thread; an event meanwhile; a big reply.
  page->send_text(R"({"id":7,"cmd":"later","args":{}})");
  page->send_frame(0x89, "still there?");
  EXPECT_EQ(page->frame(), (std::pair<int, std::string>{0xA, "still there?"}));
  host->bridge().emit("engine-health", json::Value(json::Object{{"health", "ok"}}));
  EXPECT_EQ(page->text(), R"({"event":"engine-health","payload":{"health":"ok"}})");
  sink.answer_held(json::Value(std::string(100000, 's')));
  EXPECT_EQ(page->text(), R"({"id":7,"ok":true,"value":")" + std::string(100000, 's') + "\"}");

  // A message in fragments, as a browser may send it.
  page->send_frame(0x01, R"({"id":8,"cmd":"ec)");
  page->send_frame(0x80, R"(ho","args":{}})");
  EXPECT_EQ(page->text(), R"({"id":8,"ok":true,"value":{}})");

  page->send_frame(0x88, "\x03\xe8");
  EXPECT_EQ(page->frame(), (std::pair<int, std::string>{0x8, "\x03\xe8"}));
  EXPECT_TRUE(page->ended());
}

TEST_F(BrowserHostLive, RefusesForeignHostsAndTheBridgeWithoutTheTokenOrFromAnotherOrigin) {
  ASSERT_TRUE(host);
  std::string wrong = host->token();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::string port = std::to_string(host->port());
  struct Case {
    std::string request;
    std::string why;
  };
  const Case cases[] = {
      {upgrade(wrong, host->origin()), "wrong token"},
      {upgrade("", host->origin()), "empty token"},
      {get("/bridge", "Upgrade: websocket\r\nConnection: Upgrade\r\nOrigin: " + host->origin() + "\r\n"), "no token"},
      {upgrade(host->token(), "http://evil.example"), "foreign origin"},
      {upgrade(host->token(), "http://localhost:" + port), "localhost origin"},
      {upgrade(host->token(), "null"), "opaque origin"},
      {upgrade(host->token(), ""), "no origin"},
      {get("/", "Origin: http://evil.example\r\n"), "asset to a foreign origin"},
      {get("/bridge?token=" + host->token(),
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " + host->origin() + "\r\n",
           "rebound.example:" + port),
       "foreign host"},
      {get("/bridge?token=" + host->token(),
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " + host->origin() + "\r\n",
           "localhost:" + port),
       "localhost host"},
      {get("/", "", "rebound.example:" + port), "page to a foreign host"},
      {get("/", "", "127.0.0.1"), "page to the address without its port"},
      {get(asset_ending(".js").path, "Accept-Encoding: br\r\n", "localhost:" + port), "script to localhost"},
      {"GET / HTTP/1.0\r\n\r\n", "page without a host"},
      {"DELETE / HTTP/1.1\r\nHost: rebound.example\r\n\r\n", "another method to a foreign host"},
  };
  for (const Case& c : cases) {
    Client client(host->port());
    client.send(c.request);
    EXPECT_EQ(client.response().status, 403) << c.why;
    EXPECT_TRUE(client.ended()) << c.why;
  }
  EXPECT_TRUE(sink.calls().empty());
  const std::string lines = logged();
  EXPECT_NE(lines.find("refused the bridge to 127.0.0.1:"), std::string::npos) << lines;
  EXPECT_NE(lines.find("missing or wrong token"), std::string::npos) << lines;
  EXPECT_NE(lines.find("origin http://evil.example"), std::string::npos) << lines;
  EXPECT_NE(lines.find("refused /bridge to 127.0.0.1:"), std::string::npos) << lines;
  EXPECT_NE(lines.find("host rebound.example:" + port), std::string::npos) << lines;

  // Two Origins (the first one right) or two Hosts: which one a check reads is not to be guessed.
  const std::string doubled[] = {
      upgrade(host->token(), host->origin(), "13", "Origin: http://evil.example\r\n"),
      upgrade(host->token(), host->origin(), "13", "Host: 127.0.0.1:" + port + "\r\n"),
  };
  for (const std::string& request : doubled) {
    Client client(host->port());
    client.send(request);
    EXPECT_EQ(client.response().status, 400) << request;
    EXPECT_TRUE(client.ended());
  }
  EXPECT_EQ(lines.find(host->token()), std::string::npos);
}

TEST_F(BrowserHostLive, MalformedInputGetsAnErrorAndTheHostCarriesOn) {
  ASSERT_TRUE(host);
  struct Case {
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400},  // a TLS hello
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(20000, 'x') + "\r\n\r\n", 431},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", 413},
      {"DELETE / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host->port()) + "\r\n\r\n", 405},
      {"GET / HTTP/3.0\r\nHost: h\r\n\r\n", 505},
  };
  for (const Case& c : cases) {
    Client client(host->port());
    client.send(c.bytes);
    EXPECT_EQ(client.response().status, c.status) << c.bytes.substr(0, 40);
    EXPECT_TRUE(client.ended());
  }

  // A frame a browser never sends closes the bridge with the protocol's code.
  auto page = open_bridge();
  page->send("\x81\x02hi");
  auto [opcode, payload] = page->frame();
  EXPECT_EQ(opcode, 0x8);
  EXPECT_EQ(payload.substr(0, 2), "\x03\xea");
  EXPECT_TRUE(page->ended());

  auto second = open_bridge();
  second->send_frame(0x82, "\x01");
  EXPECT_EQ(second->frame().second.substr(0, 2), "\x03\xeb");

  // Still serving.
  auto third = open_bridge();
  third->send_text(R"({"id":1,"cmd":"echo","args":{}})");
  EXPECT_EQ(third->text(), R"({"id":1,"ok":true,"value":{}})");
}

// An upgrade with every right credential but a WebSocket version other than 13 is answered with
// the version the host speaks, and the host goes on serving.
TEST_F(BrowserHostLive, AnUnsupportedWebSocketVersionIsRefusedAndTheHostCarriesOn) {
  ASSERT_TRUE(host);
  for (std::string_view version : {"8", "12", "14"}) {
    Client client(host->port());
    client.send(upgrade(host->token(), host->origin(), version));
    Response r = client.response();
    EXPECT_EQ(r.status, 426) << version;
    EXPECT_EQ(r.header("sec-websocket-version"), "13");
    EXPECT_EQ(r.body, "unsupported WebSocket version\n");
    EXPECT_TRUE(client.ended());
  }
  auto page = open_bridge();
  expect_bridge_answers(*page, 1);
}

// Waits (bounded) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Connections that never finish a request cannot lock the user out: the page still loads, a
// bridge opened before the crowd keeps answering and a new one opens, and the page's connection
// kept alive from before keeps its place.
TEST_F(BrowserHostLive, HalfSentRequestsDoNotLockThePageOut) {
  ASSERT_TRUE(host);
  auto before = open_bridge();
  Client kept(host->port());
  kept.send(get("/?token=" + host->token()));
  EXPECT_EQ(kept.response().status, 200);
  std::vector<std::unique_ptr<Client>> crowd;
  for (int i = 0; i < 200; ++i) {
    crowd.push_back(std::make_unique<Client>(host->port()));
    ASSERT_TRUE(crowd.back()->connected());
    crowd.back()->send("GET / HTTP/1.1\r\nHo");
  }
  expect_bridge_answers(*before, 1);
  expect_page_loads();
  auto after = open_bridge();
  expect_bridge_answers(*after, 2);
  expect_bridge_answers(*before, 3);
  kept.send(get("/"));
  EXPECT_EQ(kept.response().status, 200);
  // The oldest of the crowd made room; the newest still wait.
  EXPECT_TRUE(crowd.front()->ended());
}

// The page's answer gives the browser a cookie of its own, which is not the token and opens no
// bridge; nothing else gets it.
TEST_F(BrowserHostLive, ThePageGivesItsBrowserACookieThatOpensNothing) {
  ASSERT_TRUE(host);
  Client plain(host->port());
  plain.send(get("/"));
  Response r = plain.response();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("set-cookie"), "");

  Client page(host->port());
  page.send(get("/?token=" + host->token()));
  r = page.response();
  const std::string set = r.header("set-cookie");
  EXPECT_TRUE(set.starts_with("kestrova-page-" + std::to_string(host->port()) + "=")) << set;
  EXPECT_TRUE(set.ends_with("; Path=/; HttpOnly; SameSite=Strict")) << set;
  EXPECT_EQ(set.find(host->token()), std::string::npos);

  Client bridge(host->port());
  bridge.send(upgrade("", host->origin(), "13", page_cookie_header(r)));
  EXPECT_EQ(bridge.response().status, 403);
}

// A local process churning connections on loopback: each connects, sends a whole request line
// and the start of a header, and is held open with the last 50 of its kind, until stopped or for
// 200 s at most.
class LineChurn {
 public:
  explicit LineChurn(std::uint16_t port) : thread_([this, port] { run(port); }) {}
  ~LineChurn() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::size_t opened() const { return opened_; }

 private:
  void run(std::uint16_t port) {
    const std::string line = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAccept: ";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(200);
    std::deque<std::unique_ptr<Client>> held;
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      held.push_back(std::make_unique<Client>(port));
      held.back()->send(line);
      ++opened_;
      if (held.size() > 50) held.pop_front();
    }
  }

  std::atomic<bool> stop_ = false;
  std::atomic<std::size_t> opened_ = 0;
  std::thread thread_;
};

// Three local processes churn connections, each sending a whole request line without the token
// (and never the rest of the head): a browser's connections, opened a moment before it asks on
// them, keep their place, and every page load comes whole.
TEST_F(BrowserHostLive, ABrowsersConnectionsOutlastAChurnOfWholeRequestLines) {
  ASSERT_TRUE(host);
  BrowserHostOptions options;
  options.admission.places = 8;
  restart(std::move(options));
  ASSERT_TRUE(host);
  std::vector<std::unique_ptr<LineChurn>> churn;
  for (int i = 0; i < 3; ++i) churn.push_back(std::make_unique<LineChurn>(host->port()));
  auto opened = [&] {
    std::size_t total = 0;
    for (const auto& one : churn) total += one->opened();
    return total;
  };
  ASSERT_TRUE(eventually([&] { return opened() >= 300; }));

  // Many times the places go round before the browser asks on its connections.
  auto churn_goes_round = [&] {
    const std::size_t from = opened();
    EXPECT_TRUE(eventually([&] { return opened() >= from + 300; }));
  };
  const std::string failures = page_loads(churn_goes_round);
  for (auto& flood : churn) flood->stop();
  EXPECT_EQ(failures, "");
}

// Two hundred connections that send nothing and 128 that load the page without its token or
// cookie, over and over, each asking again as soon as it is answered and asking at once on a new
// connection when given up: the idle ones go once their time for a line is up, the browser's
// connections, opened a moment before it asks on them, keep their place, and every page load
// comes whole.
TEST_F(BrowserHostLive, IdleConnectionsAndALoadBesideThePageDoNotBreakItsLoads) {
  ASSERT_TRUE(host);
  const std::uint16_t port = host->port();
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(std::make_unique<Client>(port));

  std::atomic<bool> loading = true;
  std::atomic<std::size_t> reconnects = 0;
  const std::string request = get("/", "Accept-Encoding: br\r\n");
  std::vector<std::thread> load;
  for (int t = 0; t < 4; ++t) {
    load.emplace_back([&] {
      auto connect = [&] {
        auto connection = std::make_unique<test_support::WsClient>(port);
        (void)connection->send_raw(request);
        return connection;
      };
      auto answered = [](test_support::WsClient& connection) {
        constexpr std::string_view length_name = "\r\nContent-Length: ";
        auto head = connection.response_head(std::chrono::seconds(5));
        std::size_t at = head ? head->find(length_name) : std::string::npos;
        if (at == std::string::npos) return false;
        return connection.take_body(std::strtoul(head->c_str() + at + length_name.size(), nullptr, 10),
                                    std::chrono::seconds(5))
            .has_value();
      };
      std::vector<std::unique_ptr<test_support::WsClient>> connections;
      for (int i = 0; i < 32; ++i) connections.push_back(connect());
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(200);
      while (loading && std::chrono::steady_clock::now() < until) {
        for (auto& connection : connections) {
          if (answered(*connection) && connection->send_raw(request)) continue;
          connection = connect();
          ++reconnects;
        }
      }
    });
  }
  auto load_goes_round = [&] {
    const std::size_t from = reconnects;
    EXPECT_TRUE(eventually([&] { return reconnects >= from + 200; }));
  };
  EXPECT_TRUE(eventually([&] { return std::ranges::all_of(idle, [](auto& one) { return one->closed_by_host(); }); }));
  load_goes_round();
  const std::string failures = page_loads(load_goes_round);
  loading = false;
  for (auto& thread : load) thread.join();
  EXPECT_EQ(failures, "");
}

// A crowd of connections without the token (see test_support::ConnectionCrowd): how many, and
// what each sends before it falls silent.
struct Crowd {
  std::size_t size;
  std::string bytes;
  std::string name() const { return std::to_string(size) + " connections sending \"" + bytes + "\""; }
};

// A local process holding connections without the token, each sending nothing or one byte and
// never more, and opening a new one as soon as the host closes one, as many as the host has places
// for them and more: a browser's connections, opened a moment before it asks on them (the host has
// looked at them and found nothing), keep their place, and every page load comes whole.
TEST_F(BrowserHostLive, ABrowsersConnectionsOutlastACrowdThatSendsNothingOrOneByte) {
  for (const Crowd& crowd : {Crowd{65, ""}, Crowd{65, "G"}, Crowd{200, ""}, Crowd{200, "G"}}) {
    SCOPED_TRACE(crowd.name());
    restart({});
    ASSERT_TRUE(host);
    test_support::ConnectionCrowd others(host->port(), crowd.size, crowd.bytes);
    // Every place taken: the host has begun to close the crowd's own.
    ASSERT_TRUE(eventually([&] { return others.up() && others.reopened() >= 2; }));
    // The host goes on closing the crowd's connections after it has taken the browser's.
    auto crowd_goes_on = [&] {
      const std::size_t from = others.reopened();
      EXPECT_TRUE(eventually([&] { return others.reopened() >= from + 8; }));
    };
    const std::string failures = page_loads(crowd_goes_on);
    others.stop();
    EXPECT_EQ(failures, "");
  }
}

// A local process opening thousands of connections a second, each sending half a request head and
// a few hundred held open, does not keep the user's page from loading: the page, its script and
// the bridge, each on a connection of its own, load in nearly every try.
TEST_F(BrowserHostLive, ThePageLoadsDuringAConnectionFlood) {
  ASSERT_TRUE(host);
  // Few places for many newcomers: the flood stays within what a loaded machine accepts, and still
  // fills the places many times over while a request is on its way.
  BrowserHostOptions options;
  options.admission.places = 8;
  restart(std::move(options));
  ASSERT_TRUE(host);
  const std::uint16_t port = host->port();
  const std::string script(asset_ending(".js").path);
  test_support::ConnectionFlood flood(port, {.per_second = 1500, .max_time = std::chrono::seconds(200)});
  ASSERT_TRUE(eventually([&] { return flood.opened() >= 2000; }));

  // How fast a page loads while the system's queue of connections is full is the benchmark's
  // matter: here a try counts when it loads in time, and tries go on for a bounded time. A try waits
  // long enough for the system's connect retries on a machine busy with other suites: the fault
  // this case is about is a connection given up, which ends at once.
  constexpr int kRounds = 100;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int tries = 0, loaded = 0;
  std::string failures;
  for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < until; ++round) {
    constexpr auto limit = std::chrono::seconds(20);
    const bool page = test_support::WsClient(port).get("/", limit).has_value();
    const bool code = test_support::WsClient(port).get(script, limit).has_value();
    test_support::WsClient bridge(port);
    const bool call = bridge.open_bridge(host->token(), limit) && bridge.send_text(R"({"id":1,"cmd":"echo","args":{}})") &&
                      bridge.next_text(limit) == R"({"id":1,"ok":true,"value":{}})";
    tries += 3;
    loaded += page + code + call;
    if (!page || !code || !call) {
      failures += "round " + std::to_string(round) + ":" + (page ? "" : " page") + (code ? "" : " script") +
                  (call ? "" : " bridge") + "\n";
    }
  }
  const std::size_t opened = flood.opened();
  flood.stop();
  EXPECT_GE(tries, 24);
  EXPECT_GE(loaded * 100, tries * 99) << loaded << " of " << tries << " loaded\n" << failures << opened << " flood connections";
  expect_page_loads();
}

// A head that trickles in and a kept-alive connection that asks nothing are closed once their
// time is up; an open bridge has no such limit.
TEST_F(BrowserHostLive, RequestHeadsAndIdleConnectionsHaveDeadlines) {
  ASSERT_TRUE(host);
  BrowserHostOptions options;
  options.head_timeout = std::chrono::milliseconds(50);
  options.idle_timeout = std::chrono::milliseconds(100);
  restart(std::move(options));
  ASSERT_TRUE(host);

  Client silent(host->port());
  Client trickle(host->port());
  trickle.send("GET / HTTP/1.1\r\n");
  Client kept(host->port());
  kept.send(get("/"));
  EXPECT_EQ(kept.response().status, 200);
  auto page = open_bridge();

  EXPECT_TRUE(silent.ended());
  EXPECT_TRUE(trickle.ended());
  EXPECT_TRUE(kept.ended());
  expect_bridge_answers(*page, 1);
}

// A page that sends empty pings and never reads is dropped once its waiting pongs cost what the
// bound allows; the others are answered meanwhile.
TEST_F(BrowserHostLive, APageThatPingsAndNeverReadsIsDropped) {
  ASSERT_TRUE(host);
  BrowserHostOptions options;
  options.max_queued_bytes = 256 * 1024;
  restart(std::move(options));
  ASSERT_TRUE(host);
  auto other = open_bridge();
  auto flooder = open_bridge();

  const char ping[] = {'\x89', '\x80', 0, 0, 0, 0};  // an empty masked ping
  std::string batch;
  for (int i = 0; i < 65536; ++i) batch.append(ping, sizeof ping);
  bool dropped = false;
  // The socket buffers on both sides take a few million 2-byte pongs before any wait here.
  for (int round = 0; round < 200 && !dropped; ++round) dropped = !flooder->try_send(batch);
  EXPECT_TRUE(dropped);
  EXPECT_TRUE(flooder->ended());
  expect_bridge_answers(*other, 1);
  EXPECT_NE(logged().find("the page stopped reading"), std::string::npos);
}

// Pages that never read are bounded together, not only one by one: past the total, a page that
// has more than its reserve waiting is dropped, while a page that reads is still answered; what
// waited for the pages is let go of once they are gone, and the heap is asked to hand it back.
TEST_F(BrowserHostLive, PagesThatNeverReadAreBoundedTogetherAndLeaveNothingBehind) {
  ASSERT_TRUE(host);
  constexpr std::size_t kTotal = 2 * 1024 * 1024;
  constexpr std::size_t kReserved = 64 * 1024;
  std::atomic<int> given_back = 0;
  BrowserHostOptions options;
  options.max_queued_bytes_total = kTotal;
  options.queued_bytes_reserved = kReserved;
  options.give_back_memory = [&] { ++given_back; };
  restart(std::move(options));
  ASSERT_TRUE(host);
  auto reader = open_bridge();
  std::vector<std::unique_ptr<Client>> flooders;
  for (int i = 0; i < 3; ++i) flooders.push_back(open_bridge());

  std::string batch;
  for (int i = 0; i < 4096; ++i) batch += test_support::masked_frame(9, std::string(125, 'p'));
  std::atomic<bool> flooding = true;
  std::size_t most = 0;
  std::thread watch([&] {
    while (flooding) {
      most = std::max(most, host->queued_bytes());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> senders;
  std::atomic<int> dropped = 0;
  for (auto& flooder : flooders) {
    senders.emplace_back([&] {
      // The socket buffers on both sides take some megabytes before anything waits in the host.
      for (int round = 0; round < 2000; ++round) {
        if (!flooder->try_send(batch)) {
          ++dropped;
          return;
        }
      }
    });
  }
  for (auto& sender : senders) sender.join();
  flooding = false;
  watch.join();
  EXPECT_EQ(dropped, 3);
  // Each frame is counted before the total is checked again: a frame per page more at most.
  EXPECT_LE(most, kTotal + 4 * (kReserved + 1024));
  EXPECT_NE(logged().find("the pages together hold too much they have not read"), std::string::npos);
  expect_bridge_answers(*reader, 1);
  for (auto& flooder : flooders) EXPECT_TRUE(flooder->ended());
  EXPECT_TRUE(eventually([&] { return host->queued_bytes() == 0; })) << host->queued_bytes();
  EXPECT_TRUE(eventually([&] { return given_back >= 1; }));
}

// A page has a few calls under way at once; what it sends beyond them waits until one is
// answered, in order, while another page's calls are answered at once.
TEST_F(BrowserHostLive, APageHasAFewCallsUnderWayAndTheRestWait) {
  ASSERT_TRUE(host);
  BrowserHostOptions options;
  options.max_calls_in_flight = 4;
  restart(std::move(options));
  ASSERT_TRUE(host);
  auto flooder = open_bridge();
  auto other = open_bridge();
  auto held = [&] { return std::ranges::count(sink.calls(), std::string("later")); };

  for (int id = 1; id <= 10; ++id) flooder->send_text(R"({"id":)" + std::to_string(id) + R"(,"cmd":"later"})");
  flooder->send_text(R"({"id":11,"cmd":"echo","args":{}})");
  ASSERT_TRUE(eventually([&] { return held() == 4; }));
  expect_bridge_answers(*other, 1);
  EXPECT_EQ(held(), 4);

  // Each round of answers lets the next calls in; the echo sent last is read only once the first
  // four are answered, so their replies come first, in order.
  std::vector<std::string> replies;
  for (int seen : {4, 8, 10}) {
    ASSERT_TRUE(eventually([&] { return held() == seen; }));
    sink.answer_held(json::Value(nullptr));
    while (replies.size() < static_cast<std::size_t>(seen)) replies.push_back(flooder->text());
  }
  replies.push_back(flooder->text());
  auto reply_to = [](int id) { return R"({"id":)" + std::to_string(id) + R"(,"ok":true,"value":null})"; };
  for (int id = 1; id <= 4; ++id) EXPECT_EQ(replies[static_cast<std::size_t>(id - 1)], reply_to(id));
  std::set<std::string> rest(replies.begin() + 4, replies.end());
  std::set<std::string> expected = {R"({"id":11,"ok":true,"value":{}})"};
  for (int id = 5; id <= 10; ++id) expected.insert(reply_to(id));
  EXPECT_EQ(rest, expected);
}

// The host tells when its last open page goes, each time and however it went: dropped without a
// word (a killed browser) or with a close frame (a closed tab). Not while another page is still
// open, not for connections that never opened a bridge, not for the pages it closes as it stops.
TEST_F(BrowserHostLive, TheLastOpenPageGoingIsToldEachTime) {
  ASSERT_TRUE(host);
  std::atomic<int> gone = 0;
  BrowserHostOptions options;
  options.last_page_gone = [&] { ++gone; };
  restart(std::move(options));
  ASSERT_TRUE(host);

  // Connections that end with no page open: an asset load, a bridge refused for its token.
  expect_page_loads();
  {
    Client refused(host->port());
    refused.send(upgrade("not-the-token", host->origin()));
    EXPECT_EQ(refused.response().status, 403);
    EXPECT_TRUE(refused.ended());
  }

  auto first = open_bridge();
  auto second = open_bridge();
  ASSERT_TRUE(eventually([&] { return host->bridge().pages() == 2; }));
  first.reset();
  ASSERT_TRUE(eventually([&] { return host->bridge().pages() == 1; }));
  EXPECT_EQ(gone, 0) << "told while a page was still open";
  expect_bridge_answers(*second, 1);
  second->send_frame(0x88, "\x03\xe9");
  EXPECT_EQ(second->frame().first, 0x8);
  EXPECT_TRUE(second->ended());
  EXPECT_TRUE(eventually([&] { return gone == 1; }));

  // A page opens again and goes: told again.
  auto again = open_bridge();
  expect_bridge_answers(*again, 2);
  again.reset();
  EXPECT_TRUE(eventually([&] { return gone == 2; }));

  // stop() returns once every connection has ended, so any call it led to has been made.
  auto open_at_stop = open_bridge();
  expect_bridge_answers(*open_at_stop, 3);
  host->stop();
  EXPECT_TRUE(open_at_stop->ended());
  EXPECT_EQ(gone, 2);
}

// A burst of calls is answered reply by reply as each is ready: no reply waits for the page to
// acknowledge the one before, on an asset's connection or a bridge's.
TEST_F(BrowserHostLive, EveryConnectionSendsItsRepliesAtOnce) {
  ASSERT_TRUE(host);
  Client asset(host->port());
  asset.send(get("/"));
  EXPECT_EQ(asset.response().status, 200);
  auto page = open_bridge();
  expect_bridge_answers(*page, 1);
  EXPECT_EQ(host_end_sends_at_once(host->port(), asset.local_port()), true);
  EXPECT_EQ(host_end_sends_at_once(host->port(), page->local_port()), true);
}

// Stopping tells each open page that the program goes away (close code 1001, not a dropped
// connection), then closes it.
TEST_F(BrowserHostLive, StoppingClosesEveryConnectionAndTheListener) {
  ASSERT_TRUE(host);
  auto page = open_bridge();
  Client idle(host->port());
  std::uint16_t port = host->port();
  host->stop();
  EXPECT_EQ(page->frame(), (std::pair<int, std::string>{0x8, "\x03\xe9quitting"}));
  EXPECT_TRUE(page->ended());
  EXPECT_TRUE(idle.ended());
  EXPECT_FALSE(Client(port).connected());
  host->bridge().emit("late", json::Value(1));  // nobody left; nothing happens
}

#if defined(KESTROVA_NODE) && defined(KESTROVA_PAGE_SCRIPT)
// Runs one of the scripts that drive Debian's chromium through playwright-core with these
// arguments: what it printed. Nothing when chromium or playwright-core is missing.
std::optional<std::string> in_chromium(std::string_view script, const std::vector<std::string>& arguments) {
  const fs::path chromium = std::getenv("KESTROVA_CHROMIUM") ? std::getenv("KESTROVA_CHROMIUM") : "/usr/bin/chromium";
  const fs::path playwright = KESTROVA_PLAYWRIGHT_DIR;
  if (!fs::exists(chromium) || !fs::exists(playwright / "package.json")) return std::nullopt;
  std::string command = std::string("'") + KESTROVA_NODE + "' '" + std::string(script) + "' '" + playwright.string() + "'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  command += " 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) out.append(chunk, n);
    ::pclose(pipe);
  }
  return out;
}

// The last JSON object in `out` whose first member is `key`.
std::optional<json::Value> report_line(const std::string& out, std::string_view key) {
  std::size_t at = out.rfind("{\"" + std::string(key) + "\"");
  if (at == std::string::npos) return std::nullopt;
  auto result = json::parse(out.substr(at, out.find('\n', at) - at));
  if (!result || !result->is_object()) return std::nullopt;
  return *result;
}

// The real page in Debian's chromium: it boots over the host, its policy lets it reach the bridge,
// and a call made from inside the page is answered.
TEST_F(BrowserHostLive, TheRealPageTalksToTheProgramFromChromium) {
  ASSERT_TRUE(host);
  auto ran = in_chromium(KESTROVA_PAGE_SCRIPT, {host->address()});
  if (!ran) GTEST_SKIP() << "chromium or playwright-core missing";
  const std::string& out = *ran;
  auto result = report_line(out, "errors");
  ASSERT_TRUE(result) << out;
  ASSERT_EQ(result->find("failure"), nullptr) << out;
  ASSERT_TRUE(result->find("errors") && result->find("reply")) << out;
  EXPECT_EQ(json::to_compact(*result->find("errors")), "[]") << out;
  EXPECT_EQ(*result->find("status"), json::Value(200)) << out;
  EXPECT_TRUE(result->find("policy") && result->find("policy")->is_string()) << out;
  EXPECT_EQ(json::to_compact(*result->find("reply")), R"({"id":77,"ok":true,"value":{"from":"page"}})") << out;
  // The page's own start-up went through the bridge too.
  EXPECT_GT(sink.seen().size(), 1u);
}

// A local process holding connections without the token that send nothing, or one byte, and
// opening a new one as soon as the host closes one, does not keep the page out of Chromium: each
// load in a fresh browser context and each reload of an open page comes whole (the document, its
// style sheet, its scripts, a frame from its bridge). A connection given up or turned away fails
// a load at once; the bound is for a sanitizer build on a busy machine.
TEST_F(BrowserHostLive, TheRealPageLoadsInChromiumBesideACrowdThatSendsNothing) {
  // Every kind of crowd is met with plain sockets above; here one of each kind, as a page in
  // Chromium takes seconds to load.
  for (const Crowd& crowd : {Crowd{200, ""}, Crowd{64, "G"}}) {
    SCOPED_TRACE(crowd.name());
    restart({});
    ASSERT_TRUE(host);
    auto ran = in_chromium(KESTROVA_CROWD_SCRIPT,
                           {host->address(), std::to_string(crowd.size), crowd.bytes, "3", "2", "30000"});
    if (!ran) GTEST_SKIP() << "chromium or playwright-core missing";
    auto result = report_line(*ran, "loads");
    ASSERT_TRUE(result) << *ran;
    ASSERT_EQ(result->find("failure"), nullptr) << *ran;
    EXPECT_EQ(*result->find("loadsWhole"), json::Value(3)) << *ran;
    EXPECT_EQ(*result->find("reloadsWhole"), json::Value(2)) << *ran;
  }
}
#endif

}  // namespace
}  // namespace kestrova::host::browser
