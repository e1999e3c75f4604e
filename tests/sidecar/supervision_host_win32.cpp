/*
 * Supplies the supervision cases with a named-pipe client, the pipe's name and process control
 * through Windows handles; the environment plays no part in either pipe function.
 */
#include "sidecar/supervision_host.h"

#include "platform/win32/engine_pipe.h"

#include <windows.h>

namespace kestrova::sidecar::test {

std::unique_ptr<platform::EnginePipeConnector> make_engine_connector(const platform::Environment&) {
  return std::make_unique<platform::Win32EnginePipeConnector>();
}

std::string engine_address(const platform::Environment&) { return std::string(platform::kEnginePipeName); }

// The Windows suites sit beside the programs they start.
std::filesystem::path engine_program_dir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A result equal to the buffer's size means the path was cut off, so the buffer doubles, from
    // 260 to 520 and on, until the path fits.
    if (n < path.size()) {
      path.resize(n);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

std::uint32_t own_process_id() { return ::GetCurrentProcessId(); }

void kill_hard(std::uint32_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, pid);
  if (!process) return;
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
}

}  // namespace kestrova::sidecar::test
