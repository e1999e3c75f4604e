/*
 * Matches the profile rules against the foreground program on a timer and switches profiles when
 * the selection changes. A pass takes the state lock for short steps and releases it before the
 * desktop query on the blocking pool and before the switch, so neither runs under it.
 */
#include "sidecar/auto_switch.h"

#include "rt/timers.h"
#include "settings/effective.h"
#include "sidecar/profiles.h"

namespace kestrova::sidecar {

rt::Async<void> auto_switch_pass(SupervisionContext& ctx, EngineStateCell& cell, platform::Desktop& desktop) {
  {
    auto locked = co_await cell.lock();
    if (is_tune_active(locked->supervisor.shared().tune)) co_return;
  }
  std::vector<schema::ProfileRule> rules;
  {
    auto locked = co_await cell.lock();
    rules = locked->config.profile_rules;
  }

  // Stays empty without rules, without a match or when the job fails; tracking still runs then,
  // which lets the earlier profile come back.
  std::string selection;
  if (!rules.empty()) {
    auto job = [&desktop, rules = std::move(rules)]() mutable {
      return match_foreground_profile_rule(desktop, std::move(rules));
    };
    auto running = ctx.runtime.blocking().run(std::move(job));
    auto matched = co_await std::move(running);
    if (matched && *matched) selection = std::move(**matched);
  }

  std::optional<settings::AutoSwitch> target;
  {
    auto locked = co_await cell.lock();
    auto& state = *locked;
    target = settings::track_auto_switch_profile(state.auto_switch, selection, state.active_profile,
                                                 state.config.profiles);
  }
  if (!target) co_return;

  auto switching = switch_active_profile(ctx, cell, std::move(target->profile), target->to_rule);
  auto switched = co_await std::move(switching);
  if (!switched)
    ctx.log.log_rate_limited("auto-switch", kAutoSwitchLogInterval, "profiles: auto-switch failed: " + switched.error());
}

rt::Async<void> profile_auto_switch_task(SupervisionContext& ctx, EngineStateCell& cell, platform::Desktop& desktop) {
  auto& timers = ctx.runtime.timers();
  auto next = timers.now();
  for (;;) {
    auto sleeping = rt::sleep_until(timers, next);
    co_await std::move(sleeping);
    auto passing = auto_switch_pass(ctx, cell, desktop);
    co_await std::move(passing);
    // Counts from the planned time, not from the end of the pass: if the pass of 0 s ends at 5 s,
    // those of 2 s and 4 s follow at once.
    next += kAutoSwitchPeriod;
  }
}

}  // namespace kestrova::sidecar
