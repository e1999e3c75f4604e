// Installing an update on Windows: the package over WinHTTP, and in the elevated copy a folder
// only administrators can write, the wait for the program, Windows Installer, and the restart as
// the logged-in user.

#include <windows.h>
// After windows.h, which the following need.
#include <winhttp.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <optional>
#include <vector>

#include "platform/command_line.h"
#include "platform/update_host.h"
#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

// Call it straight after the failed call: any system call in between may replace the code.
SystemError last_error() {
  const DWORD code = ::GetLastError();
  return SystemError{code, win32::error_message(code)};
}

using InternetHandle = win32::OwnedHandle<HINTERNET, &::WinHttpCloseHandle>;

// Reads the code first, as the lookups below may change it. The system's message table is tried
// before WinHTTP's own; if neither knows code 12345, the result is "error (os error 12345)".
std::string winhttp_error() {
  const DWORD code = ::GetLastError();
  auto text = win32::error_message(code);
  if (text.empty()) {
    // WinHTTP's own codes live in its module's message table.
    wchar_t* buffer = nullptr;
    // The function allocates the buffer itself, so its address is passed and LocalFree releases
    // it.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer),
                                     0, nullptr);
    if (n > 0 && buffer) text = win32::narrow(std::wstring_view(buffer, n));
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  }
  return (text.empty() ? "error" : text) + " (os error " + std::to_string(code) + ")";
}

// Fetches one address with a blocking GET and returns the whole body in memory. Failures up to and
// including the status are Kind::Request; those while reading the body are Kind::Read, and what
// was read by then is discarded.
class WinHttpDownloader final : public Downloader {
 public:
  std::expected<std::string, DownloadError> get(std::string_view url) override {
    using Kind = DownloadError::Kind;
    auto request_error = [](std::string text) { return std::unexpected(DownloadError{Kind::Request, std::move(text)}); };
    std::wstring wide = win32::widen(url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 with a null pointer asks WinHttpCrackUrl to point into `wide` instead of
    // copying. The parts are not NUL-terminated, so they are used with their lengths, and `wide`
    // has to outlive them.
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return request_error(winhttp_error());
    if (parts.nScheme != INTERNET_SCHEME_HTTPS) return request_error("only https addresses are fetched");
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The query is split off from the path and must be put back: "/a.msi" and "?v=2" give
    // "/a.msi?v=2".
    if (parts.lpszExtraInfo) path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    // Session, connection and request are declared in the order they depend on each other, so they
    // close in reverse.
    InternetHandle session(::WinHttpOpen(L"Kestrova", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                         WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return request_error(winhttp_error());
    InternetHandle connection(::WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) return request_error(winhttp_error());
    InternetHandle request(::WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request) return request_error(winhttp_error());
    if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request.get(), nullptr))
      return request_error(winhttp_error());
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return request_error(winhttp_error());
    // WinHTTP counts an error page as a successful exchange, so without this test its text would
    // be returned as the package.
    if (status >= 400 && status <= 599)
      return request_error("HTTP status client error (" + std::to_string(status) + ") for url (" + std::string(url) + ")");
    std::string body;
    for (;;) {
      DWORD available = 0;
      if (!::WinHttpQueryDataAvailable(request.get(), &available))
        return std::unexpected(DownloadError{Kind::Read, winhttp_error()});
      // Zero bytes available means the response has ended.
      if (available == 0) break;
      const auto at = body.size();
      body.resize(at + available);
      DWORD read = 0;
      if (!::WinHttpReadData(request.get(), body.data() + at, available, &read))
        return std::unexpected(DownloadError{Kind::Read, winhttp_error()});
      // Trims the room made above to what arrived: with 8192 available and 5000 read, the body
      // grows by 5000 and has no zero bytes in its middle.
      body.resize(at + read);
    }
    return body;
  }
};

std::filesystem::path windows_folder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  const UINT n = ::GetSystemWindowsDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
  // When the buffer is too small the call returns the size it needs, so a result of n or more is
  // not a path; both failures fall back to the usual folder.
  if (n == 0 || n >= buffer.size()) return std::filesystem::path(L"C:\\Windows");
  return std::filesystem::path(std::wstring(buffer.data(), n));
}

// Gives the full path of a running program, or nothing for a process that has ended or may not be
// opened. `size` goes in as the room in characters and comes back as the length without the NUL.
std::optional<std::filesystem::path> image_of(DWORD pid) {
  win32::Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  std::vector<wchar_t> buffer(32768);
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer.data(), size));
}

bool same_file_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// Waits without a limit and returns the program's exit code, whatever it is; an error means only
// that it could not be started or its code not read. The command line is taken by value because
// CreateProcessW may write into the buffer.
SystemResult<std::uint32_t> run_and_wait(const std::filesystem::path& program, std::wstring command_line) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
    return std::unexpected(last_error());
  win32::Handle process(info.hProcess);
  win32::Handle thread(info.hThread);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return std::unexpected(last_error());
  return static_cast<std::uint32_t>(code);
}

class Win32UpdateHost final : public UpdateHost {
 public:
  SystemResult<std::filesystem::path> protected_folder() override {
    std::filesystem::path base;
    {
      std::vector<wchar_t> buffer(32768);
      const DWORD n = ::GetEnvironmentVariableW(L"ProgramData", buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0 || n >= buffer.size()) return std::unexpected(SystemError{ERROR_ENVVAR_NOT_FOUND, "ProgramData is not set"});
      base = std::filesystem::path(std::wstring(buffer.data(), n)) / L"Kestrova";
    }
    std::error_code ec;
    // A failure here is not looked at, because CreateDirectoryW below fails in turn when the
    // parent is missing.
    std::filesystem::create_directories(base, ec);
    const auto folder = base / L"update";
    // The system and the administrators only, nothing inherited: a user cannot put or change a
    // file here between the check and the install.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // OICI passes the access list on to the files and folders made inside, so the copied package
    // gets it too.
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                                                SDDL_REVISION_1, &descriptor, nullptr))
      return std::unexpected(last_error());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // An older folder (whoever made it) is removed and made afresh with this access list.
    std::filesystem::remove_all(folder, ec);
    // Fails if the folder still exists, so one that could not be removed, with its older access
    // list, is not returned.
    const BOOL made = ::CreateDirectoryW(folder.c_str(), &attributes);
    // Taken before LocalFree, which may change the last error.
    const SystemError error = made ? SystemError{} : last_error();
    ::LocalFree(descriptor);
    if (!made) return std::unexpected(error);
    return folder;
  }

  SystemStatus copy_file(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // FALSE allows an existing target to be overwritten. The copy has to come before the handle is
    // opened, because that handle shares no writing.
    if (!::CopyFileW(from.c_str(), to.c_str(), FALSE)) return std::unexpected(last_error());
    // Held open, shared for reading only, until this copy of the program ends: neither the file
    // nor its folders can be renamed, replaced or written between the check and the install.
    held_.reset(::CreateFileW(to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held_) return std::unexpected(last_error());
    return {};
  }

  bool wait_for_exit(std::uint32_t pid, std::chrono::milliseconds limit) override {
    win32::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, pid));
    // A number that no longer opens is taken as a process that has already ended.
    if (!process) return true;
    // False means the time ran out. The limit becomes a DWORD of milliseconds, so it must not be
    // negative, and 0xFFFFFFFF would mean waiting for ever.
    return ::WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  }

  std::uint32_t end_processes_of(const std::filesystem::path& executable) override {
    win32::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return 0;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is set beforehand.
    entry.dwSize = sizeof entry;
    std::uint32_t ended = 0;
    const DWORD self = ::GetCurrentProcessId();
    for (BOOL more = ::Process32FirstW(snap.get(), &entry); more; more = ::Process32NextW(snap.get(), &entry)) {
      // Leaves out this process, which may run from the same file, and number 0, the idle process.
      if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
      // The snapshot holds only the file name, so the full path is asked for by number; a process
      // that does not tell it is left alone.
      auto image = image_of(entry.th32ProcessID);
      if (!image || !same_file_name(*image, executable)) continue;
      win32::Handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID));
      // TerminateProcess returns before the process is gone, and its file stays in use until then.
      // The wait gives it up to 5 seconds, and it is counted either way.
      if (process && ::TerminateProcess(process.get(), 1)) {
        ::WaitForSingleObject(process.get(), 5000);
        ++ended;
      }
    }
    return ended;
  }

  SystemResult<std::uint32_t> install_package(const std::filesystem::path& package) override {
    // The full path keeps the search path from deciding which msiexec.exe runs.
    const auto msiexec = windows_folder() / L"System32" / L"msiexec.exe";
    std::string line = quote_command_argument(win32::narrow(msiexec.wstring())) + " /i " +
                       quote_command_argument(win32::narrow(package.wstring())) + " /passive /norestart";
    // The result is Windows Installer's own exit code, for the caller to judge. As /norestart
    // holds back the restart, 3010 means installed with a restart still due.
    return run_and_wait(msiexec, win32::widen(line));
  }

  SystemStatus start_as_user(const std::filesystem::path& executable) override {
    // Explorer runs as the logged-in user without raised rights; it starts what it is given.
    const auto explorer = windows_folder() / L"explorer.exe";
    std::string line = quote_command_argument(win32::narrow(explorer.wstring())) + " " +
                       quote_command_argument(win32::narrow(executable.wstring()));
    // A named, writable copy, since CreateProcessW may change the command line it is given.
    std::wstring wide = win32::widen(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Not waited for: success says that Explorer was started, not that the program is running.
    if (!::CreateProcessW(explorer.c_str(), wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
      return std::unexpected(last_error());
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return {};
  }

 private:
  // Keeps the copied package open, so this object has to live until install_package has returned.
  win32::Handle held_;
};

}  // namespace

std::unique_ptr<Downloader> make_system_downloader() { return std::make_unique<WinHttpDownloader>(); }
std::unique_ptr<UpdateHost> make_system_update_host() { return std::make_unique<Win32UpdateHost>(); }

}  // namespace kestrova::platform
