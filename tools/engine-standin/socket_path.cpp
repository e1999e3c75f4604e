#include "socket_path.h"

#include <string>

namespace kestrova::standin {

std::filesystem::path standin_socket_path(const platform::Environment& env, unsigned uid) {
  std::filesystem::path dir;
  if (auto d = platform::env_path(env, "KESTROVA_PIPE_DIR")) dir = *d;
  else if (auto x = platform::env_path(env, "XDG_RUNTIME_DIR")) dir = *x;
  else dir = std::filesystem::path("/tmp") / ("kestrova-" + std::to_string(uid));
  return dir / "kestrova-engine.sock";
}

}  // namespace kestrova::standin
