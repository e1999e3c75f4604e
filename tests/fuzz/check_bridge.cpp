/*
 * Plays one fuzz input as a page message through a real host::Bridge and judges what comes back.
 * The bridge hands commands to DecodingSink, which answers before dispatch returns, and whatever
 * the bridge then sends to the page lands in Collect. check_bridge compares those messages with
 * what receive returned. The bridge and its helpers live across inputs, while each input gets its
 * own link, attached before the message and detached after it.
 */
#include <memory>
#include <string>
#include <vector>

#include "log/program_log.h"
#include "fuzz/fuzz_checks.h"
#include "host/bridge.h"
#include "json/reader.h"
#include "platform/clock.h"
#include "schema/config.h"
#include "schema/rig.h"
#include "schema/ui_settings.h"

namespace kestrova::fuzz {
namespace {

// Answers at once, decoding the argument records of the commands that carry them, as the
// dispatcher does before a command body runs.
class DecodingSink final : public host::CommandSink {
 public:
  // A false return must come before the responder is moved, since the bridge still has to answer
  // the call itself.
  bool dispatch(host::CommandCall&& call, host::Responder&& responder) override {
    // Not a command: the bridge answers it.
    if (call.name == "unknown") return false;
    host::Responder answer = std::move(responder);
    // Each path through this lambda answers once and ends: a missing key, a value the reader
    // refuses, or a plain null on success. A set_rig call without its record, for instance, gets
    // "missing rig".
    auto read = [&](std::string_view key, auto reader) {
      const json::Value* v = call.args.find(key);
      if (!v) return answer.answer_error("missing " + std::string(key));
      auto decoded = reader(*v);
      if (!decoded) return answer.answer_error(decoded.error());
      answer.answer(std::string("null"));
    };
    // Command names without a record of their own echo their arguments, so arbitrary input values
    // also pass through the reply writer.
    if (call.name == "set_config") read("config", [](const json::Value& v) { return schema::read_control_config(v); });
    else if (call.name == "set_rig") read("rig", [](const json::Value& v) { return schema::read_rig_config(v); });
    else if (call.name == "set_ui_settings") read("ui", [](const json::Value& v) { return schema::read_ui_settings(v); });
    else answer.answer_value(call.args);
    return true;
  }
};

class NoWindow final : public host::WindowControl {
 public:
  Status minimize() override { return {}; }
  Status toggle_maximize() override { return {}; }
  Status close() override { return {}; }
  Result<bool> is_visible() override { return true; }
};

// Events and replies are kept apart so that an answer sent down the wrong channel shows up.
class Collect final : public host::PageLink {
 public:
  void deliver(std::string message) override { events.push_back(std::move(message)); }
  void deliver_reply(std::string message) override { replies.push_back(std::move(message)); }
  std::vector<std::string> events;
  std::vector<std::string> replies;
};

}  // namespace

std::optional<std::string> check_bridge(std::string_view input) {
  // Statics are destroyed in reverse order, so the bridge goes before the sink, window and log it
  // was built with.
  static platform::SystemClock clock;
  static AppLog log(clock, [] { return std::optional<std::filesystem::path>(); });
  static DecodingSink sink;
  static NoWindow window;
  static host::Bridge bridge(sink, window, host::page_capabilities(), host::AppInfo{}, log);
  auto link = std::make_shared<Collect>();
  auto page = bridge.attach(link);
  bool answered = bridge.receive(page, input);
  bridge.detach(page);

  if (!link->events.empty()) return "a call answered outside its reply";
  // True from receive demands one reply and false demands none, so both a lost answer and a
  // doubled one fail here.
  if (link->replies.size() != (answered ? 1u : 0u)) return "a call not answered exactly once";
  for (const auto& reply : link->replies) {
    if (!json::is_valid_utf8(reply)) return "a reply that is not valid UTF-8";
    auto parsed = json::parse(reply);
    if (!parsed || !parsed->is_object()) return "a reply that is no JSON object";
    // The error member is optional: a reply without one, or with one that is not text, passes. The
    // bound is in bytes, so 4096 still passes and 4097 fails.
    const json::Value* error = parsed->find("error");
    // Error texts quote a short start of what the page sent, never all of it.
    if (error && error->is_string() && error->as_string().size() > 4096) return "an error text that echoes the input";
  }
  return std::nullopt;
}

}  // namespace kestrova::fuzz
