/*
 * Reacts to power and session messages and gives the engine its configuration again after a
 * wake-up. Both kinds of resume message lead to on_power_resume, which drops repeats under mutex_,
 * spawns resume_repush_task and keeps its handle. The task sleeps, copies the shared engine
 * handles out of the cell, pushes the pending configuration if there is one, then refreshes the
 * driver health. Whether or not a link or a push succeeds, it ends by forcing a health message.
 */
#include "sidecar/power.h"

#include "pipe/hardware.h"
#include "pipe/link.h"
#include "rt/timers.h"
#include "sidecar/status.h"
#include "sidecar/text.h"

namespace kestrova::sidecar {

PowerHook::PowerHook(SupervisionContext& ctx, EngineStateCell& cell, TestAbortRequest abort_test)
    : ctx_(ctx), cell_(cell), abort_test_(std::move(abort_test)) {}

std::unique_ptr<platform::PowerSubscription> PowerHook::follow(platform::PowerEvents& events) {
  // The callback holds a bare this, so the hook must outlive the returned subscription.
  return events.subscribe([this](platform::PowerEvent event) { on_power_event(event); });
}

void PowerHook::on_power_event(platform::PowerEvent event) {
  switch (event) {
    case platform::PowerEvent::Suspend:
      ctx_.log.app_log("power: suspending");
      return;
    case platform::PowerEvent::ResumeUser:
      on_power_resume("user");
      return;
    case platform::PowerEvent::ResumeAutomatic:
      on_power_resume("automatic");
      return;
    case platform::PowerEvent::QueryEndSession:
      // The answer to the system is never changed: sign-out and shutdown go ahead.
      if (abort_test_) abort_test_("logoff");
      return;
  }
}

void PowerHook::on_power_resume(std::string_view kind) {
  const auto now = ctx_.runtime.clock().steady_now();
  {
    // Test and update share one lock, so of two messages arriving together only one gets through.
    std::lock_guard lock(mutex_);
    if (last_resume_at_) {
      // The cast cuts off fractions, so 9.9 s counts as 9 and is ignored. An ignored message does
      // not move last_resume_at_: with messages at 0, 8 and 12 s, the one at 8 is dropped and the
      // one at 12 is acted on.
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *last_resume_at_);
      if (elapsed < kResumeDebounce) return;
    }
    last_resume_at_ = now;
  }
  ctx_.supervisor_log.line(
      text_of("power: resume (", kind, ") — re-asserting the config in ", kResumeRepushDelay.count(), "s"));
  // The task keeps references to the context and the cell, so both must live until it has
  // finished.
  auto body = resume_repush_task(ctx_, cell_);
  auto task = ctx_.runtime.spawn(std::move(body));
  std::lock_guard lock(mutex_);
  last_repush_ = std::move(task);
}

rt::TaskHandle<void> PowerHook::last_repush() const {
  std::lock_guard lock(mutex_);
  return last_repush_;
}

rt::Async<void> resume_repush_task(SupervisionContext& ctx, EngineStateCell& cell) {
  auto sleeping = rt::sleep_for(ctx.runtime.timers(), kResumeRepushDelay);
  co_await std::move(sleeping);
  // Copied out so that the cell is locked only briefly, not during the waits for the link and the
  // engine.
  EngineShared shared;
  {
    auto locked = co_await cell.lock();
    shared = locked->supervisor.shared();
  }
  auto finding_link = current_link(shared);
  auto link = co_await std::move(finding_link);
  if (!link) {
    ctx.supervisor_log.line("power: resume — engine not connected yet; the reconnect re-pushes the config");
    shared.force_health();
    co_return;
  }

  {
    // Held through the exchange: a change that wants to replace the slot waits for the re-push, and
    // what is sent is what the slot held when the push began.
    auto guard = co_await shared.pending_config->mutex.lock();
    // An empty slot skips the push but not the driver refresh below.
    if (const auto& pending = shared.pending_config->content.config) {
      auto command = pipe::EngineCommand{pipe::cmd::SetControlConfig{*pending}};
      // A copy, because the link is needed again for the enumerate request.
      auto push_link = link;
      auto requesting = pipe::engine_request(std::move(push_link), std::move(command), ctx.timings.request_timeout);
      auto reply = co_await std::move(requesting);
      // Neither a failed request nor a refusal ends the task; both are logged and the driver
      // refresh still runs.
      if (!reply) {
        ctx.supervisor_log.line("power: resume — config push failed: " + reply.error());
      } else if (auto accepted = pipe::response_into_result(std::move(*reply)); !accepted) {
        ctx.supervisor_log.line("power: resume — engine refused the config: " + accepted.error());
      }
    }
  }

  // Only the driver's part of the reply is read: a big machine's hardware list is megabytes.
  auto enumerate = pipe::EngineCommand{pipe::cmd::Enumerate{}};
  auto requesting = pipe::engine_request(std::move(link), std::move(enumerate), ctx.timings.request_timeout,
                                         pipe::ReplyForm::Text);
  auto reply = co_await std::move(requesting);
  if (reply) {
    if (auto line = pipe::response_text_into_result(std::move(*reply))) {
      auto driver = pipe::driver_from_enumerate_line(*line);
      // Two checks: the line may fail to parse, or parse without holding a driver. In either case
      // the stored health is left alone.
      if (driver && *driver) {
        if (auto health = pipe::read_driver_health(**driver)) store_driver_health(shared, std::move(*health));
      }
    }
  }
  shared.force_health();
}

}  // namespace kestrova::sidecar
