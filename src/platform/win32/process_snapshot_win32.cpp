// The processes of this machine through a Toolhelp snapshot; full paths where the process can be
// opened for a limited query. The service manager is the process whose image is services.exe.

// windows.h comes before the other system headers, which need its types.
#include "platform/win32/win32_text.h"

#include <tlhelp32.h>

#include <algorithm>

#include "platform/process_snapshot.h"

namespace kestrova::platform {

namespace {

using win32::Handle;

std::optional<std::filesystem::path> image_path_of(DWORD pid) {
  Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return std::nullopt;
  std::wstring buffer(32768, L'\0');
  DWORD size = static_cast<DWORD>(buffer.size());
  if (!::QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &size)) return std::nullopt;
  buffer.resize(size);
  return std::filesystem::path(buffer);
}

class Win32ProcessSnapshots final : public ProcessSnapshots {
 public:
  Result<ProcessList> snapshot() override {
    Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap) return fail("process snapshot: " + win32::last_error_text());
    ProcessList list;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snap.get(), &entry); more; more = ::Process32NextW(snap.get(), &entry)) {
      ProcessEntry e;
      e.process_id = entry.th32ProcessID;
      e.parent_process_id = entry.th32ParentProcessID;
      e.image_name = win32::narrow(entry.szExeFile);
      if (e.process_id != 0) e.image_path = image_path_of(entry.th32ProcessID);
      if (!list.service_manager_pid && ::CompareStringOrdinal(entry.szExeFile, -1, L"services.exe", -1, TRUE) == CSTR_EQUAL)
        list.service_manager_pid = e.process_id;
      list.processes.push_back(std::move(e));
    }
    std::ranges::sort(list.processes, {}, &ProcessEntry::process_id);
    return list;
  }

  bool is_alive(std::uint32_t pid) override {
    Handle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
    return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
  }

  Status terminate(std::uint32_t pid, std::uint32_t code) override {
    Handle process(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (!process) return fail(win32::last_error_text());
    // An ended process stays openable while someone holds a handle to it; it no longer runs.
    if (::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) return fail("process " + std::to_string(pid) + " has ended");
    if (!::TerminateProcess(process.get(), code)) return fail(win32::last_error_text());
    ::WaitForSingleObject(process.get(), 5000);
    return {};
  }
};

}  // namespace

std::unique_ptr<ProcessSnapshots> make_system_process_snapshots() { return std::make_unique<Win32ProcessSnapshots>(); }

}  // namespace kestrova::platform
