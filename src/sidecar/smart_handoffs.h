#pragma once

// What supervision hands to the smart model store: the model bookkeeping of a configuration push,
// the model and trial-log work that follows each ping and each learned model, and the two files
// a configuration change may write (the curves snapshot and the model archive).
//
// The pure parts are complete here. The parts that belong to the smart store's files (trial log,
// weekly history, model archive, adoption and promotion of learned models) are the virtual
// members of SmartHandoffs; this base does the least that supervision needs of them, and the
// smart store overrides them.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "json/result.h"
#include "json/value.h"
#include "pipe/events.h"
#include "pipe/supervisor_log.h"
#include "platform/files.h"
#include "rt/async.h"
#include "rt/blocking.h"
#include "schema/config.h"
#include "schema/smart_model.h"
#include "settings/storage.h"
#include "sidecar/unwritten.h"

namespace kestrova::sidecar {

// What supervision reads of a learned model.
struct ModelSummary {
  std::uint32_t epoch = 0;
  std::uint32_t revision = 0;
};

// Epoch and revision of a learned model (integral numbers clamped to 32 bits); nothing when the
// value is not an object.
std::optional<ModelSummary> model_schema_summary(const json::Value& model);

// (revision, epoch) of the model the engine runs, from the ping reply's `smart` member: the
// integral `revision` of its `model`, or the model summary's when larger; the summary's epoch.
std::pair<std::uint32_t, std::uint32_t> engine_model_revision(const json::Value* smart);

// Keeps the newer of the model in force and the pushed model in `next` (logging when the one in
// force is kept), and returns, when forgetting, the model in force to archive. Acts only when the
// smart settings of both are understood.
std::optional<schema::SmartModel> note_model_push(const schema::KestrovaConfig& in_force,
                                                  schema::KestrovaConfig& next, bool forget, AppLog& log);

// How the archive lines name a model: its tuneId, or its fingerprint when it has none.
std::string model_label(const schema::SmartModel& model);

inline constexpr std::string_view kCurvesSnapshotFile = "curves-snapshot.json";

// `curves-snapshot.json`: {"v":1,"atMs":…,"channels":[{channelId, curve, output, slew,
// feedForward}…]}.
std::string curves_snapshot_text(const schema::KestrovaConfig& config, std::uint64_t at_ms);

class SmartHandoffs {
 public:
  // Without `io` or `smart_dir` (the `smart` folder of the data folder) no snapshot is written.
  SmartHandoffs(settings::SettingsIo* io = nullptr, std::optional<std::filesystem::path> smart_dir = std::nullopt)
      : io_(io), smart_dir_(std::move(smart_dir)) {}
  virtual ~SmartHandoffs() = default;

  // Once when the link supervisor starts.
  virtual void start_trial_retention() {}
  // After every good ping.
  virtual void record_trial_minute(const json::Object& /*ping_reply*/, std::uint64_t /*now_ms*/) {}
  virtual void maybe_weekly_snapshot(const json::Object& /*ping_reply*/, std::optional<std::string> /*tune_id*/,
                                     std::uint64_t /*now_ms*/) {}
  // Spawned by the event pump for every learned model; nobody waits for it.
  virtual rt::Async<void> adopt_learned_model(pipe::SmartModelEvent event);
  // Spawned by the event pump for a smart event of kind "promoted" with a tuneId.
  virtual rt::Async<void> handle_model_promotion(std::string tune_id);
  // Adds the model to the model archive with the reason; blocking; the id it is archived under.
  // This base has no archive.
  virtual Result<std::string> archive_model(const schema::SmartModel& model, std::string_view reason,
                                            std::uint64_t at_ms);
  // Blocking: whether the archive can take another model, asked before a model leaves the
  // configuration; a refusal's text says why it never could. This base refuses nothing.
  virtual Status archive_room() { return {}; }
  // Writes `curves-snapshot.json` through a temporary file; blocking; logs its outcome itself.
  virtual void save_curves_snapshot(const schema::KestrovaConfig& config, std::uint64_t at_ms);

  // What the shell does once the stored smart settings may have changed (its tray cache and menu).
  // Set by the shell's set-up; nothing happens before it.
  void set_settings_stored(std::function<void(const schema::SmartSettings&)> hook);
  void settings_stored(const schema::SmartSettings& smart);

  // The smart files' writes that the disk refused, until they land.
  UnwrittenFiles& unwritten() { return unwritten_; }

 protected:
  // The `smart` folder, once the data folder can be named.
  void set_smart_dir(std::optional<std::filesystem::path> dir) { smart_dir_ = std::move(dir); }

 private:
  std::mutex hook_mutex_;
  std::function<void(const schema::SmartSettings&)> settings_stored_;
  settings::SettingsIo* io_;
  std::optional<std::filesystem::path> smart_dir_;
  UnwrittenFiles unwritten_;
};

// Whether the archive can take the model that is about to leave the configuration, asked on the
// blocking pool before the change: a model the archive could never hold stays in force. A refusal
// reads "models: {why}".
rt::Async<Status> check_archive_room(SmartHandoffs& smart, rt::BlockingPool& pool);

// Archives on the blocking pool and logs "supervisor: smart: model {} r{} archived as {} ({})"
// or "supervisor: smart: model {} r{} not archived ({})".
rt::Async<void> archive_model_in_force(SmartHandoffs& smart, rt::BlockingPool& pool, pipe::SupervisorLog& log,
                                       schema::SmartModel model, std::string reason, std::uint64_t at_ms);

}  // namespace kestrova::sidecar
