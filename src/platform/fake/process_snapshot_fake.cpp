/*
 * Keeps an in-memory process table that answers snapshots, liveness checks and terminations. A
 * test fills the table, and the code under test then reads it or ends processes in it. A
 * termination that succeeds both removes the entry and records it, so later snapshots and is_alive
 * agree with the record. One mutex covers the table, the scripted failures and the counters.
 */
#include "platform/fake/process_snapshot_fake.h"

namespace kestrova::platform {

void FakeProcessSnapshots::add(ProcessEntry entry) {
  std::lock_guard lock(mutex_);
  auto pid = entry.process_id;
  processes_[pid] = std::move(entry);
}

void FakeProcessSnapshots::remove(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  processes_.erase(pid);
}

void FakeProcessSnapshots::set_service_manager(std::optional<std::uint32_t> pid) {
  std::lock_guard lock(mutex_);
  service_manager_ = pid;
}

void FakeProcessSnapshots::fail_next_snapshot(std::string error) {
  std::lock_guard lock(mutex_);
  snapshot_error_ = std::move(error);
}

void FakeProcessSnapshots::refuse_terminate(std::uint32_t pid, std::string error) {
  std::lock_guard lock(mutex_);
  refusals_[pid] = std::move(error);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> FakeProcessSnapshots::terminated() const {
  std::lock_guard lock(mutex_);
  return terminated_;
}

std::size_t FakeProcessSnapshots::snapshots_taken() const {
  std::lock_guard lock(mutex_);
  return snapshots_;
}

Result<ProcessList> FakeProcessSnapshots::snapshot() {
  std::lock_guard lock(mutex_);
  ++snapshots_;
  // The exchange clears the scripted error as it takes it, so one failure is reported once and the
  // next snapshot works. The attempt has been counted by then.
  if (auto error = std::exchange(snapshot_error_, std::nullopt)) return fail(*error);
  ProcessList list;
  for (const auto& [pid, entry] : processes_) list.processes.push_back(entry);
  // The service manager is named only while its process is in the table, so the list never points
  // to a process it lacks.
  if (service_manager_ && processes_.contains(*service_manager_)) list.service_manager_pid = service_manager_;
  return list;
}

bool FakeProcessSnapshots::is_alive(std::uint32_t pid) {
  std::lock_guard lock(mutex_);
  return processes_.contains(pid);
}

Status FakeProcessSnapshots::terminate(std::uint32_t pid, std::uint32_t code) {
  std::lock_guard lock(mutex_);
  // A refusal is looked up before the table and stays in force, so repeated attempts fail alike
  // and nothing is recorded.
  if (auto it = refusals_.find(pid); it != refusals_.end()) return fail(it->second);
  if (!processes_.erase(pid)) return fail("no such process");
  terminated_.emplace_back(pid, code);
  return {};
}

}  // namespace kestrova::platform
