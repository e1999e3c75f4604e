// The generator's system on Windows: a job object marks a contained start; the standard input is
// an anonymous pipe, looked into before it is read so that a read never blocks.

#include <windows.h>

#include <algorithm>
#include <thread>

#include "host.h"

namespace kestrova::loadgen {

namespace {

// The named parent, held open from the first look so that a reused process id cannot stand in
// for it.
HANDLE parent_handle = nullptr;
std::uint32_t parent_id = 0;

}  // namespace

void ignore_broken_pipes() {}

std::uint32_t own_process_id() { return ::GetCurrentProcessId(); }

bool started_contained() {
  BOOL in_job = FALSE;
  return ::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) && in_job;
}

void remember_parent() {}

bool parent_alive(std::uint32_t named_parent) {
  if (named_parent == 0) return true;
  if (named_parent != parent_id) {
    if (parent_handle) ::CloseHandle(parent_handle);
    parent_id = named_parent;
    parent_handle = ::OpenProcess(SYNCHRONIZE, FALSE, named_parent);
    // A process we may not open still runs; one that is gone cannot be opened at all.
    if (!parent_handle) return ::GetLastError() != ERROR_INVALID_PARAMETER;
  }
  if (!parent_handle) return true;
  return ::WaitForSingleObject(parent_handle, 0) == WAIT_TIMEOUT;
}

bool write_output(std::string_view text) {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD put = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1 << 16));
    if (!::WriteFile(out, text.data() + done, chunk, &put, nullptr) || put == 0) return false;
    done += put;
  }
  return true;
}

long read_input(char* buffer, std::size_t size, std::chrono::milliseconds wait) {
  HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    DWORD waiting = 0;
    if (!::PeekNamedPipe(in, nullptr, 0, nullptr, &waiting, nullptr)) return -1;
    if (waiting > 0) {
      DWORD got = 0;
      const auto want = static_cast<DWORD>(std::min<std::size_t>({size, waiting, 1 << 20}));
      if (!::ReadFile(in, buffer, want, &got, nullptr) || got == 0) return -1;
      return static_cast<long>(got);
    }
    if (std::chrono::steady_clock::now() >= until) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace kestrova::loadgen
