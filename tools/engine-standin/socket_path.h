#pragma once

// Where the stand-in engine listens when no --socket is given.

#include <filesystem>

#include "platform/env.h"

namespace kestrova::standin {

// The socket of the engine pipe, found by the program's own rule (platform::engine_pipe_path), so
// the stand-in always listens where the program looks for the engine.
std::filesystem::path standin_socket_path(const platform::Environment& env);

}  // namespace kestrova::standin
