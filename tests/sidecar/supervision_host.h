#pragma once

// What the real-engine supervision cases need of the system they run on: the engine pipe's client
// end and its address, where the stand-in engine program is, and a hard kill
// (supervision_host_posix.cpp, supervision_host_win32.cpp).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/engine_pipe.h"
#include "platform/env.h"

namespace kestrova::sidecar::test {

std::unique_ptr<platform::EnginePipeConnector> make_engine_connector(const platform::Environment& env);
// Where the engine listens for the program: a socket path under KESTROVA_PIPE_DIR, or the pipe name.
std::string engine_address(const platform::Environment& env);
// The folder holding the stand-in kestrova-engine.
std::filesystem::path engine_program_dir();
std::uint32_t own_process_id();
// Ends the process at once, without a chance to clean up.
void kill_hard(std::uint32_t pid);

}  // namespace kestrova::sidecar::test
