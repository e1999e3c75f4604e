#pragma once

// Processes for tests: nothing is started. Each start is recorded with its options and hands
// the test a FakeProcess through which it plays the child: ending it, writing its output, reading
// what the program wrote to it. Scripts make starts, resumes or containments fail.
//
//   FakeProcesses processes;
//   auto containment = processes.create_containment({}).value();
//   auto child = processes.start(*containment, options).value();
//   auto played = processes.last_started();
//   played->write_stdout("hello\n");
//   played->exit(0);

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kestrova::platform {

class FakeProcess {
 public:
  FakeProcess(std::uint32_t pid, ProcessOptions options, std::uint64_t containment_id,
              std::optional<std::string> resume_error);

  std::uint32_t process_id() const { return pid_; }
  const ProcessOptions& options() const { return options_; }
  // Which containment it was started in: 1 for the first one made, and so on.
  std::uint64_t containment_id() const { return containment_id_; }

  // The child ends with `code` (nothing happens when it has ended already); its output streams
  // end once their bytes are read, and writes to it fail.
  void exit(std::uint32_t code);
  // Bytes the child writes to its standard output or error.
  void write_stdout(std::string_view bytes);
  void write_stderr(std::string_view bytes);
  // The child closes its standard input: the program's writes fail from now on.
  void close_stdin();

  // Waits (at most `limit`) until the program has read every byte written to standard output and
  // waits for more, so a reader that reads in a loop is done with what came before; false if not
  // by then. It returns at once when the child has ended.
  bool wait_stdout_taken(std::chrono::milliseconds limit);

  std::optional<std::uint32_t> exit_code() const;
  bool resumed() const;
  std::string stdin_written() const;
  // What the program did to it, one line per call: "resume", "exit-code", "wait 500",
  // "terminate 1", "terminate-all 1", "containment-closed".
  std::vector<std::string> calls() const;

  // The program's side, through the ChildProcess handed out.
  Status resume_from_program();
  Result<std::optional<std::uint32_t>> check_from_program(std::string call);
  Status terminate_from_program(std::uint32_t code, std::string call);
  Result<std::size_t> read_from_program(bool standard_error, char* data, std::size_t size);
  Status write_from_program(std::string_view bytes);

 private:
  void end_locked(std::uint32_t code);

  const std::uint32_t pid_;
  const ProcessOptions options_;
  const std::uint64_t containment_id_;

  mutable std::mutex mutex_;
  std::condition_variable output_;
  std::condition_variable taken_;
  // Program reads of standard output waiting for bytes.
  int stdout_readers_waiting_ = 0;
  std::optional<std::string> resume_error_;
  bool resumed_ = false;
  std::optional<std::uint32_t> exit_;
  bool stdin_closed_ = false;
  std::string stdin_written_;
  std::string stdout_;
  std::string stderr_;
  std::vector<std::string> calls_;
};

class FakeProcesses final : public Processes {
 public:
  FakeProcesses();
  ~FakeProcesses() override;

  // The next start fails with this text.
  void fail_next_start(std::string error);
  // The resume of the next process started fails with this text (and the process then ends with
  // 127, as a program that could not be run).
  void fail_next_resume(std::string error);
  // The next containment cannot be made.
  void fail_next_containment(std::string error);
  // What every containment made from now on reports as not enforced.
  void set_not_applied(std::vector<LimitNotApplied> not_applied);

  std::vector<std::shared_ptr<FakeProcess>> started() const;
  std::shared_ptr<FakeProcess> last_started() const;
  // The limits of every containment made, in order.
  std::vector<ContainmentLimits> containments() const;
  // Containments made and not yet closed.
  std::size_t open_containments() const;

  Result<std::unique_ptr<Containment>> create_containment(const ContainmentLimits& limits) override;
  Result<std::unique_ptr<ChildProcess>> start(Containment& containment, const ProcessOptions& options) override;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kestrova::platform
