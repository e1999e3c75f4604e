/*
 * Turns the bytes of HTTP/1.x requests into checked request objects and builds the head of a
 * response. RequestReader::next cuts one complete head off the front of its buffer and passes it
 * to parse_request_head, which answers the first problem it meets with a status and a short text.
 * A request that announces a body is refused, so the bytes after one head are always taken as the
 * start of the next. Header names are stored in lower case, and the lookups on a request rely on
 * that. The free functions at the end pick apart query strings and Accept-Encoding values.
 */
#include "host/browser/http.h"
#include "text/ascii.h"

#include <algorithm>

namespace kestrova::host::browser {

namespace {

// Compared by explicit ranges, so the locale plays no part and bytes above 0x7F are refused.
bool is_tchar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The empty check is needed because all_of is true for an empty range.
bool is_token(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_tchar); }


std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Field values: visible characters, spaces, tabs and bytes above 0x7F; never a control character.
bool is_field_value(std::string_view s) {
  return std::ranges::all_of(s, [](char ch) {
    // Where char is signed, a byte above 0x7F is negative and would fail the 0x20 test without
    // this cast.
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

std::unexpected<HttpError> refuse(int status, std::string detail) {
  return std::unexpected(HttpError{status, std::move(detail)});
}

// Calls `each` with every comma-separated element of a list value, trimmed, empty ones skipped.
template <class F>
void for_each_element(std::string_view list, F each) {
  while (!list.empty()) {
    auto cut = list.find(',');
    std::string_view element = trim(list.substr(0, cut));
    if (!element.empty()) each(element);
    // Without a further comma the list becomes empty, which ends the loop; substr(0, npos) has
    // already taken the whole rest as the last element.
    list = cut == std::string_view::npos ? std::string_view() : list.substr(cut + 1);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = text::ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes as in form data, with '+' as a space: "a%2Fb+c" becomes "a/b c". A cut-off or non-hex
// escape makes the whole result nullopt rather than passing through as text.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%') {
      // Both digits must lie inside the string: "%41" has size 3 and passes at i = 0, "%4" has
      // size 2 and is refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

// The name must be given in lower case, since it is compared exactly with the stored one. The
// first match wins, and the pointer is good only as long as the request's headers stay unchanged.
const std::string* HttpRequest::header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

// A list may be spread over several headers of the same name, so each of them is searched. The
// name must be in lower case; the token may be in either.
bool HttpRequest::lists(std::string_view name, std::string_view token) const {
  bool found = false;
  for (const HttpHeader& h : headers) {
    if (h.name != name) continue;
    for_each_element(h.value, [&](std::string_view element) { found = found || text::equal_ignoring_ascii_case(element, token); });
  }
  return found;
}

// Gives the values of every cookie with this name, in the order sent, because a browser may send
// several. The views point into the request's headers and must not outlive them.
std::vector<std::string_view> HttpRequest::cookies(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const HttpHeader& h : headers) {
    if (h.name != "cookie") continue;
    std::string_view rest = h.value;
    while (!rest.empty()) {
      std::size_t end = std::min(rest.find(';'), rest.size());
      std::string_view pair = rest.substr(0, end);
      // For the last pair, end equals rest.size(), and removing end + 1 characters would run past
      // the view.
      rest.remove_prefix(std::min(end + 1, rest.size()));
      while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
      while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t')) pair.remove_suffix(1);
      // The size test comes first so that the index is valid. Requiring '=' right after the name
      // keeps "token" from matching "token2=x".
      if (pair.size() > name.size() && pair.starts_with(name) && pair[name.size()] == '=') {
        found.push_back(pair.substr(name.size() + 1));
      }
    }
  }
  return found;
}

bool HttpRequest::keep_alive() const {
  if (lists("connection", "close")) return false;
  return minor_version >= 1 || lists("connection", "keep-alive");
}

// An empty optional means the head is not complete and more bytes are needed. After a request,
// call again before waiting for input, since the buffer may already hold the next one.
std::optional<std::expected<HttpRequest, HttpError>> RequestReader::next() {
  // Empty lines before a request line are allowed (a client may end a body with an extra one).
  std::size_t skip = 0;
  while (skip < buffer_.size() && (buffer_[skip] == '\r' || buffer_[skip] == '\n')) {
    // A '\r' at the end of the buffer may be half of a line ending still arriving, so it stays.
    // One followed by another character stays too, and the parser refuses it.
    if (buffer_[skip] == '\r' && (skip + 1 >= buffer_.size() || buffer_[skip + 1] != '\n')) break;
    skip += buffer_[skip] == '\r' ? 2 : 1;
  }
  if (skip > 0) {
    buffer_.erase(0, skip);
    // scanned_ is an offset into buffer_, so it has to start over whenever the front is erased.
    scanned_ = 0;
  }

  // The head ends with an empty line: "\n\n" or "\n\r\n".
  std::size_t end = std::string::npos;
  // Starts where the last call left off, so a head that comes in small pieces is not searched from
  // its beginning each time.
  for (std::size_t i = scanned_; i < buffer_.size(); ++i) {
    if (buffer_[i] != '\n') continue;
    if (i + 1 < buffer_.size() && buffer_[i + 1] == '\n') {
      end = i + 2;
      break;
    }
    if (i + 2 < buffer_.size() && buffer_[i + 1] == '\r' && buffer_[i + 2] == '\n') {
      end = i + 3;
      break;
    }
  }
  if (end == std::string::npos) {
    // An end line may have begun in the last two bytes; everything before them is done.
    scanned_ = buffer_.size() >= 2 ? buffer_.size() - 2 : 0;
    // Checked while the end is still missing, so that a head that never ends cannot grow the
    // buffer without limit.
    if (buffer_.size() > limits_.max_head) return refuse(431, "request head too large");
    return std::nullopt;
  }
  // The end may arrive in the same piece that crosses the limit, in which case the check above was
  // never reached.
  if (end > limits_.max_head) return refuse(431, "request head too large");

  // The parser reads straight from the buffer, so the head may be erased only after it returns. It
  // is erased even when refused.
  auto request = parse_request_head(std::string_view(buffer_).substr(0, end), limits_);
  buffer_.erase(0, end);
  scanned_ = 0;
  return request;
}

std::expected<HttpRequest, HttpError> parse_request_head(std::string_view head, const HttpLimits& limits) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    auto cut = head.find('\n');
    std::string_view line = head.substr(0, cut);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return refuse(400, "stray carriage return");
    lines.push_back(line);
    head = cut == std::string_view::npos ? std::string_view() : head.substr(cut + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.empty()) return refuse(400, "empty request");

  HttpRequest request;
  std::string_view line = lines.front();
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed: "GET /a b HTTP/1.1" has three and is refused rather than
  // guessed at.
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return refuse(400, "malformed request line");
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method)) return refuse(400, "malformed method");
  // Tested before the characters, so an overlong target gets 414 whatever it contains.
  if (target.size() > limits.max_target) return refuse(414, "request target too long");
  if (target.empty() || !std::ranges::all_of(target, [](char c) { return c > 0x20 && c < 0x7F; })) {
    return refuse(400, "malformed request target");
  }
  if (target.front() != '/') return refuse(400, "request target is not a path");
  if (version == "HTTP/1.1") request.minor_version = 1;
  else if (version == "HTTP/1.0") request.minor_version = 0;
  else if (version.size() == 8 && version.starts_with("HTTP/") && version[5] >= '0' && version[5] <= '9' &&
           version[6] == '.' && version[7] >= '0' && version[7] <= '9') {
    // Well-formed but unsupported versions such as "HTTP/2.0" end here; "HTTP/11" has the wrong
    // shape and gets 400.
    return refuse(505, "HTTP version not supported");
  } else {
    return refuse(400, "malformed HTTP version");
  }
  request.method = method;
  request.target = target;
  // The fragment goes first, so a '?' inside it starts no query: "/a?x=1#b?c" gives path "/a" and
  // query "x=1". Both stay percent-encoded.
  std::string_view without_fragment = target.substr(0, target.find('#'));
  auto question = without_fragment.find('?');
  request.path = without_fragment.substr(0, question);
  if (question != std::string_view::npos) request.query = without_fragment.substr(question + 1);

  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view h = lines[i];
    if (h.empty()) return refuse(400, "empty line inside the head");
    if (h.front() == ' ' || h.front() == '\t') return refuse(400, "folded header line");
    auto colon = h.find(':');
    // The name is everything before the colon, so an empty name or a space before the colon ("Host
    // : x") fails the token test.
    if (colon == std::string_view::npos || !is_token(h.substr(0, colon))) return refuse(400, "malformed header line");
    std::string_view value = trim(h.substr(colon + 1));
    if (!is_field_value(value)) return refuse(400, "control character in a header");
    if (request.headers.size() == limits.max_headers) return refuse(431, "too many headers");
    HttpHeader header;
    header.name.reserve(colon);
    for (char c : h.substr(0, colon)) header.name += text::ascii_lower(c);
    header.value = value;
    request.headers.push_back(std::move(header));
  }

  auto count = [&](std::string_view name) {
    return std::ranges::count_if(request.headers, [&](const HttpHeader& h) { return h.name == name; });
  };
  // HTTP/1.0 may leave Host out, so a caller that reads it must allow for none.
  if (request.minor_version == 1 && count("host") != 1) return refuse(400, "a request needs exactly one Host");
  // Two of either leave the checks that read one of them open to the other.
  if (count("host") > 1) return refuse(400, "a request needs exactly one Host");
  if (count("origin") > 1) return refuse(400, "a request carries at most one Origin");
  if (count("transfer-encoding") > 0) return refuse(501, "request bodies are not accepted");
  for (const HttpHeader& h : request.headers) {
    if (h.name != "content-length") continue;
    if (h.value.empty() || !std::ranges::all_of(h.value, [](char c) { return c >= '0' && c <= '9'; })) {
      return refuse(400, "malformed Content-Length");
    }
    // Compared as text, so a long number cannot overflow: "0" and "000" pass, "10" is refused.
    if (h.value.find_first_not_of('0') != std::string::npos) return refuse(413, "request bodies are not accepted");
  }
  return request;
}

std::string_view status_text(int status) {
  switch (status) {
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 426: return "Upgrade Required";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

// Names and values are copied as given, so they must hold no line breaks. Nothing is added, not
// even a Content-Length.
std::string response_head(int status, const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += status_text(status);
  out += "\r\n";
  for (const auto& [name, value] : headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  return out;
}

// The first pair whose decoded key matches decides, so "to%6Ben=x" answers for "token". A key with
// a broken escape is passed over, but a broken value gives nullopt at once. A key without '='
// gives an empty string, which differs from an absent one.
std::optional<std::string> query_parameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto cut = query.find('&');
    std::string_view pair = query.substr(0, cut);
    auto eq = pair.find('=');
    auto key = percent_decode(pair.substr(0, eq));
    if (key && *key == name) return percent_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    query = cut == std::string_view::npos ? std::string_view() : query.substr(cut + 1);
  }
  return std::nullopt;
}

bool accepts_coding(std::string_view accept_encoding, std::string_view coding) {
  // An explicit entry for the coding decides; otherwise "*" does.
  std::optional<bool> named, any;
  for_each_element(accept_encoding, [&](std::string_view element) {
    auto semi = element.find(';');
    std::string_view name = trim(element.substr(0, semi));
    bool weighted = true;
    if (semi != std::string_view::npos) {
      std::string_view params = element.substr(semi + 1);
      while (!params.empty()) {
        auto next = params.find(';');
        std::string_view param = trim(params.substr(0, next));
        if (param.size() >= 2 && text::ascii_lower(param[0]) == 'q' && param[1] == '=') {
          std::string_view q = trim(param.substr(2));
          // A weight is zero when it holds nothing but '0' and '.', so "0.000" refuses the coding
          // and "0.5" accepts it without parsing a number.
          weighted = q.find_first_not_of("0.") != std::string_view::npos;
        }
        params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      }
    }
    if (text::equal_ignoring_ascii_case(name, coding)) named = weighted;
    else if (name == "*") any = weighted;
  });
  // For "gzip;q=0, *", gzip is refused by its own entry and br is accepted through "*". With
  // neither entry, as in an empty header, the answer is no.
  return named.value_or(any.value_or(false));
}

}  // namespace kestrova::host::browser
