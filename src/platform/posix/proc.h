#pragma once

// Reading one process's entries under /proc, shared by the Linux layers that name processes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::platform {

struct ProcStat {
  // The kernel's short name of the process (at most 15 bytes).
  std::string name;
  char state = '?';
  std::uint32_t parent_pid = 0;
};

std::optional<ProcStat> read_proc_stat(std::uint32_t pid);

// The program's full path; nullopt when it cannot be read (another user's process, a kernel
// thread, an ended process).
std::optional<std::filesystem::path> proc_image_path(std::uint32_t pid);

// The file name of the process's program: from its full path when readable, else the kernel's
// short name; nullopt when the process is gone.
std::optional<std::string> proc_image_name(std::uint32_t pid);

}  // namespace kestrova::platform
