// Opening addresses with the user's browser (ShellExecuteW) and folders with explorer.exe.

// windows.h comes before the other system headers, which need its types.
#include "platform/win32/win32_text.h"

#include <shellapi.h>

#include "platform/shell_open.h"
#include "platform/win32/shell_open.h"

namespace kestrova::platform {

namespace {

class Win32ShellOpen final : public ShellOpen {
 public:
  Status open_url(std::string_view url) override {
    const std::wstring target = win32::widen(url);
    auto code = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (code <= 32) return fail("ShellExecute code " + std::to_string(code));
    return {};
  }

  Status open_folder(const std::filesystem::path& folder) override {
    // explorer.exe from the Windows folder, never whatever the search path finds first.
    wchar_t windows[MAX_PATH + 1];
    UINT n = ::GetWindowsDirectoryW(windows, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return fail("the Windows folder cannot be found: " + win32::last_error_text());
    const std::wstring program = std::wstring(windows, n) + L"\\explorer.exe";
    std::wstring line = L"\"" + program + L"\" \"" + folder.wstring() + L"\"";
    if (folder.wstring().find(L'"') != std::wstring::npos) return fail("a folder name cannot hold a double quote");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &pi))
      return fail("explorer: " + win32::last_error_text());
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {};
  }
};

}  // namespace

std::unique_ptr<ShellOpen> make_win32_shell_open() { return std::make_unique<Win32ShellOpen>(); }

}  // namespace kestrova::platform
