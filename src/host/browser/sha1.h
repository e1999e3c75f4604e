#pragma once

// SHA-1, for the WebSocket handshake only (the accept key is defined over it); nothing here relies
// on it for secrecy.

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrova::host::browser {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(std::string_view data);

}  // namespace kestrova::host::browser
