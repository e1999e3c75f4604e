#pragma once

// settings.json: reading it at start-up (with retries and a read-only fallback), merged saves
// ordered by revision, and the writer that keeps the previous content as ".bak".

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "json/result.h"
#include "platform/env.h"
#include "schema/config.h"
#include "schema/rig.h"
#include "schema/settings.h"
#include "schema/smart.h"
#include "schema/ui_settings.h"
#include "settings/storage.h"

namespace kestrova::settings {

inline constexpr std::string_view kReadOnlyRefusal =
    "settings not saved: settings.json could not be read at startup; restart Kestrova to load it";

// The parts of settings.json one save changes; an absent part stays as it is on disk.
struct SettingsSaveRequest {
  // The whole configuration, its rig included.
  std::optional<schema::KestrovaConfig> config;
  // The rig alone.
  std::optional<schema::RigConfig> rig;
  std::optional<schema::UiSettings> ui;
  std::optional<std::string> active_profile;
  // Taken from the application's save revision counter while the request was built.
  std::uint64_t revision = 0;
};

// For each part of the file, the revision of the last request whose part reached the file, so
// that a request built earlier but run later never overwrites newer data.
class SavedRevisions {
 public:
  // Applies to `on_disk` the parts of `request` newer than those applied before.
  void merge(const SettingsSaveRequest& request, schema::Settings& on_disk);

 private:
  std::mutex mutex_;
  std::uint64_t config_ = 0;  // the configuration without its rig
  std::uint64_t rig_ = 0;
  std::uint64_t ui_ = 0;
  std::uint64_t active_profile_ = 0;
};

// The outcomes of reading settings.json.
struct SettingsMissing {};
struct SettingsFailed {
  std::string error;
};
struct SettingsLoaded {
  schema::Settings settings;
  // The bytes now on disk: a save that would write the same writes nothing, and a save that
  // changes them keeps them as ".bak". Nothing when the file on disk is not this record.
  std::optional<std::string> previous_bytes;
  bool repaired = false;
};
using SettingsReadOutcome = std::variant<SettingsMissing, SettingsFailed, SettingsLoaded>;

// The process-wide settings storage: start-up creates one and hands it to whoever saves.
class SettingsStore {
 public:
  SettingsStore(SettingsIo io, const platform::Environment& env) : io_(io), env_(env) {}
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  SettingsIo& io() { return io_; }
  // APPDATA/com.quorel.kestrova/settings.json; nothing when APPDATA is not set.
  std::optional<std::filesystem::path> settings_path() const;
  SettingsFileLock& file_lock() { return file_lock_; }
  SavedRevisions& saved_revisions() { return saved_revisions_; }

 private:
  SettingsIo io_;
  const platform::Environment& env_;
  SettingsFileLock file_lock_;
  SavedRevisions saved_revisions_;
};

// Reads and parses the file; a file that does not parse goes through recover_settings.
// The caller holds the settings file lock.
SettingsReadOutcome read_settings_file(SettingsIo& io, const std::filesystem::path& path);

// The settings for start-up; never fails. Six failed reads (with pauses of 50 to 800 ms between
// them) give the defaults in read-only mode.
schema::Settings load_settings_at_startup(SettingsStore& store);

// Merges the request into the file. Blocking.
Status save_settings_file(SettingsStore& store, const SettingsSaveRequest& request);

// Replaces only the configuration's smart section on disk.
Status save_smart_settings(SettingsStore& store, const schema::SmartSettings& smart);

// Writes the record in the file form, the previous content going to ".bak"; nothing at all when
// the text equals `previous_bytes`.
Status write_settings_file(SettingsIo& io, const std::filesystem::path& path, const schema::Settings& settings,
                           const std::optional<std::string>& previous_bytes);

// The save entry of every command and task: refused in read-only mode (logged at most once a
// minute), otherwise save_settings_file. Blocking: callers run it on the blocking pool.
Status persist_settings(SettingsStore& store, const SettingsSaveRequest& request, bool read_only);

// What the application state hands over, under its own lock, when a learned model waits to be
// saved: the request (its revision taken from the state's counter, the pending flag cleared) and
// the read-only flag.
struct PendingModelSave {
  SettingsSaveRequest request;
  bool read_only = false;
};

// Saves the configuration when `take_pending` reports a learned model not yet saved; a failure is
// logged and the model stays in memory. The save's outcome (success when nothing was pending).
Status save_pending_model(SettingsStore& store, const std::function<std::optional<PendingModelSave>()>& take_pending);

}  // namespace kestrova::settings
