#pragma once

// Child programs, each started inside a containment that ends every process it holds when the
// containment is closed, and also when this program dies without closing it.
//
// A program is started from its path and a list of arguments; no shell and no command line text
// is involved on this side (the Windows layer quotes each argument by the standard rules itself).
//
// Windows: a containment is a job object with the kill-on-close limit (and the other limits of
// ContainmentLimits); a start is CreateProcessW followed by AssignProcessToJobObject, created
// suspended first when asked, with CREATE_NO_WINDOW when `no_window` is set.
// Linux: every child leads a process group of its own and is killed by the system when this
// program ends (the parent-death signal); closing the containment kills each group and reaps its
// leader. A descendant that leaves its group on purpose (a daemon) escapes, and only the direct
// child is taken down when this program is killed outright.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/result.h"

namespace kestrova::platform {

// What a process's standard stream is connected to.
enum class StreamMode : std::uint8_t {
  // The same stream as this program's.
  Inherit,
  // A new pipe whose other end this program keeps (ChildProcess::take_*).
  Pipe,
  // The null device.
  Discard,
};

// Limits a containment puts on every process in it, beyond ending them when it closes.
struct ContainmentLimits {
  // The contained program may not start further processes.
  bool single_process = false;
  // Runs below the normal scheduling priority.
  bool below_normal_priority = false;
  // Committed memory allowed to the contained processes, in bytes.
  std::optional<std::uint64_t> memory_bytes;
  // Hard processor cap in 1/100 of a percent of all processors (1 to 10000).
  std::optional<std::uint32_t> cpu_rate;
  // No access to the desktop, the clipboard, display settings or other programs' windows.
  bool no_user_interface = false;
  // A process that crashes ends at once instead of waiting behind the system's error window
  // (Windows; elsewhere a crash ends the process anyway).
  bool die_on_unhandled_exception = false;
};

enum class ContainmentLimit : std::uint8_t { SingleProcess, BelowNormalPriority, Memory, CpuRate, NoUserInterface };

// A limit that was asked for but is not enforced, and why.
struct LimitNotApplied {
  ContainmentLimit limit = ContainmentLimit::SingleProcess;
  std::string reason;

  bool operator==(const LimitNotApplied&) const = default;
};

struct ProcessOptions {
  // The program's file; a relative path is taken from this program's current folder.
  std::filesystem::path program;
  // The arguments after the program's own name, each passed as it is.
  std::vector<std::string> arguments;
  // The child's current folder; this program's current folder when absent.
  std::optional<std::filesystem::path> working_folder;
  // Variables set for the child on top of this program's environment, in order (a later pair
  // replaces an earlier one of the same name).
  std::vector<std::pair<std::string, std::string>> environment;
  StreamMode standard_input = StreamMode::Inherit;
  StreamMode standard_output = StreamMode::Inherit;
  StreamMode standard_error = StreamMode::Inherit;
  // The process exists but runs none of the program until ChildProcess::resume.
  bool suspended = false;
  // No console window appears for the child (Windows only).
  bool no_window = true;
};

// The read end of a pipe from a child. Blocking; used from one thread at a time.
class PipeReader {
 public:
  virtual ~PipeReader() = default;
  // Reads what is there, at most `size` bytes, waiting for at least one; 0 is the end of the
  // stream (the child closed its end or ended).
  virtual Result<std::size_t> read_some(char* data, std::size_t size) = 0;
};

// The write end of a pipe to a child. Blocking; used from one thread at a time.
class PipeWriter {
 public:
  virtual ~PipeWriter() = default;
  // Writes every byte or fails (also when the child has closed its end).
  virtual Status write_all(std::string_view bytes) = 0;
};

// The exit code reported for a process that has ended but whose code cannot be read.
inline constexpr std::uint32_t kUnknownExitCode = 0xFFFFFFFF;
// The exit code of a process ended because its containment closed.
inline constexpr std::uint32_t kContainmentClosedExitCode = 1;

// One started process. Releasing it does not end the process (its containment does).
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;

  virtual std::uint32_t process_id() const = 0;

  // Lets a process started suspended run its program. Fails when the program could not be run
  // after all; a second call, or a call on a process not started suspended, does nothing.
  virtual Status resume() = 0;

  // The exit code once the process has ended, nullopt while it runs; never waits. An error
  // means the check itself failed.
  virtual Result<std::optional<std::uint32_t>> exit_code() = 0;

  // Waits at most `limit` for the process to end; then as exit_code.
  virtual Result<std::optional<std::uint32_t>> wait_for(std::chrono::milliseconds limit) = 0;

  // Ends the process at once; it then reports `code` as its exit code. A process that has
  // already ended is success. Other processes of its containment are left alone.
  virtual Status terminate(std::uint32_t code) = 0;

  // The pipe ends of the streams started as StreamMode::Pipe, once each; nullptr otherwise.
  virtual std::unique_ptr<PipeWriter> take_stdin() = 0;
  virtual std::unique_ptr<PipeReader> take_stdout() = 0;
  virtual std::unique_ptr<PipeReader> take_stderr() = 0;
};

// Holds started processes; closing it (releasing the object) ends every process still in it,
// with kContainmentClosedExitCode as their exit code.
class Containment {
 public:
  virtual ~Containment() = default;
  // The limits asked for that this system does not enforce; the processes run all the same.
  virtual const std::vector<LimitNotApplied>& not_applied() const = 0;
  // Ends every process in it now, each reporting `code`; the containment stays usable.
  virtual void terminate_all(std::uint32_t code) = 0;
};

// How a containment's error begins when the system made it but refused its main limits (one
// process, priority, memory) as a whole; the containment is then closed again. The Windows layer
// sets them in one step, with the kill-on-close limit: a job without them confines nothing.
inline constexpr std::string_view kLimitsRefused = "job limits: ";
// How a start's error begins when the process was made but could not join its containment
// (Windows); the process has been ended and never ran.
inline constexpr std::string_view kJoinRefused = "AssignProcessToJobObject: ";

class Processes {
 public:
  virtual ~Processes() = default;
  virtual Result<std::unique_ptr<Containment>> create_containment(const ContainmentLimits& limits) = 0;
  // Starts a program inside `containment` (which must be one this object made). The error is
  // the system's description of why it did not start.
  virtual Result<std::unique_ptr<ChildProcess>> start(Containment& containment, const ProcessOptions& options) = 0;
};

// The real processes of this machine. Made once at start-up; it must outlive every containment
// it made.
std::unique_ptr<Processes> make_system_processes();

// This program's own process id.
std::uint32_t current_process_id();

}  // namespace kestrova::platform
