/*
 * Turns settings.json into a settings record and writes changed records back. A save takes the
 * file lock, reads the file again, changes only its own parts and writes the result, so what other
 * saves put there survives. A read ends as missing, failed or loaded, and a failed one stops the
 * save before anything is written. At start-up a failed read is retried, and the defaults used in
 * the end carry the read-only flag under which persist_settings refuses to save.
 */
#include "settings/settings_file.h"

#include <array>
#include <exception>

#include "settings/recovery.h"

namespace kestrova::settings {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The pauses after the first five failed reads at start-up (1,550 ms in all); a file another
// program holds open for longer than that is left alone for this session.
constexpr std::array kReadPauses{50ms, 100ms, 200ms, 400ms, 800ms};

// Reads the file, applies `change` to what is there (or to the defaults) and writes the result.
// Holds the settings file lock throughout.
template <class Change>
Status save_changed(SettingsStore& store, Change&& change) {
  auto path = store.settings_path();
  if (!path) return fail("APPDATA is not set");
  std::lock_guard hold(store.file_lock());
  SettingsIo& io = store.io();

  // Used unchanged when the file is missing: the change then goes onto the defaults, and without
  // previous bytes no .bak is written.
  schema::Settings settings = schema::default_settings();
  std::optional<std::string> previous;
  auto outcome = read_settings_file(io, *path);
  // A file that could not be read may still hold good content, which the defaults plus one change
  // would replace.
  if (auto* failed = std::get_if<SettingsFailed>(&outcome)) {
    const std::string message = "settings not saved: " + failed->error;
    io.log.app_log("settings: " + message);
    return fail(message);
  }
  if (auto* loaded = std::get_if<SettingsLoaded>(&outcome)) {
    settings = std::move(loaded->settings);
    previous = std::move(loaded->previous_bytes);
  }

  change(settings);

  if (auto written = write_settings_file(io, *path, settings, previous); !written) {
    io.log.app_log("settings: save failed: " + written.error());
    return written;
  }
  return {};
}

}  // namespace

// A part is applied only when its revision is strictly higher than the stored one, so the same
// request run twice changes nothing the second time.
void SavedRevisions::merge(const SettingsSaveRequest& request, schema::Settings& on_disk) {
  std::lock_guard hold(mutex_);
  const std::uint64_t r = request.revision;
  if (request.config) {
    // The rig travels inside the configuration but has a revision of its own: the rig command
    // saves it alone, and a configuration built before that save must not undo it.
    if (r > rig_) {
      on_disk.config.rig = request.config->rig;
      rig_ = r;
    }
    // With rig_ at 7 and config_ at 5, a late configuration built at 6 is still applied, but
    // around the rig already on disk, which the whole assignment would otherwise replace.
    if (r > config_) {
      schema::RigConfig rig = std::move(on_disk.config.rig);
      on_disk.config = *request.config;
      on_disk.config.rig = std::move(rig);
      config_ = r;
    }
  }
  // If the request also brought a configuration, rig_ is at least r by now and this rig is
  // skipped.
  if (request.rig && r > rig_) {
    on_disk.config.rig = *request.rig;
    rig_ = r;
  }
  if (request.ui && r > ui_) {
    on_disk.ui = *request.ui;
    ui_ = r;
  }
  if (request.active_profile && r > active_profile_) {
    on_disk.active_profile = *request.active_profile;
    active_profile_ = r;
  }
}

std::optional<fs::path> SettingsStore::settings_path() const {
  auto dir = app_data_dir(env_);
  if (!dir) return std::nullopt;
  return *dir / kSettingsFileName;
}

SettingsReadOutcome read_settings_file(SettingsIo& io, const fs::path& path) {
  auto bytes = io.files.read_file(path, kMaxSettingsBytes);
  if (!bytes) {
    if (bytes.error().kind == platform::FileErrorKind::NotFound) return SettingsMissing{};
    return SettingsFailed{path.string() + ": " + bytes.error().message};
  }
  auto settings = schema::read_settings_text(*bytes);
  // Recovery can move the file aside and write a new one, so even a read needs the file lock.
  if (!settings) return recover_settings(io, path, *bytes, settings.error());
  return SettingsLoaded{std::move(*settings), std::move(*bytes), false};
}

schema::Settings load_settings_at_startup(SettingsStore& store) {
  auto path = store.settings_path();
  if (!path) return schema::default_settings();
  std::lock_guard hold(store.file_lock());
  SettingsIo& io = store.io();

  std::string last_error;
  // Attempt 0 reads at once; attempts 1 to 5 pause first, the last one for kReadPauses[4], 800 ms.
  // The file lock stays held through the pauses.
  for (std::size_t attempt = 0; attempt <= kReadPauses.size(); ++attempt) {
    if (attempt > 0) io.pause.pause(kReadPauses[attempt - 1]);
    auto outcome = read_settings_file(io, *path);
    if (std::holds_alternative<SettingsMissing>(outcome)) return schema::default_settings();
    if (auto* loaded = std::get_if<SettingsLoaded>(&outcome)) {
      schema::Settings settings = std::move(loaded->settings);
      settings.settings_repaired = loaded->repaired;
      settings.settings_read_only = false;
      return settings;
    }
    last_error = std::get<SettingsFailed>(outcome).error;
  }

  io.log.app_log("settings: load failed (" + last_error +
                 "); running on defaults, nothing will be saved this session");
  schema::Settings settings = schema::default_settings();
  settings.settings_repaired = true;
  // Without this flag, a later save could merge parts built from these defaults into the real file
  // once it is readable again.
  settings.settings_read_only = true;
  return settings;
}

Status save_settings_file(SettingsStore& store, const SettingsSaveRequest& request) {
  return save_changed(store, [&](schema::Settings& s) { store.saved_revisions().merge(request, s); });
}

Status save_smart_settings(SettingsStore& store, const schema::SmartSettings& smart) {
  return save_changed(store, [&](schema::Settings& s) { s.config.smart = smart; });
}

Status write_settings_file(SettingsIo& io, const fs::path& path, const schema::Settings& settings,
                           const std::optional<std::string>& previous_bytes) {
  const std::string text = schema::serialize_settings(settings);
  // Compares text, not values, so a file with the same settings in another layout is rewritten.
  // Returning here also keeps an older .bak from being replaced by a copy of the current content.
  if (previous_bytes && *previous_bytes == text) return {};

  if (path.has_parent_path()) {
    if (auto made = io.files.create_directories(path.parent_path()); !made)
      return fail("create " + path.parent_path().string() + ": " + made.error().message);
  }
  // Written before the target is replaced. The backup is not flushed and its failure is only
  // logged, while the main file is flushed and its failure reaches the caller.
  if (previous_bytes) {
    const fs::path bak = with_suffix(path, ".bak");
    if (auto kept = write_file_atomic(io, bak, *previous_bytes, false); !kept)
      io.log.app_log("settings: could not write " + bak.string() + ": " + kept.error());
  }
  if (auto written = write_file_atomic(io, path, text, true); !written)
    return fail("write " + path.string() + ": " + written.error());
  return {};
}

Status persist_settings(SettingsStore& store, const SettingsSaveRequest& request, bool read_only) {
  if (read_only) {
    store.io().log.log_rate_limited("settings-read-only", 60s, kReadOnlyRefusal);
    return fail(std::string(kReadOnlyRefusal));
  }
  // The save is the task's whole body: whatever escapes it ends the task, not the program.
  try {
    return save_settings_file(store, request);
  } catch (const std::exception& e) {
    return fail(std::string("settings task failed: ") + e.what());
  }
}

Status save_pending_model(SettingsStore& store, const std::function<std::optional<PendingModelSave>()>& take_pending) {
  auto pending = take_pending();
  if (!pending) return {};
  auto saved = persist_settings(store, pending->request, pending->read_only);
  if (!saved) store.io().log.app_log("supervisor: smart: learned model not saved (" + saved.error() + "); kept in memory");
  return saved;
}

}  // namespace kestrova::settings
