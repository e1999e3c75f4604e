#pragma once

// The process's heap and the system.

namespace kestrova::platform {

// Hands memory the heap holds free back to the system, where the allocator keeps it otherwise
// (glibc keeps what a large reply freed until the process ends). Takes a few milliseconds on a
// large heap: call it off the task threads.
void give_back_free_memory();

// Has the heap hand a block of a megabyte or more back to the system as soon as it is freed, and
// trim what it holds free at the top of a heap beyond a few megabytes. glibc otherwise raises that bound to the largest block freed
// so far (up to 32 MiB), and then keeps what such blocks leave free in its arenas for the rest of
// the process: on a big machine, each reply of megabytes leaves tens of megabytes held. Called once,
// first thing at start-up.
void return_large_blocks_when_freed();

}  // namespace kestrova::platform
