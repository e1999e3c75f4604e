/*
 * Keeps the autostart entry in memory behind one mutex, shared by the test's setup and the code
 * under test. Each call through the Autostart interface is logged first and then answered from the
 * stored state.
 */
#include "platform/fake/autostart_fake.h"

#include <utility>

namespace kestrova::platform {

void FakeAutostart::set_program_path(Result<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  program_ = std::move(path);
}

void FakeAutostart::fail_next_write(std::string error) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error);
}

void FakeAutostart::fail_next_remove(std::string error) {
  std::lock_guard lock(mutex_);
  remove_error_ = std::move(error);
}

// Places or clears the entry without logging a call or using up a scripted error.
void FakeAutostart::set_entry(std::optional<AutostartCommand> entry) {
  std::lock_guard lock(mutex_);
  entry_ = std::move(entry);
}

std::optional<AutostartCommand> FakeAutostart::entry() const {
  std::lock_guard lock(mutex_);
  return entry_;
}

std::vector<std::string> FakeAutostart::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

Result<std::filesystem::path> FakeAutostart::program_path() {
  std::lock_guard lock(mutex_);
  calls_.push_back("program");
  return program_;
}

Status FakeAutostart::write(const AutostartCommand& command) {
  std::lock_guard lock(mutex_);
  calls_.push_back("write " + run_value_text(command));
  // The exchange empties the error as it takes it, so one write fails and the next succeeds.
  // Returning before entry_ is touched keeps the earlier entry, as the interface promises.
  if (auto error = std::exchange(write_error_, std::nullopt)) return fail(std::move(*error));
  entry_ = command;
  return {};
}

Status FakeAutostart::remove() {
  std::lock_guard lock(mutex_);
  calls_.push_back("remove");
  if (auto error = std::exchange(remove_error_, std::nullopt)) return fail(std::move(*error));
  entry_.reset();
  return {};
}

Result<std::optional<AutostartCommand>> FakeAutostart::read() {
  std::lock_guard lock(mutex_);
  calls_.push_back("read");
  return entry_;
}

}  // namespace kestrova::platform
