#pragma once

// A process table that the test writes: snapshots list it, terminations are recorded and take
// the process out of it, and scripted failures stand for missing rights or a failed snapshot.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process_snapshot.h"

namespace kestrova::platform {

class FakeProcessSnapshots final : public ProcessSnapshots {
 public:
  // Adds or replaces the process of this id.
  void add(ProcessEntry entry);
  void remove(std::uint32_t pid);
  void set_service_manager(std::optional<std::uint32_t> pid);
  void fail_next_snapshot(std::string error);
  // Terminating this process fails with `error` (and leaves it running).
  void refuse_terminate(std::uint32_t pid, std::string error);

  // Every successful termination: (process id, exit code), in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> terminated() const;
  std::size_t snapshots_taken() const;

  Result<ProcessList> snapshot() override;
  bool is_alive(std::uint32_t pid) override;
  Status terminate(std::uint32_t pid, std::uint32_t code) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, ProcessEntry> processes_;
  std::optional<std::uint32_t> service_manager_;
  std::optional<std::string> snapshot_error_;
  std::map<std::uint32_t, std::string> refusals_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> terminated_;
  std::size_t snapshots_ = 0;
};

}  // namespace kestrova::platform
