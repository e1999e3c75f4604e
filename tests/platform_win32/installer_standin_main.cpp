// A program standing in for the installers the program starts: it appends its command line to
// "<its own path>.log" and ends with the code written in "<its own path>.exit" (0 without one).
// With "--linger" it then waits until it is ended.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int main() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 100;
  const std::wstring base(self, n);
  const std::wstring line = ::GetCommandLineW();
  {
    std::string utf8(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, line.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
    if (!utf8.empty()) utf8.pop_back();
    std::ofstream log(std::filesystem::path(base + L".log"), std::ios::app | std::ios::binary);
    log << utf8 << "\n";
  }
  if (line.find(L"--linger") != std::wstring::npos) ::Sleep(INFINITE);
  std::ifstream exit_file(std::filesystem::path(base + L".exit"));
  unsigned long code = 0;
  if (exit_file >> code) return static_cast<int>(code);
  return 0;
}
