#pragma once

// Bounded waits on processes the test does not own: the system says when one ends.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/process.h"

namespace kestrova::platform::testing {

// Whether the process ends within `limit` (true at once when it is gone already).
bool ends_within(std::uint32_t pid, std::chrono::milliseconds limit);

// Everything a pipe gives until its end.
std::string read_all(PipeReader& reader);

// The first line a pipe gives, without its line feed.
std::string read_line(PipeReader& reader);

inline constexpr std::chrono::seconds kPatience{20};

}  // namespace kestrova::platform::testing
