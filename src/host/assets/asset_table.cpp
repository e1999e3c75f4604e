/*
 * Looks up the embedded interface files by request path, falling back to the page itself when
 * nothing matches, and maps file extensions to content types.
 */
#include "host/assets/asset_table.h"

#include <string>

namespace kestrova::host {

const Asset* AssetTable::find(std::string_view key) const {
  for (const Asset& a : entries_) {
    if (a.path == key) return &a;
  }
  return nullptr;
}

// For "/help?x=1" the keys tried are "/help", "/help.html", "/help/index.html" and "/index.html".
// The result is null only when the table has no page.
const Asset* AssetTable::resolve(std::string_view request_path) const {
  // Query and fragment never name an asset.
  if (auto cut = request_path.find_first_of("?#"); cut != std::string_view::npos) request_path = request_path.substr(0, cut);
  if (request_path.starts_with('/')) request_path.remove_prefix(1);
  if (request_path.empty()) return find("/index.html");

  std::string key = "/";
  key += request_path;
  if (const Asset* a = find(key)) return a;
  if (const Asset* a = find(key + ".html")) return a;
  std::string nested = key;
  // Keeps a path such as "/help/" from becoming "/help//index.html".
  if (!nested.ends_with('/')) nested += '/';
  if (const Asset* a = find(nested + "index.html")) return a;
  return find("/index.html");
}

std::string_view content_type_for(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".js")) return "text/javascript";
  return {};
}

}  // namespace kestrova::host
