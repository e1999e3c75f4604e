/*
 * Backs the platform's file interface with one ordered map from path to bytes, so a check can
 * plant a file, run code that reads and writes through the interface, and then inspect the map
 * directly. A step is refused only for a missing source, an occupied target or a read over its
 * size limit. Folders are not stored: one shows only as the parent part of a file's path.
 */
#pragma once

// The file system in memory for the fuzz checks: files by path, every step succeeding.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kestrova::fuzz {

using platform::FileError;
using platform::FileErrorKind;

class MemoryFiles final : public platform::Files {
 public:
  using Path = std::filesystem::path;

  platform::FileResult<std::string> read_file(const Path& path, std::uint64_t max_bytes) override {
    auto it = files.find(path);
    if (it == files.end()) return std::unexpected(FileError{FileErrorKind::NotFound, "not found"});
    // The bound is inclusive: with a limit of 10, a file of 10 bytes is read and one of 11 is
    // refused.
    if (it->second.size() > max_bytes) return std::unexpected(platform::too_large(it->second.size(), max_bytes));
    return it->second;
  }
  platform::FileStatus create_file(const Path& path, std::string_view bytes, bool sync) override {
    if (files.contains(path)) return std::unexpected(FileError{FileErrorKind::AlreadyExists, "exists"});
    return write_file(path, bytes, sync);
  }
  platform::FileStatus write_file(const Path& path, std::string_view bytes, bool) override {
    files[path] = std::string(bytes);
    return {};
  }
  platform::FileStatus rename_replace(const Path& from, const Path& to) override {
    auto it = files.find(from);
    if (it == files.end()) return std::unexpected(FileError{FileErrorKind::NotFound, "not found"});
    // `it` stays valid although `files[to]` may insert, because a std::map never moves its nodes.
    files[to] = std::move(it->second);
    files.erase(from);
    return {};
  }
  platform::FileStatus rename_no_replace(const Path& from, const Path& to) override {
    if (files.contains(to)) return std::unexpected(FileError{FileErrorKind::AlreadyExists, "exists"});
    return rename_replace(from, to);
  }
  platform::FileStatus remove(const Path& path) override {
    if (files.erase(path) == 0) return std::unexpected(FileError{FileErrorKind::NotFound, "not found"});
    return {};
  }
  bool exists(const Path& path) override { return files.contains(path); }
  platform::FileStatus create_directories(const Path&) override { return {}; }
  platform::FileResult<std::vector<std::string>> list(const Path& folder) override {
    std::vector<std::string> names;
    // Only direct children match, and a folder nobody wrote to gives an empty list, not an error.
    for (const auto& [path, bytes] : files)
      if (path.parent_path() == folder) names.push_back(path.filename().string());
    return names;
  }

  std::map<Path, std::string> files;
};

}  // namespace kestrova::fuzz
