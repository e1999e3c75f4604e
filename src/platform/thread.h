#pragma once

// A thread of a given stack size, run to its end. The system's default stack differs between
// systems (1 MiB on Windows), so work that must have room asks for it.

#include <cstddef>
#include <functional>

namespace kestrova::platform {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits until it returns. False when
// the system could not start the thread (then `body` has not run).
bool run_on_thread(std::size_t stack_bytes, const std::function<void()>& body);

}  // namespace kestrova::platform
