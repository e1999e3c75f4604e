/*
 * Builds the listening path from the environment and the platform's engine pipe name.
 */
#include "socket_path.h"

#include "platform/engine_pipe.h"

namespace kestrova::standin {

std::filesystem::path standin_socket_path(const platform::Environment& env) {
  return platform::engine_pipe_path(env, platform::kEnginePipeName);
}

}  // namespace kestrova::standin
