#pragma once

// The single-instance guard on Linux: an flock and a Unix socket in the runtime folder.

#include "platform/single_instance.h"

namespace kestrova::platform {

// XDG_RUNTIME_DIR, else /tmp/kestrova-<uid> (created private to the user).
std::filesystem::path single_instance_folder(const Environment& env);

struct PosixInstanceOptions {
  // How often a launch that finds the lock held retries reaching the holder, which may be between
  // taking the lock and listening; 50 ms apart.
  int connect_attempts = 20;
};

std::unique_ptr<SingleInstance> make_posix_single_instance(std::filesystem::path folder,
                                                           PosixInstanceOptions options = {});

}  // namespace kestrova::platform
