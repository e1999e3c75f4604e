#pragma once

// The built interface held inside the program: one page, one style sheet, its first script and the
// scripts that one loads later, each brotli-compressed at build time. The shell serves requests of
// the page from this table.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kestrova::host {

struct Asset {
  std::string_view path;                // request path with a leading "/", e.g. "/index.html"
  std::string_view content_type;        // "text/html", "text/css" or "text/javascript"
  std::span<const std::uint8_t> bytes;  // brotli-compressed content
  std::size_t size;                     // content size once decompressed
};

class AssetTable {
 public:
  constexpr AssetTable(std::span<const Asset> entries, std::span<const std::string_view> script_hashes)
      : entries_(entries), script_hashes_(script_hashes) {}

  std::span<const Asset> entries() const { return entries_; }

  // The entry stored under exactly this key, or nullptr.
  const Asset* find(std::string_view key) const;

  // What answers a request of the page: the key itself, then the key with ".html", then the key
  // followed by "/index.html", then the page. A request without a path asks for the page.
  const Asset* resolve(std::string_view request_path) const;

  // Content-security-policy hash sources of the script, "'sha256-<base64>'".
  std::span<const std::string_view> script_hashes() const { return script_hashes_; }

 private:
  std::span<const Asset> entries_;
  std::span<const std::string_view> script_hashes_;
};

// The content type that a path's extension gives; empty for an unknown extension.
std::string_view content_type_for(std::string_view path);

// The table generated from the interface built with the program.
const AssetTable& embedded_assets();

// The uncompressed content of an entry of `embedded_assets()`, for programs built without a
// brotli decoder (their generator keeps a plain copy of each asset); nullopt otherwise.
std::optional<std::string_view> embedded_plain_copy(const Asset& asset);

}  // namespace kestrova::host
