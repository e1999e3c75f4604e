/*
 * Keeps replaced models in a JSON file, lists them as lineage rows and prepares an archived one
 * for return to force. Loading sorts the file into read, missing, damaged or unreadable, and that
 * state decides whether a later write may go ahead, must first move the old file aside, or is
 * refused. Damaged text goes through a bracket scanner that recovers the entries standing before
 * the damage. Archiving holds one mutex across load, append, trim and rewrite, while plain reads
 * do not take it. The lineage and rollback functions touch no files and work only on the values
 * passed in.
 */
#include "smart/smart_models.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "json/reader.h"
#include "json/writer.h"
#include "settings/storage.h"
#include "smart/smart_paths.h"
#include "smart/tune_choice.h"

namespace kestrova::smart {

namespace {

constexpr auto kRateInterval = std::chrono::seconds(60);

// The lines sent through here share one rate-limit key, so a line can be held back because a
// different one was logged shortly before.
void models_line(AppLog& log, std::string_view message) {
  log.log_rate_limited("smart-models", kRateInterval, "supervisor: smart models: " + std::string(message));
}

// The archive is read, changed and rewritten whole: one update at a time.
std::mutex& archive_mutex() {
  // A local static is initialised once, on first use, even when several threads arrive together.
  static std::mutex mutex;
  return mutex;
}

// Accepts any kind of number and clamps it to the unsigned range: a missing value or -5 gives 0,
// 1.5 gives 1 and 1e30 gives the maximum.
std::uint64_t saved_at_of(const json::Value* v) {
  if (!v || !v->is_number()) return 0;
  if (v->kind() == json::Kind::UInt) return v->as_uint();
  if (v->kind() == json::Kind::Int) return v->as_int() < 0 ? 0 : static_cast<std::uint64_t>(v->as_int());
  double d = v->as_double();
  if (!std::isfinite(d) || d < 0) return 0;
  // The bound is 2^64, which a double holds exactly, unlike the largest 64-bit integer. Casting a
  // double at or above it would be undefined behaviour.
  if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

// An entry needs a non-empty id and a model that can be read; otherwise it is dropped and its
// neighbours are kept. A missing time becomes 0, and an unknown reason becomes "replaced".
std::optional<ArchivedModel> read_entry(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  const auto& o = v.as_object();
  const auto* id = o.find("id");
  if (!id || !id->is_string() || id->as_string().empty()) return std::nullopt;
  const auto* model_value = o.find("model");
  if (!model_value) return std::nullopt;
  auto model = schema::read_smart_model(*model_value);
  if (!model) return std::nullopt;
  ArchivedModel entry{.id = id->as_string(), .saved_at_ms = saved_at_of(o.find("savedAtMs")), .reason = "replaced",
                      .model = std::move(*model)};
  if (const auto* reason = o.find("reason"); reason && reason->is_string()) {
    const auto& r = reason->as_string();
    if (r == "replaced" || r == "forgotten" || r == "rollback") entry.reason = r;
  }
  return entry;
}

// The model as a JSON value; objects keep their keys sorted.
json::Value model_value(const schema::SmartModel& model) {
  // The model is written as text and parsed back so that it can be nested in the archive document
  // as a value. If the text does not parse, an empty object takes its place.
  std::string text;
  json::Writer w(text);
  schema::write_smart_model(model, w);
  auto parsed = json::parse(text);
  return parsed ? std::move(*parsed) : json::Value(json::Object{});
}

}  // namespace

namespace {

// `Missing` and `Read` allow a plain write, `Damaged` requires the old file to be moved aside
// first, and `Unreadable` forbids writing.
enum class ArchiveState { Read, Missing, Damaged, Unreadable };

struct ArchiveFile {
  std::vector<ArchivedModel> entries;
  ArchiveState state = ArchiveState::Read;
};

// The text with every byte that does not start a valid UTF-8 sequence replaced by U+FFFD.
std::string with_replacement_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The expected length comes from the lead byte: 0x41 gives 1, 0xC3 gives 2, 0xE2 gives 3. A
    // continuation byte such as 0x80 gives 0 and is replaced.
    const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (n > 0 && i + n <= text.size() && json::is_valid_utf8(text.substr(i, n))) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the bytes after a bad lead are tried again. For E2 28 41 the
      // E2 is replaced and "(A" survives, which keeps JSON quotes and brackets in place.
      ++i;
    }
  }
  return out;
}

// The archive list of a parsed document, or none.
std::optional<json::Array> entries_of(const json::Value& document) {
  const auto* list = document.is_object() ? document.as_object().find("entries") : nullptr;
  if (!list || !list->is_array()) return std::nullopt;
  return list->as_array();
}

// Where the JSON value that starts at `at` ends (one past its last byte), found by brackets and
// strings alone, without reading it; none when the text ends first. Each byte is looked at once.
std::optional<std::size_t> value_end(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  std::size_t depth = 0;
  // In `{"a":[1,2]}` the depth goes 1, 2, 1, 0 and the result is 11. The two kinds of bracket are
  // not matched against each other, so `[1}` also ends, at 3; for list elements the JSON parser
  // then decides.
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // Brackets and commas inside a string must not count. The byte after a backslash is skipped,
      // so an escaped quote does not end the string; `i` may pass the end of the text, hence the
      // `>=` below.
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      if (i >= text.size()) return std::nullopt;
      if (depth == 0) return i + 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the enclosing container: in `12]` the value ends
      // at 2. When the bracket is the very first byte the result equals `at`, which callers take
      // as no value.
      if (depth == 0) return i;
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      return i;
    }
  }
  // A bare number or word may run to the end of the text, but an open bracket there means the
  // value was cut off.
  return depth == 0 ? std::optional(text.size()) : std::nullopt;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  return at;
}

// The elements of the list that starts at `at`, each read on its own, up to the first one that is
// not whole JSON (or the end of the list).
json::Array whole_elements(std::string_view text, std::size_t at) {
  json::Array out;
  // `at` must point at the opening bracket, which is stepped over here. For `[{"id":"a"},{"id":`
  // the first element is returned and the cut one ends the loop.
  for (at = skip_blanks(text, at + 1); at < text.size() && text[at] != ']';) {
    auto end = value_end(text, at);
    if (!end || *end == at) break;
    auto element = json::parse(text.substr(at, *end - at));
    if (!element) break;
    out.push_back(std::move(*element));
    at = skip_blanks(text, *end);
    // The comma is optional here, so elements that lost the separator between them are still read.
    if (at < text.size() && text[at] == ',') at = skip_blanks(text, at + 1);
  }
  return out;
}

// What a damaged archive still holds: the whole list when only a byte inside a text was bad, else
// the entries that come whole before the damage. One pass over the text: the members of the
// document are stepped over by their brackets until `entries`, whose elements are read one by one.
std::optional<json::Array> salvage_entries(std::string_view text) {
  // Succeeds mainly for text whose bad bytes were replaced beforehand; text that already failed to
  // parse falls through to the scan.
  if (auto whole = json::parse(text))
    if (auto list = entries_of(*whole)) return list;
  std::size_t at = skip_blanks(text, 0);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  for (at = skip_blanks(text, at + 1); at < text.size() && text[at] == '"';) {
    auto key_end = value_end(text, at);
    if (!key_end) return std::nullopt;
    // The raw bytes are compared, quotes included, so a key spelled with escapes is not
    // recognised.
    const bool is_entries = text.substr(at, *key_end - at) == "\"entries\"";
    at = skip_blanks(text, *key_end);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    at = skip_blanks(text, at + 1);
    if (is_entries) {
      if (at >= text.size() || text[at] != '[') return std::nullopt;
      return whole_elements(text, at);
    }
    auto end = value_end(text, at);
    if (!end || *end == at) return std::nullopt;
    at = skip_blanks(text, *end);
    // Without a comma there is no further member, so the end of the object also arrives here, with
    // no list found.
    if (at >= text.size() || text[at] != ',') return std::nullopt;
    at = skip_blanks(text, at + 1);
  }
  return std::nullopt;
}

// The salvaged elements still pass through `read_entry`, so the count in the log covers usable
// models and not raw elements.
ArchiveFile damaged(AppLog& log, const std::filesystem::path& path, std::string_view why, std::string_view text) {
  ArchiveFile archive{.entries = {}, .state = ArchiveState::Damaged};
  if (auto list = salvage_entries(text))
    for (const auto& element : *list)
      if (auto entry = read_entry(element)) archive.entries.push_back(std::move(*entry));
  models_line(log, path.string() + " " + std::string(why) + "; " + std::to_string(archive.entries.size()) +
                       " model(s) read from what is whole");
  return archive;
}

ArchiveFile load_archive(platform::Files& files, const std::filesystem::path& path, AppLog& log) {
  auto text = read_smart_file(files, path, kMaxArchiveBytes);
  if (!text) {
    // A missing file is the normal first-use case and is not logged.
    if (text.error().kind == platform::FileErrorKind::NotFound) return {.entries = {}, .state = ArchiveState::Missing};
    models_line(log, path.string() + " cannot be read (" + text.error().message + ")");
    return {.entries = {}, .state = ArchiveState::Unreadable};
  }
  // The lambda gives the parse outcomes one way out, so the trim below applies to salvaged entries
  // as well.
  auto archive = [&]() -> ArchiveFile {
    if (!json::is_valid_utf8(*text)) return damaged(log, path, "is not UTF-8", with_replacement_characters(*text));
    auto parsed = json::parse(*text);
    if (!parsed) return damaged(log, path, "is not JSON", *text);
    auto list = entries_of(*parsed);
    if (!list) {
      // Valid JSON without an `entries` list counts as damaged, so the next write moves the file
      // aside instead of overwriting it.
      ArchiveFile empty{.entries = {}, .state = ArchiveState::Damaged};
      models_line(log, path.string() + " has no entries; read as empty");
      return empty;
    }
    ArchiveFile read;
    for (const auto& element : *list)
      if (auto entry = read_entry(element)) read.entries.push_back(std::move(*entry));
    return read;
  }();
  // Entries are stored oldest first, so the surplus is cut from the front: with seven in the file,
  // the first two go.
  if (archive.entries.size() > kMaxArchivedModels)
    archive.entries.erase(archive.entries.begin(), archive.entries.end() - kMaxArchivedModels);
  return archive;
}

}  // namespace

Status archive_room(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // An error while asking for the status passes as room, since it may be temporary; only a
  // definite obstacle is refused.
  if (ec || !std::filesystem::exists(status)) return {};
  if (!std::filesystem::is_regular_file(status)) return fail(path.string() + " is not a file");
  const auto bytes = std::filesystem::file_size(path, ec);
  // A file of exactly 8388608 bytes still passes; one byte more is refused.
  if (!ec && bytes > kMaxArchiveBytes)
    return fail(path.string() + " is " + std::to_string(bytes) + " bytes, more than the " +
                std::to_string(kMaxArchiveBytes) + " read");
  return {};
}

std::vector<ArchivedModel> read_model_archive(platform::Files& files, const std::filesystem::path& path, AppLog& log) {
  return load_archive(files, path, log).entries;
}

std::string model_archive_text(const std::vector<ArchivedModel>& entries) {
  json::Array list;
  list.reserve(entries.size());
  for (const auto& e : entries) {
    list.emplace_back(json::Object{{"id", e.id},
                                   {"model", model_value(e.model)},
                                   {"reason", e.reason},
                                   {"savedAtMs", e.saved_at_ms}});
  }
  json::Object document{{"entries", std::move(list)}, {"v", 1}};
  return json::to_pretty(json::Value(std::move(document)));
}

Result<std::vector<std::string>> archive_smart_models(platform::Files& files, const std::filesystem::path& path,
                                                      AppLog& log, const std::vector<ArchiveRequest>& requests) {
  // Held until the return. Without it two callers could load the same list, and the later write
  // would drop the earlier one's model.
  std::lock_guard lock(archive_mutex());
  auto archive = load_archive(files, path, log);
  auto refused = [&](std::string why) -> Result<std::vector<std::string>> {
    models_line(log, "archive not saved (" + why + ")");
    return fail(std::move(why));
  };
  // A file that cannot be read is never replaced: it may hold every model archived so far.
  if (archive.state == ArchiveState::Unreadable) return refused(path.string() + " cannot be read");
  if (archive.state == ArchiveState::Damaged) {
    // The newest request's time names the file moved aside; an empty request list uses 0.
    const auto stamp = requests.empty() ? std::uint64_t{0} : requests.back().saved_at_ms;
    auto moved = settings::move_aside(files, path, std::to_string(stamp));
    // Writing now would destroy the damaged file, which may hold more than was salvaged, so the
    // update is given up.
    if (!moved) return refused("damaged " + path.string() + " kept in place: " + moved.error());
    log.app_log("supervisor: smart models: damaged " + path.string() + " moved aside to " + moved->string());
  }
  auto& entries = archive.entries;
  std::vector<std::string> ids;
  for (const auto& request : requests) {
    const auto& model = request.model;
    const std::string base = "m" + std::to_string(request.saved_at_ms) + "-e" + std::to_string(model.epoch) + "r" +
                             std::to_string(model.revision);
    std::string candidate = base;
    for (unsigned counter = 1;;) {
      // The search covers entries added earlier in this call too. Two requests with time 1000,
      // epoch 2 and revision 5 get "m1000-e2r5" and "m1000-e2r5-2".
      bool taken = std::ranges::any_of(entries, [&](const ArchivedModel& e) { return e.id == candidate; });
      if (!taken) break;
      candidate = base + "-" + std::to_string(++counter);
    }
    entries.push_back(ArchivedModel{candidate, request.saved_at_ms, request.reason, model});
    ids.push_back(std::move(candidate));
  }
  // Five loaded entries plus one new make six, and the oldest is dropped. The returned ids still
  // include one for each request, even if more than five push the earliest out of the file.
  if (entries.size() > kMaxArchivedModels) entries.erase(entries.begin(), entries.end() - kMaxArchivedModels);
  if (auto written = write_smart_file_atomic(files, path, model_archive_text(entries)); !written)
    return refused(written.error());
  return ids;
}

std::optional<std::string> archive_smart_model(platform::Files& files, const std::optional<std::filesystem::path>& path,
                                               AppLog& log, const schema::SmartModel& model, std::string_view reason,
                                               std::uint64_t saved_at_ms) {
  if (!path) return std::nullopt;
  auto ids = archive_smart_models(files, *path, log, {ArchiveRequest{model, std::string(reason), saved_at_ms}});
  // The cause is not passed on here; `archive_smart_models` has already logged it.
  if (!ids || ids->empty()) return std::nullopt;
  return ids->back();
}

LineageEntry lineage_row(std::string id, std::uint64_t saved_at_ms, std::string reason, const schema::SmartModel& model,
                         const std::optional<std::string>& map_fingerprint) {
  LineageEntry row{.id = std::move(id),
                   .saved_at_ms = saved_at_ms,
                   .reason = std::move(reason),
                   .revision = model.revision,
                   .epoch = model.epoch,
                   .tune_id = model.tune_id,
                   .tuned_at = model.tuned_at,
                   .confidence = std::string(schema::enum_word(model.confidence)),
                   .source = std::string(schema::enum_word(model.source)),
                   .usable = true,
                   .why = std::nullopt,
                   .relearn = model.learn && !model.learn->too_new() && model.learn->relearn.has_value()};
  // The first matching reason wins, so a model that is both too new and not accepted reports
  // "tooNew". With no map fingerprint the last test is skipped and the row stays usable.
  if (model.too_new()) {
    row.usable = false;
    row.why = "tooNew";
  } else if (!model.accepted) {
    row.usable = false;
    row.why = "rejected";
  } else if (map_fingerprint && *map_fingerprint != model.fingerprint) {
    row.usable = false;
    row.why = "rigChanged";
  }
  return row;
}

std::vector<LineageEntry> build_model_lineage(const std::optional<schema::SmartModel>& in_force,
                                              const std::vector<ArchivedModel>& entries,
                                              const std::optional<std::string>& map_fingerprint) {
  std::vector<LineageEntry> rows;
  if (in_force) {
    // `updated_at` is signed; a negative value cast directly would wrap to a huge time, so it
    // becomes 0.
    auto saved = in_force->updated_at > 0 ? static_cast<std::uint64_t>(in_force->updated_at) : 0;
    rows.push_back(lineage_row("current", saved, "current", *in_force, map_fingerprint));
  }
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    rows.push_back(lineage_row(it->id, it->saved_at_ms, it->reason, it->model, map_fingerprint));
  return rows;
}

// Rows keep the order they are given in, and `why` is written as null for a usable row instead of
// being left out.
std::string lineage_json(const std::vector<LineageEntry>& rows) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const auto& r : rows) {
    w.begin_object();
    w.key("id");
    w.string(r.id);
    w.key("savedAtMs");
    w.unsigned_integer(r.saved_at_ms);
    w.key("reason");
    w.string(r.reason);
    w.key("revision");
    w.unsigned_integer(r.revision);
    w.key("epoch");
    w.unsigned_integer(r.epoch);
    w.key("tuneId");
    w.string(r.tune_id);
    w.key("tunedAt");
    w.integer(r.tuned_at);
    w.key("confidence");
    w.string(r.confidence);
    w.key("source");
    w.string(r.source);
    w.key("usable");
    w.boolean(r.usable);
    w.key("why");
    if (r.why) {
      w.string(*r.why);
    } else {
      w.null();
    }
    w.key("relearn");
    w.boolean(r.relearn);
    w.end_object();
  }
  w.end_array();
  return out;
}

Result<RollbackModel> prepare_rollback_model(const schema::SmartModel* in_force, const ArchivedModel& entry,
                                             const std::optional<std::string>& map_fingerprint,
                                             std::uint32_t newest_revision, std::uint32_t newest_epoch,
                                             std::uint64_t now_ms) {
  // Stricter than the lineage row: a too new model is also "rejected" here, and a missing or empty
  // fingerprint stops the rollback, because the match cannot be checked.
  if (entry.model.too_new() || !entry.model.accepted) return fail("rejected");
  if (!map_fingerprint || map_fingerprint->empty()) return fail("engineOffline");
  if (*map_fingerprint != entry.model.fingerprint) return fail("rigChanged");

  // A model in force that is too new is treated as absent: its numbers are not counted and its
  // learning is not carried over.
  const schema::SmartModel* current = in_force && !in_force->too_new() ? in_force : nullptr;
  RollbackModel out{.model = entry.model, .rearm = true};
  auto& next = out.model;
  next.epoch = saturating_next(current ? std::max(newest_epoch, current->epoch) : newest_epoch);
  // With a newest revision of 10, a current one of 12 and an archived one of 7, the result is 13.
  // The archived number is included so that the restored model also ranks above its own old copy.
  next.revision = saturating_next(std::max({newest_revision, current ? current->revision : 0u, entry.model.revision}));
  next.updated_at = model_time(now_ms);
  // Taken before the learning states are merged below; the restarted day uses these values
  // whichever way the function goes on.
  auto values = witness_values(next);
  // Two empty tune ids do not count as the same test.
  const bool same_test = current && !current->tune_id.empty() && current->tune_id == next.tune_id;
  auto restart_day = [&](schema::LearnState& l) {
    l.day = schema::LearnDay{.start_ms = now_ms, .run_ms = 0, .count = 0, .values = values};
  };
  if (!same_test) {
    // For another test the archived learning is kept except for its day, and `rearm` stays true.
    // Learning that is too new is left untouched.
    if (next.learn && !next.learn->too_new()) restart_day(*next.learn);
    return out;
  }
  out.rearm = false;
  const schema::LearnState* t = current->learn && !current->learn->too_new() ? &*current->learn : nullptr;
  const bool has_a = next.learn && !next.learn->too_new();
  if (!t && !has_a) return out;
  // If the archived learning is absent or too new, the merge starts from an empty state and takes
  // what the current model has learned.
  schema::LearnState l = has_a ? *next.learn : schema::LearnState{};
  if (t) {
    l.base = t->base;
    l.witness = t->witness;
    // Overwrites only when the current state has one; otherwise the archived value remains.
    if (t->relearn) l.relearn = t->relearn;
    // The result is the union without duplicates: archived 1, 3 and current 3, 5 give 1, 3, 5.
    for (auto node : t->frozen)
      if (std::ranges::find(l.frozen, node) == l.frozen.end()) l.frozen.push_back(node);
  }
  restart_day(l);
  // The open batch is dropped along with the old day, so the restored model does not continue it.
  l.batch.reset();
  next.learn = std::move(l);
  return out;
}

}  // namespace kestrova::smart
