#pragma once

// Base64 with padding (RFC 4648 section 4), as the WebSocket handshake writes its keys.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::host::browser {

std::string base64_encode(std::span<const unsigned char> bytes);
std::string base64_encode(std::string_view bytes);
// The bytes, or nothing when the text is not canonical padded base64 (wrong length, a character
// outside the alphabet, misplaced padding, or non-zero bits after the last byte).
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kestrova::host::browser
