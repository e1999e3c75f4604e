#pragma once

// The engine as a process: finding its executable, starting the own fallback engine inside the
// kill-on-close containment, ending it once the service serves the pipe, and ending every other
// engine copy that would hold the single-instance pipe against the service.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "pipe/supervisor_log.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar {

// "kestrova-engine.exe" on Windows, "kestrova-engine" elsewhere.
std::string_view engine_exe_name();

// Whether a process's image name is the engine's (ASCII case ignored; with or without ".exe").
bool is_engine_image(std::string_view image_name);

using FileExists = std::function<bool(const std::filesystem::path&)>;

// Next to the program first, then the development folders under the recorded source tree.
std::optional<std::filesystem::path> locate_engine_exe(const EngineLocations& where,
                                                       const FileExists& exists = {});

// What a start of the fallback engine came to: its process runs, there is no executable to start,
// or the executable would not start.
enum class FallbackStart { Started, Missing, Failed };
// Starts the fallback engine. Never logs.
FallbackStart spawn_fallback_engine(SupervisionContext& ctx, FallbackSlot& slot, FallbackJob& job);

// The recorded child, when it still runs: true. An empty slot, an ended child or a failed check:
// false ("a new one is needed" is decided by the caller from the slot being empty or ended).
enum class FallbackCheck { Empty, Running, Exited, CheckFailed };
FallbackCheck check_fallback_engine(FallbackSlot& slot);
// The process id of the recorded child, if any.
std::optional<std::uint32_t> fallback_process_id(FallbackSlot& slot);

// Ends the own fallback engine when it still runs (logging "killed stale fallback sidecar: {}"
// with the reason) and empties the slot.
void reap_fallback_engine(FallbackSlot& slot, std::string_view reason, pipe::SupervisorLog& log);

// Ends every engine process not started by the service manager; how many were ended.
std::uint32_t kill_stray_engines(platform::ProcessSnapshots& snapshots);

// The engine processes the service manager started.
std::vector<std::uint32_t> service_engine_pids(platform::ProcessSnapshots& snapshots);

}  // namespace kestrova::sidecar
