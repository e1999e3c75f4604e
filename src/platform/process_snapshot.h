#pragma once

// The processes running on this machine, as one snapshot, for the code that looks for engine
// copies it must end and for the readiness checks that list running programs.
//
// Windows: a Toolhelp process snapshot (image names from the entries, full paths where the
// process can be opened); the service manager is the process whose image is `services.exe`.
// Linux: /proc; the service manager is the process that starts system services, process 1.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/result.h"

namespace kestrova::platform {

struct ProcessEntry {
  std::uint32_t process_id = 0;
  std::uint32_t parent_process_id = 0;
  // The file name of the program, as the system reports it (letter case kept).
  std::string image_name;
  // The program's full path, when this program may read it.
  std::optional<std::filesystem::path> image_path;

  bool operator==(const ProcessEntry&) const = default;
};

struct ProcessList {
  // Ascending process ids.
  std::vector<ProcessEntry> processes;
  // The process that runs system services; a process whose parent it is was started as a
  // service. Absent when the snapshot does not show it.
  std::optional<std::uint32_t> service_manager_pid;
};

class ProcessSnapshots {
 public:
  virtual ~ProcessSnapshots() = default;
  // Every process visible to this program at one moment.
  virtual Result<ProcessList> snapshot() = 0;
  // Whether a process of this id runs now (an ended process whose exit nobody has collected yet
  // does not run).
  virtual bool is_alive(std::uint32_t pid) = 0;
  // Ends the process of this id at once with `code` as its exit code. Fails when the rights are
  // missing or no such process runs.
  virtual Status terminate(std::uint32_t pid, std::uint32_t code) = 0;
};

std::unique_ptr<ProcessSnapshots> make_system_process_snapshots();

}  // namespace kestrova::platform
