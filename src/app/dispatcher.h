#pragma once

// The command dispatcher: the page's 63 commands by exact name, each argument read and checked by
// key before its body runs, every body but two run as a task of its own.
//
// A command's arguments are declared in its table entry (command_table.cpp); the body receives
// them already read, in the declared order:
//
//   {"identify_fan", {{"control", ArgKind::Text}, {"holdMs", ArgKind::U64}}, identify_fan_body}
//   ...
//   rt::Async<Result<std::string>> identify_fan_body(App& app, Args args) {
//     auto control = args.text(0);
//     auto hold_ms = args.u64(1);

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/bridge.h"
#include "json/result.h"
#include "json/value.h"
#include "rt/async.h"
#include "schema/config.h"
#include "schema/rig.h"
#include "schema/ui_settings.h"

namespace kestrova::app {

class App;

enum class ArgKind : std::uint8_t {
  Text,
  TextList,
  // Non-negative integers that fit 64 or 32 bits.
  U64,
  U32,
  // Optional: missing and null are absent.
  OptionalU64,
  Number,
  OptionalNumber,
  Flag,
  OptionalFlag,
  // Any JSON value (required; null is a value).
  Json,
  OptionalJson,
  Config,
  Rig,
  Ui,
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The arguments of one call, read; absent optional arguments are monostate.
class Args {
 public:
  using Value = std::variant<std::monostate, std::string, std::vector<std::string>, std::uint64_t, double, bool,
                             json::Value, schema::KestrovaConfig, schema::RigConfig, schema::UiSettings>;

  explicit Args(std::vector<Value> values = {}) : values_(std::move(values)) {}

  std::string text(std::size_t i) const { return std::get<std::string>(values_.at(i)); }
  std::vector<std::string> texts(std::size_t i) const { return std::get<std::vector<std::string>>(values_.at(i)); }
  std::uint64_t u64(std::size_t i) const { return std::get<std::uint64_t>(values_.at(i)); }
  std::optional<std::uint64_t> optional_u64(std::size_t i) const { return optional<std::uint64_t>(i); }
  double number(std::size_t i) const { return std::get<double>(values_.at(i)); }
  std::optional<double> optional_number(std::size_t i) const { return optional<double>(i); }
  bool flag(std::size_t i) const {
    const auto* b = std::get_if<bool>(&values_.at(i));
    return b && *b;
  }
  json::Value json(std::size_t i) const {
    const auto* v = std::get_if<json::Value>(&values_.at(i));
    return v ? *v : json::Value();
  }
  std::optional<json::Value> optional_json(std::size_t i) const { return optional<json::Value>(i); }
  schema::KestrovaConfig take_config(std::size_t i) { return std::move(std::get<schema::KestrovaConfig>(values_.at(i))); }
  schema::RigConfig take_rig(std::size_t i) { return std::move(std::get<schema::RigConfig>(values_.at(i))); }
  schema::UiSettings take_ui(std::size_t i) { return std::move(std::get<schema::UiSettings>(values_.at(i))); }

  std::size_t size() const { return values_.size(); }

 private:
  template <class T>
  std::optional<T> optional(std::size_t i) const {
    if (const auto* v = std::get_if<T>(&values_.at(i))) return *v;
    return std::nullopt;
  }
  std::vector<Value> values_;
};

// "command {cmd} missing required key {key}" or "invalid args `{key}` for command `{cmd}`: {why}".
std::string missing_argument(std::string_view command, std::string_view key);
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view why);

// Reads every declared argument from the call's argument object; the first problem is the error.
Result<Args> read_args(std::string_view command, std::span<const ArgSpec> specs, const json::Value& args);

// A body answers the reply as compact JSON text ("null" for none) or the error text.
using AsyncBody = rt::Async<Result<std::string>> (*)(App& app, Args args);
using SyncBody = Result<std::string> (*)(App& app, Args args);

struct CommandEntry {
  std::string_view name;
  std::vector<ArgSpec> args;
  // Exactly one is set: the two synchronous commands run inside dispatch, the others as tasks.
  AsyncBody async_body = nullptr;
  SyncBody sync_body = nullptr;
};

// "{name}: not available in this build"
std::string not_available(std::string_view command);

class CommandDispatcher final : public host::CommandSink {
 public:
  CommandDispatcher(App& app, std::span<const CommandEntry> table);

  // Unknown names (compared exactly, case included) are left to the bridge.
  bool dispatch(host::CommandCall&& call, host::Responder&& responder) override;

  const CommandEntry* find(std::string_view name) const;

 private:
  App& app_;
  std::span<const CommandEntry> table_;
};

}  // namespace kestrova::app
