#include <filesystem>
#include <optional>
#include <string>

#include "fuzz/fuzz_checks.h"
#include "fuzz/memory_files.h"
#include "json/lines.h"
#include "json/reader.h"
#include "log/program_log.h"
#include "platform/fake/virtual_clock.h"
#include "schema/codec.h"
#include "schema/smart_model.h"
#include "smart/health.h"
#include "smart/smart_models.h"
#include "smart/trial_log.h"
#include "smart/trial_minute.h"
#include "smart/tune_reports.h"

namespace kestrova::fuzz {
namespace {

namespace fs = std::filesystem;

AppLog& quiet_log() {
  static platform::VirtualClock clock;
  static AppLog log(clock, [] { return std::optional<fs::path>(); });
  return log;
}

bool holds(const MemoryFiles& files, std::string_view bytes) {
  for (const auto& [path, text] : files.files)
    if (text == bytes) return true;
  return false;
}

}  // namespace

std::optional<std::string> check_smart_archive(std::string_view input) {
  MemoryFiles files;
  const fs::path path = "/appdata/smart/models.json";
  files.files[path] = std::string(input);
  const auto before = smart::read_model_archive(files, path, quiet_log());
  if (before.size() > smart::kMaxArchivedModels) return "more entries read than the archive keeps";
  static const auto model = *schema::read_smart_model(
      *json::parse(R"({"version":1,"revision":1,"epoch":1,"tuneId":"fuzz","accepted":true,"params":{}})"));
  auto written = smart::archive_smart_models(files, path, quiet_log(), {{model, "replaced", 7}});
  if (!written) return "an archive in memory could not take a model: " + written.error();
  // Every entry read before is still there (but the oldest, when the archive was full), and the
  // bytes of an archive that did not read whole are kept aside.
  const auto after = smart::read_model_archive(files, path, quiet_log());
  if (after.empty() || after.back().model.tune_id != "fuzz") return "the new model is not the newest entry";
  const std::size_t carried = std::min(before.size(), smart::kMaxArchivedModels - 1);
  for (std::size_t i = 0; i < carried; ++i) {
    const auto& kept = before[before.size() - carried + i];
    const auto& now = after[after.size() - 1 - carried + i];
    if (now.id != kept.id || now.reason != kept.reason || now.model.revision != kept.model.revision)
      return "an archived model changed or went: " + kept.id;
  }
  // An input that is not an archive document at all is moved aside whole, never written over.
  auto document = json::parse(input);
  const bool archive_like = json::is_valid_utf8(input) && document && document->is_object() &&
                            document->find("entries") && document->find("entries")->is_array();
  if (!archive_like && !holds(files, input)) return "the bytes of an unreadable archive are gone";
  return std::nullopt;
}

std::optional<std::string> check_trial_day(std::string_view input) {
  // Each line of a day file on its own: one that reads writes a line that reads back the same.
  std::size_t lines = 0;
  std::optional<std::string> broken;
  (void)json::for_each_json_line(input, smart::kTrialLineLimit, [&](std::string_view line) {
    ++lines;
    if (broken) return;
    auto minute = smart::read_trial_minute_line(line);
    if (!minute) return;
    const auto text = smart::serialize_trial_minute(*minute);
    if (text.find('\n') != std::string::npos) broken = "a written minute holds a line feed";
    auto again = smart::read_trial_minute_line(text);
    if (!again) broken = "a written minute does not read back: " + again.error();
    else if (smart::serialize_trial_minute(*again) != text) broken = "a minute changes on its second round";
  });
  return broken;
}

std::optional<std::string> check_history_rows(std::string_view input) {
  MemoryFiles files;
  const fs::path path = "/appdata/smart/history.jsonl";
  files.files[path] = std::string(input);
  const auto rows = smart::read_smart_history(files, path, &quiet_log());
  if (rows.size() > smart::kMaxWeeklySnapshots) return "more history rows than are kept";
  for (std::size_t i = 1; i < rows.size(); ++i)
    if (rows[i].at_ms < rows[i - 1].at_ms) return "history rows out of time order";
  for (const auto& row : rows) {
    const auto text = schema::to_compact(row);
    auto again = schema::read_text<smart::WeeklySnapshot>(text);
    if (!again || schema::to_compact(*again) != text) return "a history row does not read back whole";
  }
  // An append never loses the rows that were there, but the oldest beyond the bound.
  smart::WeeklySnapshot next;
  next.v = 1;
  next.at_ms = rows.empty() ? 1 : rows.back().at_ms;
  if (!smart::append_weekly_snapshot(files, path, next)) return std::nullopt;
  const auto after = smart::read_smart_history(files, path, &quiet_log());
  if (after.size() < std::min(rows.size() + 1, smart::kMaxWeeklySnapshots)) return "an append lost history rows";
  return std::nullopt;
}

std::optional<std::string> check_tune_reports(std::string_view input) {
  // The input as a report: its index row writes and reads back whole.
  if (auto report = json::parse(input)) {
    const auto row = smart::tune_report_index_row(*report, input.size());
    const auto text = schema::to_compact(std::vector<smart::TuneReportMeta>{row});
    auto back = schema::read_text<std::vector<smart::TuneReportMeta>>(text);
    if (!back || schema::to_compact(*back) != text) return "an index row does not read back whole";
  }
  // The input as the index: what reads, writes and reads back the same.
  if (auto rows = schema::read_text<std::vector<smart::TuneReportMeta>>(input)) {
    const auto text = schema::to_compact(*rows);
    auto back = schema::read_text<std::vector<smart::TuneReportMeta>>(text);
    if (!back || schema::to_compact(*back) != text) return "an index does not read back whole";
  }
  return std::nullopt;
}

}  // namespace kestrova::fuzz
