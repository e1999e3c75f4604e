// The process environment on Windows, read as UTF-16 and handed on as UTF-8. The folder names
// (APPDATA, LOCALAPPDATA, ProgramData, TEMP) are normally set; when one is not, the system's
// known folder of that name answers.

// windows.h comes before the other system headers, which need its types.
#include "platform/win32/win32_text.h"

#include <shlobj.h>

#include "platform/env.h"

namespace kestrova::platform {

namespace {

std::optional<std::string> read_variable(std::string_view name) {
  const std::wstring wide = win32::widen(name);
  DWORD n = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) {
    // Set but empty reads as 0 too; only a missing variable sets this error.
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  DWORD got = ::GetEnvironmentVariableW(wide.c_str(), value.data(), n);
  if (got == 0 || got >= n) return std::nullopt;
  value.resize(got);
  return win32::narrow(value);
}

std::optional<std::string> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::string> out;
  if (SUCCEEDED(hr) && path) out = win32::narrow(path);
  ::CoTaskMemFree(path);
  return out;
}

std::optional<std::string> system_folder_for(std::string_view name) {
  if (name == "APPDATA") return known_folder(FOLDERID_RoamingAppData);
  if (name == "LOCALAPPDATA") return known_folder(FOLDERID_LocalAppData);
  if (name == "ProgramData") return known_folder(FOLDERID_ProgramData);
  if (name == "TEMP") {
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH) return std::nullopt;
    std::wstring path(buffer, n);
    if (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return win32::narrow(path);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  auto v = read_variable(name);
  if (v && !v->empty()) return v;
  if (auto folder = system_folder_for(name)) return folder;
  return v;
}

}  // namespace kestrova::platform
