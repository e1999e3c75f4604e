#pragma once

// The browser host: the interface served to a real browser over loopback HTTP, with the command
// bridge on a WebSocket at /bridge. It listens on 127.0.0.1 only. Anyone on the machine may load
// the page's assets, but the bridge opens only with the per-launch token (`?token=`) and only
// from the host's own origin, so another web site open in the same browser cannot reach it. Every
// request must name the listening address itself as its Host: a name of another site made to point
// at 127.0.0.1 reads nothing here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/assets/asset_table.h"
#include "host/bridge.h"
#include "host/browser/admission.h"
#include "host/browser/http.h"
#include "host/browser/websocket.h"
#include "json/result.h"
#include "rt/async.h"

namespace kestrova {
class AppLog;
}

namespace kestrova::host::browser {

// The policy sent when the page carries none of its own.
inline constexpr std::string_view kDefaultPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; object-src 'none'";

struct BrowserHostOptions {
  // 0: a free port chosen by the system.
  std::uint16_t port = 0;
  // How many connections of each kind keep a place (open bridges, the page's, those that have
  // sent nothing yet, the rest), and how long one that has sent nothing keeps its place whatever
  // comes: see admission.h.
  AdmissionLimits admission;
  // From a request head's first byte (or a new connection) to its end.
  std::chrono::milliseconds head_timeout{10'000};
  // A kept-alive connection with no request under way.
  std::chrono::milliseconds idle_timeout{60'000};
  // Calls of one page under way at once; its further messages wait until one is answered.
  std::size_t max_calls_in_flight = 16;
  // A page that does not read its messages is dropped once this much waits for it.
  std::size_t max_queued_bytes = 64 * 1024 * 1024;
  // What waits for all pages together: past it, a page that has more than `queued_bytes_reserved`
  // waiting is dropped. A page below its reserve is never dropped for the others' sake, so the
  // pages hold at most the total and a reserve each.
  std::size_t max_queued_bytes_total = 128 * 1024 * 1024;
  std::size_t queued_bytes_reserved = 1024 * 1024;
  HttpLimits http;
  WsLimits websocket;
  AppInfo app;
  CapabilitySet capabilities = page_capabilities();
  // Receives the line that tells the user which address to open (it carries the token, so it
  // never goes to the log file). Standard output when empty.
  std::function<void(std::string_view)> announce;
  // Receives the page's address (with its token) once the host listens, where the program opens
  // it in the user's browser itself.
  std::function<void(std::string_view)> open_page;
  // Called on a connection's thread once a page that had much waiting for it is gone, to have
  // the heap hand the freed memory back to the system (off the task threads: it may take a few
  // milliseconds).
  std::function<void()> give_back_memory;
  // Called on a connection's thread each time the last open page goes, however it went (a close
  // frame, a dropped socket, a page dropped for not reading), so that nothing the pages alone
  // want is kept up for nobody. Not called while the host stops.
  std::function<void()> last_page_gone;
};

class BrowserHost {
 public:
  struct State;

  explicit BrowserHost(std::shared_ptr<State> state);
  // Stops the host (see stop).
  ~BrowserHost();
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}"
  const std::string& origin() const;
  const std::string& token() const;
  // The address to open: the origin, "/?token=" and the token.
  std::string address() const;

  // Events go to every open page through the bridge.
  Bridge& bridge();
  // What waits for the open pages together, in bytes.
  std::size_t queued_bytes() const;

  // Closes the listener and every connection and waits until they are gone; the command sink is
  // not called any more once it returns. Must be called from outside the executor's threads.
  void stop();

 private:
  std::shared_ptr<State> state_;
};

// Starts listening on 127.0.0.1 and serving on `executor` (which other threads run). `sink`, `log`
// and `assets` must outlive the host.
Result<std::unique_ptr<BrowserHost>> start_browser_host(rt::Executor executor, CommandSink& sink,
                                                        const AssetTable& assets, AppLog& log,
                                                        BrowserHostOptions options = {});

// The content of the page's Content-Security-Policy meta element, if it has one.
std::optional<std::string> page_policy(std::string_view html);

// An asset's content, decompressed.
Result<std::string> decompress_asset(const Asset& asset);

}  // namespace kestrova::host::browser
