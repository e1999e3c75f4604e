#pragma once

// The guided test's public status (`TuneState`) and the one shared tune object (`TuneContext`)
// that supervision, the commands and the test code share. Supervision only needs to know whether
// a test is active, to keep the text slot, and to hand the engine's test sections and events on;
// the test runner itself builds on this.
//
// Every lock here is short and blocking, held only to copy, compare or replace a value; no code
// holds two of them at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "pipe/protocol.h"
#include "pipe/supervisor_log.h"
#include "schema/codec.h"

namespace kestrova::sidecar {

struct TunePlanPhase {
  std::string id;
  double start_s = 0;
  double dur_s = 0;
  bool skipped = false;
  std::optional<std::string> skip_why;

  bool operator==(const TunePlanPhase&) const = default;
  static const schema::Record<TunePlanPhase>& schema();
};

struct TuneAbortInfo {
  std::string level;
  std::string reason;
  std::string detail;
  std::optional<double> value;
  std::optional<double> limit;

  bool operator==(const TuneAbortInfo&) const = default;
  static const schema::Record<TuneAbortInfo>& schema();
};

struct TuneHoldStatus {
  bool active = false;
  std::optional<double> max_left_s;

  bool operator==(const TuneHoldStatus&) const = default;
  static const schema::Record<TuneHoldStatus>& schema();
};

struct TuneHelperStatus {
  std::uint32_t pid = 0;
  std::string isa;
  std::uint32_t workers = 0;
  std::optional<std::string> gpu;
  std::optional<double> cpu_duty;
  std::optional<double> gpu_duty;
  std::optional<double> cpu_w;
  std::optional<double> gpu_w;
  std::optional<double> cpu_target_w;
  std::optional<double> gpu_target_w;

  bool operator==(const TuneHelperStatus&) const = default;
  static const schema::Record<TuneHelperStatus>& schema();
};

inline constexpr std::string_view kTuneIdle = "idle";

struct TuneState {
  // "idle", "starting", "running", "holding", "fitting", "done" or "failed".
  std::string state = std::string(kTuneIdle);
  std::optional<std::string> tune_id;
  std::optional<std::string> kind;
  std::uint64_t started_at_ms = 0;
  std::optional<std::string> phase;
  std::uint32_t phase_index = 0;
  std::uint32_t phase_count = 0;
  std::optional<double> t_s = 0.0;
  std::optional<double> total_s = 0.0;
  std::vector<TunePlanPhase> phases;
  json::Value thresholds;
  std::optional<TuneAbortInfo> abort;
  std::optional<TuneHoldStatus> hold;
  std::optional<std::string> report_id;
  std::optional<std::string> error;
  std::optional<TuneHelperStatus> helper;
  bool drill = false;
  bool ui_required = false;

  bool operator==(const TuneState&) const = default;
  static const schema::Record<TuneState>& schema();
};

TuneState default_tune_state();

// True for "starting", "running", "holding" and "fitting".
bool is_tune_state_active(std::string_view state);

// The payload of `tune-state` and the reply of `tune_state`: every field, in the order above,
// absent values and numbers that are not finite as null.
void write_tune_state(const TuneState& state, json::Writer& w);
std::string serialize_tune_state(const TuneState& state);

// What the running test code does with the engine's test events and ping sections. Installed once
// by the set-up step; until then the fallbacks below apply.
class TuneEngineHooks {
 public:
  virtual ~TuneEngineHooks() = default;
  virtual void engine_tune_event(const pipe::Event& event) = 0;
  virtual void ping_tune_section(const json::Object& section) = 0;
};

class TuneContext {
 public:
  TuneState state() const;
  void set_state(TuneState state);
  // Under one hold of the status lock: when no test is active, the state becomes "starting" with
  // the kind and the drill flag (all else default) and the answer is true.
  bool try_begin_start(const std::string& kind, bool drill);
  // Changes the state under one hold of the status lock.
  template <class F>
  void update(F&& change) {
    std::lock_guard lock(status_mutex_);
    change(state_);
  }

  // The tuneId of the smart model in force; the report store never prunes that report.
  std::optional<std::string> text_slot() const;
  void set_text_slot(std::optional<std::string> text);

  // The last `tune` section of the engine's ping reply.
  std::optional<json::Value> last_engine_section() const;
  void set_last_engine_section(std::optional<json::Value> section);

  // Report ids the report recovery must not fetch (again).
  bool report_handled(const std::string& id) const;
  void remember_report_id(std::string id);

  std::atomic<bool> stop_while_starting{false};
  std::atomic<bool> recovery_running{false};

  // Only the first call installs hooks. They are held weakly: their owner (the application) keeps
  // them alive, and they hold this context.
  void install_hooks(const std::shared_ptr<TuneEngineHooks>& hooks);
  std::shared_ptr<TuneEngineHooks> hooks() const;

 private:
  mutable std::mutex hooks_mutex_;
  std::weak_ptr<TuneEngineHooks> hooks_;
  bool hooks_installed_ = false;
  mutable std::mutex status_mutex_;
  TuneState state_;
  mutable std::mutex slot_mutex_;
  std::optional<std::string> text_slot_;
  mutable std::mutex section_mutex_;
  std::optional<json::Value> last_section_;
  mutable std::mutex handled_mutex_;
  std::set<std::string> handled_;
};

std::shared_ptr<TuneContext> new_tune_context();

// True while the test's state word is "starting", "running", "holding" or "fitting". A missing
// context (before set-up) has no active test.
bool is_tune_active(const TuneContext* tune);
inline bool is_tune_active(const std::shared_ptr<TuneContext>& tune) { return is_tune_active(tune.get()); }
TuneState tune_state_snapshot(const TuneContext& tune);
// An empty text counts as none.
void set_tune_text_slot(TuneContext& tune, std::optional<std::string> text);
std::optional<std::string> tune_text_slot(const TuneContext& tune);

// What supervision hands to the test code. Until the test session exists these keep the engine's
// last test section and log an end of test that nobody follows.
void sync_engine_tune_state(TuneContext& tune, const json::Object& ping_reply);
void route_engine_tune_event(TuneContext& tune, const pipe::Event& event, AppLog& log);

}  // namespace kestrova::sidecar
