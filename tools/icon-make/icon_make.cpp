// Build-time tool: draws the program's own icon (app/program_icon.h) at the sizes packaging needs
// and writes them into a folder: 32x32.png, 128x128.png, 128x128@2x.png (256 × 256), icon.icns
// and icon.ico. The PNG images are plain RGBA with stored (uncompressed) deflate blocks, so the
// tool needs nothing beyond the standard library; the ICO and ICNS files hold the same PNG images.
//
// Usage: kestrova-icon-make <output folder>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/program_icon.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, as PNG, the zlib trailer and ICNS need it. The cast keeps the low
// eight bits of each shift, so 256 is written as 00 00 01 00.
void put_be32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
// Least significant byte first, for ICO fields and deflate block lengths. Bits above the low 16
// are dropped.
void put_le16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(Bytes& out, std::uint32_t v) {
  put_le16(out, v & 0xFFFF);
  put_le16(out, v >> 16);
}

// The CRC-32 that PNG puts on its chunks. The table is built once, on the first call; the register
// starts as all ones and is inverted at the end, and a reader rejects the chunk if either step is
// missing.
std::uint32_t crc32(const std::uint8_t* data, std::size_t n) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void put_chunk(Bytes& out, const char (&type)[5], const Bytes& body) {
  // The length counts the body alone, while the CRC covers the type and the body, which is why the
  // two are joined first. The terminating zero of the type is not copied.
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put_be32(out, crc32(typed.data(), typed.size()));
}

// A zlib stream of stored blocks: no compression, nothing to get wrong.
Bytes zlib_stored(const Bytes& raw) {
  // Deflate with a 32 KB window. Read as one big-endian number, the two header bytes must be
  // divisible by 31: 0x7801 is 30721, or 31 × 991.
  Bytes out{0x78, 0x01};
  std::size_t at = 0;
  // The body runs once even for empty input, since the stream needs a final block.
  do {
    // A stored block has a 16-bit length. The 256 × 256 icon gives 256 × 1025 = 262400 bytes: four
    // full blocks and a last one of 260.
    std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    bool last = at + n == raw.size();
    // Bit 0 marks the final block and the next two bits, zero, mean stored. The rest pads to a
    // byte boundary, so a whole byte can be written.
    out.push_back(last ? 1 : 0);
    put_le16(out, static_cast<std::uint32_t>(n));
    // The decoder compares this complement with the length.
    put_le16(out, static_cast<std::uint32_t>(~n & 0xFFFF));
    out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  // Adler-32 of the uncompressed bytes, not of the blocks. Reducing at each step keeps both sums
  // below 65521, so b fits the high half.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  put_be32(out, (b << 16) | a);
  return out;
}

Bytes png_of(const kestrova::platform::RgbaImage& image) {
  Bytes out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes header;
  put_be32(header, image.width);
  put_be32(header, image.height);
  // 8 bits per channel, RGBA, deflate, adaptive filtering, no interlace.
  header.insert(header.end(), {8, 6, 0, 0, 0});
  put_chunk(out, "IHDR", header);
  Bytes raw;
  // Rows are read without padding, so pixels must hold at least height × row bytes.
  const std::size_t row = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(y * row), image.pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
  }
  put_chunk(out, "IDAT", zlib_stored(raw));
  put_chunk(out, "IEND", {});
  return out;
}

// An ICO of PNG images (a width or height of 256 is written as 0).
Bytes ico_of(const std::vector<std::pair<std::uint32_t, Bytes>>& images) {
  Bytes out;
  put_le16(out, 0);
  put_le16(out, 1);
  put_le16(out, static_cast<std::uint32_t>(images.size()));
  // The image data follows the 6-byte header and a 16-byte entry per image; with three images the
  // first starts at 54.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& [size, png] : images) {
    out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
    out.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
    out.push_back(0);
    out.push_back(0);
    put_le16(out, 1);
    put_le16(out, 32);
    put_le32(out, static_cast<std::uint32_t>(png.size()));
    put_le32(out, offset);
    offset += static_cast<std::uint32_t>(png.size());
  }
  // Same order as the entries, because their offsets were summed in that order.
  for (const auto& image : images) out.insert(out.end(), image.second.begin(), image.second.end());
  return out;
}

// An ICNS of PNG entries, each under its four-letter type.
Bytes icns_of(const std::vector<std::pair<std::string, Bytes>>& entries) {
  Bytes body;
  for (const auto& [type, png] : entries) {
    body.insert(body.end(), type.begin(), type.end());
    // The length includes the eight bytes of the type and the length itself. The type must have
    // exactly four characters, or the reader loses its place.
    put_be32(body, static_cast<std::uint32_t>(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  Bytes out{'i', 'c', 'n', 's'};
  put_be32(out, static_cast<std::uint32_t>(body.size() + 8));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

bool write_file(const std::filesystem::path& path, const Bytes& bytes) {
  // If the open fails, the stream stays in a failed state, the write does nothing and the result
  // is false.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrova-icon-make <output folder>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  // With an error code this overload reports failure without throwing, and a folder that already
  // exists is no error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "kestrova-icon-make: cannot create %s: %s\n", dir.string().c_str(), ec.message().c_str());
    return 1;
  }
  const Bytes small = png_of(kestrova::app::program_icon(32));
  const Bytes medium = png_of(kestrova::app::program_icon(128));
  const Bytes large = png_of(kestrova::app::program_icon(256));
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"32x32.png", small},
      {"128x128.png", medium},
      {"128x128@2x.png", large},
      {"icon.icns", icns_of({{"icp5", small}, {"ic07", medium}, {"ic08", large}, {"ic13", large}})},
      {"icon.ico", ico_of({{32, small}, {128, medium}, {256, large}})},
  };
  // The first failure ends the run; files written before it stay in the folder.
  for (const auto& [name, bytes] : files) {
    if (!write_file(dir / name, bytes)) {
      std::fprintf(stderr, "kestrova-icon-make: cannot write %s\n", (dir / name).string().c_str());
      return 1;
    }
  }
  return 0;
}
