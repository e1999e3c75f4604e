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

// The nested record read from text and written compact, or the reader's error.
Result<std::string> nested_record_compact(std::string_view input);

}  // namespace kestrova::fuzz
