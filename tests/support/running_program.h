#pragma once

// The real kestrova serving its interface to a browser, with its own data, runtime and engine
// socket folders under a root, for benchmarks and soak tests that speak to it as pages do.
// Header-only (see child_process.h).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace kestrova::test_support {

class RunningProgram {
 public:
  // Starts `program` and waits (bounded) for the line that names its address.
  // `extra` changes its environment further (the stand-in engine inherits it).
  RunningProgram(const std::filesystem::path& program, const std::filesystem::path& root,
                 std::chrono::milliseconds limit, const std::vector<ChildProcess::Variable>& extra = {})
      : root_(root) {
    for (auto sub : {"roaming", "local", "runtime", "pipe"}) std::filesystem::create_directories(root / sub);
    std::vector<ChildProcess::Variable> environment{{"APPDATA", (root / "roaming").string()},
                                                    {"LOCALAPPDATA", (root / "local").string()},
                                                    {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                                                    {"KESTROVA_PIPE_DIR", (root / "pipe").string()},
                                                    {"DISPLAY", std::nullopt},
                                                    {"WAYLAND_DISPLAY", std::nullopt}};
    environment.insert(environment.end(), extra.begin(), extra.end());
    if (!child_.start({program.string(), "--browser"}, environment)) return;
    // "Kestrova: open http://127.0.0.1:{port}/?token={token} in a browser"
    const std::string marker = "open http://127.0.0.1:";
    while (auto line = child_.next_line(limit)) {
      auto at = line->find(marker);
      if (at == std::string::npos) continue;
      std::size_t port_at = at + marker.size();
      std::size_t slash = line->find('/', port_at);
      std::size_t token_at = line->find("token=", port_at);
      std::size_t space = line->find(' ', token_at);
      if (slash == std::string::npos || token_at == std::string::npos || space == std::string::npos) break;
      port_ = static_cast<std::uint16_t>(std::stoul(line->substr(port_at, slash - port_at)));
      token_ = line->substr(token_at + 6, space - token_at - 6);
      break;
    }
  }

  bool serving() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  ChildProcess& process() { return child_; }

  std::filesystem::path settings_path() const { return root_ / "roaming" / "com.quorel.kestrova" / "settings.json"; }
  std::filesystem::path log_path() const { return root_ / "local" / "com.quorel.kestrova" / "logs" / "kestrova.log"; }
  std::filesystem::path pipe_dir() const { return root_ / "pipe"; }

  // Resident memory in KiB, from /proc; none once the program is gone.
  std::optional<std::uint64_t> resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(child_.pid()) + "/status");
    std::string word;
    while (status >> word) {
      if (word == "VmRSS:") {
        std::uint64_t kib = 0;
        status >> kib;
        return kib;
      }
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path root_;
  ChildProcess child_;
  std::uint16_t port_ = 0;
  std::string token_;
};

}  // namespace kestrova::test_support
