#pragma once

// Joins the pieces of one log line (numbers in decimal); std::format is not in this compiler's
// library.

#include <concepts>
#include <string>
#include <string_view>

namespace kestrova::sidecar {

namespace detail {
inline void append_piece(std::string& out, std::string_view s) { out += s; }
inline void append_piece(std::string& out, const char* s) { out += s; }
inline void append_piece(std::string& out, const std::string& s) { out += s; }
template <std::integral N>
  requires(!std::same_as<N, bool> && !std::same_as<N, char>)
void append_piece(std::string& out, N n) {
  out += std::to_string(n);
}
}  // namespace detail

template <class... Pieces>
std::string text_of(const Pieces&... pieces) {
  std::string out;
  (detail::append_piece(out, pieces), ...);
  return out;
}

}  // namespace kestrova::sidecar
