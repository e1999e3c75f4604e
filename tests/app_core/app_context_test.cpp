// The application context's packaging information, and the icons the build draws for it from the
// program's own icon.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/program_icon.h"
#include "host/assets/asset_table.h"

namespace kestrova::app {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives no bytes, which the size and signature checks of the callers
// report as a failure.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Reads through `at`, so a truncated file throws and fails the test instead of reading past the
// end.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b.at(at)} << 24) | (std::uint32_t{b.at(at + 1)} << 16) | (std::uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}
// ICO fields and the lengths of stored deflate blocks are little-endian, while PNG and ICNS
// lengths are big-endian.
std::uint32_t le16(const Bytes& b, std::size_t at) { return b.at(at) | (std::uint32_t{b.at(at + 1)} << 8); }
std::uint32_t le32(const Bytes& b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// The RGBA pixels of a PNG as the icon tool writes it (one IDAT of stored deflate blocks, no
// filters); the test fails on anything else.
platform::RgbaImage decode_png(const Bytes& png) {
  const Bytes signature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_TRUE(png.size() > 8 && std::equal(signature.begin(), signature.end(), png.begin()));
  platform::RgbaImage image;
  Bytes zlib;
  for (std::size_t at = 8; at + 8 <= png.size();) {
    std::uint32_t n = be32(png, at);
    std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    auto body = png.begin() + static_cast<std::ptrdiff_t>(at + 8);
    if (type == "IHDR") {
      image.width = be32(png, at + 8);
      image.height = be32(png, at + 12);
      // Bit depth 8 and colour type 6 mean four bytes per pixel, which the row arithmetic below
      // relies on.
      EXPECT_EQ(png.at(at + 16), 8);
      EXPECT_EQ(png.at(at + 17), 6);
    } else if (type == "IDAT") {
      zlib.insert(zlib.end(), body, body + n);
    }
    // A chunk is a four-byte length, a four-byte type, the body and a four-byte CRC, so 12 bytes
    // come on top of the body. The CRC is not checked.
    at += 12 + n;
  }
  Bytes raw;
  // Starts after the two-byte zlib header and stops before the four-byte checksum. A stored block
  // has one flag byte, its length and the length's complement, so the data begins five bytes in.
  for (std::size_t at = 2; at < zlib.size() - 4;) {
    bool last = zlib.at(at) & 1;
    std::uint32_t n = le16(zlib, at + 1);
    raw.insert(raw.end(), zlib.begin() + static_cast<std::ptrdiff_t>(at + 5), zlib.begin() + static_cast<std::ptrdiff_t>(at + 5 + n));
    at += 5 + n;
    if (last) break;
  }
  // Each row carries a filter byte in front of its pixels: a 32-pixel row takes 129 bytes, and 32
  // rows take 4128.
  const std::size_t row = std::size_t{image.width} * 4;
  EXPECT_EQ(raw.size(), (row + 1) * image.height);
  // The second condition leaves out rows that are not complete, since the size expectation above
  // does not stop the function.
  for (std::uint32_t y = 0; y < image.height && (y + 1) * (row + 1) <= raw.size(); ++y) {
    EXPECT_EQ(raw[y * (row + 1)], 0);
    auto from = raw.begin() + static_cast<std::ptrdiff_t>(y * (row + 1) + 1);
    image.pixels.insert(image.pixels.end(), from, from + static_cast<std::ptrdiff_t>(row));
  }
  return image;
}

TEST(AppContext, CarriesThePackagingInformation) {
  host::AppContext context = build_app_context(host::embedded_assets());
  EXPECT_EQ(context.packaging.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(context.packaging.external_bins, (std::vector<std::string>{"binaries/kestrova-engine", "binaries/kestrova-load"}));
  EXPECT_EQ(context.package.version, "0.1.49");
  EXPECT_EQ(context.default_icon, program_icon(32));
  // 32 * 32 pixels of four bytes each.
  EXPECT_EQ(context.default_icon.pixels.size(), 4096u);
}

#ifdef KESTROVA_BUILD_DIR
TEST(AppContext, TheBuildDrawsEveryListedIconFromTheProgramsOwnIcon) {
  const std::filesystem::path build = KESTROVA_BUILD_DIR;
  host::AppContext context = build_app_context(host::embedded_assets());
  for (const std::string& entry : context.packaging.icons) EXPECT_TRUE(std::filesystem::is_regular_file(build / entry)) << entry;

  struct Png { const char* file; std::uint32_t size; };
  // The @2x file is named for 128 points but holds 256 pixels.
  for (const Png& p : {Png{"icons/32x32.png", 32}, Png{"icons/128x128.png", 128}, Png{"icons/128x128@2x.png", 256}}) {
    platform::RgbaImage image = decode_png(read_file(build / p.file));
    EXPECT_EQ(image.width, p.size) << p.file;
    EXPECT_EQ(image.height, p.size) << p.file;
    EXPECT_TRUE(image == program_icon(p.size)) << p.file << " is not the program's icon";
  }

  // The Windows icon holds the three images, 256 written as 0, each a PNG at its offset.
  Bytes ico = read_file(build / "icons/icon.ico");
  // Six header bytes and three 16-byte entries. It is an assertion because the reads below depend
  // on it.
  ASSERT_GE(ico.size(), 6u + 3 * 16);
  EXPECT_EQ(le16(ico, 0), 0u);
  EXPECT_EQ(le16(ico, 2), 1u);
  ASSERT_EQ(le16(ico, 4), 3u);
  const std::uint32_t ico_sizes[] = {32, 128, 256};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::size_t e = 6 + 16 * i;
    // The size field is a single byte, so 256 wraps to 0 while 32 and 128 stay as they are.
    EXPECT_EQ(ico.at(e), ico_sizes[i] % 256);
    std::uint32_t length = le32(ico, e + 8);
    std::uint32_t offset = le32(ico, e + 12);
    // Added as `std::size_t` so that the sum cannot wrap at 32 bits, and checked before the
    // iterators are formed.
    ASSERT_LE(std::size_t{offset} + length, ico.size());
    Bytes png(ico.begin() + offset, ico.begin() + offset + length);
    EXPECT_TRUE(decode_png(png) == program_icon(ico_sizes[i])) << "image " << i;
  }

  // The macOS icon: its length first, then typed PNG entries that fill it exactly.
  Bytes icns = read_file(build / "icons/icon.icns");
  ASSERT_GE(icns.size(), 8u);
  EXPECT_EQ(std::string(icns.begin(), icns.begin() + 4), "icns");
  EXPECT_EQ(be32(icns, 4), icns.size());
  std::vector<std::string> types;
  for (std::size_t at = 8; at + 8 <= icns.size(); at += be32(icns, at + 4)) {
    types.emplace_back(icns.begin() + static_cast<std::ptrdiff_t>(at), icns.begin() + static_cast<std::ptrdiff_t>(at + 4));
    // An entry's length includes its own eight-byte header. A smaller value is malformed, and 0
    // would keep the loop on the same entry for ever.
    if (be32(icns, at + 4) < 8) break;
  }
  // Compares the entry types and their order; the images inside are not decoded here.
  EXPECT_EQ(types, (std::vector<std::string>{"icp5", "ic07", "ic08", "ic13"}));
}
#endif

}  // namespace
}  // namespace kestrova::app
