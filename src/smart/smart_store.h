#pragma once

// The smart model store as supervision reaches it: learned models checked and adopted (or refused,
// or the model in force demoted), the engine's promotion of a model out of its prudent first day,
// the model archive, the trial minutes of each ping reply and the weekly health snapshot.
//
// Made before the application state exists; `attach` hands it the supervision context and the
// state once they do. Until then learned models and promotions are dropped.
//
//   smart::SmartStore smart(io, env);
//   sidecar::SupervisionContext ctx{..., .smart = smart, ...};
//   sidecar::EngineStateCell cell(ctx, init);
//   smart.attach(ctx, cell);

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/env.h"
#include "settings/storage.h"
#include "sidecar/engine_state.h"
#include "sidecar/smart_handoffs.h"
#include "smart/health.h"
#include "smart/smart_models.h"
#include "smart/trial_log.h"

namespace kestrova::smart {

// A learned model adopted into the settings is saved this long after the first adoption.
inline constexpr rt::Duration kLearnedModelSaveDelay = std::chrono::seconds(600);

class SmartStore final : public sidecar::SmartHandoffs {
 public:
  SmartStore(settings::SettingsIo& io, const platform::Environment& env);
  ~SmartStore() override;

  void attach(sidecar::SupervisionContext& ctx, sidecar::EngineStateCell& cell);
  void detach();

  platform::Files& files() { return io_.files; }
  const platform::Environment& env() const { return env_; }
  AppLog& log() { return io_.log; }
  TrialRecorder& recorder() { return recorder_; }

  void start_trial_retention() override;
  void record_trial_minute(const json::Object& ping_reply, std::uint64_t now_ms) override;
  void maybe_weekly_snapshot(const json::Object& ping_reply, std::optional<std::string> tune_id,
                             std::uint64_t now_ms) override;
  rt::Async<void> adopt_learned_model(pipe::SmartModelEvent event) override;
  rt::Async<void> handle_model_promotion(std::string group) override;
  Result<std::string> archive_model(const schema::SmartModel& model, std::string_view reason,
                                    std::uint64_t at_ms) override;
  Status archive_room() override;

 private:
  rt::Async<void> save_learned_model_later();
  // Writes the models the archive could not take when they left the configuration.
  Status archive_unarchived();

  settings::SettingsIo& io_;
  const platform::Environment& env_;
  std::atomic<sidecar::SupervisionContext*> ctx_{nullptr};
  std::atomic<sidecar::EngineStateCell*> cell_{nullptr};
  TrialRecorder recorder_;
  WeeklySnapshotGate weekly_;
  std::mutex archive_mutex_;
  // Oldest first: archived in this order once the disk allows.
  std::vector<ArchiveRequest> unarchived_;
};

}  // namespace kestrova::smart
