// The link supervisor: one long-running task that keeps an engine reachable.

#include <algorithm>
#include "sidecar/text.h"
#include <limits>

#include "platform/memory.h"
#include "rt/timers.h"
#include "sidecar/event_pump.h"
#include "sidecar/fallback.h"
#include "sidecar/service_state.h"
#include "sidecar/smart_handoffs.h"
#include "sidecar/status.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar {

namespace {

// Unknown is the starting value and is set again after each successful connection, so the next
// pass logs its decision even when it is the same as before.
enum class Decision { Unknown, Spawn, Connect };

constexpr std::string_view kStoppedWarning =
    "service is installed but STOPPED and could not be started without elevation (admin-only DACL — likely an old "
    "install). Click 'Enable elevated engine' in the app to re-widen + start it.";
constexpr std::string_view kSpawnDecision =
    "decision: SPAWN non-elevated fallback — elevated service is NOT installed. Install it (MSI / in-app) for full, "
    "non-degraded control.";
constexpr std::string_view kReapReason = "service is now serving the pipe — reaping our stale fallback";
constexpr std::string_view kFourthFailure =
    "still cannot reach the elevated service's pipe — staying OFFLINE (never spawning a non-elevated engine on top "
    "of an installed service). Check %ProgramData%\\Kestrova\\engine.log: the service engine may be failing to "
    "start, to enumerate, or to bind the pipe.";
constexpr std::string_view kUnreachable = "engine unreachable for 60 s — fans are on the BIOS (or the service's own loop)";
constexpr std::string_view kDropped = "engine link dropped — reconnecting";

// What the supervisor remembers from one pass to the next. connect_failures counts failures in a
// row and outage_start is taken at the first of them; both, and unreachable_logged, are cleared by
// a successful connection. start_warned is never cleared, so a service that will not start is
// reported once in the life of the task.
struct LoopState {
  std::uint32_t connect_failures = 0;
  std::optional<rt::Deadline> outage_start;
  bool unreachable_logged = false;
  Decision last_decision = Decision::Unknown;
  bool start_warned = false;
};

// Who may serve the pipe: the own fallback child, or an engine the service manager started.
Status check_pipe_server(SupervisionContext& ctx, const pipe::PipeLink& link, bool installed, FallbackSlot& fallback) {
  // The peer's id may be unavailable, and such a peer is refused like a wrong one.
  auto peer = link.peer_process_id();
  std::vector<std::uint32_t> expected;
  // The expected ids are collected anew for each connection, since a restarted engine has another
  // process id. If none is found, no peer can match and the connection is refused.
  if (installed) {
    expected = service_engine_pids(ctx.snapshots);
  } else if (auto own = fallback_process_id(fallback)) {
    expected.push_back(*own);
  }
  if (peer && std::ranges::find(expected, *peer) != expected.end()) return {};
  std::string who = peer ? "process " + std::to_string(*peer) : "an unknown process";
  std::string want = installed ? "the service's engine" : "our fallback engine";
  // With peer 4120 and our own child 3980 the error reads "the pipe is served by process 4120, not
  // our fallback engine (process 3980)".
  if (!expected.empty()) {
    want += " (process";
    for (auto pid : expected) want += " " + std::to_string(pid);
    want += ")";
  }
  return fail("the pipe is served by " + who + ", not " + want);
}

rt::Async<Result<pipe::Response>> request(SupervisionContext& ctx, const std::shared_ptr<pipe::PipeLink>& link,
                                          pipe::EngineCommand command,
                                          pipe::ReplyForm form = pipe::ReplyForm::Parsed) {
  // engine_request is handed a pointer of its own, so the caller's link stays usable for the next
  // request.
  auto copy = link;
  auto requesting = pipe::engine_request(std::move(copy), std::move(command), ctx.timings.request_timeout, form);
  auto reply = co_await std::move(requesting);
  co_return reply;
}

// An enumeration this long leaves its size free in the heap once read.
constexpr std::size_t kLargeEnumeration = std::size_t{1} << 20;

// Enumerate, subscribe and the configuration push of a new connection.
rt::Async<void> set_up_connection(SupervisionContext& ctx, const EngineShared& shared,
                                  const std::shared_ptr<pipe::PipeLink>& link) {
  // A step that fails here does not end the connection: enumerate errors are logged, the replies
  // to subscribe and to the configuration push are ignored, and the ping loop decides later
  // whether the link is good.
  auto& log = ctx.supervisor_log;
  auto enumerate_command = pipe::EngineCommand{pipe::cmd::Enumerate{}};
  // Only the driver's part of the reply is read: a big machine's hardware list is megabytes.
  auto enumerating = request(ctx, link, std::move(enumerate_command), pipe::ReplyForm::Text);
  bool large_enumeration = false;
  auto enumerate = co_await std::move(enumerating);
  if (!enumerate) {
    log.line("connected, but first enumerate failed: " + enumerate.error());
  } else if (auto line = pipe::response_text_into_result(std::move(*enumerate)); !line) {
    log.line("connected, but enumerate returned: " + line.error());
  } else {
    auto driver = pipe::driver_from_enumerate_line(*line);
    // The size has to be read before the next statement empties the line. Emptying it here keeps
    // the text from being held through the requests that follow. From 1048576 bytes on, the reply
    // counts as large.
    large_enumeration = line->size() >= kLargeEnumeration;
    *line = std::string();
    std::uint64_t count = 0;
    if (driver && *driver) {
      // Anything but a whole number leaves the count at 0.
      if (const auto* n = (*driver)->find("controllableCount")) n->get_u64(count);
      if (auto health = pipe::read_driver_health(**driver)) store_driver_health(shared, std::move(*health));
    }
    log.line("connected to engine: " + std::to_string(count) + " controls");
  }

  // Both values come from one look at the pending configuration, and the lock is released before
  // the subscribe request. Reading telemetry_fast here gives a window that was shown while
  // disconnected its fast rate.
  std::uint32_t interval = 0;
  std::uint64_t stale = 0;
  {
    auto guard = co_await shared.pending_config->mutex.lock();
    const auto& pending = shared.pending_config->content.config;
    const auto* config = pending ? &*pending : nullptr;
    interval = subscribe_interval_ms(config, shared.telemetry_fast->load());
    stale = effective_stale_ms(config);
  }
  store_stale_ms(shared, stale);

  auto subscribe = pipe::EngineCommand{pipe::cmd::Subscribe{.interval_ms = interval, .sensors = {}}};
  auto subscribing = request(ctx, link, std::move(subscribe));
  (void)co_await std::move(subscribing);

  {
    // The configuration is read again, so a change made during the subscribe request is included.
    // The lock is held until the engine has answered, so the pending configuration cannot be
    // replaced by another lock holder while this push is under way.
    auto guard = co_await shared.pending_config->mutex.lock();
    if (shared.pending_config->content.config) {
      auto push = pipe::EngineCommand{pipe::cmd::SetControlConfig{*shared.pending_config->content.config}};
      auto pushing = request(ctx, link, std::move(push));
      (void)co_await std::move(pushing);
    }
  }
  if (large_enumeration) {
    // glibc keeps what the enumeration's line freed for the process; it goes back.
    auto trim = ctx.runtime.blocking().run([] { platform::give_back_free_memory(); });
    (void)co_await std::move(trim);
  }
}

// The work after every good ping.
void after_good_ping(SupervisionContext& ctx, const EngineShared& shared, const json::Object& v, std::uint32_t successes) {
  // One clock reading serves all the steps below, so their times agree.
  auto now_ms = platform::unix_now_ms(ctx.runtime.clock());
  auto runtime = pipe::read_ping_runtime(v, now_ms, ctx.supervisor_log);
  // This reads runtime, so it must run before the next line moves it away.
  apply_ping_status(shared, v, runtime, now_ms);
  store_runtime_snapshot(shared, std::move(runtime));
  ctx.smart.record_trial_minute(v, now_ms);
  sync_engine_tune_state(*shared.tune, v);
  auto [revision, epoch] = engine_model_revision(v.find("smart"));
  // The watermark is raised from pings as well as from learned-model events.
  raise_model_watermark(shared, {.revision = revision, .epoch = epoch});
  std::optional<std::string> tune_id;
  // This plain function cannot await the lock. If it is busy, the weekly snapshot step runs
  // without a tune id this time.
  if (auto guard = shared.pending_config->mutex.try_lock()) {
    const auto& pending = shared.pending_config->content.config;
    if (pending && pending->smart.model) tune_id = pending->smart.model->tune_id;
  }
  ctx.smart.maybe_weekly_snapshot(v, std::move(tune_id), now_ms);
  // The service state is queried on the 15th, 30th and 45th good ping and so on; the count starts
  // again with each connection.
  if (successes % 15 == 0) refresh_service_word(shared, ctx.services);
}

}  // namespace

rt::Async<void> engine_link_supervisor(SupervisionContext& ctx, EngineShared shared,
                                       std::shared_ptr<FallbackSlot> fallback,
                                       std::shared_ptr<std::atomic<bool>> shutdown_requested,
                                       std::shared_ptr<FallbackJob> job) {
  auto& log = ctx.supervisor_log;
  auto& timers = ctx.runtime.timers();
  // Called once, before the loop, and not again on reconnection.
  ctx.smart.start_trial_retention();
  LoopState loop;

  for (;;) {
    // 1. Shutdown check.
    if (shutdown_requested->load()) co_return;

    // 2. Service step.
    const auto state = query_service_state(ctx.services);
    // Any state but NotInstalled counts as installed, even a stopped service, and then no fallback
    // engine is spawned in this pass.
    const bool installed = state != platform::ServiceState::NotInstalled;
    store_service_word(shared, state);
    if (installed && state != platform::ServiceState::Running) {
      // A start is tried on every pass while the service is not running, though only the first
      // failure is logged. The pass goes on to the connection attempt either way.
      auto started = start_engine_service(ctx.services);
      if (!started && !loop.start_warned) {
        loop.start_warned = true;
        if (started.error().kind == platform::ServiceErrorKind::AccessDenied) {
          log.line(kStoppedWarning);
        } else {
          log.line("service installed but won't start: " + service_error_text(started.error()));
        }
      }
    }

    // 3. Decision.
    const Decision decision = installed ? Decision::Connect : Decision::Spawn;
    // Passes of one outage that reach the same decision log it once.
    if (decision != loop.last_decision) {
      loop.last_decision = decision;
      if (decision == Decision::Spawn) {
        log.line(kSpawnDecision);
      } else {
        log.line(text_of("decision: CONNECT to the elevated service's pipe (installed, state=", service_state_name(state),
                         "); never spawning a competing non-elevated engine (single-instance pipe)."));
      }
    }

    // 4. Engine processes.
    if (!installed) {
      auto check = check_fallback_engine(*fallback);
      // A running child is kept, and so is one whose check failed, since a second engine might
      // otherwise be started beside it.
      if (check == FallbackCheck::Empty || check == FallbackCheck::Exited) {
        // The engine's file as it is named on this system.
        log.line(text_of("spawning non-elevated fallback sidecar (", engine_exe_name(), ")"));
        const auto started = spawn_fallback_engine(ctx, *fallback, *job);
        // The outcome is kept for the health snapshot, which shows it while disconnected. A
        // missing or failed start does not end the pass: the connection attempt fails, and the
        // start is tried again after the backoff.
        note_engine_start(shared, started == FallbackStart::Started   ? "starting"
                                  : started == FallbackStart::Missing ? "missing"
                                                                      : "failed");
      }
    } else {
      // With a service installed, the note about a fallback start no longer applies.
      note_engine_start(shared, "");
      // Our own child goes first, so its end is logged with its reason and it is not counted among
      // the strays below.
      reap_fallback_engine(*fallback, kReapReason, log);
      if (auto n = kill_stray_engines(ctx.snapshots); n > 0)
        log.line(text_of("reaped ", n, " stray non-service ", engine_exe_name(),
                         " holding the single-instance pipe — freed it for the elevated service"));
    }

    // 5. Reconnect hold.
    const auto now_ms = platform::unix_now_ms(ctx.runtime.clock());
    const auto until = shared.reconnect_hold_until_ms->load();
    // The comparison also keeps the subtraction below from wrapping. With now at 10000 and the
    // hold until 40000, the task sleeps 30000 ms.
    if (now_ms < until) {
      log.line(text_of("reconnect held for ", until - now_ms, " ms (drill dropPipe)"));
      auto sleeping = rt::sleep_for(timers, std::chrono::milliseconds(until - now_ms));
      co_await std::move(sleeping);
    }

    // 6. Connect.
    auto [events_tx, events_rx] = rt::channel<pipe::Event>();
    auto connecting = pipe::connect_engine_pipe(ctx.link, std::move(events_tx));
    auto connected = co_await std::move(connecting);
    if (connected) {
      // A link to the wrong process is closed and turned into a connection error, so it takes the
      // same path of counting, logging and backoff as a failed attempt.
      if (auto server = check_pipe_server(ctx, **connected, installed, *fallback); !server) {
        co_await (*connected)->close();
        connected = fail(std::move(server).error());
      }
    }
    if (!connected) {
      // The count stops at its maximum instead of wrapping to 0, which would restart the short
      // backoff and repeat the fourth-failure line.
      if (loop.connect_failures < std::numeric_limits<std::uint32_t>::max()) ++loop.connect_failures;
      if (!loop.outage_start) loop.outage_start = timers.now();
      log.issue("connect-failed", "connect attempt failed: " + connected.error() + " (will retry)");
      // The test is for exactly 4, so the line appears once per outage.
      if (installed && loop.connect_failures == 4) log.line(kFourthFailure);
      // Both sides are cut to whole seconds: an outage of 59.9 s counts as 59 and does not yet
      // reach a limit of 60.
      const auto outage = std::chrono::duration_cast<std::chrono::seconds>(timers.now() - *loop.outage_start);
      if (!loop.unreachable_logged &&
          outage >= std::chrono::duration_cast<std::chrono::seconds>(ctx.timings.unreachable_after)) {
        loop.unreachable_logged = true;
        log.line(kUnreachable);
      }
      mark_link_disconnected(shared);
      // The first failure uses entry 0, the third entry 2, and the fifth and all later ones entry
      // 4. The inner maximum keeps a count of 0 from wrapping below zero.
      const auto index = std::min<std::size_t>(std::max<std::uint32_t>(loop.connect_failures, 1) - 1, 4);
      auto sleeping = rt::sleep_for(timers, ctx.timings.backoff[index]);
      co_await std::move(sleeping);
      continue;
    }

    // Connection set-up.
    std::shared_ptr<pipe::PipeLink> link = std::move(*connected);
    loop.connect_failures = 0;
    loop.outage_start.reset();
    loop.unreachable_logged = false;
    // Makes the first pass after this connection log its decision again.
    loop.last_decision = Decision::Unknown;
    {
      // From here on others who read the slot get this link, even though set-up has not finished.
      // The lock covers only the assignment, not the requests that follow.
      auto guard = co_await shared.link_slot->mutex.lock();
      shared.link_slot->link = link;
    }
    mark_link_connected(shared);
    shared.force_health();
    auto setting_up = set_up_connection(ctx, shared, link);
    co_await std::move(setting_up);
    // The pump starts only after set-up, so no event is handled before the driver health and the
    // stale limit have been stored.
    auto pump_body = engine_event_pump(ctx, shared, std::move(events_rx));
    auto pump = ctx.runtime.spawn(std::move(pump_body));

    // Ping loop.
    std::uint32_t ping_failures = 0;
    std::uint32_t ping_successes = 0;
    for (;;) {
      // The pause comes first, so the first ping follows set-up by one interval.
      auto sleeping = rt::sleep_for(timers, ctx.timings.ping_interval);
      co_await std::move(sleeping);
      // Looked at after the pause, so a link that closed meanwhile, for example through
      // drop_link_with_hold, goes to the drop steps without another ping.
      if (shutdown_requested->load() || !link->is_connected()) break;
      auto ping = pipe::EngineCommand{pipe::cmd::Ping{}};
      auto requesting = request(ctx, link, std::move(ping));
      auto reply = co_await std::move(requesting);
      // A missing reply and a reply that reports an error both count as a failed ping.
      auto value = reply ? pipe::response_into_result(std::move(*reply)) : Result<json::Object>(fail(reply.error()));
      if (value) {
        // Only failures in a row count: fail, good, fail keeps the link, while fail, fail drops
        // it.
        ping_failures = 0;
        ++ping_successes;
        after_good_ping(ctx, shared, *value, ping_successes);
        continue;
      }
      ++ping_failures;
      // One failure is forgiven only while the link still says it is connected; otherwise the
      // first one drops it.
      if (ping_failures >= 2 || !link->is_connected()) {
        log.line(text_of("ping failed ", ping_failures, "× (", value.error(), ") — dropping the link"));
        break;
      }
      log.issue("ping-failed", "ping failed once (" + value.error() + "); retrying before dropping");
    }

    // Drop.
    {
      // The slot is emptied before the status changes, so whoever reacts to the disconnected
      // status no longer finds the old link there.
      auto guard = co_await shared.link_slot->mutex.lock();
      shared.link_slot->link.reset();
    }
    mark_link_disconnected(shared);
    // The pump is stopped rather than left to drain its channel, so it does not go on changing the
    // status of a link already marked as disconnected.
    pump.abort();
    log.line(kDropped);
    // Checked again here, so a shutdown does not have to sit through the drop pause.
    if (shutdown_requested->load()) co_return;
    auto sleeping = rt::sleep_for(timers, ctx.timings.drop_pause);
    co_await std::move(sleeping);
    // This task holds its pointer to the old link through the pause and lets it go before the next
    // pass connects.
    link.reset();
  }
}

}  // namespace kestrova::sidecar
