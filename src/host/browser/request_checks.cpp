/*
 * Decides whether a request may be answered and builds the heads of the answers. The checks send
 * nothing themselves: they return a Refusal, whose status and extra headers are in the form
 * error_head takes, while the key from check_bridge_request is what upgrade_head needs. They judge
 * against one ServedAt, whose members are views, so the strings behind it must outlive the call.
 * presents_token serves both the bridge check and the looser from_the_page.
 */
#include "host/browser/request_checks.h"

#include <algorithm>

#include "host/bridge.h"
#include "host/browser/token.h"
#include "host/browser/websocket.h"
#include "log/program_log.h"

namespace kestrova::host::browser {

// The cut counts bytes and comes first, so it can split a character; valid_utf8 then runs on the
// shortened text.
std::string loggable(std::string_view text) {
  constexpr std::size_t kMax = 200;
  return valid_utf8(text.substr(0, kMax));
}

// The page is served from the listening address itself; any other name there (a host name
// made to point at 127.0.0.1) comes from another site, which may read nothing here.
std::optional<Refusal> check_host(const HttpRequest& request, const ServedAt& at, const Asker& asker) {
  const std::string* host = request.header("host");
  if (host && *host == at.authority) return std::nullopt;
  asker.log.log_rate_limited("browser-refused-host", kLogInterval,
                             "browser host: refused " + loggable(request.path) + " to " + std::string(asker.peer) +
                                 ": host " + (host ? loggable(*host) : "missing"));
  return Refusal{403, "foreign host", {}};
}

std::optional<Refusal> check_asset_request(const HttpRequest& request, const ServedAt& at, const Asker& asker) {
  if (request.method != "GET" && request.method != "HEAD") {
    return Refusal{405, "only GET and HEAD are served", header("Allow", "GET, HEAD")};
  }
  // A same-origin fetch carries no Origin; one from another site may read nothing here.
  const std::string* origin = request.header("origin");
  if (origin && *origin != at.origin) {
    asker.log.log_rate_limited("browser-refused-origin", kLogInterval,
                               "browser host: refused " + loggable(request.path) + " to " + std::string(asker.peer) +
                                   ": foreign origin " + loggable(*origin));
    return Refusal{403, "foreign origin", {}};
  }
  return std::nullopt;
}

std::expected<std::string, Refusal> check_bridge_request(const HttpRequest& request, const ServedAt& at,
                                                         const Asker& asker) {
  // The page's cookie does not count here, unlike in from_the_page. A request that fails several
  // checks is answered for the first, the token.
  if (!presents_token(request, at)) {
    asker.log.log_rate_limited("browser-refused-token", kLogInterval,
                               "browser host: refused the bridge to " + std::string(asker.peer) +
                                   ": missing or wrong token");
    return std::unexpected(Refusal{403, "missing or wrong token", {}});
  }
  const std::string* origin = request.header("origin");
  // A missing Origin is refused here, though check_asset_request lets it pass: browsers send one
  // with every WebSocket handshake.
  if (!origin || *origin != at.origin) {
    asker.log.log_rate_limited("browser-refused-origin", kLogInterval,
                               "browser host: refused the bridge to " + std::string(asker.peer) + ": origin " +
                                   (origin ? loggable(*origin) : "missing"));
    return std::unexpected(Refusal{403, "foreign origin", {}});
  }
  auto key = check_upgrade(request);
  if (!key) {
    Refusal refusal{key.error().status, std::move(key.error().detail), {}};
    // A 426 names the version check_upgrade accepts, so the client can tell what to retry with.
    if (refusal.status == 426) refusal.extra = header("Sec-WebSocket-Version", "13");
    return std::unexpected(std::move(refusal));
  }
  return std::move(*key);
}

bool presents_token(const HttpRequest& request, const ServedAt& at) {
  // An absent or badly encoded parameter gives false before any comparison.
  auto token = query_parameter(request.query, "token");
  return token && same_secret(*token, at.token);
}

bool from_the_page(const HttpRequest& request, const ServedAt& at) {
  if (presents_token(request, at)) return true;
  // A browser can send several cookies of one name, for example set for different paths, so one
  // matching value is enough.
  return std::ranges::any_of(request.cookies(at.cookie_name),
                             [&](std::string_view value) { return same_secret(value, at.cookie); });
}

std::string page_cookie(const ServedAt& at) {
  // With no Max-Age or Expires this is a session cookie; HttpOnly hides it from scripts, and
  // SameSite=Strict keeps it off requests that other sites start.
  return std::string(at.cookie_name) + "=" + std::string(at.cookie) + "; Path=/; HttpOnly; SameSite=Strict";
}

Headers header(std::string name, std::string value) {
  Headers headers;
  headers.push_back({std::move(name), std::move(value)});
  return headers;
}

// body_size must be the exact byte count of the body that follows. Extra headers are appended
// unmerged, so a repeated name would appear twice.
std::string error_head(int status, std::size_t body_size, const Headers& extra) {
  Headers headers;
  headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  headers.push_back({"Content-Length", std::to_string(body_size)});
  headers.push_back({"X-Content-Type-Options", "nosniff"});
  headers.push_back({"Connection", "close"});
  for (const auto& h : extra) headers.push_back(h);
  return response_head(status, headers);
}

std::string upgrade_head(const std::string& key) {
  Headers headers;
  headers.push_back({"Upgrade", "websocket"});
  headers.push_back({"Connection", "Upgrade"});
  headers.push_back({"Sec-WebSocket-Accept", websocket_accept(key)});
  return response_head(101, headers);
}

// size counts the bytes sent, so with brotli it is the compressed length.
Headers asset_headers(const Asset& asset, std::size_t size, bool brotli, bool keep, std::string_view policy) {
  std::string_view type = asset.content_type.empty() ? content_type_for(asset.path) : asset.content_type;
  Headers headers;
  headers.push_back({"Content-Type", type.empty() ? std::string("application/octet-stream") : std::string(type)});
  headers.push_back({"Content-Length", std::to_string(size)});
  headers.push_back({"Cache-Control", "no-cache"});
  // Sent with plain answers too, so a cache keeps the plain and brotli copies apart.
  headers.push_back({"Vary", "Accept-Encoding"});
  headers.push_back({"Content-Security-Policy", std::string(policy)});
  headers.push_back({"X-Content-Type-Options", "nosniff"});
  // The page's own address carries the token.
  headers.push_back({"Referrer-Policy", "no-referrer"});
  if (brotli) headers.push_back({"Content-Encoding", "br"});
  if (!keep) headers.push_back({"Connection", "close"});
  return headers;
}

}  // namespace kestrova::host::browser
