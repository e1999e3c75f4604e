/*
 * Words the refusals of bounded reads, and writes a file that must be new, through the Files
 * interface it is given.
 */
#include "platform/files.h"

namespace kestrova::platform {

FileError too_large(std::uint64_t bytes, std::uint64_t max_bytes, bool at_least) {
  // For example, 11 bytes against a bound of 10 with at_least gives "is at least 11 bytes, more
  // than the 10 read".
  return FileError{FileErrorKind::TooLarge, std::string(at_least ? "is at least " : "is ") + std::to_string(bytes) +
                                                " bytes, more than the " + std::to_string(max_bytes) + " read"};
}

FileError not_a_file() { return FileError{FileErrorKind::NotAFile, "is not a regular file"}; }

FileStatus write_new_file(Files& files, const std::filesystem::path& path, std::string_view bytes, bool sync) {
  auto created = files.create_file(path, bytes, sync);
  if (created || created.error().kind != FileErrorKind::AlreadyExists) return created;
  // NotFound here means that the leftover went away meanwhile, so the name is free all the same.
  if (auto removed = files.remove(path); !removed && removed.error().kind != FileErrorKind::NotFound) return removed;
  // Someone who makes the name again in between gets a refused write, never the bytes.
  return files.create_file(path, bytes, sync);
}

}  // namespace kestrova::platform
