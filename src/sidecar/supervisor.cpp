/*
 * Owns the lifetime of engine supervision and the handles its tasks share. start() spawns the
 * health broadcaster and the link supervisor on copies of one EngineShared, which refer to the
 * same slots; stop() raises the shutdown flag, asks an own engine to end, ends both tasks and only
 * then terminates the child process. Notifier carries the change signal between them, and
 * TelemetrySlot caches the latest frame with its text.
 */
#include "sidecar/supervisor.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include <asio/this_coro.hpp>

#include "json/writer.h"
#include "rt/timeout.h"
#include "schema/codec.h"
#include "sidecar/fallback.h"
#include "sidecar/health.h"

namespace kestrova::sidecar {

void TelemetrySlot::replace(TelemetryCache frame) {
  cache_ = std::move(frame);
  // The flag counts for one frame only: after a poll on frame 1, frame 2 is written at once, and
  // if nobody asks for frame 2, its text is freed when frame 3 comes.
  const bool polled = std::exchange(text_asked_, false);
  if (polled) {
    // The room stays for the next frame's text, of about the same size.
    write_text();
  } else {
    // Nobody polls: a big machine's text is megabytes, not to be held for nothing.
    std::string().swap(text_);
  }
}

const std::string& TelemetrySlot::text() {
  text_asked_ = true;
  if (text_.empty()) write_text();
  // The reference is to text_, which the next replace() changes, so use or copy it while still
  // holding the mutex.
  return text_;
}

void TelemetrySlot::write_text() {
  text_.clear();
  json::Writer w(text_);
  schema::write(cache_, w);
}

settings::ErrorLines warning_lines(SupervisionContext& ctx) {
  return [&ctx](std::string_view line) {
    settings::standard_error()(line);
    ctx.log.app_log(line);
  };
}

void Notifier::notify() {
  rt::detail::ParkedPtr<std::monostate> waiter;
  {
    std::lock_guard lock(mutex_);
    while (!waiters_.empty()) {
      auto next = std::move(waiters_.front());
      waiters_.pop_front();
      // An ended waiter can no longer take the signal, so it is dropped and the next one is tried.
      if (!next->ended()) {
        waiter = std::move(next);
        break;
      }
    }
    if (!waiter) {
      permit_ = true;
      return;
    }
  }
  // A waiter aborted between the check and here loses the signal; the next change signals again.
  waiter->resolve({});
}

rt::Async<void> Notifier::wait() {
  auto executor = co_await asio::this_coro::executor;
  auto park = [this](const rt::detail::ParkedPtr<std::monostate>& op) {
    // Checking the permit and joining the queue under one lock leaves no gap in which a notify()
    // could be missed.
    std::unique_lock lock(mutex_);
    if (permit_) {
      permit_ = false;
      lock.unlock();
      op->resolve({});
      return;
    }
    waiters_.push_back(op);
    op->on_abort([this, raw = op.get()] {
      std::lock_guard lock(mutex_);
      std::erase_if(waiters_, [raw](const auto& p) { return p.get() == raw; });
    });
  };
  auto wait = rt::detail::async_park<std::monostate>(executor, std::move(park), rt::use_async);
  co_await std::move(wait);
}

bool Notifier::has_permit() const {
  std::lock_guard lock(mutex_);
  return permit_;
}

void EngineShared::force_health() const {
  // Raised before the signal, so the broadcaster it wakes finds the flag set.
  health_force->store(true);
  status_changed->notify();
}

EngineShared new_engine_shared_state() {
  EngineShared s;
  s.link_slot = std::make_shared<LinkSlot>();
  s.telemetry = std::make_shared<TelemetrySlot>();
  s.status = std::make_shared<StatusCell>();
  s.runtime = std::make_shared<pipe::RuntimeSlot>();
  s.status_changed = std::make_shared<Notifier>();
  s.health_force = std::make_shared<std::atomic<bool>>(false);
  s.pending_config = std::make_shared<PendingConfigSlot>();
  s.tune = new_tune_context();
  s.reconnect_hold_until_ms = std::make_shared<std::atomic<std::uint64_t>>(0);
  s.telemetry_fast = std::make_shared<std::atomic<bool>>(false);
  s.model_watermark = std::make_shared<WatermarkCell>();
  return s;
}

// The handles are taken by value, so the slot outlives the suspension whatever the caller does
// with its own copy.
rt::Async<std::shared_ptr<pipe::PipeLink>> current_link(EngineShared shared) {
  auto guard = co_await shared.link_slot->mutex.lock();
  co_return shared.link_slot->link;
}

void raise_model_watermark(const EngineShared& shared, ModelWatermark seen) {
  std::lock_guard lock(shared.model_watermark->mutex);
  auto& w = shared.model_watermark->value;
  // The two numbers rise separately: revision 7, epoch 2 raised by revision 5, epoch 3 becomes
  // revision 7, epoch 3.
  w.revision = std::max(w.revision, seen.revision);
  w.epoch = std::max(w.epoch, seen.epoch);
}

ModelWatermark copy_model_watermark(const EngineShared& shared) {
  std::lock_guard lock(shared.model_watermark->mutex);
  return shared.model_watermark->value;
}

EngineSupervisor::EngineSupervisor(SupervisionContext& ctx)
    : ctx_(ctx),
      fallback_(std::make_shared<FallbackSlot>()),
      job_(std::make_shared<FallbackJob>()),
      shared_(new_engine_shared_state()),
      shutdown_requested_(std::make_shared<std::atomic<bool>>(false)) {
  // Without a containment fallback engines are still started, each in one of its own.
  if (auto containment = ctx.processes.create_containment({})) job_->containment = std::move(*containment);
}

// Each task ends before the next, and before the supervision context it refers to goes.
EngineSupervisor::~EngineSupervisor() {
  rt::abort_and_wait(ctx_.runtime, link_task_);
  rt::abort_and_wait(ctx_.runtime, health_task_);
}

void EngineSupervisor::start() {
  // Clears the flag a previous stop() left set; it has to happen before the tasks that share it
  // are spawned.
  shutdown_requested_->store(false);
  store_app_version(shared_, ctx_.app_version);
  auto health = engine_health_broadcaster(ctx_, shared_, shutdown_requested_);
  health_task_ = ctx_.runtime.spawn(std::move(health));
  auto link = engine_link_supervisor(ctx_, shared_, fallback_, shutdown_requested_, job_);
  link_task_ = ctx_.runtime.spawn(std::move(link));
}

void EngineSupervisor::stop() {
  shutdown_requested_->store(true);
  bool own_engine = false;
  {
    std::lock_guard lock(fallback_->mutex);
    own_engine = fallback_->child != nullptr;
  }
  if (own_engine) {
    auto request = send_engine_shutdown(ctx_, shared_, ctx_.timings.shutdown_limit);
    // Every outcome is ignored: the process is ended below in any case.
    (void)ctx_.runtime.block_on(std::move(request));
  }
  // The link supervisor holds the fallback slot too; ended first, it cannot put a new child in
  // after the slot is emptied below.
  rt::abort_and_wait(ctx_.runtime, link_task_);
  rt::abort_and_wait(ctx_.runtime, health_task_);
  std::unique_ptr<platform::ChildProcess> child;
  {
    std::lock_guard lock(fallback_->mutex);
    child = std::move(fallback_->child);
  }
  if (child) (void)child->terminate(1);
}

rt::Async<void> send_engine_shutdown(SupervisionContext& ctx, EngineShared shared, rt::Duration limit) {
  auto finding_link = current_link(shared);
  auto link = co_await std::move(finding_link);
  if (!link) co_return;
  auto command = pipe::EngineCommand{pipe::cmd::Shutdown{}};
  auto request = pipe::engine_request(std::move(link), std::move(command), ctx.timings.request_timeout);
  // With the default timings the limit of 1.5 s runs out before the request's own 5 s.
  auto bounded = rt::with_timeout(ctx.runtime.timers(), limit, std::move(request));
  (void)co_await std::move(bounded);
}

std::uint32_t subscribe_interval_ms(const schema::KestrovaConfig* config, bool telemetry_fast) {
  if (!config) return telemetry_fast ? 250 : 1000;
  std::uint32_t iv = config->engine.telemetry_interval_ms;
  if (iv == 0) iv = 1000;
  // Fast mode only ever shortens the interval: 1000 becomes 250, while 100 stays 100.
  return telemetry_fast ? std::min<std::uint32_t>(iv, 250) : iv;
}

std::uint64_t effective_stale_ms(const schema::KestrovaConfig* config) {
  if (!config) return 5000;
  std::uint64_t tick = config->engine.tick_rate_hz;
  if (tick == 0) tick = 1;
  tick = std::min<std::uint64_t>(tick, 100);
  // Four ticks, each rounded up to whole milliseconds, but at least 2000: 1 Hz gives 4000, 2 Hz
  // and above give 2000. A configured 3000 thus becomes 4000 at 1 Hz. The floor never passes 4000,
  // so the cap of 30000 below cannot undercut it.
  const std::uint64_t floor = std::max<std::uint64_t>(2000, 4 * ((1000 + tick - 1) / tick));
  std::uint64_t stale = config->engine.stale_ms;
  if (stale == 0) stale = 5000;
  if (stale < floor) return floor;
  return std::min<std::uint64_t>(stale, 30000);
}

}  // namespace kestrova::sidecar
