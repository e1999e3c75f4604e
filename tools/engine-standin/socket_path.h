#pragma once

// Where the stand-in engine listens when no --socket is given.

#include <filesystem>

#include "platform/env.h"

namespace kestrova::standin {

// `${dir}/kestrova-engine.sock`, dir being KESTROVA_PIPE_DIR when set (tests), else
// XDG_RUNTIME_DIR, else /tmp/kestrova-<uid>: the same place the program looks for the engine.
std::filesystem::path standin_socket_path(const platform::Environment& env, unsigned uid);

}  // namespace kestrova::standin
