/*
 * Creates a randomly named folder that lives as long as its object, and reads files back as bytes.
 */
#include "support/temp_folder.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace kestrova::test_support {

TempFolder::TempFolder(std::string_view prefix) {
  // A fresh name of its own: creating the folder fails when it is there already.
  std::random_device seed;
  // Two draws fill the upper and lower halves of the 64-bit seed.
  std::mt19937_64 pick((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / (std::string(prefix) + "-" + std::to_string(pick() % 1'000'000'000'000ULL));
    std::error_code ec;
    // False for a name already taken and for an error alike; either way another name is tried, up
    // to 100 times.
    if (std::filesystem::create_directory(candidate, ec)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all, ec);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot make a temporary folder under " + base.string());
}

// The error code overload does not throw for filesystem errors, so a failed removal leaves files
// behind without ending the test process.
TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kestrova::test_support
