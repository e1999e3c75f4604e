#pragma once

// The store of finished test reports: one compact JSON file per test ("{tuneId}.json") and an
// index (`index.json`, newest first) in the `tunes` folder of the smart folder. The folder is the
// only state: every operation reads what it needs from disk, so a report copied in or removed by
// hand shows up (or disappears) at the next listing, which then rebuilds the index.
//
// Every function is blocking file work; callers run it on the blocking pool. Ids are checked
// before any path is formed, so no id can name a file outside the folder.
//
//   auto dir = smart::tune_reports_dir(env);               // none without a data folder
//   auto id = smart::store_tune_report(files, *dir, report, tune_text_slot(tune));
//   auto rows = smart::read_tune_report_index(files, *dir);
//   auto updated = smart::record_tune_decision(files, *dir, id, "apply", now_ms);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "json/value.h"
#include "platform/env.h"
#include "platform/files.h"
#include "schema/codec.h"

namespace kestrova::smart {

inline constexpr std::size_t kMaxTuneReports = 20;
inline constexpr std::uint64_t kMaxTuneReportBytes = 52'428'800;
inline constexpr std::string_view kTuneIndexFile = "index.json";
// The most of one report file, and of the index, that is read: a bigger report is neither served
// to the page nor listed from its contents (never removed for its size); a bigger index is built
// again from the reports.
inline constexpr std::uint64_t kMaxTuneReportFileBytes = 8 * 1024 * 1024;
inline constexpr std::uint64_t kMaxTuneIndexBytes = 1024 * 1024;
// The outcome of an index row for a report file that cannot be read, parsed or is too big: it is
// listed and kept (never removed to make room), and opens as notFound.
inline constexpr std::string_view kDamagedReport = "damaged";

// One row of `index.json`; every field is always written, in this order.
struct TuneReportMeta {
  std::string id;
  std::string kind;
  std::uint64_t started_at_ms = 0;
  std::string outcome;
  std::optional<std::string> level;
  std::optional<std::string> reason;
  bool accepted = false;
  std::string confidence;
  // An object, or nothing (null).
  std::optional<json::Value> headline;
  std::optional<std::string> decision;
  bool drill = false;
  std::uint64_t bytes = 0;

  bool operator==(const TuneReportMeta&) const = default;
  static const schema::Record<TuneReportMeta>& schema();
};

// The data folder's smart\tunes; none when APPDATA is not set.
std::optional<std::filesystem::path> tune_reports_dir(const platform::Environment& env);

// 1 to 80 ASCII letters, digits, "-", "_" and "."; not starting with "."; not "index" in any case.
bool is_valid_tune_id(std::string_view id);
// "invalid tuneId \"…\"" with quotes, backslashes and control characters escaped.
// A text between double quotes, `"` and `\` escaped, line feed, carriage return and tab as
// `\n`, `\r`, `\t`, other control characters as `\u{hex}` (as the engine's log writes texts).
std::string debug_quoted(std::string_view text);

std::string invalid_tune_id(std::string_view id);

// The index row of a report (lenient: a missing or mistyped field takes its empty value).
TuneReportMeta tune_report_index_row(const json::Value& report, std::uint64_t bytes);
// Newest first: startedAtMs descending, then id descending (byte order).
void sort_tune_rows(std::vector<TuneReportMeta>& rows);

// Writes through the temporary sibling "tmp-{pid}" and a rename over the target.
Status write_report_file_atomic(platform::Files& files, const std::filesystem::path& target, std::string_view bytes);
Status write_tune_report_index(platform::Files& files, const std::filesystem::path& folder,
                               const std::vector<TuneReportMeta>& rows);

// Stores a report under its `tuneId`, then keeps the 20 newest reports within 50 MiB; the
// protected report (of the model in force) is never removed. The stored id, or an error text.
Result<std::string> store_tune_report(platform::Files& files, const std::filesystem::path& folder,
                                      const json::Value& report, const std::optional<std::string>& protected_id);
// None for an invalid id, a link, or a missing, unreadable or unparsable file.
std::optional<json::Value> load_tune_report(platform::Files& files, const std::filesystem::path& folder,
                                            std::string_view id);
bool tune_report_exists(platform::Files& files, const std::filesystem::path& folder, std::string_view id);
// The index, newest first; rebuilt from the report files when missing, unreadable or out of step.
std::vector<TuneReportMeta> read_tune_report_index(platform::Files& files, const std::filesystem::path& folder);
std::vector<TuneReportMeta> rebuild_tune_report_index(platform::Files& files, const std::filesystem::path& folder);
// Sets `decision` and `decidedAtMs`; the updated report.
Result<json::Value> record_tune_decision(platform::Files& files, const std::filesystem::path& folder,
                                         std::string_view id, std::string_view decision, std::uint64_t now_ms);
// Refuses the protected report with "modelInForce"; a missing file is success.
Status delete_tune_report(platform::Files& files, const std::filesystem::path& folder, std::string_view id,
                          const std::optional<std::string>& protected_id);

}  // namespace kestrova::smart
