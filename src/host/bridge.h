#pragma once

// The command bridge between the page and the program, whatever carries the messages (the WebKit
// window's script message handler or the browser host's WebSocket).
//
// The page speaks JSON messages:
//   page -> program   {"id": 7, "cmd": "get_config", "args": {...}}     one of the program's commands
//                     {"id": 8, "window": "minimize"}                    a window operation
//                     {"id": 9, "app": "version"}                        an application query
//   program -> page   {"id": 7, "ok": true, "value": <JSON>}           the reply
//                     {"id": 7, "ok": false, "error": "<text>"}
//                     {"event": "engine-health", "payload": <JSON>}     an event
//
// Commands go to the command sink (the program's dispatcher) untouched by the capability set; every
// window operation and application query is checked against the capability set of the page's window
// before anything runs.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/result.h"
#include "json/value.h"

namespace kestrova {
class AppLog;
}

namespace kestrova::host {

// The only window of the program; the capability set is granted to it alone.
inline constexpr std::string_view kMainWindow = "main";
// The host the page's fetch operations may reach; `install_update` accepts the same host.
inline constexpr std::string_view kUpdateHost = "updates.kestrova.app";

// Answer texts of the bridge itself (the command bodies have their own).
inline constexpr std::string_view kNoReply = "the command ended without a reply";
inline constexpr std::string_view kShuttingDown = "the program is shutting down";
inline constexpr std::string_view kReplyNotUtf8 = "the reply is not valid UTF-8";

// ---------------------------------------------------------------------------------------------
// Capability set

// One shell operation the page may call: its group ("window", "app", "http", ...) and its name.
struct Capability {
  std::string group;
  std::string operation;
  auto operator<=>(const Capability&) const = default;
};

class CapabilitySet {
 public:
  // Granted to `window` only. The operations of group "http" may reach only URLs that begin with
  // `fetch_prefix`.
  CapabilitySet(std::string window, std::vector<Capability> operations, std::string fetch_prefix);

  // Refused calls carry the text the page receives.
  Status check(std::string_view window, std::string_view group, std::string_view operation) const;
  // A fetch operation on `url`.
  Status check_fetch(std::string_view window, std::string_view operation, std::string_view url) const;

  std::size_t size() const { return operations_.size(); }
  const std::string& window() const { return window_; }

 private:
  std::string window_;
  std::vector<Capability> operations_;  // sorted
  std::string fetch_prefix_;
};

// The page's set: the shell's default operations (application, events, images, menus, paths,
// resources, tray, web view, window queries), the window actions of the title bar and the fetch
// operations of the update check limited to https://{update_host}/, granted to window "main".
CapabilitySet page_capabilities(std::string_view update_host = kUpdateHost);

// "toggleMaximize" -> "toggle_maximize": the page names operations in lowerCamelCase.
std::string operation_name(std::string_view page_name);

// ---------------------------------------------------------------------------------------------
// Commands

// One call of a program command: the name and the argument object (an empty object when the page
// sent none).
struct CommandCall {
  std::string name;
  json::Value args;
};

// Answers one call, once, from any thread. A responder dropped without answering answers
// kNoReply, so the page is never left waiting.
class Responder {
 public:
  using Answer = std::function<void(Result<std::string>)>;

  Responder() = default;
  explicit Responder(Answer answer) : answer_(std::move(answer)) {}
  Responder(Responder&& other) noexcept : answer_(std::exchange(other.answer_, nullptr)) {}
  Responder& operator=(Responder&& other) noexcept;
  ~Responder();

  // The compact JSON text of the reply value, or the error text.
  void answer(Result<std::string> reply_json);
  void answer_value(const json::Value& value);
  void answer_error(std::string text) { answer(fail(std::move(text))); }

  // Not answered yet.
  explicit operator bool() const { return answer_ != nullptr; }

 private:
  Answer answer_;
};

// The program's side of the commands (the dispatcher).
class CommandSink {
 public:
  virtual ~CommandSink() = default;
  // Starts a call. When the name is a command it takes both the call and the responder (moves
  // them) and returns true; the call is answered through the responder, now or later. When it is
  // not, it leaves both alone and returns false, and the bridge answers "unknown command {name}".
  // Called on the transport's thread; must not wait for a command body.
  virtual bool dispatch(CommandCall&& call, Responder&& responder) = 0;
};

// ---------------------------------------------------------------------------------------------
// The window and the program, as the page's shell operations see them

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual Status minimize() = 0;
  virtual Status toggle_maximize() = 0;
  virtual Status close() = 0;
  virtual Result<bool> is_visible() = 0;
};

struct AppInfo {
  std::string name = "Kestrova";
  std::string version = "0.1.49";
  std::string identifier = "com.quorel.kestrova";
};

// Carries messages to one page.
class PageLink {
 public:
  virtual ~PageLink() = default;
  // Hands one message (compact JSON text, valid UTF-8) to the page. Any thread; never waits for
  // the page.
  virtual void deliver(std::string message) = 0;
  // The same for the reply that ends one call the page made (see Bridge::receive), so that a
  // transport can bound how many calls of one page run at once.
  virtual void deliver_reply(std::string message) { deliver(std::move(message)); }
};

// ---------------------------------------------------------------------------------------------

class Bridge {
 public:
  using PageId = std::uint64_t;

  // `sink`, `window` and `log` must outlive the bridge's last `receive` (see `shutdown`).
  Bridge(CommandSink& sink, WindowControl& window, CapabilitySet capabilities, AppInfo app, AppLog& log);

  // A page that lives in `window`; its replies and the events go through `link` until `detach`.
  PageId attach(std::shared_ptr<PageLink> link, std::string window = std::string(kMainWindow));
  void detach(PageId page);
  std::size_t pages() const;

  // One message of an attached page (JSON text). Answers through the page's link; a message that
  // cannot be answered (no id) is logged and dropped. One that is no valid JSON but whose numeric
  // `id` could be read before the fault is answered at once with the reading error.
  // True when the message is a call that will get exactly one reply through deliver_reply.
  bool receive(PageId page, std::string_view message);

  // An event to every attached page; `payload_json` is the payload as compact JSON text.
  void emit(std::string_view event, const json::Value& payload);
  void emit_json(std::string_view event, std::string_view payload_json);

  // After this returns the sink and the window are never called again: calls being dispatched are
  // waited for and later messages are answered kShuttingDown.
  void shutdown();

 private:
  struct Page {
    std::shared_ptr<PageLink> link;
    std::string window;
  };

  void run_call(const Page& page, const json::Value& id, const json::Object& message);
  Result<std::string> run_shell_call(const std::string& window, std::string_view group, std::string_view op);

  CommandSink& sink_;
  WindowControl& window_;
  const CapabilitySet capabilities_;
  const AppInfo app_;
  AppLog& log_;

  mutable std::mutex pages_mutex_;
  std::map<PageId, Page> pages_;
  PageId next_page_ = 1;

  // Held shared while a message is handled, exclusively by shutdown.
  std::shared_mutex running_;
  bool shut_down_ = false;
};

// The message texts, for transports and tests.
// reply_message takes the reply's text and builds the message around it.
std::string reply_message(const json::Value& id, Result<std::string> reply_json);
std::string event_message(std::string_view event, std::string_view payload_json);
// Invalid UTF-8 sequences replaced by U+FFFD, so a text can always travel as JSON.
std::string valid_utf8(std::string_view text);

}  // namespace kestrova::host
