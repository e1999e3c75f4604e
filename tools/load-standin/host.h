#pragma once

// What the generator needs of the system it runs on: its own identity, the program that started
// it, and its standard streams (host_posix.cpp, host_win32.cpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrova::loadgen {

// A write to a closed output fails instead of ending the process.
void ignore_broken_pipes();
std::uint32_t own_process_id();
// True when the generator was started contained: it dies with the program that holds it.
bool started_contained();
// Notes the process that started the generator; called once, first thing.
void remember_parent();
// The program named in `start` (0: none named) still runs, and this process was not handed to
// another parent.
bool parent_alive(std::uint32_t named_parent);

// Writes all of `text` to standard output; false once the output is closed.
bool write_output(std::string_view text);
// Reads what standard input holds, waiting at most `wait` for something: the byte count, 0 when
// nothing came in time, -1 at the end of the input or on a failure.
long read_input(char* buffer, std::size_t size, std::chrono::milliseconds wait);

}  // namespace kestrova::loadgen
