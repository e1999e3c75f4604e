/*
 * Checks the asset table built into the program against the interface files on disk that it was
 * generated from. The build's own description gives the expected paths, files and content types;
 * each table entry is then decompressed and compared byte for byte with its file. The remaining
 * tests cover path lookup with its fallback to the page, the form of the script hashes, and the
 * content types.
 */
#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/assets/asset_table.h"
#include "json/reader.h"
#include "json/value.h"

namespace kestrova::host {
namespace {

// A file that cannot be opened reads as an empty string, so the failure shows up in the caller's
// parse or comparison.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string decompress(const Asset& a) {
  // The buffer has exactly the recorded size: a size recorded too small fails the decoder's
  // result, one too large fails the size check.
  std::string out(a.size, '\0');
  std::size_t size = out.size();
  const auto rc = BrotliDecoderDecompress(a.bytes.size(), a.bytes.data(), &size, reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_EQ(rc, BROTLI_DECODER_RESULT_SUCCESS) << a.path;
  EXPECT_EQ(size, a.size) << a.path;
  out.resize(size);
  return out;
}

// The built interface the table was generated from, as the build describes it.
struct Built {
  std::string path;
  std::string file;
  std::string content_type;
};

std::vector<Built> built_assets() {
  const std::filesystem::path dist = KESTROVA_UI_DIST;
  auto info = json::parse(read_file(dist / "build-info.json"));
  EXPECT_TRUE(info.has_value());
  std::vector<Built> out;
  // An empty list makes the caller stop at its minimum of three assets.
  if (!info) return out;
  for (const json::Value& a : info->find("assets")->as_array()) {
    out.push_back({a.find("path")->as_string(), (dist / a.find("file")->as_string()).string(), a.find("contentType")->as_string()});
  }
  return out;
}

TEST(AssetTable, HoldsThePageTheStyleSheetAndTheScripts) {
  const AssetTable& table = embedded_assets();
  const std::vector<Built> built = built_assets();
  // The page, its style sheet and its first script at least; the scripts it loads later beside them.
  ASSERT_GE(built.size(), 3u);
  // Equal counts, with each built path looked up below, rule out extra entries as long as the
  // built paths are distinct.
  ASSERT_EQ(table.entries().size(), built.size());
  for (const Built& b : built) {
    const Asset* a = table.find(b.path);
    ASSERT_NE(a, nullptr) << b.path;
    EXPECT_EQ(a->content_type, b.content_type);
    EXPECT_EQ(a->content_type, content_type_for(b.path));
    EXPECT_LT(a->bytes.size(), a->size) << "stored compressed: " << b.path;
    EXPECT_EQ(decompress(*a), read_file(b.file)) << b.path;
  }
  EXPECT_NE(table.find("/index.html"), nullptr);
}

TEST(AssetTable, ThePageNamesEveryOtherAsset) {
  const AssetTable& table = embedded_assets();
  const std::string page = decompress(*table.find("/index.html"));
  for (const Asset& a : table.entries()) {
    if (a.path == "/index.html") continue;
    EXPECT_NE(page.find(std::string(a.path)), std::string::npos) << a.path;
  }
}

TEST(AssetTable, AnswersEveryOtherPathWithThePage) {
  const AssetTable& table = embedded_assets();
  const Asset* page = table.find("/index.html");
  ASSERT_NE(page, nullptr);
  for (std::string_view p : {"", "/", "/index", "/settings/view", "/missing.css", "/?token=abc", "index.html"}) {
    // Pointers are compared, so the fallback must be the table's own page entry, not an equal
    // copy.
    EXPECT_EQ(table.resolve(p), page) << p;
  }
  for (const Asset& a : table.entries()) {
    EXPECT_EQ(table.resolve(a.path), &a);
    EXPECT_EQ(table.resolve(std::string(a.path) + "?v=1"), &a);
  }
}

TEST(AssetTable, ScriptHashesAreHashSources) {
  for (std::string_view h : embedded_assets().script_hashes()) {
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("'")) << h;
    // The opening quote and `sha256-` take 8 characters, a 32-byte digest in padded base64 takes
    // 44, and the closing quote 1.
    EXPECT_EQ(h.size(), 8u + 44u + 1u) << h;
  }
}

TEST(AssetTable, ContentTypesByExtension) {
  EXPECT_EQ(content_type_for("/a.html"), "text/html");
  EXPECT_EQ(content_type_for("/a.css"), "text/css");
  EXPECT_EQ(content_type_for("/a.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/a.png"), "");
}

}  // namespace
}  // namespace kestrova::host
