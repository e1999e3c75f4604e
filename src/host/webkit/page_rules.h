#pragma once

// What the WebKit window lets in and out, kept apart from GTK so that it can be tested on its own:
// which addresses count as the program's page, what a request of the page is answered with, and the
// script the window adds to the page for its drag region.

#include <string>
#include <string_view>
#include <vector>

#include <glib.h>

#include "host/assets/asset_table.h"
#include "json/result.h"

namespace kestrova::host::webkit {

// The page lives at this origin; the window serves it from the asset table, nothing else may load.
inline constexpr std::string_view kPageScheme = "app";
inline constexpr std::string_view kPageAddress = "app://localhost/";
// The name under which the page posts its messages (window.webkit.messageHandlers.kestrova).
inline constexpr std::string_view kMessageHandler = "kestrova";

// True only for addresses on app://localhost itself: no other host, no port, no user part.
bool is_page_uri(std::string_view uri);

// The page's own shell script: a press of the main button on an element that carries
// `data-drag-region` itself (not inherited by its children, so buttons inside a title bar stay
// buttons) moves the window; a double press toggles maximised.
std::string_view drag_region_script();

// True when a page message asks to start moving the window (`{"window": "startDragging"}`); such a
// message needs no reply.
bool is_drag_request(std::string_view message);

struct AssetAnswer {
  int status = 200;
  std::string content_type;
  // Shared with the table of served assets; empty for an error.
  GBytes* body = nullptr;
};

// The assets decompressed once at start, each held as GBytes so that a response stream can keep
// its content alive for as long as WebKit reads it.
class ServedAssets {
 public:
  static Result<ServedAssets> load(const AssetTable& table);
  ServedAssets(ServedAssets&& other) noexcept;
  ServedAssets& operator=(ServedAssets&&) = delete;
  ~ServedAssets();

  // The answer to a request path of the page (the page for "/" and for every unknown path); the
  // body is borrowed from the table (g_bytes_ref it to keep it).
  AssetAnswer answer(std::string_view path) const;

  // The page's own Content-Security-Policy (from its meta element), sent as a header with every
  // answer; the browser host's default when the page has none.
  const std::string& policy() const { return policy_; }

 private:
  ServedAssets(const AssetTable& table) : table_(&table) {}

  const AssetTable* table_;
  std::vector<GBytes*> plain_;  // in the order of the table
  std::string policy_;
};

}  // namespace kestrova::host::webkit
