/*
 * Decides which addresses belong to the program's page, recognises the page's request to drag the
 * window, and answers page requests from memory. The assets are unpacked once, in table order, so
 * an entry's position in the table is also the position of its bytes. The policy sent with the
 * answers is read from /index.html at that time, with a default to fall back on.
 */
#include "host/webkit/page_rules.h"

#include <algorithm>

#include "host/browser/browser_host.h"
#include "json/reader.h"

namespace kestrova::host::webkit {

bool is_page_uri(std::string_view uri) {
  constexpr std::string_view kOrigin = "app://localhost";
  if (!uri.starts_with(kOrigin)) return false;
  std::string_view rest = uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string_view drag_region_script() {
  return R"JS((() => {
  const post = (op) => {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kestrova;
    if (handler) handler.postMessage({ id: 0, window: op });
  };
  document.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0 || !(ev.target instanceof Element) || !ev.target.hasAttribute('data-drag-region')) return;
    ev.preventDefault();
    post(ev.detail === 2 ? 'toggleMaximize' : 'startDragging');
  }, true);
})();
)JS";
}

bool is_drag_request(std::string_view message) {
  // Most messages are commands: look closer only when the word is there at all.
  if (message.find("startDragging") == std::string_view::npos) return false;
  auto parsed = json::parse(message);
  if (!parsed || !parsed->is_object()) return false;
  const json::Value* op = parsed->find("window");
  return op && op->is_string() && op->as_string() == "startDragging";
}

Result<ServedAssets> ServedAssets::load(const AssetTable& table) {
  ServedAssets served(table);
  for (const Asset& asset : table.entries()) {
    TRY_ASSIGN(std::string plain, browser::decompress_asset(asset));
    // If a later asset fails to unpack, the destructor of `served` releases the bytes gathered so
    // far.
    served.plain_.push_back(g_bytes_new(plain.data(), plain.size()));
  }
  served.policy_ = std::string(browser::kDefaultPolicy);
  if (const Asset* page = table.find("/index.html")) {
    auto index = static_cast<std::size_t>(page - table.entries().data());
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(served.plain_[index], &size));
    auto policy = browser::page_policy(std::string_view(data, size));
    // It travels as a header value: no line breaks or other control characters.
    if (policy && !policy->empty() &&
        std::ranges::none_of(*policy, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
      served.policy_ = std::move(*policy);
    }
  }
  return served;
}

ServedAssets::ServedAssets(ServedAssets&& other) noexcept
    : table_(other.table_), plain_(std::move(other.plain_)), policy_(std::move(other.policy_)) {
  // The references are dropped by hand, so the source must not keep the pointers: its destructor
  // would drop the same references again.
  other.plain_.clear();
}

ServedAssets::~ServedAssets() {
  for (GBytes* bytes : plain_) g_bytes_unref(bytes);
}

AssetAnswer ServedAssets::answer(std::string_view path) const {
  const Asset* asset = table_->resolve(path);
  if (!asset) return {404, "text/plain", nullptr};
  // This needs `resolve` to return a pointer into entries(), since the distance from the first
  // entry is the index into `plain_`.
  auto index = static_cast<std::size_t>(asset - table_->entries().data());
  std::string_view type = asset->content_type.empty() ? content_type_for(asset->path) : asset->content_type;
  return {200, type.empty() ? std::string("application/octet-stream") : std::string(type), plain_[index]};
}

}  // namespace kestrova::host::webkit
