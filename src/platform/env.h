#pragma once

// The process environment and the folders the platform defines.
//
// Code asks for the Windows names (`APPDATA`, `LOCALAPPDATA`, `ProgramData`, `TEMP`) everywhere.
// On Linux, where they are normally unset, the process environment answers them with the XDG
// folders, so the same code finds a sensible place on both systems.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The real environment of this process.
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override;
};

// The environment a test sets up; nothing else is visible.
class FakeEnvironment final : public Environment {
 public:
  void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }
  void unset(const std::string& name) { values_.erase(name); }
  std::optional<std::string> get(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The stand-in for an unset Windows folder variable, from the XDG variables and HOME of `env`;
// nullopt for other names or when nothing can be derived.
std::optional<std::string> xdg_folder_for(std::string_view windows_name, const Environment& env);

// A non-empty variable as a path.
std::optional<std::filesystem::path> env_path(const Environment& env, std::string_view name);

}  // namespace kestrova::platform
