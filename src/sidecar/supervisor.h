#pragma once

// Engine supervision: the shared handles every supervision task and every engine-facing command
// reach the engine through (`EngineShared`), what supervision is given by start-up
// (`SupervisionContext`), and the record that ties them together (`EngineSupervisor`).
//
// Copying `EngineShared` copies references, never the data. A command takes a copy out of the
// application state under its lock and uses it after releasing the lock:
//
//   auto shared = (co_await cell.lock())->supervisor.shared();   // lock released at the ;
//   auto finding_link = current_link(shared);
//   auto link = co_await std::move(finding_link);
//   if (!link) ...                                               // no engine
//   auto c = pipe::EngineCommand{pipe::cmd::Ping{}};
//   auto requesting = pipe::engine_request(link, std::move(c), ctx.timings.request_timeout);
//   auto reply = co_await std::move(requesting);

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/result.h"
#include "log/program_log.h"
#include "pipe/link.h"
#include "pipe/runtime.h"
#include "pipe/supervisor_log.h"
#include "platform/process.h"
#include "platform/process_snapshot.h"
#include "platform/service_manager.h"
#include "rt/detail/parked.h"
#include "rt/mutex.h"
#include "rt/runtime.h"
#include "rt/task.h"
#include "schema/config.h"
#include "settings/effective.h"
#include "settings/settings_file.h"
#include "sidecar/status.h"
#include "sidecar/tune_state.h"

namespace kestrova::sidecar {

using namespace std::chrono_literals;

class SmartHandoffs;

// ---------------------------------------------------------------------------------------------
// What start-up hands to supervision

// Events for the web interface. The payload is one compact JSON text.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // An error when the event could not be delivered; callers drop it silently.
  virtual Status emit(std::string_view event, std::string payload) = 0;
};

// Every time supervision waits for. The defaults are the program's; tests shorten them.
struct SupervisorTimings {
  // Each engine request.
  rt::Duration request_timeout = 5s;
  rt::Duration ping_interval = 2s;
  // After a drop, before the next round.
  rt::Duration drop_pause = 500ms;
  // Pause after the 1st, 2nd, 3rd, 4th and every later failed connection attempt.
  std::array<rt::Duration, 5> backoff = {500ms, 1s, 2s, 5s, 10s};
  // An outage this long writes the "unreachable" line (counted in whole seconds).
  rt::Duration unreachable_after = 60s;
  // The health broadcaster folds the changes of this long into one look.
  rt::Duration health_settle = 250ms;
  // The whole shutdown request to an own fallback engine at exit.
  rt::Duration shutdown_limit = 1500ms;
};

// Where the engine executable may be found (see fallback.h).
struct EngineLocations {
  // The folder of the program's own executable, when known.
  std::optional<std::filesystem::path> program_dir;
  // The source tree recorded at build time, for development runs; none in a release.
  std::optional<std::filesystem::path> source_dir;
};

// How the fallback engine is started beyond the program's own defaults (no arguments, the
// program's environment). Only tests fill it (a socket folder, a record file).
struct FallbackLaunch {
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> environment;
};

// Everything supervision works with that is not its own shared state. Made once at start-up and
// outlives the supervisor; every member is process-wide and thread-safe.
struct SupervisionContext {
  rt::Runtime& runtime;
  const pipe::LinkContext& link;
  AppLog& log;
  pipe::SupervisorLog& supervisor_log;
  EventEmitter& emitter;
  platform::Processes& processes;
  platform::ProcessSnapshots& snapshots;
  platform::ServiceManager& services;
  settings::SettingsStore& settings;
  // The learned-model and trial-log operations of the smart store.
  SmartHandoffs& smart;
  EngineLocations locations = {};
  FallbackLaunch fallback_launch = {};
  SupervisorTimings timings = {};
  // The package version the shell reports, for the health snapshot.
  std::string app_version;
};

// Warnings that would otherwise only reach standard error (from the effective configuration):
// standard error and the program log.
settings::ErrorLines warning_lines(SupervisionContext& ctx);

// ---------------------------------------------------------------------------------------------
// The shared handles

// A single-permit notifier: a signal while nobody waits is kept (only one), so the next wait ends
// at once. Signals wake one waiter.
class Notifier {
 public:
  void notify();
  rt::Async<void> wait();
  // Whether a signal is kept (tests).
  bool has_permit() const;

 private:
  mutable std::mutex mutex_;
  bool permit_ = false;
  std::deque<rt::detail::ParkedPtr<std::monostate>> waiters_;
};

// The current engine connection; filled and emptied only by the link supervisor.
struct LinkSlot {
  rt::AsyncMutex mutex;
  std::shared_ptr<pipe::PipeLink> link;  // under mutex
};

// The latest telemetry the engine reported, replaced whole by each telemetry event, and its text
// as get_telemetry answers it, answered to every poll until the next frame (a big machine's frame
// is megabytes of text). While the page polls (the last frame's text was asked for), the text is
// written as the frame comes, so that no poll waits for it; with nobody polling, only at the
// first call after a frame.
using TelemetryCache = pipe::Telemetry;
class TelemetrySlot {
 public:
  rt::AsyncMutex mutex;

  // The rest under mutex.
  const TelemetryCache& cache() const { return cache_; }
  void replace(TelemetryCache frame);
  const std::string& text();

 private:
  void write_text();

  TelemetryCache cache_;
  std::string text_;  // empty until written for this frame
  bool text_asked_ = false;  // for this frame
};

struct StatusCell {
  mutable std::mutex mutex;
  EngineStatus status;  // under mutex
};

// The effective configuration of the active profile, which every new connection sends, with the
// save revision it was built under: a configuration of a lower revision never replaces it, and a
// live push of an older configuration is not sent (config_push.h).
struct PendingConfig {
  std::optional<schema::KestrovaConfig> config;
  std::uint64_t revision = 0;
};
struct PendingConfigSlot {
  rt::AsyncMutex mutex;
  PendingConfig content;  // under mutex
};

struct ModelWatermark {
  std::uint32_t revision = 0;
  std::uint32_t epoch = 0;

  bool operator==(const ModelWatermark&) const = default;
};
struct WatermarkCell {
  mutable std::mutex mutex;
  ModelWatermark value;  // under mutex; each number only ever rises
};

struct EngineShared {
  std::shared_ptr<LinkSlot> link_slot;
  std::shared_ptr<TelemetrySlot> telemetry;
  std::shared_ptr<StatusCell> status;
  std::shared_ptr<pipe::RuntimeSlot> runtime;
  std::shared_ptr<Notifier> status_changed;
  // Asks the health broadcaster to emit the next snapshot even when it is unchanged.
  std::shared_ptr<std::atomic<bool>> health_force;
  std::shared_ptr<PendingConfigSlot> pending_config;
  std::shared_ptr<TuneContext> tune;
  // Milliseconds since the Unix epoch before which the link supervisor does not reconnect.
  std::shared_ptr<std::atomic<std::uint64_t>> reconnect_hold_until_ms;
  // The main window is visible: telemetry at 250 ms at most.
  std::shared_ptr<std::atomic<bool>> telemetry_fast;
  std::shared_ptr<WatermarkCell> model_watermark;

  // Sets health_force and signals status_changed.
  void force_health() const;
};

EngineShared new_engine_shared_state();

// The current link, or nothing. The link may already be dead; its requests then fail.
rt::Async<std::shared_ptr<pipe::PipeLink>> current_link(EngineShared shared);

// Raises each number of the watermark to the given one when that is larger.
void raise_model_watermark(const EngineShared& shared, ModelWatermark seen);
ModelWatermark copy_model_watermark(const EngineShared& shared);

// ---------------------------------------------------------------------------------------------
// The fallback engine and its containment

// The own fallback engine, if one was started.
struct FallbackSlot {
  std::mutex mutex;
  std::unique_ptr<platform::ChildProcess> child;  // under mutex
};

// The kill-on-close containment every fallback engine is started in; invalid when it could not
// be made (a new one is then tried for each start).
struct FallbackJob {
  std::unique_ptr<platform::Containment> containment;
  bool valid() const { return containment != nullptr; }
};

// ---------------------------------------------------------------------------------------------
// The supervisor

class EngineSupervisor {
 public:
  // Makes the shared handles and the containment (`new_engine_supervisor`).
  explicit EngineSupervisor(SupervisionContext& ctx);
  // Stops supervision if it still runs.
  ~EngineSupervisor();
  EngineSupervisor(const EngineSupervisor&) = delete;
  EngineSupervisor& operator=(const EngineSupervisor&) = delete;

  SupervisionContext& context() const { return ctx_; }
  const EngineShared& shared() const { return shared_; }
  const std::shared_ptr<FallbackSlot>& fallback() const { return fallback_; }
  const std::shared_ptr<FallbackJob>& job() const { return job_; }
  const std::shared_ptr<std::atomic<bool>>& shutdown_requested() const { return shutdown_requested_; }

  // Stores the program's version and starts the health broadcaster and the link supervisor.
  // A second start starts two new tasks without stopping the older ones.
  void start();
  // Blocks the caller: asks an own fallback engine to shut down (bounded), aborts both tasks and
  // ends the fallback engine. Never call it from a task thread of the runtime.
  void stop();

  bool running() const { return link_task_.valid() && !link_task_.finished(); }

 private:
  SupervisionContext& ctx_;
  std::shared_ptr<FallbackSlot> fallback_;
  std::shared_ptr<FallbackJob> job_;
  EngineShared shared_;
  std::shared_ptr<std::atomic<bool>> shutdown_requested_;
  rt::TaskHandle<void> link_task_;
  rt::TaskHandle<void> health_task_;
};

// Asks the engine on the current link to shut down, waiting at most `limit`; the outcome is
// ignored.
rt::Async<void> send_engine_shutdown(SupervisionContext& ctx, EngineShared shared, rt::Duration limit);

// The link supervisor task (link_supervisor.cpp).
rt::Async<void> engine_link_supervisor(SupervisionContext& ctx, EngineShared shared,
                                       std::shared_ptr<FallbackSlot> fallback,
                                       std::shared_ptr<std::atomic<bool>> shutdown_requested,
                                       std::shared_ptr<FallbackJob> job);

// The subscribe interval and the effective stale limit for a configuration (none: the slot is
// empty) at a new connection.
std::uint32_t subscribe_interval_ms(const schema::KestrovaConfig* config, bool telemetry_fast);
std::uint64_t effective_stale_ms(const schema::KestrovaConfig* config);

}  // namespace kestrova::sidecar
