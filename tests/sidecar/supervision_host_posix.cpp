/*
 * Supplies the supervision cases with a Unix socket client, the engine's socket path and process
 * control by signal, with the connector and the address both derived from the same environment.
 */
#include "sidecar/supervision_host.h"

#include <signal.h>
#include <unistd.h>

#include "platform/posix/engine_pipe.h"

namespace kestrova::sidecar::test {

std::unique_ptr<platform::EnginePipeConnector> make_engine_connector(const platform::Environment& env) {
  return std::make_unique<platform::UnixEnginePipeConnector>(env);
}

std::string engine_address(const platform::Environment& env) {
  return platform::engine_pipe_path(env, platform::kEnginePipeName).string();
}

// KESTROVA_ENGINE_STANDIN has to name the program itself; its file name is dropped here.
std::filesystem::path engine_program_dir() { return std::filesystem::path(KESTROVA_ENGINE_STANDIN).parent_path(); }

std::uint32_t own_process_id() { return static_cast<std::uint32_t>(::getpid()); }

void kill_hard(std::uint32_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

}  // namespace kestrova::sidecar::test
