/*
 * Drives the HTTP request reader and the WebSocket frame reader with the same raw bytes, each on
 * its own. For HTTP, heads_of turns what the reader gives into comparable text, once with the
 * input fed whole and once in pieces, and the two lists must match. For WebSocket, one pass checks
 * each event against its limits and makes sure that nothing follows a close or a failure.
 */
#include <string>
#include <vector>

#include "fuzz/fuzz_checks.h"
#include "host/browser/http.h"
#include "host/browser/websocket.h"
#include "json/reader.h"

namespace kestrova::fuzz {
namespace {

using namespace host::browser;

// Every request head the reader gives for the input fed in `pieces`, as text, then the error.
std::vector<std::string> heads_of(std::string_view input, std::size_t pieces, std::optional<std::string>& broken) {
  HttpLimits limits;
  RequestReader reader(limits);
  std::vector<std::string> seen;
  // The added 1 rounds up so that no tail is left over: 100 bytes in 7 pieces give a step of 15,
  // hence six feeds of 15 and a last one of 10.
  std::size_t step = pieces == 0 ? input.size() : input.size() / pieces + 1;
  // The at == 0 test gives an empty input one feed too, and the lower bound of 1 keeps the loop
  // moving when the step is 0.
  for (std::size_t at = 0; at < input.size() || at == 0; at += std::max<std::size_t>(step, 1)) {
    reader.feed(input.substr(at, step));
    // One feed can complete several heads, so the reader is drained before the next piece goes in.
    while (auto next = reader.next()) {
      // The outer optional says whether there is anything to report, the inner result whether it
      // is a head or an error. An error ends the list, and the rest of the input is not fed.
      if (!*next) {
        seen.push_back("error " + std::to_string(next->error().status));
        return seen;
      }
      const HttpRequest& r = **next;
      if (r.headers.size() > limits.max_headers) broken = "more headers than the limit";
      if (r.target.size() > limits.max_target) broken = "a target longer than the limit";
      std::string text = r.method + " " + r.target;
      for (const auto& h : r.headers) text += "|" + h.name + ":" + h.value;
      seen.push_back(std::move(text));
    }
    if (at >= input.size()) break;
  }
  return seen;
}

}  // namespace

std::optional<std::string> check_http(std::string_view input) {
  std::optional<std::string> broken;
  // However the bytes arrive, the same heads come out.
  auto whole = heads_of(input, 0, broken);
  auto in_pieces = heads_of(input, 7, broken);
  // A broken limit is reported ahead of a mismatch between the two lists.
  if (broken) return broken;
  if (whole != in_pieces) return "the heads depend on how the bytes arrived";

  WsLimits limits{.max_message = 64 * 1024};
  FrameReader frames(limits);
  frames.feed(input);
  while (auto event = frames.next()) {
    if (auto* text = std::get_if<WsText>(&*event)) {
      if (!json::is_valid_utf8(text->text)) return "a text message that is not valid UTF-8";
      if (text->text.size() > limits.max_message) return "a message larger than the limit";
    } else if (auto* ping = std::get_if<WsPing>(&*event)) {
      // RFC 6455 caps the payload of a control frame at 125 bytes.
      if (ping->payload.size() > 125) return "a ping payload longer than a control frame holds";
    } else if (std::holds_alternative<WsFailure>(*event) || std::holds_alternative<WsClose>(*event)) {
      // This extra call must come back empty, since a close or a failure ends the stream.
      if (frames.next()) return "a frame read after a close or a failure";
      break;
    }
  }
  return std::nullopt;
}

}  // namespace kestrova::fuzz
