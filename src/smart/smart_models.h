#pragma once

// The model archive (`models.json` of the smart folder: the five models that most recently left
// the configuration), the lineage rows the interface lists, and the preparation of a rollback to an
// archived model. File work is blocking; callers run it on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "json/value.h"
#include "log/program_log.h"
#include "platform/files.h"
#include "schema/smart_model.h"

namespace kestrova::smart {

inline constexpr std::size_t kMaxArchivedModels = 5;
// The most of models.json the archive reads; a bigger file is left as it is and not written over.
inline constexpr std::uint64_t kMaxArchiveBytes = 8 * 1024 * 1024;

struct ArchivedModel {
  std::string id;
  std::uint64_t saved_at_ms = 0;
  // "replaced", "forgotten" or "rollback".
  std::string reason;
  schema::SmartModel model;

  bool operator==(const ArchivedModel&) const = default;
};

// Oldest first, at most five; a missing or unreadable file reads as empty, a damaged one as what
// is still whole in it: every entry when only bytes inside texts are not UTF-8 (read as U+FFFD),
// else the entries before the damage (both with a rate-limited line under "smart-models").
std::vector<ArchivedModel> read_model_archive(platform::Files& files, const std::filesystem::path& path, AppLog& log);

// Whether the archive can take another model: refused when models.json is there but can never be
// read back (bigger than the archive reads, or not a file), with the read's own words. A file
// that cannot be read only for now (locked, a full disk) passes: its write is tried again later.
Status archive_room(const std::filesystem::path& path);

// The archive document: indented, every object's keys in byte order, no final line feed.
std::string model_archive_text(const std::vector<ArchivedModel>& entries);

// One model on its way into the archive.
struct ArchiveRequest {
  schema::SmartModel model;
  std::string reason;
  std::uint64_t saved_at_ms = 0;
};

// Appends the models in order, each under "m{savedAtMs}-e{epoch}r{revision}" (made unique with
// -2, -3 …), keeps the five newest and rewrites the file in one step, the entries still whole in
// a damaged file included. A damaged file (not UTF-8, not JSON, no entries) is first moved aside to "models.json.corrupt-{savedAtMs}"; a file that
// cannot be read, or a damaged one that cannot be moved, is left alone and nothing is written.
// The ids, or the failure (also logged).
Result<std::vector<std::string>> archive_smart_models(platform::Files& files, const std::filesystem::path& path,
                                                      AppLog& log, const std::vector<ArchiveRequest>& requests);
// One model through archive_smart_models; nothing without a path. The id, or nothing.
std::optional<std::string> archive_smart_model(platform::Files& files, const std::optional<std::filesystem::path>& path,
                                               AppLog& log, const schema::SmartModel& model, std::string_view reason,
                                               std::uint64_t saved_at_ms);

// One row of the lineage list.
struct LineageEntry {
  std::string id;
  std::uint64_t saved_at_ms = 0;
  std::string reason;
  std::uint32_t revision = 0;
  std::uint32_t epoch = 0;
  std::string tune_id;
  std::int64_t tuned_at = 0;
  std::string confidence;
  std::string source;
  bool usable = true;
  // "tooNew", "rejected" or "rigChanged" when not usable.
  std::optional<std::string> why;
  bool relearn = false;
};

LineageEntry lineage_row(std::string id, std::uint64_t saved_at_ms, std::string reason, const schema::SmartModel& model,
                         const std::optional<std::string>& map_fingerprint);
// The model in force ("current") first, then the archive newest first.
std::vector<LineageEntry> build_model_lineage(const std::optional<schema::SmartModel>& in_force,
                                              const std::vector<ArchivedModel>& entries,
                                              const std::optional<std::string>& map_fingerprint);
std::string lineage_json(const std::vector<LineageEntry>& rows);

struct RollbackModel {
  schema::SmartModel model;
  // The model belongs to another test than the one in force: the prudent first day starts again.
  bool rearm = false;
};

// The archived model renumbered above everything seen, with its learning day restarted; or
// "rejected", "engineOffline", "rigChanged".
Result<RollbackModel> prepare_rollback_model(const schema::SmartModel* in_force, const ArchivedModel& entry,
                                             const std::optional<std::string>& map_fingerprint,
                                             std::uint32_t newest_revision, std::uint32_t newest_epoch,
                                             std::uint64_t now_ms);

}  // namespace kestrova::smart
