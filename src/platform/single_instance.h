#pragma once

// One running copy of the program per user session. The first launch holds the guard; a later
// launch hands its arguments and working folder to the first (whose handler shows its window) and
// is told to end. A launch that finds the guard held but cannot reach its holder starts as usual.
//
// Windows: a named mutex plus the running copy's message window, which receives the launch data.
// Linux: an flock on `kestrova-instance.lock` in the runtime folder, held for the program's life,
// and a Unix socket beside it on which the first copy listens for later launches.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"
#include "platform/env.h"

namespace kestrova::platform {

// What this launch is, or what a later launch sent.
struct LaunchRequest {
  std::vector<std::string> arguments;
  std::string working_folder;

  bool operator==(const LaunchRequest&) const = default;
};

// Runs on a thread of the guard's own; the handler hands the work to the window thread.
using SecondLaunchHandler = std::function<void(LaunchRequest)>;

inline constexpr std::string_view kAnotherInstanceRunning = "another instance is running";

enum class InstanceRole : std::uint8_t {
  // This launch holds the guard and hears about later launches.
  Primary,
  // Another copy runs and was told about this launch: this one ends (exit code 0).
  Secondary,
  // Another copy holds the guard but could not be told: this launch starts as usual, unguarded.
  Unreachable,
};

// Held for as long as the program runs; releasing it lets the next launch be the first.
class InstanceGuard {
 public:
  virtual ~InstanceGuard() = default;
};

struct InstanceClaim {
  InstanceRole role = InstanceRole::Primary;
  // Present for the primary role only.
  std::unique_ptr<InstanceGuard> guard;
};

// A launch as one message from a later launch to the holder: the working folder and each
// argument, each ended by a NUL byte (none can hold one).
std::string encode_launch_request(const LaunchRequest& request);
// The launch a message holds; nullopt for a message not made by encode_launch_request.
std::optional<LaunchRequest> decode_launch_request(std::string_view message);

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // An error means the guard itself could not work (its folder is unusable); the caller then
  // stops without starting, since another copy may be running.
  virtual Result<InstanceClaim> claim(const LaunchRequest& self, SecondLaunchHandler on_second_launch) = 0;
};

}  // namespace kestrova::platform
