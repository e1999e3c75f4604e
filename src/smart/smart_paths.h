#pragma once

// The `smart` folder of the program's data folder and the files in it. Every path operation
// yields nothing when the data folder cannot be named (APPDATA not set); a caller that gets
// nothing leaves the disk alone. Nothing here creates anything.

#include <cstdint>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>

#include "json/result.h"
#include "platform/env.h"
#include "platform/files.h"

namespace kestrova::smart {

using OptionalPath = std::optional<std::filesystem::path>;

OptionalPath smart_dir(const platform::Environment& env);
OptionalPath smart_models_path(const platform::Environment& env);
OptionalPath smart_history_path(const platform::Environment& env);
OptionalPath curves_snapshot_path(const platform::Environment& env);
OptionalPath trial_dir(const platform::Environment& env);

// A smart file read whole when it is a regular file of at most `max_bytes`. A bigger one is not
// read (and never moved or deleted for its size): the error says "is {n} bytes, more than the
// {max} read"; a pipe, a device or a folder in its place is refused at once.
platform::FileResult<std::string> read_smart_file(platform::Files& files, const std::filesystem::path& path,
                                                  std::uint64_t max_bytes);

// Replaces the whole target through its sibling with the extension `tmp` (models.json gives
// models.tmp), created new and flushed before the rename; one attempt each step. "no parent folder",
// "create {folder}: {}" or "write {target}: {}"; no temporary file is left behind.
Status write_smart_file_atomic(platform::Files& files, const std::filesystem::path& target, std::string_view bytes);

}  // namespace kestrova::smart
