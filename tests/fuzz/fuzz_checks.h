#pragma once

// What must hold for ANY input to the JSON core and the record text reader. The fuzz targets call
// these on generated inputs; the corpus suite calls them on the checked-in tricky documents, so a
// rule broken once stays covered by every build.

#include <optional>
#include <string>
#include <string_view>

#include "json/result.h"

namespace kestrova::fuzz {

// json::parse, the skipping reader and both writers. Returns the first broken rule, if any.
std::optional<std::string> check_json(std::string_view input);

// The record codec reading the input as text (EngineConfig and a nested record using every rule
// kind), compared with reading the parsed value and with its own written form.
std::optional<std::string> check_records(std::string_view input);

// One line from the engine: the line parser, the readers of a reply's payload and of every event,
// and the log lines they lead to (one physical line each, no control characters).
std::optional<std::string> check_engine_line(std::string_view input);

// settings.json holding the input, loaded as at start-up (recovery included), in memory: whatever
// the bytes, they are still there afterwards, in the file or in the copy moved aside.
std::optional<std::string> check_settings_load(std::string_view input);

// The input as a request head (fed whole and in pieces) and as the frames of a page.
std::optional<std::string> check_http(std::string_view input);

// The input as a page's message to the bridge, with the argument records decoded: a message with
// an id is answered exactly once, every reply is valid UTF-8 JSON, and no reply echoes much.
std::optional<std::string> check_bridge(std::string_view input);

// The smart store's readers of the user's files, in memory: models.json (whatever the bytes, the
// models read before are still there after the next archive write, or the bytes are kept aside),
// one trial day file (each minute line that reads writes back the same), history.jsonl (rows in
// time order, within the bound, kept by the next append) and a test report and the report index
// (their rows write and read back the same).
std::optional<std::string> check_smart_archive(std::string_view input);
std::optional<std::string> check_trial_day(std::string_view input);
std::optional<std::string> check_history_rows(std::string_view input);
std::optional<std::string> check_tune_reports(std::string_view input);

// The nested record read from text and written compact, or the reader's error.
Result<std::string> nested_record_compact(std::string_view input);

}  // namespace kestrova::fuzz
