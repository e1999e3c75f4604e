/*
 * Starts a test step by step: it reserves the shared state, checks the machine, launches the load
 * generator, waits for its hello, has the engine begin the test, and then hands everything to a
 * new session. Once the state is reserved, each refusal resets it, and once the generator runs,
 * each refusal also stops and kills it. Heartbeats are sent during the two long waits, for the
 * hello and for the engine's answer. A stop request that comes before the session exists is kept
 * in a flag, which is read at three points because what must be undone differs at each.
 */
#include "tune/start.h"

#include <cmath>

#include "platform/clock.h"
#include "rt/timeout.h"
#include "text/ascii.h"

namespace kestrova::tune {

namespace {

// Puts the whole state back to its default with only the error set, which releases the reservation
// made by try_begin_start(). Refusals after that call must go through here, or the state would
// stay busy.
Result<TunePlan> fail_tune_start(TuneRunner& runner, std::string text) {
  runner.log_line("start refused: " + text);
  sidecar::TuneState idle = sidecar::default_tune_state();
  idle.error = text;
  runner.context().set_state(std::move(idle));
  runner.emit_state();
  return fail(std::move(text));
}

std::uint64_t wall_ms(TuneRunner& runner) { return platform::unix_now_ms(runner.runtime().clock()); }

}  // namespace

// Returns the first entry, in the order of the hardware list, that has a wanted kind and a string
// name. The order of the kinds gives no preference, and a match without a name is passed over.
std::optional<std::string> pick_gpu_adapter_name(const json::Array& hardware,
                                                  std::initializer_list<std::string_view> kinds) {
  for (const auto& entry : hardware) {
    const auto* kind_v = entry.find("kind");
    const std::string kind = kind_v && kind_v->is_string() ? kind_v->as_string() : "";
    bool wanted = false;
    for (auto k : kinds) wanted = wanted || text::equal_ignoring_ascii_case(kind, k);
    if (!wanted) continue;
    const auto* name = entry.find("name");
    if (name && name->is_string()) return name->as_string();
  }
  return std::nullopt;
}

rt::Async<std::vector<ReadinessCheck>> run_readiness_checks(rt::BlockingPool& pool, std::shared_ptr<HostProbe> probe) {
  auto job = pool.run([probe] { return readiness_checks(*probe); });
  auto checks = co_await std::move(job);
  if (!checks) co_return std::vector<ReadinessCheck>{};
  co_return std::move(*checks);
}

rt::Async<Result<TunePlan>> start_tune(std::shared_ptr<TuneRunner> runner, std::shared_ptr<sidecar::EngineLink> link,
                                       TuneStartArgs args, TuneStartTimings timings) {
  auto& runtime = runner->runtime();
  auto& timers = runtime.timers();
  auto& tune = runner->context();

  // 1. Handles and kind.
  auto handles = runner->handles();
  // Refusals up to the reservation use plain fail(), so they leave the published state as it is.
  if (!handles) co_return fail(std::string(kTuneNotInitialised));
  auto kind = parse_tune_kind(args.kind);
  if (!kind) co_return fail(kind.error());
  std::optional<json::Value> drill;
  // Anything but an object is ignored and the test starts as a normal one.
  if (args.drill && args.drill->is_object()) drill = args.drill;
  std::optional<std::string> drill_kind;
  if (drill) {
    if (const auto* action = drill->find("action"); action && action->is_string()) drill_kind = action->as_string();
  }

  // 2. Guard: one test at a time.
  {
    const bool session = runner->has_session();
    auto state = tune.state();
    // Either sign is enough: a session that still exists, or a state that is active before a
    // session has been made.
    if (session || sidecar::is_tune_state_active(state.state)) co_return fail(std::string("busy"));
  }
  // Settles the case where another start got in first. The state then belongs to that start, so it
  // must not be reset here.
  if (!tune.try_begin_start(*kind, drill.has_value())) co_return fail(std::string("busy"));
  // Drops a stop left over from earlier. It comes after the reservation, so a stop meant for this
  // start is kept from here on.
  tune.stop_while_starting.store(false);
  runner->emit_state();
  if (!link->engine_link_is_connected()) co_return fail_tune_start(*runner, "engineLink");

  // 3. Readiness.
  auto checking = run_readiness_checks(runtime.blocking(), handles->probe);
  auto checks = co_await std::move(checking);
  if (auto blocking = collect_blocking_checks(checks); !blocking.empty())
    co_return fail_tune_start(*runner, "preflight: " + join_ids(blocking));

  // 4. The generator's file, checked again.
  auto command = handles->probe->check_load_helper();
  if (!command) co_return fail_tune_start(*runner, "helper: " + command.error());

  // 5. The graphics adapter the load should use.
  std::optional<std::string> adapter;
  {
    // A failed or refused request does not end the start; the adapter just stays unset.
    auto asking = link->engine_link_request(pipe::EngineCommand{pipe::cmd::Enumerate{}}, timings.enumerate_timeout);
    auto reply = co_await std::move(asking);
    if (reply && reply->ok) {
      if (const auto* hw = reply->payload.find("hardware"); hw && hw->is_array()) {
        // Two calls make the preference: an Intel adapter is taken only if no named NVIDIA or AMD
        // one is listed, even when it comes first.
        adapter = pick_gpu_adapter_name(hw->as_array(), {"GpuNvidia", "GpuAmd"});
        if (!adapter) adapter = pick_gpu_adapter_name(hw->as_array(), {"GpuIntel"});
      }
    }
  }

  // 6. The week's hardware errors while the generator is launched.
  auto probe = handles->probe;
  // Spawned and not awaited, so it runs while the generator is launched and greets; step 11
  // collects it.
  auto summary_task = runtime.spawn(runtime.blocking().run([probe] { return probe->whea_summary(); }));
  auto [events_sender, events] = rt::channel<LoadEvent>();
  LoadLaunchDeps launch_deps{runner->deps().processes, runner->deps().tokens, runner->deps().processors,
                             runner->runtime().clock()};
  // The lambda runs on a pool thread, so it gets its own copies of the command and the
  // dependencies, and it owns the sender.
  auto cmd = *command;
  auto launching = runtime.blocking().run(
      [launch_deps, cmd, sender = std::move(events_sender)]() mutable { return launch_load_helper(launch_deps, cmd, sender); });
  auto launched = co_await std::move(launching);
  if (!launched) co_return fail_tune_start(*runner, "helper: " + launched.error());
  std::unique_ptr<LoadHelper> helper = std::move(*launched);

  // 7. Limits that could not be applied.
  for (const auto& warning : helper->warnings()) runner->log_line(warning);

  // 8. Start message and the first heartbeat.
  const auto nonce = make_load_nonce();
  (void)helper->send(load_start_message(nonce, runner->deps().own_pid, load_max_run_s(*kind), kLoadHeartbeatTimeoutMs,
                                        true, std::nullopt, true, adapter));
  (void)helper->send(load_heartbeat_message());
  const auto wait_start = timers.now();
  auto last_hb = wait_start;

  // 9. The hello.
  std::optional<LoadHello> hello;
  bool ended = false;
  // Ends on the hello, on the end of the reader or after hello_wait. Other events that come before
  // the hello are read and dropped.
  while (!hello && !ended && timers.now() - wait_start < timings.hello_wait) {
    while (auto event = events.try_receive()) {
      if (auto* h = std::get_if<LoadHello>(&*event)) {
        // Reading stops at the hello, so later events stay in the channel for the session, which
        // takes it over.
        hello = *h;
        break;
      }
      if (std::holds_alternative<LoadReaderEnded>(*event)) {
        ended = true;
        break;
      }
    }
    if (hello || ended) break;
    // The generator was given a heartbeat timeout in its start message, so it must hear from here
    // while the hello is awaited.
    if (timers.now() - last_hb >= timings.heartbeat) {
      (void)helper->send(load_heartbeat_message());
      last_hb = timers.now();
    }
    auto pausing = rt::sleep_for(timers, timings.hello_poll);
    co_await std::move(pausing);
  }

  // 10. The hello's checks.
  if (!hello) {
    (void)helper->send_stop("noHello");
    // The stop message gives the reason, and the kill ends the job without relying on the
    // generator to obey.
    helper->kill_job();
    co_return fail_tune_start(*runner, "helper: no hello within 3 s");
  }
  if (auto refused = check_load_hello(*hello, nonce)) {
    (void)helper->send_stop("badHello");
    helper->kill_job();
    co_return fail_tune_start(*runner, "helper: " + *refused);
  }

  // 11. The hardware-error baseline, if it came in time.
  std::optional<WheaWatch> watch;
  {
    auto joining = summary_task.join();
    // The wait is bounded so that a slow summary cannot hold up the start. Without one, the test
    // runs with no hardware-error watch.
    auto bounded = rt::with_timeout(timers, timings.whea_wait, std::move(joining));
    auto summary = co_await std::move(bounded);
    // Each level can fail on its own: the wait may run out, the task may fail, or the probe may
    // have no summary.
    if (summary && *summary && **summary) watch = new_whea_watch(***summary, wall_ms(*runner));
  }

  // 12. Stopped while starting?
  if (tune.stop_while_starting.exchange(false)) {
    (void)helper->send_stop("aborted");
    // The engine has not been asked to begin yet, so ending the generator is enough.
    helper->kill_job();
    co_return fail_tune_start(*runner, "aborted");
  }

  // 13. The engine begins the test; heartbeats go on meanwhile.
  pipe::cmd::TuneBegin begin;
  begin.kind = *kind;
  begin.lease_ms = kTuneLeaseMs;
  begin.helper = pipe::HelperInfo{helper->pid(), helper->started_ms(), hello->isa, hello->workers, hello->gpu.ok,
                                  hello->gpu.name};
  // NaN and infinite temperatures are left out of the request instead of being passed on.
  if (args.room_temp_c && std::isfinite(*args.room_temp_c)) begin.room_temp_c = args.room_temp_c;
  begin.hardware_changed = args.hardware_changed;
  // The whole object goes to the engine, while the session gets only the action's name.
  begin.drill = drill;
  begin.allow_busy = args.allow_busy;
  // Run as a task of its own, so that the loop below can send heartbeats while the request is out.
  auto begin_task = runtime.spawn(link->engine_link_request(pipe::EngineCommand{std::move(begin)}, timings.begin_timeout));
  (void)helper->send(load_heartbeat_message());
  for (;;) {
    auto joining = begin_task.join();
    // Each pass waits at most one heartbeat interval. A timeout gives up only this join; the task
    // runs on and is joined again in the next pass.
    auto bounded = rt::with_timeout(timers, timings.heartbeat, std::move(joining));
    auto joined = co_await std::move(bounded);
    if (joined) break;
    (void)helper->send(load_heartbeat_message());
  }
  // The loop only learns that the task has finished; this further join fetches its answer.
  auto answer_job = begin_task.join();
  auto answer = co_await std::move(answer_job);
  // A failed task becomes a failed reply, so both are handled by the same branch below.
  Result<pipe::Response> reply = answer ? std::move(*answer) : Result<pipe::Response>(fail(answer.error()));

  // 14. The answer.
  if (!reply) {
    (void)helper->send_stop("engineLost");
    helper->kill_job();
    co_return fail_tune_start(*runner, "engineLink: " + reply.error());
  }
  if (!reply->ok) {
    (void)helper->send_stop("refused");
    helper->kill_job();
    // Used when the engine refuses without giving an error.
    std::string text = "refused";
    if (reply->error == "preflight") {
      std::vector<ReadinessCheck> engine_checks;
      if (const auto* pre = reply->payload.find("preflight"); pre && pre->is_array())
        for (const auto& c : pre->as_array()) engine_checks.push_back(read_engine_check(c));
      // Names the engine's own blocking checks, which may differ from those that passed in step 3.
      text = "preflight: " + join_ids(collect_blocking_checks(engine_checks));
    } else if (reply->error) {
      text = *reply->error;
    }
    co_return fail_tune_start(*runner, text);
  }
  auto plan = parse_tune_plan(json::Value(reply->payload), wall_ms(*runner));
  // Without a plan there is no test id to abort by, so only the generator is ended.
  if (!plan) {
    (void)helper->send_stop("badBegin");
    helper->kill_job();
    co_return fail_tune_start(*runner, "engine: tuneBegin answered without a tuneId");
  }

  // 15. A stop that came while the engine was asked.
  if (tune.stop_while_starting.exchange(false)) {
    // The engine has begun the test by now, so a stop has to be an abort request rather than a
    // refused start. Its outcome is ignored and the start goes on, leaving the session to follow
    // the test to its end.
    auto aborting = link->engine_link_request(
        pipe::EngineCommand{pipe::cmd::TuneAbort{plan->tune_id, "user", "stopped while starting"}},
        timings.late_abort_timeout);
    (void)co_await std::move(aborting);
  }

  // 16. Log.
  runner->log_line("begin " + plan->tune_id + " kind " + *kind + " helper pid " + std::to_string(helper->pid()) + " (" +
                   hello->isa + ", " + std::to_string(hello->workers) + " workers, gpu " +
                   hello->gpu.name.value_or("none") + ") drill " + (plan->drill ? "true" : "false"));

  // 17. Running.
  sidecar::TuneState running = sidecar::default_tune_state();
  running.state = "running";
  running.tune_id = plan->tune_id;
  running.kind = *kind;
  running.started_at_ms = plan->started_at_ms;
  running.phases = plan->phases;
  running.total_s = plan->total_s;
  running.thresholds = plan->thresholds;
  // A plan may have no phases; the phase is then unset and the count is 0.
  running.phase = plan->phases.empty() ? std::nullopt : std::optional<std::string>(plan->phases.front().id);
  running.phase_index = 0;
  running.phase_count = static_cast<std::uint32_t>(plan->phases.size());
  running.t_s = 0.0;
  sidecar::TuneHelperStatus helper_status;
  helper_status.pid = helper->pid();
  helper_status.isa = hello->isa;
  helper_status.workers = hello->workers;
  helper_status.gpu = hello->gpu.name;
  running.helper = std::move(helper_status);
  // Counts as a drill if either the engine's plan or the caller's arguments say so. run_drill()
  // refuses to work without this flag.
  running.drill = plan->drill || drill.has_value();
  // Replaces the state that was reserved in step 2, and must come before the session, whose
  // handlers update it in place.
  tune.set_state(std::move(running));

  // 18. The session.
  auto [inbox_sender, inbox] = rt::channel<TuneMessage>();
  // Takes a copy of the sender, because the original is moved into the session below. Messages
  // posted from now on wait in the channel until the session reads them.
  runner->set_inbox(inbox_sender);
  TuneSessionStart start{.runner = runner,
                         .handles = *handles,
                         .link = link,
                         .helper = std::move(helper),
                         .load_events = std::move(events),
                         .inbox = std::move(inbox),
                         .inbox_sender = std::move(inbox_sender),
                         .tune_id = plan->tune_id,
                         .kind = *kind,
                         .preflight = std::move(checks),
                         .whea = std::move(watch),
                         .hello = *hello,
                         .drill_kind = drill_kind,
                         .timings = timings.session};
  auto session = new_tune_session(std::move(start));
  (void)runtime.spawn(tune_session_task(std::move(session)));
  // Publishes the running state only after the session has been made and its task spawned.
  runner->emit_state();
  // A stop that came after the engine's answer and before the inbox was in place.
  if (tune.stop_while_starting.exchange(false)) request_abort_from_shell(*runner, "user");
  // Moved out last, since the state and the session were filled with copies of its fields.
  co_return std::move(*plan);
}

}  // namespace kestrova::tune
