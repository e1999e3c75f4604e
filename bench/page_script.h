#pragma once

// The path of the script the real program's page names, read from the page it serves; empty when
// the page is not served or names none. Shared by the benchmarks that fetch it as a browser does.

#include <chrono>
#include <cstdint>
#include <regex>
#include <string>

#include "support/ws_client.h"

namespace kestrova::bench {

inline std::string script_path(std::uint16_t port) {
  auto page = test_support::WsClient(port).get_plain("/", std::chrono::seconds(10));
  if (!page) return {};
  std::smatch src;
  if (!std::regex_search(*page, src, std::regex("src=\"(/[^\"]+\\.js)\""))) return {};
  return src[1];
}

}  // namespace kestrova::bench
