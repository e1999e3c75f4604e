#pragma once

// The single-instance guard on Windows: a named mutex of the session, and the holder's
// message-only window, which takes later launches as WM_COPYDATA messages.

#include <string>

#include "platform/single_instance.h"

namespace kestrova::platform {

struct Win32InstanceOptions {
  // Names the mutex and the window class; tests use names of their own.
  std::string name = "com.quorel.kestrova";
  // How often a launch that finds the mutex held retries reaching the holder, which may be
  // between taking the mutex and making its window; 50 ms apart.
  int connect_attempts = 20;
};

std::unique_ptr<SingleInstance> make_win32_single_instance(Win32InstanceOptions options = {});

}  // namespace kestrova::platform
