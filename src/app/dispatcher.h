#pragma once

// The command dispatcher: the page's 63 commands by exact name, each argument read and checked by
// key before its body runs, every body but two run as a task of its own.
//
// A command's arguments are a struct of its own; its table entry (command_table.cpp) names each
// key next to the member it fills, and the body receives the struct already read:
//
//   struct IdentifyFanArgs {
//     std::string control;
//     std::uint64_t hold_ms = 0;
//   };
//   rt::Async<Result<std::string>> identify_fan_body(App& app, IdentifyFanArgs args);
//   ...
//   task("identify_fan", {arg<&IdentifyFanArgs::control>("control", K::Text),
//                         arg<&IdentifyFanArgs::hold_ms>("holdMs", K::U64)}, identify_fan_body)
//
// A member's type must fit its kind (checked when the table compiles): Text a std::string,
// TextList a std::vector<std::string>, U64 a std::uint64_t, U32 a std::uint32_t, Number a double,
// Flag a bool, Json a json::Value, Config, Rig and Ui their records; the optional kinds a
// std::optional of the same (OptionalFlag may also fill a bool, absent being false, and
// OptionalJson a json::Value, absent being null).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "host/bridge.h"
#include "json/result.h"
#include "json/value.h"
#include "rt/async.h"
#include "schema/codec.h"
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

// One argument as read; an absent optional argument is monostate.
using ArgValue = std::variant<std::monostate, std::string, std::vector<std::string>, std::uint64_t, double, bool,
                              json::Value, schema::KestrovaConfig, schema::RigConfig, schema::UiSettings>;

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// "command {cmd} missing required key {key}" or "invalid args `{key}` for command `{cmd}`: {why}".
std::string missing_argument(std::string_view command, std::string_view key);
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view why);

// Reads every declared argument from the call's argument object, in the declared order; the first
// problem is the error.
Result<std::vector<ArgValue>> read_args(std::string_view command, std::span<const ArgSpec> specs,
                                        const json::Value& args);

namespace detail {

template <auto Member>
using StructOf = typename schema::MemberTraits<decltype(Member)>::Owner;
template <auto Member>
using MemberType = typename schema::MemberTraits<decltype(Member)>::Type;

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class T>
consteval bool fits(ArgKind kind) {
  switch (kind) {
    case ArgKind::Text: return std::is_same_v<T, std::string>;
    case ArgKind::TextList: return std::is_same_v<T, std::vector<std::string>>;
    case ArgKind::U64: return std::is_same_v<T, std::uint64_t>;
    case ArgKind::U32: return std::is_same_v<T, std::uint32_t>;
    case ArgKind::OptionalU64: return std::is_same_v<T, std::optional<std::uint64_t>>;
    case ArgKind::Number: return std::is_same_v<T, double>;
    case ArgKind::OptionalNumber: return std::is_same_v<T, std::optional<double>>;
    case ArgKind::Flag: return std::is_same_v<T, bool>;
    case ArgKind::OptionalFlag: return std::is_same_v<T, bool> || std::is_same_v<T, std::optional<bool>>;
    case ArgKind::Json: return std::is_same_v<T, json::Value>;
    case ArgKind::OptionalJson: return std::is_same_v<T, json::Value> || std::is_same_v<T, std::optional<json::Value>>;
    case ArgKind::Config: return std::is_same_v<T, schema::KestrovaConfig>;
    case ArgKind::Rig: return std::is_same_v<T, schema::RigConfig>;
    case ArgKind::Ui: return std::is_same_v<T, schema::UiSettings>;
  }
  return false;
}

// Moves a value read for a kind that fits T into a T.
template <class T>
void assign(T& member, ArgValue&& value) {
  if constexpr (kIsOptional<T>) {
    if (std::holds_alternative<std::monostate>(value)) {
      member.reset();
    } else {
      typename T::value_type present{};
      assign(present, std::move(value));
      member = std::move(present);
    }
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    // Read as a 64-bit number already checked to fit 32 bits.
    member = static_cast<std::uint32_t>(std::get<std::uint64_t>(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    const bool* b = std::get_if<bool>(&value);
    member = b && *b;
  } else if constexpr (std::is_same_v<T, json::Value>) {
    json::Value* v = std::get_if<json::Value>(&value);
    member = v ? std::move(*v) : json::Value();
  } else {
    member = std::get<T>(std::move(value));
  }
}

template <auto Member>
void store(StructOf<Member>& args, ArgValue&& value) {
  assign(args.*Member, std::move(value));
}

// Reached only when a table line pairs a member with a kind it cannot hold: the table then does
// not compile.
inline void member_does_not_fit_its_kind() {}

}  // namespace detail

// One key of a command, bound to the member of the command's argument struct it fills.
// Made by arg<&Struct::member>(key, kind) only, so that no key goes without its member.
template <class S>
struct Arg {
  using Store = void (*)(S& args, ArgValue&& value);
  constexpr Arg(ArgSpec spec, Store store) : spec(spec), store(store) {}
  ArgSpec spec;
  Store store;
};

template <auto Member>
consteval Arg<detail::StructOf<Member>> arg(std::string_view key, ArgKind kind) {
  if (!detail::fits<detail::MemberType<Member>>(kind)) detail::member_does_not_fit_its_kind();
  return {ArgSpec{key, kind}, &detail::store<Member>};
}

// A body answers the reply as compact JSON text ("null" for none) or the error text. The table
// wraps each body so that it receives its own struct.
using AsyncBody = std::function<rt::Async<Result<std::string>>(App& app, std::vector<ArgValue> values)>;
using SyncBody = std::function<Result<std::string>(App& app, std::vector<ArgValue> values)>;

struct CommandEntry {
  std::string_view name;
  std::vector<ArgSpec> args;
  // Exactly one is set: the two synchronous commands run inside dispatch, the others as tasks.
  AsyncBody async_body;
  SyncBody sync_body;
};

namespace detail {

template <class S>
struct Binder {
  std::vector<void (*)(S&, ArgValue&&)> stores;

  S bind(std::vector<ArgValue> values) const {
    S args{};
    for (std::size_t i = 0; i < stores.size(); ++i) stores[i](args, std::move(values[i]));
    return args;
  }
};

template <class S>
std::pair<std::vector<ArgSpec>, Binder<S>> split(std::initializer_list<Arg<S>> args) {
  std::pair<std::vector<ArgSpec>, Binder<S>> out;
  for (const auto& a : args) {
    out.first.push_back(a.spec);
    out.second.stores.push_back(a.store);
  }
  return out;
}

}  // namespace detail

// A command run as a task, with its arguments' struct.
template <class S>
CommandEntry task(std::string_view name, std::initializer_list<Arg<S>> args,
                  rt::Async<Result<std::string>> (*body)(App&, S)) {
  auto [specs, binder] = detail::split(args);
  return CommandEntry{name, std::move(specs),
                      [binder, body](App& app, std::vector<ArgValue> values) {
                        return body(app, binder.bind(std::move(values)));
                      },
                      nullptr};
}

// A command run as a task that takes no arguments.
CommandEntry task(std::string_view name, rt::Async<Result<std::string>> (*body)(App&));

// A command answered inside the dispatch, on the window thread.
template <class S>
CommandEntry sync(std::string_view name, std::initializer_list<Arg<S>> args, Result<std::string> (*body)(App&, S)) {
  auto [specs, binder] = detail::split(args);
  return CommandEntry{name, std::move(specs), nullptr,
                      [binder, body](App& app, std::vector<ArgValue> values) {
                        return body(app, binder.bind(std::move(values)));
                      }};
}
CommandEntry sync(std::string_view name, Result<std::string> (*body)(App&));


class CommandDispatcher final : public host::CommandSink {
 public:
  CommandDispatcher(App& app, std::span<const CommandEntry> table);

  // Unknown names (compared exactly, case included) are left to the bridge.
  bool dispatch(host::CommandCall&& call, host::Responder&& responder) override;

  const CommandEntry* find(std::string_view name) const;

 private:
  App& app_;
  std::span<const CommandEntry> table_;
  // Whether handing free memory back is already on its way (see run_command); shared with the
  // task that does it, which may outlive the dispatcher.
  std::shared_ptr<std::atomic<bool>> give_back_scheduled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kestrova::app
