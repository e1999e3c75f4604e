// The process environment on Linux: the variables as set, and for an unset Windows folder name
// the XDG folder that stands in for it.

#include <cstdlib>

#include "platform/env.h"

namespace kestrova::platform {

namespace {

std::optional<std::string> raw_getenv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// Reads the real variables, without the Windows-name mapping.
class RawEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override { return raw_getenv(name); }
};

}  // namespace

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  if (auto v = raw_getenv(name)) return v;
  return xdg_folder_for(name, RawEnvironment());
}

}  // namespace kestrova::platform
