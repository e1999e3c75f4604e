#pragma once

// Which requests the browser host answers, and the heads of its answers. A request names the
// listening address as its Host; an asset is fetched with GET or HEAD from the page's own origin
// (or with no Origin at all); the bridge asks with the launch token, from the page's origin, as a
// WebSocket upgrade. Each refusal is logged (rate-limited) with the peer it went to.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/assets/asset_table.h"
#include "host/browser/http.h"

namespace kestrova {
class AppLog;
}

namespace kestrova::host::browser {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How often one kind of refusal or failure reaches the log.
inline constexpr std::chrono::seconds kLogInterval{10};

// Outside text in a log line: valid UTF-8 and short.
std::string loggable(std::string_view text);

// An answer that refuses a request; the connection closes after it.
struct Refusal {
  int status;
  std::string detail;
  Headers extra;
};

// Where the page is served from, for judging a request.
struct ServedAt {
  std::string_view authority;  // "127.0.0.1:{port}": the one Host a request may name
  std::string_view origin;     // "http://127.0.0.1:{port}"
  std::string_view token;      // the launch token the bridge asks with
  // The cookie the host sets on the browser that loads the page with the token: its later
  // requests (scripts, styles, the bridge) are known as the page's by it. Another secret than the
  // token, as a cookie reaches every port of 127.0.0.1: it buys a connection its place, never
  // the bridge.
  std::string_view cookie_name;
  std::string_view cookie;
};

// Who asks, and where a refusal is logged.
struct Asker {
  AppLog& log;
  std::string_view peer;
};

// A foreign Host: a name made to point at 127.0.0.1 by another site.
std::optional<Refusal> check_host(const HttpRequest& request, const ServedAt& at, const Asker& asker);
// An asset request: GET or HEAD, and no foreign Origin.
std::optional<Refusal> check_asset_request(const HttpRequest& request, const ServedAt& at, const Asker& asker);
// The bridge's request: the token, the page's own Origin and a valid upgrade. Its key on success.
std::expected<std::string, Refusal> check_bridge_request(const HttpRequest& request, const ServedAt& at,
                                                         const Asker& asker);

// Whether the request is the page's: it carries the launch token in its query (the page's own
// address) or the page's cookie.
bool from_the_page(const HttpRequest& request, const ServedAt& at);
// Whether it carries the token in its query, which earns the browser the page's cookie.
bool presents_token(const HttpRequest& request, const ServedAt& at);
// The Set-Cookie value that gives a browser the page's cookie for the rest of its session.
std::string page_cookie(const ServedAt& at);

Headers header(std::string name, std::string value);
// The head of a refusal whose plain-text body is `body_size` bytes long.
std::string error_head(int status, std::size_t body_size, const Headers& extra);
// The head that accepts the bridge's upgrade.
std::string upgrade_head(const std::string& key);
// The headers of an asset's answer: `size` bytes, brotli-coded or plain, kept alive or not.
Headers asset_headers(const Asset& asset, std::size_t size, bool brotli, bool keep, std::string_view policy);

}  // namespace kestrova::host::browser
