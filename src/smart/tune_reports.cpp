/*
 * Keeps each finished test report as a JSON file of its own and treats the index as a summary that
 * can be rebuilt from those files. An operation that changes a report writes or removes the report
 * file first and the index last. An interruption between the two that leaves the ids out of step
 * is noticed by the next index read, which rebuilds. Both kinds of file go through the same write
 * to a temporary name and rename into place. The mutex is the only state shared in memory, and it
 * orders the writers and the index reads within this process.
 */
#include "smart/tune_reports.h"

#include <algorithm>
#include <mutex>

#include "json/errors.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/process.h"
#include "settings/storage.h"
#include "smart/smart_paths.h"

namespace kestrova::smart {

namespace {

// Any JSON object, kept as it is; every other kind is refused.
struct ObjectValue {
  // An array, text or number in place of the headline is an error here, so such a value never
  // enters a row that is read back from the index.
  static Result<json::Value> from_value(const json::Value& v) {
    if (!v.is_object()) return fail(json::invalid_type(v, "a map"));
    return v;
  }
  static void write(const json::Value& v, json::Writer& w) { w.value(v); }
};

// Every write of the store goes through the one temporary name of this process, and the index is
// read, changed and written back whole: one store operation at a time.
std::recursive_mutex& store_mutex() {
  // Recursive because the operations nest: store_tune_report holds it while it calls
  // read_tune_report_index, which may call the rebuild, which writes the index through
  // write_report_file_atomic, and each of these locks again. A plain mutex would deadlock on the
  // second lock.
  static std::recursive_mutex mutex;
  return mutex;
}

// Null stands for "not an object", and the member readers below accept that null, so a report that
// is, say, an array reads as one with no fields.
const json::Object* as_object(const json::Value& v) { return v.is_object() ? &v.as_object() : nullptr; }

std::string text_member(const json::Object* o, std::string_view key) {
  const auto* v = o ? o->find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : std::string();
}

// Unlike text_member, keeps an absent or mistyped member apart from an empty text.
std::optional<std::string> optional_text(const json::Object* o, std::string_view key) {
  const auto* v = o ? o->find(key) : nullptr;
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

// Only a JSON true counts: the number 1 or the text "true" gives false.
bool bool_member(const json::Object* o, std::string_view key) {
  const auto* v = o ? o->find(key) : nullptr;
  return v && v->is_bool() && v->as_bool();
}

std::filesystem::path report_path(const std::filesystem::path& folder, std::string_view id) {
  return folder / (std::string(id) + ".json");
}

// A link (or anything but a plain file) under a report's name is not a report: it could point
// anywhere.
bool is_plain_file(const std::filesystem::path& path) {
  // symlink_status looks at the entry itself and does not follow a link. A missing file has
  // another type than regular, so it is refused too.
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular && !ec;
}

// Ids of the report files in the folder, sorted; index.json, hidden files and invalid names are
// not reports.
std::vector<std::string> report_ids(platform::Files& files, const std::filesystem::path& folder) {
  // A folder that cannot be listed gives no ids, the same as an empty one. The temporary
  // "tmp-{pid}" files have no .json ending and so are left out.
  std::vector<std::string> ids;
  auto names = files.list(folder);
  if (!names) return ids;
  constexpr std::string_view kExt = ".json";
  for (const auto& name : *names) {
    if (name == kTuneIndexFile || name.size() <= kExt.size() || !name.ends_with(kExt)) continue;
    std::string id = name.substr(0, name.size() - kExt.size());
    if (is_valid_tune_id(id) && is_plain_file(folder / name)) ids.push_back(std::move(id));
  }
  // Sorted so that read_tune_report_index can compare this list directly with the sorted ids of
  // the index rows.
  std::ranges::sort(ids);
  return ids;
}

// Works on its own copy and drops every row with the id, so callers can add a fresh row without
// leaving a duplicate.
std::vector<TuneReportMeta> without(std::vector<TuneReportMeta> rows, std::string_view id) {
  std::erase_if(rows, [&](const TuneReportMeta& r) { return r.id == id; });
  return rows;
}

}  // namespace

const schema::Record<TuneReportMeta>& TuneReportMeta::schema() {
  // The same record writes index.json and the rows that the tune_reports command returns, so
  // changing a key here changes both.
  static const schema::Record<TuneReportMeta> record("TuneReportMeta", {
      schema::field<&TuneReportMeta::id>("id"),
      schema::field<&TuneReportMeta::kind>("kind"),
      schema::field<&TuneReportMeta::started_at_ms>("startedAtMs"),
      schema::field<&TuneReportMeta::outcome>("outcome"),
      schema::field<&TuneReportMeta::level>("level"),
      schema::field<&TuneReportMeta::reason>("reason"),
      schema::field<&TuneReportMeta::accepted>("accepted"),
      schema::field<&TuneReportMeta::confidence>("confidence"),
      schema::field<&TuneReportMeta::headline, schema::Nullable<json::Value, ObjectValue>>("headline"),
      schema::field<&TuneReportMeta::decision>("decision"),
      schema::field<&TuneReportMeta::drill>("drill"),
      schema::field<&TuneReportMeta::bytes>("bytes"),
  });
  return record;
}

// Only forms the path; the folder itself is created by the first write.
std::optional<std::filesystem::path> tune_reports_dir(const platform::Environment& env) {
  auto smart = smart_dir(env);
  if (!smart) return std::nullopt;
  return *smart / "tunes";
}

bool is_valid_tune_id(std::string_view id) {
  // Refusing a leading dot rules out "..", and the character list below has no slash, backslash or
  // colon, so an id remains a single file name. "run-1.a" passes, while "../x" and "a/b" do not.
  if (id.empty() || id.size() > 80 || id.front() == '.') return false;
  // "index" would name the index file itself (in any case, as Windows compares names).
  if (id.size() == 5 && std::ranges::equal(id, std::string_view("index"), [](char a, char b) {
        // Only the id's characters are folded, since the other side is already lower case: "INDEX"
        // and "Index" are both refused, "index2" is not.
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
      }))
    return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
           c == '.';
  });
}

std::string debug_quoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    // The unsigned copy matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would
    // otherwise be negative, compare below 0x20 and be escaped.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          constexpr char kHex[] = "0123456789abcdef";
          quoted += "\\u{";
          if (u >= 0x10) quoted += kHex[u >> 4];
          quoted += kHex[u & 0xf];
          quoted += '}';
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

// The refused id is quoted and escaped, so a line break or quote inside it cannot break up the
// message.
std::string invalid_tune_id(std::string_view id) { return "invalid tuneId " + debug_quoted(id); }

// Works for any JSON value and never fails. The size is passed in because the row records the
// length of the stored text, which the parsed value no longer knows.
TuneReportMeta tune_report_index_row(const json::Value& report, std::uint64_t bytes) {
  const auto* o = as_object(report);
  TuneReportMeta row;
  row.id = text_member(o, "tuneId");
  row.kind = text_member(o, "kind");
  // Only an unsigned integer is taken; a negative, fractional or text value leaves 0, which sorts
  // the report among the oldest.
  if (const auto* started = o ? o->find("startedAtMs") : nullptr; started && started->kind() == json::Kind::UInt)
    row.started_at_ms = started->as_uint();
  row.outcome = text_member(o, "outcome");
  if (const auto* abort = o ? o->find("abort") : nullptr; abort && abort->is_object()) {
    // Level and reason come from inside the abort object, so a report without one has neither.
    row.level = optional_text(&abort->as_object(), "level");
    row.reason = optional_text(&abort->as_object(), "reason");
  }
  row.accepted = bool_member(o, "accepted");
  row.confidence = optional_text(o, "confidence").value_or("none");
  if (const auto* headline = o ? o->find("headline") : nullptr; headline && headline->is_object())
    row.headline = *headline;
  row.decision = optional_text(o, "decision");
  row.drill = bool_member(o, "drill");
  row.bytes = bytes;
  return row;
}

// The id breaks ties, so rows with different ids have one fixed order: (200, "a"), (100, "b"),
// (100, "c") become a, c, b. The trimming in store_tune_report depends on newest coming first.
void sort_tune_rows(std::vector<TuneReportMeta>& rows) {
  std::ranges::sort(rows, [](const TuneReportMeta& a, const TuneReportMeta& b) {
    if (a.started_at_ms != b.started_at_ms) return a.started_at_ms > b.started_at_ms;
    return a.id > b.id;
  });
}

// Readers see either the old file or the complete new one, because the target is only touched by
// the rename. The temporary name is the same for every write of this process, which is why the
// lock must cover the whole sequence.
Status write_report_file_atomic(platform::Files& files, const std::filesystem::path& target, std::string_view bytes) {
  std::lock_guard lock(store_mutex());
  auto parent = target.parent_path();
  if (parent.empty()) return fail("no parent folder");
  if (auto made = files.create_directories(parent); !made)
    return fail("create " + parent.string() + ": " + made.error().message);
  // The temporary file sits beside the target, so the rename stays within one folder. When the
  // write or the rename fails it is removed if possible, and the target is left to its old
  // content.
  auto temp = parent / ("tmp-" + std::to_string(platform::current_process_id()));
  if (auto written = platform::write_new_file(files, temp, bytes, true); !written) {
    (void)files.remove(temp);
    return fail("write " + temp.string() + ": " + written.error().message);
  }
  if (auto renamed = files.rename_replace(temp, target); !renamed) {
    (void)files.remove(temp);
    return fail("rename " + target.string() + ": " + renamed.error().message);
  }
  return {};
}

Status write_tune_report_index(platform::Files& files, const std::filesystem::path& folder,
                               const std::vector<TuneReportMeta>& rows) {
  auto text = schema::to_compact(rows);
  return write_report_file_atomic(files, folder / std::string(kTuneIndexFile), text);
}

Result<std::string> store_tune_report(platform::Files& files, const std::filesystem::path& folder,
                                      const json::Value& report, const std::optional<std::string>& protected_id) {
  // The id comes from the report itself; a missing or mistyped tuneId reads as empty and is
  // refused before a path is formed.
  std::string id = text_member(as_object(report), "tuneId");
  if (!is_valid_tune_id(id)) return fail(invalid_tune_id(id));
  std::lock_guard lock(store_mutex());
  auto text = json::to_compact(report);
  TRY(write_report_file_atomic(files, report_path(folder, id), text));

  // The new file is already on disk, so an id the index does not know makes this read rebuild it.
  // For an id stored before, the old row may come back instead. Dropping the row and adding a
  // fresh one covers both cases.
  auto rows = without(read_tune_report_index(files, folder), id);
  rows.push_back(tune_report_index_row(report, text.size()));
  sort_tune_rows(rows);

  std::vector<TuneReportMeta> kept;
  std::size_t count = 0;
  std::uint64_t total = 0;
  // Walks from newest to oldest and goes on past a report that does not fit: with 49 MiB kept, a 2
  // MiB report is removed, yet an older one of 1 MiB still stays. A removed row's id may come from
  // a report's contents, so it is checked again before it forms a path.
  for (auto& row : rows) {
    // A damaged report is the user's to look at: it is listed and kept, and counts for nothing.
    if (row.outcome == kDamagedReport) {
      kept.push_back(std::move(row));
      continue;
    }
    bool is_protected = protected_id && row.id == *protected_id;
    // The protected report stays even beyond the limits but still uses them up: as the 21st after
    // 20 newer ones it is kept, and every older undamaged report goes.
    if (is_protected || (count < kMaxTuneReports && total + row.bytes <= kMaxTuneReportBytes)) {
      ++count;
      total += row.bytes;
      kept.push_back(std::move(row));
      continue;
    }
    // A removal that fails leaves a file the next listing finds again; the index is rebuilt then.
    if (is_valid_tune_id(row.id)) (void)files.remove(report_path(folder, row.id));
  }
  TRY(write_tune_report_index(files, folder, kept));
  return id;
}

std::optional<json::Value> load_tune_report(platform::Files& files, const std::filesystem::path& folder,
                                            std::string_view id) {
  // The id is checked first, since report_path joins whatever it is given.
  if (!is_valid_tune_id(id) || !is_plain_file(report_path(folder, id))) return std::nullopt;
  auto text = read_smart_file(files, report_path(folder, id), kMaxTuneReportFileBytes);
  if (!text) return std::nullopt;
  auto parsed = json::parse(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

bool tune_report_exists(platform::Files& files, const std::filesystem::path& folder, std::string_view id) {
  // A link under the name is no stored report, wherever it points.
  return is_valid_tune_id(id) && files.exists(report_path(folder, id)) && is_plain_file(report_path(folder, id));
}

// Compares ids only, so a file edited by hand under the same name keeps its old row until the next
// rebuild.
std::vector<TuneReportMeta> read_tune_report_index(platform::Files& files, const std::filesystem::path& folder) {
  std::lock_guard lock(store_mutex());
  auto ids = report_ids(files, folder);
  auto text = read_smart_file(files, folder / std::string(kTuneIndexFile), kMaxTuneIndexBytes);
  if (!text) return rebuild_tune_report_index(files, folder);
  auto rows = schema::read_text<std::vector<TuneReportMeta>>(*text);
  if (!rows) return rebuild_tune_report_index(files, folder);
  std::vector<std::string> row_ids;
  row_ids.reserve(rows->size());
  for (const auto& row : *rows) row_ids.push_back(row.id);
  std::ranges::sort(row_ids);
  // Sorted lists differ on an added file, a removed file or a duplicate row alike: rows a, b
  // against files a, b, c lead to a rebuild.
  if (row_ids != ids) return rebuild_tune_report_index(files, folder);
  sort_tune_rows(*rows);
  return std::move(*rows);
}

// Reads every report again, so it costs far more than reading the index. It does not trim; only
// store_tune_report applies the limits.
std::vector<TuneReportMeta> rebuild_tune_report_index(platform::Files& files, const std::filesystem::path& folder) {
  std::lock_guard lock(store_mutex());
  std::vector<TuneReportMeta> rows;
  for (const auto& id : report_ids(files, folder)) {
    auto text = read_smart_file(files, report_path(folder, id), kMaxTuneReportFileBytes);
    std::optional<json::Value> parsed;
    if (text) {
      if (auto value = json::parse(*text)) parsed = std::move(*value);
    }
    if (!parsed) {
      // Listed as damaged rather than dropped from the list: the file stays as it is.
      std::error_code ec;
      // The size is asked of the file system because there may be no text to measure; if that
      // fails too, the row shows 0.
      const auto bytes = std::filesystem::file_size(report_path(folder, id), ec);
      TuneReportMeta damaged;
      damaged.id = id;
      damaged.outcome = std::string(kDamagedReport);
      damaged.bytes = ec ? 0 : bytes;
      rows.push_back(std::move(damaged));
      continue;
    }
    auto row = tune_report_index_row(*parsed, text->size());
    // JSON that parses but has no tuneId is not damaged: it is listed under its file name, with
    // empty values for what it lacks.
    if (row.id.empty()) row.id = id;
    rows.push_back(std::move(row));
  }
  // A failed index write is ignored, since the rows returned are complete and the next read can
  // rebuild again.
  sort_tune_rows(rows);
  (void)write_tune_report_index(files, folder, rows);
  return rows;
}

Result<json::Value> record_tune_decision(platform::Files& files, const std::filesystem::path& folder,
                                         std::string_view id, std::string_view decision, std::uint64_t now_ms) {
  std::lock_guard lock(store_mutex());
  // Loading also checks the id, so the path formed below is a checked one.
  auto report = load_tune_report(files, folder, id);
  if (!report) return fail("no report " + std::string(id));
  if (!report->is_object()) return fail("report is not an object");
  report->as_object().set("decision", json::Value(std::string(decision)));
  report->as_object().set("decidedAtMs", json::Value(static_cast<std::uint64_t>(now_ms)));
  auto text = json::to_compact(*report);
  TRY(write_report_file_atomic(files, report_path(folder, id), text));
  // The added members change the length of the text, so the row is made anew from the updated
  // report rather than patched.
  auto rows = without(read_tune_report_index(files, folder), id);
  rows.push_back(tune_report_index_row(*report, text.size()));
  sort_tune_rows(rows);
  TRY(write_tune_report_index(files, folder, rows));
  return std::move(*report);
}

Status delete_tune_report(platform::Files& files, const std::filesystem::path& folder, std::string_view id,
                          const std::optional<std::string>& protected_id) {
  if (!is_valid_tune_id(id)) return fail(invalid_tune_id(id));
  // Checked before the disk is touched, so a refusal changes nothing.
  if (protected_id && id == *protected_id) return fail("modelInForce");
  std::lock_guard lock(store_mutex());
  auto path = report_path(folder, id);
  if (files.exists(path)) {
    if (auto removed = files.remove(path); !removed)
      return fail("delete " + path.string() + ": " + removed.error().message);
  }
  // Runs for a missing file too, so a row left over from a report removed by hand goes as well. A
  // failed removal has returned before this point, with the index unchanged.
  auto rows = without(read_tune_report_index(files, folder), id);
  return write_tune_report_index(files, folder, rows);
}

}  // namespace kestrova::smart
