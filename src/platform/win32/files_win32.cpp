// The file system through the Windows file calls: CreateFileW for reading and writing,
// FlushFileBuffers for durability, MoveFileExW for the two renames.

#include <fcntl.h>
#include <io.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

namespace fs = std::filesystem;
using win32::Handle;

// A missing drive, server or share counts as NotFound just like a missing file. Codes not listed
// become Other, with the system's text to tell them apart.
FileError file_error(DWORD code) {
  FileErrorKind kind = FileErrorKind::Other;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      kind = FileErrorKind::NotFound;
      break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      kind = FileErrorKind::AlreadyExists;
      break;
    default:
      break;
  }
  return FileError{kind, win32::error_text(code)};
}

// Use it directly in the return after a failed call: the code is then read before the local
// handles close, which could overwrite it.
std::unexpected<FileError> last_error() { return std::unexpected(file_error(::GetLastError())); }

// Windows writes at most this much in one call; larger contents go in several.
constexpr DWORD kChunk = 1u << 30;

// Writes every byte to an open file, flushed when asked, and closes it.
FileStatus write_all(Handle file, std::string_view bytes, bool sync) {
  // WriteFile may take less than asked, so the view moves on by what was really put. 2.5 GiB goes
  // as 1, 1 and 0.5 GiB when each call takes its full share; empty contents skip the loop and
  // leave an empty file.
  while (!bytes.empty()) {
    DWORD put = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kChunk));
    if (!::WriteFile(file.get(), bytes.data(), want, &put, nullptr)) return last_error();
    // With no progress the view would never shrink and the loop would not end.
    if (put == 0) return std::unexpected(FileError{FileErrorKind::Other, "the write took no bytes"});
    bytes.remove_prefix(put);
  }
  if (sync && !::FlushFileBuffers(file.get())) return last_error();
  // Closing can fail too. The handle is released and closed by hand so that this failure reaches
  // the caller, which a destructor could not report.
  HANDLE raw = file.release();
  if (!::CloseHandle(raw)) return last_error();
  return {};
}

class Win32Files final : public Files {
 public:
  FileResult<std::string> read_file(const fs::path& path, std::uint64_t max_bytes) override {
    // Sharing reads, writes and deletes lets other programs go on changing, renaming or removing
    // the file while it is read. The size taken below is therefore just a first estimate.
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error();
    // A pipe or a device under the name is no file of ours, and may never end.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(not_a_file());
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) return last_error();
    const auto bytes = static_cast<std::uint64_t>(std::max<LONGLONG>(size.QuadPart, 0));
    // Refuses an oversized file before any of it is read or memory is reserved. The limit is
    // inclusive: with max_bytes 100, a file of 100 bytes passes and one of 101 does not.
    if (bytes > max_bytes) return std::unexpected(too_large(bytes, max_bytes));
    std::string content;
    content.reserve(static_cast<std::size_t>(bytes));
    char buffer[64 * 1024];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) return last_error();
      if (got == 0) break;
      content.append(buffer, got);
      // Catches a file that grew after its size was taken. The total is checked after each block,
      // so content exceeds the limit by at most one 64 KiB buffer before the read stops.
      if (content.size() > max_bytes) return std::unexpected(too_large(content.size(), max_bytes, true));
    }
    return content;
  }

  FileStatus create_file(const fs::path& path, std::string_view bytes, bool sync) override {
    // CREATE_NEW fails on any name already there, a link included, without following it.
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error();
    return write_all(std::move(file), bytes, sync);
  }

  FileStatus write_file(const fs::path& path, std::string_view bytes, bool sync) override {
    // CREATE_ALWAYS empties an existing file on opening, so the old contents are gone before the
    // first new byte is written, even if the writing then fails.
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return last_error();
    return write_all(std::move(file), bytes, sync);
  }

  FileStatus rename_replace(const fs::path& from, const fs::path& to) override {
    // Write-through makes the call return only once the move is on disk. Copying is not allowed
    // for, so a move to another volume fails instead of turning into a slow copy that could stop
    // halfway.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return last_error();
    return {};
  }

  FileStatus rename_no_replace(const fs::path& from, const fs::path& to) override {
    // Without the replace flag a name already taken makes the call fail, which file_error turns
    // into AlreadyExists. The system does check and move in one call, so no separate exists() is
    // needed beforehand.
    if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return last_error();
    return {};
  }

  FileStatus remove(const fs::path& path) override {
    if (!::DeleteFileW(path.c_str())) return last_error();
    return {};
  }

  // A folder counts as existing as well. False also covers a path whose attributes cannot be read
  // for some other reason.
  bool exists(const fs::path& path) override { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  FileStatus create_directories(const fs::path& path) override {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return std::unexpected(FileError{FileErrorKind::Other, ec.message()});
    // Confirms that the name really is a folder now; something else under it is answered as
    // AlreadyExists.
    if (!fs::is_directory(path, ec)) return std::unexpected(file_error(ERROR_ALREADY_EXISTS));
    return {};
  }

  FileResult<std::vector<std::string>> list(const fs::path& folder) override {
    WIN32_FIND_DATAW entry{};
    HANDLE find = ::FindFirstFileW((folder / L"*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return last_error();
    std::vector<std::string> names;
    do {
      std::wstring_view name(entry.cFileName);
      if (name != L"." && name != L"..") names.push_back(win32::narrow(name));
    } while (::FindNextFileW(find, &entry));
    // Read before FindClose, which may overwrite it. ERROR_NO_MORE_FILES is the normal end; any
    // other code means the listing broke off, and the names gathered so far are dropped.
    DWORD why = ::GetLastError();
    ::FindClose(find);
    if (why != ERROR_NO_MORE_FILES) return std::unexpected(file_error(why));
    // The order compares bytes, so it does not depend on the file system: "B.txt" comes before
    // "a.txt".
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace

std::unique_ptr<Files> make_system_files() { return std::make_unique<Win32Files>(); }

// Opens or creates the file and returns a stream that the caller must close with fclose. The
// handle asks for FILE_APPEND_DATA and no general write right, so the system itself puts each
// write at the current end, even when another program appends too.
FileResult<std::FILE*> open_append_file(const fs::path& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, never what it points to; it is then refused.
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) {
    // Saved first because the attribute query below may replace it. A folder cannot be opened this
    // way and yields a plain access error, so the query is what tells the two apart.
    const DWORD why = ::GetLastError();
    // A folder under the name.
    if (const DWORD attributes = ::GetFileAttributesW(path.c_str());
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      return std::unexpected(not_a_file());
    return std::unexpected(file_error(why));
  }
  // A pipe or a device under the name is no file of ours, and may never take the bytes.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return std::unexpected(not_a_file());
  // Asks the open handle and not the path, so the answer is about the very file that will be
  // written, even if the name is given to another one meanwhile.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file.get(), &info)) return last_error();
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(not_a_file());
  // Ownership moves in steps. On success the descriptor owns the handle, so the Handle lets go
  // right after; on failure the Handle still closes it. From there _close, or fclose once a stream
  // exists, closes everything beneath.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_APPEND | _O_BINARY);
  if (fd < 0) return std::unexpected(FileError{FileErrorKind::Other, "the file cannot be opened for appending"});
  (void)file.release();
  std::FILE* stream = ::_fdopen(fd, "a+b");
  if (!stream) {
    ::_close(fd);
    return std::unexpected(FileError{FileErrorKind::Other, "the file cannot be opened for appending"});
  }
  return stream;
}

}  // namespace kestrova::platform
