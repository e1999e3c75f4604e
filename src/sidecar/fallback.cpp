/*
 * Finds the engine's executable, starts and tracks one fallback child, and tells the service's
 * engines from stray ones. The child's record lives in a FallbackSlot, whose mutex is taken by
 * each function that reads or changes it. The process scans go by the parent: an engine image
 * whose parent is the service manager belongs to the service, and any other is a stray.
 */
#include "sidecar/fallback.h"

#include "platform/executable_name.h"
#include "text/ascii.h"

#include <system_error>

namespace kestrova::sidecar {

namespace {

bool exists_on_disk(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error code overload, a path that cannot be examined counts as absent instead of
  // throwing.
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

std::string_view engine_exe_name() {
  // Static, because the returned view points into this string and must stay valid after the call.
  static const std::string name = platform::executable_name("kestrova-engine");
  return name;
}

bool is_engine_image(std::string_view image_name) {
  // The whole name must match: "Kestrova-Engine.EXE" does, "kestrova-engine-old.exe" does not.
  auto name = text::ascii_lower(image_name);
  return name == "kestrova-engine.exe" || name == "kestrova-engine";
}

std::optional<std::filesystem::path> locate_engine_exe(const EngineLocations& where, const FileExists& exists) {
  // An empty function falls back to the check on disk. The conditional yields a temporary, which
  // the reference keeps alive until the function returns.
  const auto& found = exists ? exists : FileExists(exists_on_disk);
  const std::filesystem::path exe(engine_exe_name());
  std::vector<std::filesystem::path> candidates;
  if (where.program_dir) candidates.push_back(*where.program_dir / exe);
  if (where.source_dir) {
    candidates.push_back(*where.source_dir / "binaries" / exe);
    // A root directory is its own parent, so it gets no build folder candidates. For a source
    // directory /src/app they lie under /src/sidecar.
    if (where.source_dir->has_parent_path() && where.source_dir->parent_path() != *where.source_dir) {
      for (const char* configuration : {"Release", "Debug"})
        candidates.push_back(where.source_dir->parent_path() / "sidecar" / "KestrovaEngine" / "bin" / configuration /
                             "net8.0" / "win-x64" / "publish" / exe);
    }
  }
  for (auto& candidate : candidates)
    if (found(candidate)) return candidate;
  return std::nullopt;
}

FallbackStart spawn_fallback_engine(SupervisionContext& ctx, FallbackSlot& slot, FallbackJob& job) {
  auto path = locate_engine_exe(ctx.locations);
  if (!path) return FallbackStart::Missing;
  // The containment is made once and reused by later starts. If it cannot be made, nothing is
  // started, so the child does not run outside it.
  if (!job.valid()) {
    auto containment = ctx.processes.create_containment({});
    if (!containment) return FallbackStart::Failed;
    job.containment = std::move(*containment);
  }
  platform::ProcessOptions options;
  options.program = *path;
  options.arguments = ctx.fallback_launch.arguments;
  options.environment = ctx.fallback_launch.environment;
  options.no_window = true;
  auto child = ctx.processes.start(*job.containment, options);
  if (!child) return FallbackStart::Failed;
  // Declared outside the locked block, so the older record is destroyed only after the mutex is
  // released.
  std::unique_ptr<platform::ChildProcess> older;
  {
    std::lock_guard lock(slot.mutex);
    // An older record is only let go; its process, if it still runs, is not ended here.
    older = std::move(slot.child);
    slot.child = std::move(*child);
  }
  return FallbackStart::Started;
}

FallbackCheck check_fallback_engine(FallbackSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.child) return FallbackCheck::Empty;
  // The answer has two levels: the outer one says whether the check worked, the inner one whether
  // the process has ended.
  auto code = slot.child->exit_code();
  if (!code) return FallbackCheck::CheckFailed;
  return *code ? FallbackCheck::Exited : FallbackCheck::Running;
}

std::optional<std::uint32_t> fallback_process_id(FallbackSlot& slot) {
  std::lock_guard lock(slot.mutex);
  if (!slot.child) return std::nullopt;
  return slot.child->process_id();
}

void reap_fallback_engine(FallbackSlot& slot, std::string_view reason, pipe::SupervisorLog& log) {
  std::lock_guard lock(slot.mutex);
  // The slot is emptied whatever follows. A child that has already ended, or whose check fails, is
  // let go without being terminated or logged.
  auto child = std::move(slot.child);
  if (!child) return;
  auto code = child->exit_code();
  if (!code || *code) return;
  (void)child->terminate(1);
  // The terminated process ends at once; the wait only collects it.
  (void)child->wait_for(std::chrono::milliseconds(5000));
  log.line("killed stale fallback sidecar: " + std::string(reason));
}

std::uint32_t kill_stray_engines(platform::ProcessSnapshots& snapshots) {
  auto list = snapshots.snapshot();
  // Without the service manager's id the service's own engine could not be told from a stray, so
  // nothing is ended.
  if (!list || !list->service_manager_pid) return 0;
  std::uint32_t count = 0;
  for (const auto& entry : list->processes) {
    if (!is_engine_image(entry.image_name)) continue;
    // Our own fallback child is a stray by this test too, since its parent is not the service
    // manager.
    if (entry.parent_process_id == *list->service_manager_pid) continue;
    if (snapshots.terminate(entry.process_id, 1)) ++count;
  }
  return count;
}

std::vector<std::uint32_t> service_engine_pids(platform::ProcessSnapshots& snapshots) {
  std::vector<std::uint32_t> pids;
  auto list = snapshots.snapshot();
  // An unknown service manager gives an empty list, and check_pipe_server then refuses every peer
  // while the service is installed.
  if (!list || !list->service_manager_pid) return pids;
  for (const auto& entry : list->processes)
    if (is_engine_image(entry.image_name) && entry.parent_process_id == *list->service_manager_pid)
      pids.push_back(entry.process_id);
  return pids;
}

}  // namespace kestrova::sidecar
