// The commands that report what supervision knows of the engine, relay one request to it, or read
// its inventory and telemetry.

#include "json/writer.h"
#include "pipe/hardware.h"
#include "pipe/health.h"
#include "pipe/link.h"
#include "pipe/runtime.h"
#include "pipe/sentinel_runtime.h"
#include "sidecar/commands.h"
#include "sidecar/health.h"
#include "sidecar/service_state.h"
#include "sidecar/status.h"
#include "sidecar/text.h"

namespace kestrova::sidecar {

namespace {

using schema::field;
using schema::Record;

// The defaults are what the page gets while no driver health is known: get_engine_status then sets
// just connected and summary, so zero controllable channels can also mean that nothing has been
// reported yet.
struct EngineStatusReply {
  bool connected = false;
  bool elevated = false;
  bool pawn_io_installed = false;
  std::uint32_t controllable_count = 0;
  std::vector<std::string> conflictors;
  std::string summary;

  // The function-local static is built on the first call, thread-safely, and shared afterwards.
  // The strings are the keys of the JSON reply, so a member can be renamed freely but a string
  // cannot.
  static const Record<EngineStatusReply>& schema() {
    static const Record<EngineStatusReply> record("EngineStatusReply", {
        field<&EngineStatusReply::connected>("connected"),
        field<&EngineStatusReply::elevated>("elevated"),
        field<&EngineStatusReply::pawn_io_installed>("pawnIoInstalled"),
        field<&EngineStatusReply::controllable_count>("controllableCount"),
        field<&EngineStatusReply::conflictors>("conflictors"),
        field<&EngineStatusReply::summary>("summary"),
    });
    return record;
  }
};

// Filled by get_boot_info from three sources: the flags kept in the state, the service manager
// behind ctx.services, and the engine status that supervision shares.
struct BootInfoReply {
  bool auto_reconnect = false;
  std::string service_status;
  std::string engine_health;
  bool settings_repaired = false;
  bool settings_read_only = false;
  // Whether the engine can be installed as a service here (the interface offers it only then).
  bool service_available = false;

  static const Record<BootInfoReply>& schema() {
    static const Record<BootInfoReply> record("BootInfoReply", {
        field<&BootInfoReply::auto_reconnect>("autoReconnect"),
        field<&BootInfoReply::service_status>("serviceStatus"),
        field<&BootInfoReply::engine_health>("engineHealth"),
        field<&BootInfoReply::settings_repaired>("settingsRepaired"),
        field<&BootInfoReply::settings_read_only>("settingsReadOnly"),
        field<&BootInfoReply::service_available>("serviceAvailable"),
    });
    return record;
  }
};

// The state's lock lasts just for this copy. Callers then reach the slots through the copy's
// pointers and take each slot's own lock, so a slow reader does not hold up the whole state.
rt::Async<EngineShared> copy_shared(EngineStateCell& cell) {
  auto locked = co_await cell.lock();
  co_return locked->supervisor.shared();
}

// One request on the current link: its reply in the form asked for, or the first error on the way.
rt::Async<Result<pipe::Response>> ask_engine_for(SupervisionContext& ctx, EngineStateCell& cell,
                                                 pipe::EngineCommand command, pipe::ReplyForm form) {
  // The link comes first: without one, its error is returned here and no request is built.
  auto linking = link_or_degraded_error(cell);
  CO_TRY_ASSIGN(auto link, co_await std::move(linking));
  auto requesting = pipe::engine_request(std::move(link), std::move(command), ctx.timings.request_timeout, form);
  co_return co_await std::move(requesting);
}

// The reply's payload, or the first error on the way (the engine's refusal included).
rt::Async<Result<json::Object>> ask_engine(SupervisionContext& ctx, EngineStateCell& cell,
                                           pipe::EngineCommand command) {
  // The parsed form is needed because response_into_result hands back an object; list_sensors asks
  // for text instead.
  auto asking = ask_engine_for(ctx, cell, std::move(command), pipe::ReplyForm::Parsed);
  CO_TRY_ASSIGN(auto reply, co_await std::move(asking));
  co_return pipe::response_into_result(std::move(reply));
}

// This mutex blocks the thread instead of suspending the coroutine, so nothing may be awaited
// while it is held. The word is copied into a string before the lock goes.
std::string current_health_word(const EngineShared& shared) {
  std::lock_guard lock(shared.status->mutex);
  return std::string(engine_health_word(shared.status->status));
}

// For commands whose payload does not matter: an accepted request answers with the null reply,
// while a missing link, a failed request or a refusal leaves through CO_TRY as the error.
rt::Async<CommandReply> relay(SupervisionContext& ctx, EngineStateCell& cell, pipe::EngineCommand command) {
  auto asking = ask_engine(ctx, cell, std::move(command));
  CO_TRY(co_await std::move(asking));
  co_return std::string(kNullReply);
}

}  // namespace

// Folds four readings into one word: the connection flag, whether a failsafe is present, and the
// loop's age with its staleness limit. The switch has no default, so a compiler can warn when an
// enumerator is added without a word.
std::string_view engine_health_word(const EngineStatus& s) {
  switch (pipe::link_health(s.connected, s.failsafe.has_value(), s.loop_age_ms, s.stale_ms)) {
    case pipe::LinkHealth::Offline:
      return "disconnected";
    case pipe::LinkHealth::Degraded:
      return "degraded";
    case pipe::LinkHealth::Connected:
      return "connected";
  }
  // Reached only for a value outside the enumerators above, which then reads as disconnected.
  return "disconnected";
}

// ---------------------------------------------------------------------------------------------
// Engine status

rt::Async<CommandReply> get_engine_status(EngineStateCell& cell) {
  auto copying = copy_shared(cell);
  auto shared = co_await std::move(copying);
  auto finding_link = current_link(shared);
  // Connected here means that a link exists at this moment. engine_health_word goes by the flag in
  // the shared status instead, so the two replies can differ briefly around a connect or
  // disconnect.
  const bool connected = (co_await std::move(finding_link)) != nullptr;
  const auto driver = copy_driver_health(shared);

  std::string summary;
  // A driver summary wins even without a link, so the last known text stays visible after a
  // disconnect. An empty one becomes "engine not connected" without a link, but stays empty with
  // one. With no driver health at all, a link reads as "engine connecting…".
  if (driver) {
    summary = driver->summary.empty() && !connected ? "engine not connected" : driver->summary;
  } else {
    summary = connected ? "engine connecting…" : "engine not connected";
  }
  EngineStatusReply reply;
  reply.connected = connected;
  reply.summary = std::move(summary);
  if (driver) {
    reply.elevated = driver->elevated;
    reply.pawn_io_installed = driver->pawn_io_installed;
    reply.controllable_count = driver->controllable_count;
    reply.conflictors = driver->conflictors;
  }
  co_return schema::to_compact(reply);
}

// A reply is JSON text, so the bare word goes through the writer: degraded leaves as "degraded",
// quotes included.
rt::Async<CommandReply> engine_health(EngineStateCell& cell) {
  auto copying = copy_shared(cell);
  auto shared = co_await std::move(copying);
  const auto word = current_health_word(shared);
  std::string out;
  json::Writer(out).string(word);
  co_return out;
}

rt::Async<CommandReply> get_engine_health_snapshot(EngineStateCell& cell) {
  auto copying = copy_shared(cell);
  auto shared = co_await std::move(copying);
  co_return pipe::serialize_health_snapshot(build_health_snapshot(shared));
}

// Before a runtime snapshot exists, the reply is a default-constructed runtime rather than an
// error, so the page needs no separate case for it.
rt::Async<CommandReply> get_engine_runtime(EngineStateCell& cell) {
  auto copying = copy_shared(cell);
  auto shared = co_await std::move(copying);
  auto runtime = copy_runtime_snapshot(shared);
  co_return pipe::serialize_engine_runtime(runtime ? *runtime : pipe::EngineRuntime{});
}

rt::Async<CommandReply> get_boot_info(SupervisionContext& ctx, EngineStateCell& cell) {
  EngineShared shared;
  BootInfoReply reply;
  {
    // One lock covers the flags and the shared handles, so they belong to the same moment. The
    // service query and the status mutex come after its release, which keeps them from delaying
    // other users of the state.
    auto locked = co_await cell.lock();
    shared = locked->supervisor.shared();
    reply.auto_reconnect = locked->auto_reconnect;
    reply.settings_repaired = locked->settings_repaired;
    reply.settings_read_only = locked->settings_read_only;
  }
  reply.service_status = service_state_name(query_service_state(ctx.services));
  reply.service_available = ctx.services.installs_services();
  reply.engine_health = current_health_word(shared);
  co_return schema::to_compact(reply);
}

// ---------------------------------------------------------------------------------------------
// Telemetry and sensors

rt::Async<CommandReply> get_telemetry(EngineStateCell& cell) {
  auto copying = copy_shared(cell);
  auto shared = co_await std::move(copying);
  // The frame's text, written once per frame, copied under the lock, with room for the message
  // that carries it to the page to be built around it in place.
  std::string reply;
  {
    auto guard = co_await shared.telemetry->mutex.lock();
    const std::string& text = shared.telemetry->text();
    // The reserve must come before the assignment, which then fills the buffer already there: a
    // frame of 10,000 bytes gets room for at least 10,064.
    reply.reserve(text.size() + 64);
    reply = text;
  }
  co_return reply;
}

rt::Async<CommandReply> set_telemetry_fast(SupervisionContext& ctx, EngineStateCell& cell, bool on) {
  auto copying = copy_shared(cell);
  auto shared = co_await std::move(copying);
  // The exchange stores the flag and reads the old one in a single step, so of two simultaneous
  // calls with the same new value one goes on and the other returns here. Repeating the current
  // value sends nothing.
  if (shared.telemetry_fast->exchange(on) == on) co_return std::string(kNullReply);
  std::uint32_t interval = 0;
  {
    // The interval depends on the pending configuration, or on a null pointer while none is
    // stored. The lock ends with this block, before the engine is asked, so a slow reply does not
    // block the slot.
    auto guard = co_await shared.pending_config->mutex.lock();
    const auto& config = shared.pending_config->content.config;
    interval = subscribe_interval_ms(config ? &*config : nullptr, on);
  }
  auto finding_link = current_link(shared);
  auto link = co_await std::move(finding_link);
  // The next connection subscribes with the flag as it now stands.
  if (!link) co_return std::string(kNullReply);
  auto command = pipe::EngineCommand{pipe::cmd::Subscribe{.interval_ms = interval, .sensors = {}}};
  auto requesting = pipe::engine_request(std::move(link), std::move(command), ctx.timings.request_timeout);
  CO_TRY_ASSIGN(auto reply, co_await std::move(requesting));
  // The payload is dropped, but the check is needed: it turns an engine that answered with a
  // refusal into an error.
  CO_TRY(pipe::response_into_result(std::move(reply)));
  co_return std::string(kNullReply);
}

rt::Async<CommandReply> list_sensors(SupervisionContext& ctx, EngineStateCell& cell) {
  auto command = pipe::EngineCommand{pipe::cmd::Enumerate{}};
  // A big machine's enumeration is megabytes of text: it is read straight from the engine's line
  // into the reply, one hardware at a time, never parsed whole, the reply written over the line.
  auto asking = ask_engine_for(ctx, cell, std::move(command), pipe::ReplyForm::Text);
  CO_TRY_ASSIGN(auto response, co_await std::move(asking));
  // A failed request or a refusal is still an error to the caller. Only a line that was accepted
  // but cannot be read falls through to the empty list below.
  CO_TRY_ASSIGN(auto line, pipe::response_text_into_result(std::move(response)));
  auto reply = pipe::hardware_reply_from_line(std::move(line));
  if (!reply) {
    warning_lines(ctx)(text_of("[kestrova] list_sensors: failed to parse `hardware` array (", reply.error(),
                               "); returning empty"));
    co_return pipe::serialize_hardware_reply({});
  }
  co_return std::move(*reply);
}

// A lower rank is more severe, so an ascending sort puts "bad" first. The match is exact: any
// other text, "Bad" included, ranks 3, after "info".
int severity_rank(std::string_view severity) {
  if (severity == "bad") return 0;
  if (severity == "warn") return 1;
  if (severity == "info") return 2;
  return 3;
}

// Sorts by the role key derived from each sensor key, not by the text itself. The sort is stable,
// so keys with equal role keys keep the order they came in.
void sort_sensor_keys(std::vector<std::string>& keys) {
  std::ranges::stable_sort(keys, {}, [](const std::string& k) { return schema::sensor_role_sort_key(k); });
}

// ---------------------------------------------------------------------------------------------
// Channel relays

rt::Async<CommandReply> set_channel_manual(SupervisionContext& ctx, EngineStateCell& cell, std::string control,
                                           double duty, std::uint64_t hold_ms) {
  // The duty and the hold travel as given; a request the engine refuses comes back through relay
  // as its error text.
  auto command = pipe::EngineCommand{pipe::cmd::SetManual{.control = std::move(control), .duty = duty, .hold_ms = hold_ms}};
  auto relaying = relay(ctx, cell, std::move(command));
  co_return co_await std::move(relaying);
}

// Undoes set_channel_manual for one channel, so it must be given the same control text.
rt::Async<CommandReply> clear_channel_manual(SupervisionContext& ctx, EngineStateCell& cell, std::string control) {
  auto command = pipe::EngineCommand{pipe::cmd::ClearManual{.control = std::move(control)}};
  auto relaying = relay(ctx, cell, std::move(command));
  co_return co_await std::move(relaying);
}

rt::Async<CommandReply> identify_fan(SupervisionContext& ctx, EngineStateCell& cell, std::string control,
                                     std::uint64_t hold_ms) {
  // The hold goes along with the request, so the engine has the duration from the start;
  // stop_identify is the request to end it for the same control.
  auto command = pipe::EngineCommand{pipe::cmd::Identify{.control = std::move(control), .hold_ms = hold_ms}};
  auto relaying = relay(ctx, cell, std::move(command));
  co_return co_await std::move(relaying);
}

rt::Async<CommandReply> stop_identify(SupervisionContext& ctx, EngineStateCell& cell, std::string control) {
  auto command = pipe::EngineCommand{pipe::cmd::IdentifyStop{.control = std::move(control)}};
  auto relaying = relay(ctx, cell, std::move(command));
  co_return co_await std::move(relaying);
}

rt::Async<CommandReply> set_emergency(SupervisionContext& ctx, EngineStateCell& cell, bool on) {
  auto command = pipe::EngineCommand{pipe::cmd::Emergency{.on = on}};
  auto relaying = relay(ctx, cell, std::move(command));
  auto relayed = co_await std::move(relaying);
  // The shared flag changes only after the engine has accepted the request. On failure it keeps
  // its old value, so it does not announce a state the engine never confirmed.
  if (!relayed) co_return relayed;
  auto copying = copy_shared(cell);
  auto shared = co_await std::move(copying);
  // This is the overload that takes the shared handles, not a recursive call.
  set_emergency(shared, on);
  co_return relayed;
}

// ---------------------------------------------------------------------------------------------
// Lab sensor injection

rt::Async<CommandReply> lab_inject_sensor(SupervisionContext& ctx, EngineStateCell& cell, std::string sensor_id,
                                          std::string mode, std::optional<double> value,
                                          std::optional<std::uint64_t> ttl_ms) {
  auto copying = copy_shared(cell);
  auto shared = co_await std::move(copying);
  auto runtime = copy_runtime_snapshot(shared);
  // The gate goes by the last runtime snapshot: no snapshot, no sentinel part or no lab part in it
  // all refuse the injection before anything is sent.
  if (!runtime || !runtime->sentinel || !runtime->sentinel->lab) co_return fail(std::string(kLabEngineRequired));
  // A missing lifetime becomes the default here, so an injection always carries one. A missing
  // value is passed on as missing, not as zero.
  auto command = pipe::EngineCommand{pipe::cmd::InjectSensor{.sensor_id = std::move(sensor_id),
                                                             .mode = std::move(mode),
                                                             .value = value,
                                                             .ttl_ms = ttl_ms.value_or(kDefaultInjectionTtlMs)}};
  auto asking = ask_engine(ctx, cell, std::move(command));
  CO_TRY_ASSIGN(auto answered, co_await std::move(asking));
  std::vector<pipe::SentinelInjection> injected;
  // The engine has already accepted at this point, so a missing or unreadable list is answered
  // with an empty one, not with an error.
  if (const auto* list = answered.find("injected")) {
    if (auto read = pipe::read_injection_list(*list)) injected = std::move(*read);
  }
  std::string out;
  json::Writer w(out);
  pipe::write_injection_list(injected, w);
  co_return out;
}

}  // namespace kestrova::sidecar
