#pragma once

// The process's heap and the system.

namespace kestrova::platform {

// Hands memory the heap holds free back to the system, where the allocator keeps it otherwise
// (glibc keeps what a large reply freed until the process ends). Takes a few milliseconds on a
// large heap: call it off the task threads.
void give_back_free_memory();

}  // namespace kestrova::platform
