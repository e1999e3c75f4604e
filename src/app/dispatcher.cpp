#include "app/dispatcher.h"

#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "platform/memory.h"
#include "schema/codec.h"

namespace kestrova::app {

namespace {

using Value = ArgValue;

bool optional_kind(ArgKind kind) {
  switch (kind) {
    case ArgKind::OptionalU64:
    case ArgKind::OptionalNumber:
    case ArgKind::OptionalFlag:
    case ArgKind::OptionalJson:
      return true;
    default:
      return false;
  }
}

// One present value of a declared kind.
Result<Value> read_value(ArgKind kind, const json::Value& v) {
  switch (kind) {
    case ArgKind::Text: {
      TRY_ASSIGN(auto text, schema::Text::from_value(v));
      return Value(std::move(text));
    }
    case ArgKind::TextList: {
      TRY_ASSIGN(auto texts, (schema::ListOf<std::string, schema::Text>::from_value(v)));
      return Value(std::move(texts));
    }
    case ArgKind::U64:
    case ArgKind::OptionalU64: {
      TRY_ASSIGN(std::uint64_t n, schema::StrictInteger<std::uint64_t>::from_value(v));
      return Value(n);
    }
    case ArgKind::U32: {
      // Held as u64 like every other whole-number argument.
      TRY_ASSIGN(std::uint64_t n, schema::StrictInteger<std::uint32_t>::from_value(v));
      return Value(n);
    }
    case ArgKind::Number:
    case ArgKind::OptionalNumber: {
      TRY_ASSIGN(double n, schema::AnyNumber<double>::from_value(v));
      return Value(n);
    }
    case ArgKind::Flag:
    case ArgKind::OptionalFlag: {
      TRY_ASSIGN(bool flag, schema::StrictBool::from_value(v));
      return Value(flag);
    }
    case ArgKind::Json:
    case ArgKind::OptionalJson:
      return Value(v);
    case ArgKind::Config: {
      TRY_ASSIGN(auto config, schema::read_control_config(v));
      return Value(std::move(config));
    }
    case ArgKind::Rig: {
      TRY_ASSIGN(auto rig, schema::read_rig_config(v));
      return Value(std::move(rig));
    }
    case ArgKind::Ui: {
      TRY_ASSIGN(auto ui, schema::read_ui_settings(v));
      return Value(std::move(ui));
    }
  }
  return fail("unknown argument kind");
}

// A reply this long (list_sensors or get_telemetry on a big machine) leaves several times its size
// free once it is written: the engine's line, its parsed answer, the reply text.
constexpr std::size_t kLargeReply = std::size_t{1} << 20;
// Long enough for the reply's frame to have left; short beside the interface's polls.
constexpr auto kGiveBackDelay = std::chrono::milliseconds(500);

// glibc keeps freed memory for the process; after a large reply it is handed back, once for
// however many large replies come within the delay.
rt::Async<void> give_back_memory_later(rt::Runtime& runtime, std::shared_ptr<std::atomic<bool>> scheduled) {
  auto pause = rt::sleep_for(runtime.timers(), kGiveBackDelay);
  co_await std::move(pause);
  scheduled->store(false);
  auto trim = runtime.blocking().run([] { platform::give_back_free_memory(); });
  (void)co_await std::move(trim);
}

// Answers a call from inside its task; a task that is aborted answers through the responder's
// own end.
rt::Async<void> run_command(App& app, const CommandEntry* entry, json::Value raw_args, host::Responder responder,
                            std::shared_ptr<std::atomic<bool>> give_back_scheduled) {
  auto args = read_args(entry->name, entry->args, raw_args);
  if (!args) {
    responder.answer_error(std::move(args).error());
    co_return;
  }
  auto running = entry->async_body(app, std::move(*args));
  auto reply = co_await std::move(running);
  const bool large = reply && reply->size() >= kLargeReply;
  responder.answer(std::move(reply));
  if (large && !give_back_scheduled->exchange(true)) app.spawn(give_back_memory_later(app.runtime(), give_back_scheduled));
}

}  // namespace

std::string missing_argument(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

Result<std::vector<ArgValue>> read_args(std::string_view command, std::span<const ArgSpec> specs,
                                        const json::Value& args) {
  const json::Object* object = args.is_object() ? &args.as_object() : nullptr;
  std::vector<Value> values;
  values.reserve(specs.size());
  for (const auto& spec : specs) {
    const json::Value* v = object ? object->find(spec.key) : nullptr;
    bool optional = optional_kind(spec.kind);
    if (!v || (optional && v->is_null())) {
      if (!optional) return fail(missing_argument(command, spec.key));
      values.emplace_back(std::monostate{});
      continue;
    }
    auto read = read_value(spec.kind, *v);
    if (!read) return fail(invalid_argument(command, spec.key, read.error()));
    values.push_back(std::move(*read));
  }
  return values;
}

CommandEntry task(std::string_view name, rt::Async<Result<std::string>> (*body)(App&)) {
  return CommandEntry{name, {}, [body](App& app, std::vector<ArgValue>) { return body(app); }, nullptr};
}

CommandEntry sync(std::string_view name, Result<std::string> (*body)(App&)) {
  return CommandEntry{name, {}, nullptr, [body](App& app, std::vector<ArgValue>) { return body(app); }};
}

CommandDispatcher::CommandDispatcher(App& app, std::span<const CommandEntry> table) : app_(app), table_(table) {}

const CommandEntry* CommandDispatcher::find(std::string_view name) const {
  auto it = std::find_if(table_.begin(), table_.end(), [&](const CommandEntry& e) { return e.name == name; });
  return it == table_.end() ? nullptr : &*it;
}

bool CommandDispatcher::dispatch(host::CommandCall&& call, host::Responder&& responder) {
  const CommandEntry* entry = find(call.name);
  if (!entry) return false;
  host::Responder answer = std::move(responder);
  if (entry->sync_body) {
    auto args = read_args(entry->name, entry->args, call.args);
    answer.answer(args ? entry->sync_body(app_, std::move(*args)) : fail(std::move(args).error()));
    return true;
  }
  // Large arguments (a whole configuration) are read in the task, off the window thread.
  auto task = run_command(app_, entry, std::move(call.args), std::move(answer), give_back_scheduled_);
  app_.spawn(std::move(task));
  return true;
}

}  // namespace kestrova::app
