#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/posix/fd.h"

namespace kestrova::platform {

namespace {

namespace fs = std::filesystem;

FileError error_from_errno(int err) {
  FileErrorKind kind = FileErrorKind::Other;
  if (err == ENOENT || err == ENOTDIR) kind = FileErrorKind::NotFound;
  if (err == EEXIST) kind = FileErrorKind::AlreadyExists;
  return FileError{kind, std::system_category().message(err)};
}

FileError error_from_code(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return error_from_errno(ec.value());
  return FileError{FileErrorKind::Other, ec.message()};
}

std::unexpected<FileError> last_error() { return std::unexpected(error_from_errno(errno)); }

// A rename is only durable once the folder that holds the names reaches the disk.
void sync_folder_of(const fs::path& path) {
  fs::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

// Writes every byte to an open file, flushed when asked, and closes it.
FileStatus write_all(Fd fd, std::string_view bytes, bool sync) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) return std::unexpected(FileError{FileErrorKind::Other, "failed to write whole buffer"});
    done += static_cast<std::size_t>(n);
  }
  if (sync && ::fsync(fd.get()) != 0) return last_error();
  if (!fd.close()) return last_error();
  return {};
}

class SystemFiles final : public Files {
 public:
  FileResult<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) override {
    // Without O_NONBLOCK, opening a pipe waits for a writer that may never come.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return last_error();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file());
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
    if (size > max_bytes) return std::unexpected(too_large(size, max_bytes));
    std::string out;
    out.reserve(static_cast<std::size_t>(size));
    char buf[65536];
    while (true) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
      // It grew since its size was taken.
      if (out.size() > max_bytes) return std::unexpected(too_large(out.size(), max_bytes, true));
    }
    return out;
  }

  FileStatus create_file(const fs::path& path, std::string_view bytes, bool sync) override {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) return last_error();
    return write_all(std::move(fd), bytes, sync);
  }

  FileStatus write_file(const fs::path& path, std::string_view bytes, bool sync) override {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return last_error();
    return write_all(std::move(fd), bytes, sync);
  }

  FileStatus rename_replace(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    sync_folder_of(to);
    return {};
  }

  FileStatus rename_no_replace(const fs::path& from, const fs::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      sync_folder_of(to);
      return {};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return last_error();
    // A file system without RENAME_NOREPLACE: a hard link also refuses an existing name.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      sync_folder_of(to);
      return {};
    }
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return last_error();
    // Neither is available (some network and FAT mounts): check, then rename. Every writer of
    // these names in this program holds the settings file lock, so only another program could
    // slip in between.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return std::unexpected(error_from_errno(EEXIST));
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    sync_folder_of(to);
    return {};
  }

  FileStatus remove(const fs::path& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  bool exists(const fs::path& path) override {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  FileStatus create_directories(const fs::path& path) override {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(error_from_code(ec));
    return {};
  }

  FileResult<std::vector<std::string>> list(const fs::path& folder) override {
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    if (ec) return std::unexpected(error_from_code(ec));
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

std::unique_ptr<Files> make_system_files() { return std::make_unique<SystemFiles>(); }

FileResult<std::FILE*> open_append_file(const fs::path& path) {
  // O_NOFOLLOW: a link planted under the name never sends the lines elsewhere. O_NONBLOCK: a pipe
  // opened for writing would wait for a reader that may never come.
  Fd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    const int err = errno;
    // A link (ELOOP) or a folder (EISDIR) under the name.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::unexpected(not_a_file());
    return std::unexpected(error_from_errno(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file());
  // A regular file's writes wait for the disk as they should.
  if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd.get(), "a+b");
  if (!file) return last_error();
  (void)fd.release();
  return file;
}

}  // namespace kestrova::platform
