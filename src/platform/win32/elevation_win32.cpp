// Raised rights on Windows: the token's elevation, and programs started through the consent
// prompt ("runas") with a hidden window.

#include <windows.h>
// After windows.h, which the following need.
#include <shellapi.h>

#include <vector>

#include "platform/elevation.h"
#include "platform/win32/win32_text.h"

namespace kestrova::platform {

namespace {

// Call it straight after the call that failed. The code is taken before the text is looked up,
// since that lookup may itself change the thread's last error.
SystemError last_error() {
  const DWORD code = ::GetLastError();
  return SystemError{code, win32::error_message(code)};
}

class Win32Elevation final : public Elevation {
 public:
  // A token that cannot be opened or read counts as not elevated, so false does not prove that the
  // rights are missing.
  bool is_elevated() override {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    win32::Handle token(raw);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size)) return false;
    return elevation.TokenIsElevated != 0;
  }

  SystemResult<std::filesystem::path> own_executable() override {
    std::vector<wchar_t> buffer(MAX_PATH);
    // A path that does not fit is cut and n equals the buffer size, so n below the size means a
    // whole path. The buffer doubles from 260 through 520 and 1040 up to 33280; that is past
    // 32768, so a path still cut there ends in an error and the loop cannot run on.
    for (;;) {
      const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
      if (n == 0) return std::unexpected(last_error());
      if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
      if (buffer.size() >= 32768) return std::unexpected(SystemError{ERROR_INSUFFICIENT_BUFFER, win32::error_message(ERROR_INSUFFICIENT_BUFFER)});
      buffer.resize(buffer.size() * 2);
    }
  }

  SystemStatus launch(const std::filesystem::path& file, std::string_view parameters) override {
    const std::wstring params = win32::widen(parameters);
    auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"runas", file.c_str(), params.c_str(), nullptr, SW_HIDE));
    // ShellExecuteW reports success as a value above 32. Anything up to 32 is itself the error
    // code, which is why last_error is not used here.
    if (result <= 32) {
      const DWORD code = static_cast<DWORD>(result);
      return std::unexpected(SystemError{code, win32::error_message(code)});
    }
    return {};
  }

  SystemResult<std::optional<std::uint32_t>> run_and_wait(const std::filesystem::path& file,
                                                          std::string_view parameters) override {
    // info holds bare pointers into these two strings, so they must live until ShellExecuteExW
    // returns.
    const std::wstring path = file.wstring();
    const std::wstring params = win32::widen(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Without this flag the system hands back no process handle, and there would be nothing to
    // wait on.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = L"runas";
    info.lpFile = path.c_str();
    info.lpParameters = params.c_str();
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;
    if (!::ShellExecuteExW(&info)) return std::unexpected(last_error());
    // The start can succeed without a new process to wait for; that counts as exit code 0.
    if (!info.hProcess) return std::optional<std::uint32_t>(0);
    win32::Handle process(info.hProcess);
    ::WaitForSingleObject(process.get(), INFINITE);
    DWORD code = 0;
    // An empty value means the program ran but its exit code could not be read, which differs from
    // the error above for one that never started.
    if (!::GetExitCodeProcess(process.get(), &code)) return std::optional<std::uint32_t>();
    return std::optional<std::uint32_t>(code);
  }
};

}  // namespace

std::unique_ptr<Elevation> make_system_elevation() { return std::make_unique<Win32Elevation>(); }

}  // namespace kestrova::platform
