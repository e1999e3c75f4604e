#pragma once

// Autostart on Windows: a REG_SZ value under the current user's Run key.

#include <string>

#include "platform/autostart.h"

namespace kestrova::platform {

struct RunKeyOptions {
  // Below HKEY_CURRENT_USER; tests use a key of their own.
  std::string key = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
  std::string value = "Kestrova";
};

std::unique_ptr<Autostart> make_run_key_autostart(RunKeyOptions options = {});

}  // namespace kestrova::platform
