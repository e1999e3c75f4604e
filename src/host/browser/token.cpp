#include "host/browser/token.h"

#include <cstdint>
#include <exception>
#include <random>

namespace kestrova::host::browser {

Result<std::string> make_launch_token() {
  // Named sources of the operating system, in order (Windows, then Linux); the default source
  // may be a processor instruction instead.
  for (const char* source : {"rand_s", "getentropy", "/dev/urandom"}) {
    try {
      std::random_device device(source);
      static constexpr char kHex[] = "0123456789abcdef";
      std::string token;
      for (int i = 0; i < 8; ++i) {
        std::uint32_t word = device();
        for (int b = 0; b < 4; ++b) {
          auto byte = static_cast<std::uint8_t>(word >> (8 * b));
          token += kHex[byte >> 4];
          token += kHex[byte & 0xF];
        }
      }
      return token;
    } catch (const std::exception&) {
      // Not available on this system: try the next one.
    }
  }
  return fail("no random source of the operating system is available for the launch token");
}

bool same_secret(std::string_view given, std::string_view expected) {
  // The length is no secret (every token has the same); the bytes are all compared.
  if (given.size() != expected.size()) return false;
  // volatile keeps the compiler from turning the loop into an early exit.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference = static_cast<unsigned char>(difference | (given[i] ^ expected[i]));
  }
  return difference == 0;
}

}  // namespace kestrova::host::browser
