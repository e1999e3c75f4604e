#pragma once

// The file system, as the settings storage and the other persisted files use it.
//
// Every operation is one step that either happens or reports why not, so that callers can build
// their crash-safe sequences (write a sibling, flush it, rename it over the target) from steps they
// can also fault in tests (platform/fake/files_fake.h). Paths are used as given.
//
// Windows-shaped notes for the win32 implementation: read and write go through CreateFileW (a
// read refuses a handle whose GetFileType is not FILE_TYPE_DISK; create_file is CREATE_NEW);
// `sync` is FlushFileBuffers; rename_replace is MoveFileExW(MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH); rename_no_replace is MoveFileExW without MOVEFILE_REPLACE_EXISTING
// (ERROR_ALREADY_EXISTS / ERROR_FILE_EXISTS become FileErrorKind::AlreadyExists); the errors
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_DRIVE, ERROR_BAD_NETPATH and
// ERROR_BAD_NET_NAME become FileErrorKind::NotFound.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::platform {

enum class FileErrorKind : std::uint8_t {
  // The file or one of its folders does not exist.
  NotFound,
  // The destination of a rename without replacement, or the file to create, exists.
  AlreadyExists,
  // A read found something other than a regular file under the name (a folder, a pipe, a device).
  NotAFile,
  // A read found a file longer than it takes.
  TooLarge,
  Other,
};

struct FileError {
  FileErrorKind kind = FileErrorKind::Other;
  // The system's own text for the error.
  std::string message;
};

template <class T>
using FileResult = std::expected<T, FileError>;
using FileStatus = std::expected<void, FileError>;

// The refusals of a bounded read, in the same words on every system: "is {n} bytes, more than
// the {max} read" (at least n, when the file grew while it was read), and "is not a regular file".
FileError too_large(std::uint64_t bytes, std::uint64_t max_bytes, bool at_least = false);
FileError not_a_file();

class Files {
 public:
  virtual ~Files() = default;

  // The whole content of a regular file (a link to one is followed) of at most `max_bytes`.
  // Anything else under the name (a folder, a pipe, a device) is refused at once, never waited
  // for (NotAFile); a longer file is refused (TooLarge) after reading at most one byte past the
  // bound, so that a file that never ends costs no more than that.
  virtual FileResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) = 0;

  // Creates or truncates `path` and writes every byte (a write interrupted by the system is
  // repeated; a write that takes no bytes is an error); with `sync`, the data is on the disk before
  // this returns. The file is closed in every case. On an error the file may hold part of the bytes.
  virtual FileStatus write_file(const std::filesystem::path& path, std::string_view bytes, bool sync) = 0;

  // Creates `path` new and writes every byte as write_file does. Whatever already has the name (a
  // file, a link, a pipe) is AlreadyExists and is neither followed nor touched.
  virtual FileStatus create_file(const std::filesystem::path& path, std::string_view bytes, bool sync) = 0;

  // Renames `from` to `to`, replacing a file already there, in one step.
  virtual FileStatus rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // Renames `from` to `to` only when nothing of that name exists (FileErrorKind::AlreadyExists
  // otherwise); never replaces anything, even when another process creates `to` meanwhile.
  virtual FileStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // Deletes a file.
  virtual FileStatus remove(const std::filesystem::path& path) = 0;

  // Whether a file, folder or anything else has this name.
  virtual bool exists(const std::filesystem::path& path) = 0;

  // Creates a folder and its missing parents; an existing folder is success.
  virtual FileStatus create_directories(const std::filesystem::path& path) = 0;

  // The names (not paths) of the entries of a folder, in ascending byte order.
  virtual FileResult<std::vector<std::string>> list(const std::filesystem::path& folder) = 0;
};

// The real file system of this machine.
std::unique_ptr<Files> make_system_files();

// Opens a file of the program's own to append to (a log, a day file), created when missing, for
// reading and appending ("a+b"). Only a regular file is opened, and never waited for: a link under
// the name is refused, not followed, and so are a folder, a pipe and a device (NotAFile). On
// Windows other processes may read, write and delete it meanwhile. The caller closes it.
FileResult<std::FILE*> open_append_file(const std::filesystem::path& path);

// A temporary sibling written as a new file: a leftover of the name (from a crash, or planted) is
// removed first, the entry itself and never what a link points to, and the file is then created
// new, so the bytes never go through a link that was already there.
FileStatus write_new_file(Files& files, const std::filesystem::path& path, std::string_view bytes, bool sync);

}  // namespace kestrova::platform
