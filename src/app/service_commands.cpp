/*
 * Installs, removes and reports the engine service. Both changes pass through change_service,
 * which refuses during a guided test, runs the steps it is given and then has the service word
 * announced again. Launching, starting and installing run as blocking jobs, so the coroutines only
 * wait for them. A launch tells nothing about what the elevated copy achieved, so the steps poll
 * the registration for a limited time and answer with the state they find.
 */
#include "app/service_commands.h"

#include "app/run_app.h"
#include "rt/timers.h"
#include "sidecar/service_state.h"
#include "sidecar/status.h"
#include "sidecar/tune_state.h"

namespace kestrova::app {

namespace {

using platform::ServiceState;

// The reply is a JSON string quoted by hand with no escaping, so a state name must not contain
// quotes or backslashes.
std::string state_reply(ServiceState state) { return "\"" + std::string(sidecar::service_state_name(state)) + "\""; }

std::string fresh_state(platform::ServiceManager& services) {
  return state_reply(sidecar::query_service_state(services));
}

// While a guided test runs the service is left alone.
rt::Async<bool> test_running(sidecar::EngineStateCell& cell) {
  auto locked = co_await cell.lock();
  co_return sidecar::is_tune_active(locked->supervisor.shared().tune);
}

rt::Async<void> pause(rt::Runtime& runtime) {
  auto waiting = rt::sleep_for(runtime.timers(), kServicePollInterval);
  co_await std::move(waiting);
}

// The job owns its copy of the argument and does not rely on the caller's view while it runs.
// Success means that the copy was launched, not that it finished its work.
rt::Async<Status> elevated(ServiceCommandDeps& d, std::string_view argument) {
  auto& elevation = d.elevation;
  const std::string arg(argument);
  auto launching = d.runtime.blocking().run([&elevation, arg] { return run_elevated_self(elevation, arg); });
  auto launched = co_await std::move(launching);
  co_return launched;
}

// A service that is already registered is only started, with an elevated copy as the second
// attempt. One that is not registered is installed by this program when it is elevated, else by an
// elevated copy.
rt::Async<Result<std::string>> install_steps(ServiceCommandDeps& d) {
  const ServiceState state = sidecar::query_service_state(d.services);
  if (state != ServiceState::NotInstalled) {
    auto& services = d.services;
    auto starting = d.runtime.blocking().run([&services] { return sidecar::start_engine_service(services); });
    auto started = co_await std::move(starting);
    // The outer result belongs to the blocking job; the inner one is the start itself, and its
    // error carries the kind tested below.
    if (!started) co_return fail(started.error());
    if (*started) co_return fresh_state(d.services);
    const auto& error = started->error();
    // Only a denied access leads on to the elevated copy; another kind of error ends the command
    // with its text.
    if (error.kind != platform::ServiceErrorKind::AccessDenied)
      co_return fail("service is installed but won't start: " + sidecar::service_error_text(error));
    if (d.elevation.is_elevated()) co_return fresh_state(d.services);
    // A registration without the Users entry: the elevated copy widens it and starts the service.
    auto launching = elevated(d, kInstallService);
    auto launched = co_await std::move(launching);
    if (!launched) co_return fail(launched.error());
    // Thirty polls 150 ms apart give the copy about 4.5 seconds. Running out is no error here: the
    // service was registered from the start, and the reply names whatever state it is in.
    for (int i = 0; i < kInstallPolls; ++i) {
      auto waiting = pause(d.runtime);
      co_await std::move(waiting);
      if (sidecar::query_service_state(d.services) == ServiceState::Running) break;
    }
    co_return fresh_state(d.services);
  }

  if (d.elevation.is_elevated()) {
    auto& tool = d.tool;
    auto installing = d.runtime.blocking().run([&tool] { return tool.install(); });
    auto installed = co_await std::move(installing);
    if (!installed) co_return fail(installed.error());
    // The tool's success is checked against the registration, and the same query supplies the
    // reply.
    const ServiceState now = sidecar::query_service_state(d.services);
    if (now == ServiceState::NotInstalled)
      co_return fail(
          "install reported success but the service is not registered (check the Kestrova console log for the SCM "
          "error)");
    co_return state_reply(now);
  }

  auto launching = elevated(d, kInstallService);
  auto launched = co_await std::move(launching);
  if (!launched) co_return fail(launched.error());
  // Each turn waits before it asks, so turns 0 to 29 make 30 queries in about 4.5 seconds, and the
  // turn with tries at 30 fails without asking. Unlike the loop above, running out is an error,
  // because the service never appeared.
  for (int tries = 0;; ++tries) {
    if (tries >= kInstallPolls)
      co_return fail(
          "the elevated installer ran but the service did not register — it may have been blocked (check that "
          "kestrova-engine.exe is present next to Kestrova.exe)");
    auto waiting = pause(d.runtime);
    co_await std::move(waiting);
    const ServiceState now = sidecar::query_service_state(d.services);
    if (now == ServiceState::NotInstalled) continue;
    // A service found registered but stopped gets one start attempt. Its result is dropped, since
    // the reply below reads the state afresh and so shows whether the start worked.
    if (now == ServiceState::Stopped) {
      auto& services = d.services;
      auto* log = d.install_log;
      auto ensuring = d.runtime.blocking().run([&services, log] {
        if (log) return sidecar::ensure_service_started(services, *log);
        return static_cast<bool>(sidecar::start_engine_service(services));
      });
      (void)co_await std::move(ensuring);
    }
    co_return fresh_state(d.services);
  }
}

// A service that is not registered counts as removed, and no elevated copy is launched for it.
rt::Async<Result<std::string>> uninstall_steps(ServiceCommandDeps& d) {
  if (sidecar::query_service_state(d.services) == ServiceState::NotInstalled) co_return state_reply(ServiceState::NotInstalled);
  // Removal always goes through the elevated copy, also from an elevated program.
  auto launching = elevated(d, kUninstallService);
  auto launched = co_await std::move(launching);
  if (!launched) co_return fail(launched.error());
  // Twenty polls 150 ms apart allow about 3 seconds. A service still registered after that gives a
  // successful reply with its current state, so a caller must read the state to know that the
  // removal is complete.
  for (int i = 0; i < kUninstallPolls; ++i) {
    auto waiting = pause(d.runtime);
    co_await std::move(waiting);
    if (sidecar::query_service_state(d.services) == ServiceState::NotInstalled)
      co_return state_reply(ServiceState::NotInstalled);
  }
  co_return fresh_state(d.services);
}

}  // namespace

// An unknown own path gives the system's text, and a system without elevation gives the launcher's
// message. Any other launch error becomes kElevationFailed, and the launcher's own message is
// dropped.
Status run_elevated_self(platform::Elevation& elevation, std::string_view argument) {
  auto exe = elevation.own_executable();
  if (!exe) return fail(platform::system_error_text(exe.error()));
  auto launched = elevation.launch(*exe, argument);
  if (launched) return {};
  // Where the system has no elevated copies at all, say so rather than blame a prompt.
  if (launched.error().code == platform::kErrorNotSupported) return fail(launched.error().message);
  return fail(std::string(kElevationFailed));
}

rt::Async<void> announce_service_change(rt::Runtime& runtime, sidecar::EngineStateCell& cell,
                                        platform::ServiceManager& services) {
  sidecar::EngineShared shared;
  {
    auto locked = co_await cell.lock();
    shared = locked->supervisor.shared();
  }
  // The job refers to the local copy of the shared state, so it must be awaited before this
  // coroutine ends. The lock is already released, and the health snapshot is forced only after the
  // refresh, so that it can carry the new word.
  auto refreshing = runtime.blocking().run([&shared, &services] { sidecar::refresh_service_word(shared, services); });
  (void)co_await std::move(refreshing);
  shared.force_health();
}

namespace {

// Either change of the service: refused while a guided test runs; the service word is announced
// again after it, whatever its outcome.
rt::Async<Result<std::string>> change_service(ServiceCommandDeps deps,
                                              rt::Async<Result<std::string>> (*steps)(ServiceCommandDeps&)) {
  auto checking = test_running(deps.cell);
  if (co_await std::move(checking)) co_return fail("tuning");
  // The steps take deps by reference; it was passed by value into this coroutine, so it stays
  // alive while they are suspended.
  auto changing = steps(deps);
  auto reply = co_await std::move(changing);
  auto announcing = announce_service_change(deps.runtime, deps.cell, deps.services);
  co_await std::move(announcing);
  co_return reply;
}

}  // namespace

rt::Async<Result<std::string>> install_service(ServiceCommandDeps deps) { return change_service(deps, install_steps); }

rt::Async<Result<std::string>> uninstall_service(ServiceCommandDeps deps) { return change_service(deps, uninstall_steps); }

// Queries on the calling thread, and a guided test does not hold it back.
std::string service_status(platform::ServiceManager& services) { return fresh_state(services); }

}  // namespace kestrova::app
