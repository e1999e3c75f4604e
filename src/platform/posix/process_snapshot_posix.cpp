/*
 * Lists the processes found under /proc, and checks or kills one by its id. A snapshot is gathered
 * entry by entry while processes come and go, so it does not show one single moment. No state is
 * kept, and the calls by id refuse numbers that kill() could take for more than one process.
 */
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>

#include "platform/posix/fd.h"
#include "platform/posix/proc.h"
#include "platform/process_snapshot.h"

namespace kestrova::platform {

namespace {

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  std::uint32_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole name must be a number: "12ab" stops at 'a' and is refused, as are "self" and "0".
  if (ec != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
  return pid;
}

// A process id that names exactly one process to the system: 0 and ids beyond the signed range
// would name process groups or every process.
bool addressable(std::uint32_t pid) { return pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX); }

class ProcSnapshots final : public ProcessSnapshots {
 public:
  Result<ProcessList> snapshot() override {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc", ec);
    if (ec) return fail("/proc: " + ec.message());
    ProcessList list;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      auto pid = parse_pid(it->path().filename().string());
      if (!pid) continue;
      auto stat = read_proc_stat(*pid);
      // The process ended while the folder was walked.
      if (!stat) continue;
      ProcessEntry entry;
      entry.process_id = *pid;
      entry.parent_process_id = stat->parent_pid;
      entry.image_path = proc_image_path(*pid);
      entry.image_name = entry.image_path ? entry.image_path->filename().string() : stat->name;
      list.processes.push_back(std::move(entry));
    }
    std::ranges::sort(list.processes, {}, &ProcessEntry::process_id);
    // After the sort, process 1 can only be at the front.
    if (!list.processes.empty() && list.processes.front().process_id == 1) list.service_manager_pid = 1;
    return list;
  }

  bool is_alive(std::uint32_t pid) override {
    if (!addressable(pid)) return false;
    // A zombie keeps its entry and still answers kill(), so the state letter decides.
    if (auto stat = read_proc_stat(pid)) return stat->state != 'Z' && stat->state != 'X';
    // Signal 0 sends nothing and only tests the id; EPERM means the process exists but may not be
    // signalled.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }

  // An end by SIGKILL carries no exit code, so the second argument is not used.
  Status terminate(std::uint32_t pid, std::uint32_t) override {
    if (!addressable(pid)) return fail(system_error_text(ESRCH));
    if (::kill(static_cast<pid_t>(pid), SIGKILL) != 0) return fail(system_error_text(errno));
    return {};
  }
};

}  // namespace

std::unique_ptr<ProcessSnapshots> make_system_process_snapshots() { return std::make_unique<ProcSnapshots>(); }

}  // namespace kestrova::platform
