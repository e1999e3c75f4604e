/*
 * Carries messages between the interface's pages and the program. `receive` parses a message,
 * finds its numeric id and passes it to `run_call`, which hands a `cmd` to the command sink or
 * runs a `window` or `app` operation after checking it against the capability set. Replies go back
 * under the same id, either at once or later through a `Responder`, which answers at most once and
 * reports an error if dropped unanswered. Events go to every attached page. One mutex guards the
 * page list, and a shared lock around running calls lets `shutdown` wait for them.
 */
#include "host/bridge.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "json/errors.h"
#include "json/reader.h"
#include "json/writer.h"
#include "log/program_log.h"

namespace kestrova::host {

namespace {

using namespace std::chrono_literals;

// How often a page that keeps sending what the bridge refuses may fill the log.
constexpr auto kRefusalLogInterval = 60s;

// One row of the grant table. A group may have several rows, as `window` does, and
// `page_capabilities` gathers them into one list.
struct Group {
  std::string_view group;
  std::string_view operations;  // separated by spaces
};

// The shell's default set, then what the program grants on top of it.
constexpr Group kPageOperations[] = {
    {"app",
     "version name identifier bundle_type shell_version register_listener remove_listener "
     "supports_multiple_windows"},
    {"event", "emit emit_to listen unlisten"},
    {"image", "new from_bytes from_path rgba size"},
    {"menu",
     "new get append prepend insert remove remove_at items popup create_default text set_text is_enabled "
     "set_enabled is_checked set_checked set_accelerator set_icon set_as_app_menu set_as_window_menu "
     "set_as_help_menu_for_app set_as_windows_menu_for_app"},
    {"path", "basename dirname extname is_absolute join normalize resolve resolve_directory"},
    {"resources", "close"},
    {"tray",
     "new get_by_id remove_by_id set_icon set_icon_as_template set_icon_with_as_template set_menu "
     "set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip set_visible"},
    {"webview", "get_all_webviews webview_position webview_size internal_toggle_devtools"},
    {"window",
     "get_all_windows scale_factor inner_position outer_position inner_size outer_size is_fullscreen "
     "is_minimized is_maximized is_focused is_decorated is_resizable is_maximizable is_minimizable "
     "is_closable is_visible is_enabled is_always_on_top title theme current_monitor primary_monitor "
     "monitor_from_point available_monitors cursor_position activity_name scene_identifier "
     "internal_toggle_maximize"},
    // The title bar's buttons and drag region.
    {"window", "close hide maximize minimize set_focus show start_dragging toggle_maximize unmaximize"},
    // The update check.
    {"http", "fetch fetch_send fetch_read_body fetch_cancel fetch_cancel_body"},
};

// The call id of a message that cannot be read whole: the top-level `id` when it is a number and
// comes before whatever broke the reading, so that the page's call is answered, not left waiting.
std::optional<json::Value> readable_id(std::string_view message) {
  // Reads key by key instead of parsing the whole text, so a message cut off as `{"id":7,"cmd":`
  // still yields 7.
  json::TextReader reader(message);
  if (!reader.begin_object()) return std::nullopt;
  std::string key;
  for (;;) {
    auto more = reader.next_key(key);
    // Covers both a broken key and the end of the object without an id. The message then has
    // nothing to answer to.
    if (!more || !*more) return std::nullopt;
    if (key == "id") {
      auto id = reader.read_value();
      // The first `id` decides: if it is not a number, no later one is looked for.
      if (!id || !id->is_number()) return std::nullopt;
      return std::move(*id);
    }
    if (!reader.skip_value()) return std::nullopt;
  }
}

// The operation comes from the page: only its start is quoted back.
std::string qualified(std::string_view group, std::string_view operation) {
  std::string name(group);
  name += '.';
  name += json::excerpt(operation);
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

CapabilitySet::CapabilitySet(std::string window, std::vector<Capability> operations, std::string fetch_prefix)
    : window_(std::move(window)), operations_(std::move(operations)), fetch_prefix_(std::move(fetch_prefix)) {
  // `unique` removes only neighbouring duplicates and `check` uses a binary search, so both depend
  // on this sort.
  std::ranges::sort(operations_);
  auto [first, last] = std::ranges::unique(operations_);
  operations_.erase(first, last);
}

Status CapabilitySet::check(std::string_view window, std::string_view group, std::string_view operation) const {
  auto refused = [&] {
    return fail(qualified(group, operation) + " not allowed: not in the capability set of window " +
                std::string(window));
  };
  if (window != window_) return refused();
  auto it = std::ranges::lower_bound(operations_, Capability{std::string(group), std::string(operation)});
  // The search returns the first entry not below the wanted one, which for an operation outside
  // the set is a neighbour or the end. Only an exact match grants it.
  if (it == operations_.end() || it->group != group || it->operation != operation) return refused();
  return {};
}

Status CapabilitySet::check_fetch(std::string_view window, std::string_view operation, std::string_view url) const {
  TRY(check(window, "http", operation));
  // The operation must be granted and the URL must lie in scope. Without the test for an empty
  // prefix, every URL would match it and an unset scope would allow them all.
  if (fetch_prefix_.empty() || !url.starts_with(fetch_prefix_)) {
    return fail("http." + std::string(operation) + " not allowed: the URL is outside the fetch scope " +
                fetch_prefix_ + "*");
  }
  return {};
}

CapabilitySet page_capabilities(std::string_view update_host) {
  std::vector<Capability> operations;
  for (const Group& g : kPageOperations) {
    std::string_view rest = g.operations;
    while (!rest.empty()) {
      auto cut = rest.find(' ');
      // Takes the text up to the next space, or all of it when none is left: "close hide" gives
      // "close", then "hide". Two spaces in a row in the table would add an operation with an
      // empty name.
      operations.push_back({std::string(g.group), std::string(rest.substr(0, cut))});
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
  }
  // The closing slash ends the host name, so the scope cannot extend to a longer host that starts
  // with the same letters.
  return CapabilitySet(std::string(kMainWindow), std::move(operations),
                       "https://" + std::string(update_host) + "/");
}

// Converts the page's camel case to the spelling of the grant table: "toggleMaximize" becomes
// "toggle_maximize". Each capital is split off on its own, so "isURL" becomes "is_u_r_l", a
// leading capital gets no underscore, and names already in lower case pass unchanged.
std::string operation_name(std::string_view page_name) {
  std::string name;
  name.reserve(page_name.size() + 4);
  for (char c : page_name) {
    if (c >= 'A' && c <= 'Z') {
      if (!name.empty()) name += '_';
      name += static_cast<char>(c - 'A' + 'a');
    } else {
      name += c;
    }
  }
  return name;
}

// ---------------------------------------------------------------------------------------------

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call this object still owed an answer is closed with an error before its callback is
    // replaced. Otherwise the page would wait for it without end.
    if (answer_) answer_error(std::string(kNoReply));
    // Leaves the source empty, so its destructor does not answer the call a second time.
    answer_ = std::exchange(other.answer_, nullptr);
  }
  return *this;
}

Responder::~Responder() {
  // Makes sure that a command which drops its responder, on an early return for instance, still
  // ends the page's call.
  if (answer_) answer_error(std::string(kNoReply));
}

void Responder::answer(Result<std::string> reply_json) {
  // The callback is taken out before it runs, so a second answer, or the destructor, finds nothing
  // to call.
  auto answer = std::exchange(answer_, nullptr);
  if (answer) answer(std::move(reply_json));
}

void Responder::answer_value(const json::Value& value) { answer(json::to_compact(value)); }

// ---------------------------------------------------------------------------------------------

std::string valid_utf8(std::string_view text) {
  if (json::is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // Reads the sequence length from the lead byte. A stray continuation byte or an invalid lead
    // gives 0 and is replaced below.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length is only a promise, so the bytes must also fit in the text and form a valid
    // sequence together.
    if (length != 0 && i + length <= text.size() && json::is_valid_utf8(text.substr(i, length))) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so good text after a broken lead survives: the bytes C3 28
      // become the replacement character followed by "(".
      ++i;
    }
  }
  return out;
}

// Builds one of two shapes: `ok` true with a value, or `ok` false with an error text. The value is
// inserted as it stands, so the caller must supply finished JSON; only its UTF-8 is checked here,
// and a reply failing that check turns into an error.
std::string reply_message(const json::Value& id, Result<std::string> reply_json) {
  std::string out = "{\"id\":";
  out += json::to_compact(id);
  if (reply_json && json::is_valid_utf8(*reply_json)) {
    out += ",\"ok\":true,\"value\":";
    std::string& value = *reply_json;
    // An empty reply would leave nothing after `"value":` and break the message.
    if (value.empty()) value = "null";
    // The message is built around the reply's own text (in place when it has the room), so a
    // reply of many megabytes is not copied once more.
    value.insert(0, out);
    value += '}';
    return std::move(value);
  }
  out += ",\"ok\":false,\"error\":";
  json::append_escaped(out, reply_json ? std::string(kReplyNotUtf8) : valid_utf8(reply_json.error()));
  out += '}';
  return out;
}

// The event name is repaired and escaped, but the payload goes in untouched and must already be
// JSON. An empty payload becomes null.
std::string event_message(std::string_view event, std::string_view payload_json) {
  std::string out = "{\"event\":";
  json::append_escaped(out, valid_utf8(event));
  out += ",\"payload\":";
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += '}';
  return out;
}

// ---------------------------------------------------------------------------------------------

Bridge::Bridge(CommandSink& sink, WindowControl& window, CapabilitySet capabilities, AppInfo app, AppLog& log)
    : sink_(sink), window_(window), capabilities_(std::move(capabilities)), app_(std::move(app)), log_(log) {}

// Ids come from a rising counter and are not handed out again after a detach, so a late message
// from a closed page cannot reach a newer one.
Bridge::PageId Bridge::attach(std::shared_ptr<PageLink> link, std::string window) {
  std::lock_guard lock(pages_mutex_);
  PageId id = next_page_++;
  pages_.emplace(id, Page{std::move(link), std::move(window)});
  return id;
}

void Bridge::detach(PageId page) {
  // Declared before the lock because locals are destroyed in reverse order: the mutex is released
  // first, and the link afterwards.
  std::shared_ptr<PageLink> gone;
  std::lock_guard lock(pages_mutex_);
  if (auto it = pages_.find(page); it != pages_.end()) {
    // Released outside the lock: a link's end may run code of its own.
    gone = std::move(it->second.link);
    pages_.erase(it);
  }
}

std::size_t Bridge::pages() const {
  std::lock_guard lock(pages_mutex_);
  return pages_.size();
}

// Returns true when the page gets an answer or its call was passed on, and false when the page is
// unknown or the message was dropped for lack of a numeric id.
bool Bridge::receive(PageId page_id, std::string_view message) {
  Page page;
  {
    std::lock_guard lock(pages_mutex_);
    auto it = pages_.find(page_id);
    if (it == pages_.end()) return false;
    // The copy shares ownership of the link, so a detach during the call cannot destroy it while
    // it is in use, and the page mutex is not held while the command runs.
    page = it->second;
  }
  auto parsed = json::parse(message);
  if (!parsed) {
    if (std::optional<json::Value> id = readable_id(message)) {
      log_.log_rate_limited("bridge-unreadable", kRefusalLogInterval,
                            "bridge: answered a page message that is not valid JSON: " + parsed.error());
      page.link->deliver_reply(reply_message(*id, fail("unreadable message: " + parsed.error())));
      return true;
    }
  }
  const json::Value* id = parsed && parsed->is_object() ? parsed->find("id") : nullptr;
  if (!id || !id->is_number()) {
    log_.log_rate_limited("bridge-malformed", kRefusalLogInterval,
                          "bridge: dropped a page message that is not a JSON object with a numeric id");
    return false;
  }
  // Calls share this lock and may run side by side, while `shutdown` needs it alone. The flag is
  // read under it, so no call can slip in after `shutdown` has returned. A command must not call
  // `shutdown` on the thread that is dispatching it, as that would wait for itself.
  std::shared_lock running(running_);
  if (shut_down_) {
    page.link->deliver_reply(reply_message(*id, fail(std::string(kShuttingDown))));
    return true;
  }
  run_call(page, *id, parsed->as_object());
  return true;
}

void Bridge::run_call(const Page& page, const json::Value& id, const json::Object& message) {
  auto answer = [&](const Result<std::string>& reply) { page.link->deliver_reply(reply_message(id, reply)); };

  // `cmd` takes precedence: a message that also carries `window` or `app` is treated as a command
  // only.
  if (const json::Value* cmd = message.find("cmd")) {
    if (!cmd->is_string()) return answer(fail("invalid command name: expected a string"));
    const json::Value* args = message.find("args");
    // Missing or null arguments count as an empty object, so the sink is always given an object;
    // an array or a plain value is refused.
    if (args && !args->is_null() && !args->is_object()) {
      return answer(fail("invalid args for command " + json::excerpt(cmd->as_string()) + ": expected an object"));
    }
    CommandCall call{cmd->as_string(), args && args->is_object() ? *args : json::Value(json::Object{})};
    // The responder may outlive the page, so it holds the link weakly and a reply to a closed page
    // is dropped. The id is copied because the parsed message is gone by the time a late answer
    // arrives.
    Responder responder([link = std::weak_ptr<PageLink>(page.link), id](Result<std::string> reply) {
      if (auto alive = link.lock()) alive->deliver_reply(reply_message(id, std::move(reply)));
    });
    if (!sink_.dispatch(std::move(call), std::move(responder))) {
      responder.answer_error("unknown command " + json::excerpt(cmd->as_string()));
    }
    return;
  }

  std::string_view group;
  const json::Value* operation = nullptr;
  if ((operation = message.find("window"))) group = "window";
  else if ((operation = message.find("app"))) group = "app";
  else return answer(fail("unrecognised message: expected `cmd`, `window` or `app`"));
  if (!operation->is_string()) return answer(fail("invalid " + std::string(group) + " operation: expected a string"));

  // The name is converted before the check, since the capability set holds only the lower-case
  // spelling.
  std::string op = operation_name(operation->as_string());
  if (auto allowed = capabilities_.check(page.window, group, op); !allowed) {
    log_.log_rate_limited("bridge-refused", kRefusalLogInterval,
                          "bridge: refused " + qualified(group, op) + " from window " + page.window);
    return answer(fail(allowed.error()));
  }
  answer(run_shell_call(page.window, group, op));
}

// Runs the operations this shell implements itself. The capability set grants more than these:
// `window.hide`, for example, passes the check and still ends at the error below.
Result<std::string> Bridge::run_shell_call(const std::string&, std::string_view group, std::string_view op) {
  auto done = [](const Status& status) -> Result<std::string> {
    if (!status) return fail(status.error());
    return "null";
  };
  auto text = [](std::string_view s) { return json::to_compact(json::Value(s)); };
  if (group == "window") {
    if (op == "minimize") return done(window_.minimize());
    if (op == "toggle_maximize") return done(window_.toggle_maximize());
    if (op == "close") return done(window_.close());
    if (op == "is_visible") {
      TRY_ASSIGN(bool visible, window_.is_visible());
      return visible ? "true" : "false";
    }
  } else if (group == "app") {
    if (op == "version") return text(app_.version);
    if (op == "name") return text(app_.name);
    if (op == "identifier") return text(app_.identifier);
  }
  return fail(qualified(group, op) + " is not available in this shell");
}

void Bridge::emit_json(std::string_view event, std::string_view payload_json) {
  // The payload is placed in the message unescaped, so a single bad byte would spoil the whole
  // event for every page.
  if (!json::is_valid_utf8(payload_json)) {
    log_.log_rate_limited("bridge-event", kRefusalLogInterval,
                          "bridge: dropped event " + valid_utf8(event) + ": its payload is not valid UTF-8");
    return;
  }
  std::string message = event_message(event, payload_json);
  // Links are copied out and called without the mutex, so a delivery may attach or detach pages
  // without deadlock. A page detached in between may still receive this event.
  std::vector<std::shared_ptr<PageLink>> links;
  {
    std::lock_guard lock(pages_mutex_);
    links.reserve(pages_.size());
    for (const auto& [id, page] : pages_) links.push_back(page.link);
  }
  for (const auto& link : links) link->deliver(message);
}

void Bridge::emit(std::string_view event, const json::Value& payload) { emit_json(event, json::to_compact(payload)); }

void Bridge::shutdown() {
  // Waits until every call already inside `receive` has finished. Later calls are answered with
  // the shutting-down error, while events can still be sent.
  std::unique_lock lock(running_);
  shut_down_ = true;
}

}  // namespace kestrova::host
