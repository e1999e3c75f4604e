#pragma once

// The little HTTP/1.1 the browser host needs: request heads read from a byte stream with bounded
// sizes, and response heads. Requests carry no body here (the host answers GET and HEAD only), so
// a request that announces one is refused rather than read.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::host::browser {

struct HttpLimits {
  // Request line and header lines together, line ends included.
  std::size_t max_head = 16 * 1024;
  std::size_t max_target = 8 * 1024;
  std::size_t max_headers = 64;
};

struct HttpHeader {
  std::string name;  // lower case
  std::string value;
};

struct HttpRequest {
  std::string method;
  std::string target;  // as sent
  std::string path;    // target up to '?' or '#'
  std::string query;   // between '?' and '#', without the '?'
  int minor_version = 1;
  std::vector<HttpHeader> headers;

  // The first header of that (lower-case) name.
  const std::string* header(std::string_view name) const;
  // Whether a comma-separated header lists `token` (compared without regard to case).
  bool lists(std::string_view name, std::string_view token) const;
  // Whether the connection stays open after the answer.
  bool keep_alive() const;
  // The values of the cookies of that name (Cookie headers list "name=value" pairs split by
  // ';'), in the order sent; views into the headers.
  std::vector<std::string_view> cookies(std::string_view name) const;
};

// Why a request was refused; the connection is answered with this status and then closed.
struct HttpError {
  int status;
  std::string detail;
};

class RequestReader {
 public:
  explicit RequestReader(HttpLimits limits = {}) : limits_(limits) {}

  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // Whether part of a request waits for the rest.
  bool pending() const { return !buffer_.empty(); }
  // Whether the request that waits for the rest has its first line (call after next()).
  bool line_complete() const { return buffer_.find('\n') != std::string::npos; }
  // The next whole request head, an error once the head is malformed or too large, or nothing
  // while more bytes are needed.
  std::optional<std::expected<HttpRequest, HttpError>> next();
  // The bytes after the last request head (the next request, or the frames after an upgrade).
  std::string take_rest() { return std::exchange(buffer_, {}); }

 private:
  HttpLimits limits_;
  std::string buffer_;
  std::size_t scanned_ = 0;
};

// One request head (line ends included, the empty line last).
std::expected<HttpRequest, HttpError> parse_request_head(std::string_view head, const HttpLimits& limits = {});

// "OK", "Not Found", ...
std::string_view status_text(int status);
// "HTTP/1.1 {status} {text}\r\n", each header, "\r\n".
std::string response_head(int status, const std::vector<std::pair<std::string, std::string>>& headers);

// The value of the first `name` parameter of a query, percent-decoded; nothing when it is absent
// or badly encoded.
std::optional<std::string> query_parameter(std::string_view query, std::string_view name);

// Whether an Accept-Encoding value allows `coding` ("br"): listed (or "*") with a non-zero weight.
bool accepts_coding(std::string_view accept_encoding, std::string_view coding);

}  // namespace kestrova::host::browser
