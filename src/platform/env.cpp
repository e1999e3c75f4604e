/*
 * Looks up variables and derives folders from them; the folder lookups treat an empty variable
 * like an unset one. A Windows folder name is answered from its XDG variable first and then from a
 * folder under HOME.
 */
#include "platform/env.h"

namespace kestrova::platform {

std::optional<std::string> xdg_folder_for(std::string_view windows_name, const Environment& env) {
  auto nonempty = [&](std::string_view n) -> std::optional<std::string> {
    auto v = env.get(n);
    if (v && !v->empty()) return v;
    return std::nullopt;
  };
  auto home_sub = [&](std::string_view sub) -> std::optional<std::string> {
    auto home = nonempty("HOME");
    if (!home) return std::nullopt;
    return (std::filesystem::path(*home) / sub).string();
  };
  // With HOME=/home/a and XDG_CONFIG_HOME empty, this gives /home/a/.config; with both empty it
  // gives nothing.
  if (windows_name == "APPDATA") {
    if (auto v = nonempty("XDG_CONFIG_HOME")) return v;
    return home_sub(".config");
  }
  if (windows_name == "LOCALAPPDATA") {
    if (auto v = nonempty("XDG_DATA_HOME")) return v;
    return home_sub(".local/share");
  }
  if (windows_name == "ProgramData") {
    if (auto v = nonempty("XDG_STATE_HOME")) return v;
    return home_sub(".local/state");
  }
  // The one name that needs no HOME, so it is answered in every case.
  if (windows_name == "TEMP") {
    if (auto v = nonempty("TMPDIR")) return v;
    return std::string("/tmp");
  }
  return std::nullopt;
}

std::optional<std::string> FakeEnvironment::get(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::filesystem::path> env_path(const Environment& env, std::string_view name) {
  auto v = env.get(name);
  if (!v || v->empty()) return std::nullopt;
  return std::filesystem::path(*v);
}

}  // namespace kestrova::platform
