#pragma once

// The one record of mutable application state (`EngineState`), behind one asynchronous lock
// (`EngineStateCell`). Holders change or copy what they need and release the lock before any
// file, pipe or process work; engine work uses a copy of the supervisor's shared handles.
//
//   auto locked = co_await cell.lock();
//   auto shared = locked->supervisor.shared();
//   auto request = prepare_config_push(*locked);
//   locked.release();
//   ... save, push ...

#include <cstdint>
#include <optional>
#include <string>

#include "json/result.h"
#include "rt/mutex.h"
#include "schema/config.h"
#include "schema/ui_settings.h"
#include "settings/effective.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar {

// What the state starts from: the loaded settings and their load flags.
struct EngineStateInit {
  schema::KestrovaConfig config;
  schema::UiSettings ui;
  std::string active_profile;
  bool auto_reconnect = true;
  bool settings_repaired = false;
  bool settings_read_only = false;
};

struct EngineState {
  EngineState(SupervisionContext& ctx, EngineStateInit init);

  // The stored configuration: base channels and every profile (never the effective one).
  schema::KestrovaConfig config;
  schema::UiSettings ui;
  // The profile in force; the empty text is the base configuration.
  std::string active_profile;
  // The automatic switch's memory: `last_matched` is autoSwitchMatch, `restore` autoSwitchReturn.
  settings::AutoSwitchMemory auto_switch;
  // The profile in force was put there by the automatic switch.
  bool profile_auto = false;
  EngineSupervisor supervisor;
  // Every save request built from this state first increments it and carries the new value.
  std::uint64_t save_revision = 0;
  bool auto_reconnect = true;
  bool settings_repaired = false;
  bool settings_read_only = false;
  // A learned model was adopted into `config` and its save is deferred.
  bool model_save_pending = false;

  // The shared tune object (held by the supervisor).
  TuneContext& tune() const { return *supervisor.shared().tune; }
};

class EngineStateCell {
 public:
  class Locked {
   public:
    Locked() = default;
    Locked(rt::AsyncMutex::Guard guard, EngineState* state) : guard_(std::move(guard)), state_(state) {}
    EngineState& operator*() const { return *state_; }
    EngineState* operator->() const { return state_; }
    void release() {
      guard_.release();
      state_ = nullptr;
    }

   private:
    rt::AsyncMutex::Guard guard_;
    EngineState* state_ = nullptr;
  };

  EngineStateCell(SupervisionContext& ctx, EngineStateInit init) : state_(ctx, std::move(init)) {}
  EngineStateCell(const EngineStateCell&) = delete;
  EngineStateCell& operator=(const EngineStateCell&) = delete;

  // Waiters get the lock in the order they asked.
  rt::Async<Locked> lock();
  // For the window thread's handlers, which never wait for it.
  std::optional<Locked> try_lock();

 private:
  rt::AsyncMutex mutex_;
  EngineState state_;
};

inline constexpr std::string_view kEngineNotConnected = "engine not connected (degraded — fans on BIOS)";

// The current link, or "engine not connected (degraded — fans on BIOS)". The caller must not
// hold the state's lock.
rt::Async<Result<std::shared_ptr<pipe::PipeLink>>> link_or_degraded_error(EngineStateCell& cell);

}  // namespace kestrova::sidecar
