/*
 * Stands in front of another Files and decides for each call whether it goes through, fails or
 * stops halfway. A call is recorded first, then checked against the scripted crash, then, for
 * writes, against the full disk, and last against the queued faults; only what passes them all
 * reaches the inner Files whole. `exists` skips these checks and is not recorded. The helpers each
 * take the mutex themselves, so none may be called with it held, and the inner Files runs without
 * it.
 */
#include "platform/fake/files_fake.h"

#include <utility>

namespace kestrova::platform {

namespace {

namespace fs = std::filesystem;

std::unexpected<FileError> killed() {
  return std::unexpected(FileError{FileErrorKind::Other, "process killed"});
}

std::string name_of(const fs::path& path) { return path.filename().string(); }

}  // namespace

// Faults queue up in the order they are scripted. An entry whose `times` is zero or less stays in
// the list but never applies.
void FaultyFiles::fail(Op op, int times, FileError error, std::string name) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{op, times, std::move(error), std::move(name)});
}

void FaultyFiles::short_writes(int times, std::string name) {
  std::lock_guard lock(mutex_);
  faults_.push_back(Fault{Op::Write, times, FileError{FileErrorKind::Other, "no space left on device"},
                          std::move(name), true});
}

void FaultyFiles::fill_disk(bool full) {
  std::lock_guard lock(mutex_);
  full_ = full;
}

// Zero makes the very next changing call the crash. Once the crash has happened, a new count does
// not bring the process back, since `step_crash` looks at `dead_` first.
void FaultyFiles::crash_after(int steps) {
  std::lock_guard lock(mutex_);
  steps_left_ = steps;
}

bool FaultyFiles::crashed() const {
  std::lock_guard lock(mutex_);
  return dead_;
}

std::vector<std::string> FaultyFiles::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FaultyFiles::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void FaultyFiles::record(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
}

// The oldest matching entry wins, and one call uses up one count of one entry. An empty fault name
// matches any path; without `other`, its name is empty and cannot match a named fault.
std::optional<FaultyFiles::Fault> FaultyFiles::take_fault(Op op, const fs::path& path, const fs::path& other) {
  std::lock_guard lock(mutex_);
  const std::string name = name_of(path);
  const std::string other_name = name_of(other);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op || it->times <= 0) continue;
    if (!it->name.empty() && it->name != name && it->name != other_name) continue;
    // Copied before the countdown, because erasing the entry invalidates `it`.
    Fault taken = *it;
    if (--it->times == 0) faults_.erase(it);
    return taken;
  }
  return std::nullopt;
}

FaultyFiles::Crash FaultyFiles::step_crash() {
  std::lock_guard lock(mutex_);
  if (dead_) return Crash::Dead;
  if (!steps_left_) return Crash::No;
  if (*steps_left_ == 0) {
    dead_ = true;
    return Crash::ThisStep;
  }
  // With `crash_after(2)` two changing calls take the count to 1 and 0, and the third finds 0 and
  // becomes the crash.
  --*steps_left_;
  return Crash::No;
}

FileResult<std::string> FaultyFiles::read_file(const fs::path& path, std::uint64_t max_bytes) {
  record("read " + name_of(path));
  // Asks `crashed` and not `step_crash`, so a read never uses up a step, and still works when no
  // steps are left.
  if (crashed()) return killed();
  if (auto fault = take_fault(Op::Read, path)) return std::unexpected(fault->error);
  return inner_.read_file(path, max_bytes);
}

template <class Inner>
FileStatus FaultyFiles::faulted_write(const fs::path& path, std::string_view bytes, bool sync, Inner inner) {
  record("write " + name_of(path) + (sync ? " sync" : ""));
  // Rounds down, so 5 bytes leave 2. The inner result is dropped because the caller gets an error
  // either way.
  auto half = [&] { (void)inner(bytes.substr(0, bytes.size() / 2), false); };
  switch (step_crash()) {
    case Crash::Dead:
      return killed();
    case Crash::ThisStep:
      half();
      return killed();
    case Crash::No:
      break;
  }
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    full = full_;
  }
  // Comes before the queued faults, which therefore keep their counts while the disk is full.
  if (full) {
    half();
    return std::unexpected(FileError{FileErrorKind::Other, "No space left on device"});
  }
  if (auto fault = take_fault(Op::Write, path)) {
    if (fault->short_write) half();
    return std::unexpected(fault->error);
  }
  return inner(bytes, sync);
}

FileStatus FaultyFiles::create_file(const fs::path& path, std::string_view bytes, bool sync) {
  return faulted_write(path, bytes, sync,
                       [&](std::string_view b, bool s) { return inner_.create_file(path, b, s); });
}

FileStatus FaultyFiles::write_file(const fs::path& path, std::string_view bytes, bool sync) {
  return faulted_write(path, bytes, sync, [&](std::string_view b, bool s) { return inner_.write_file(path, b, s); });
}

FileStatus FaultyFiles::rename_replace(const fs::path& from, const fs::path& to) {
  record("rename " + name_of(from) + " " + name_of(to));
  // The crashing step and the later ones look the same here: a rename leaves nothing half done.
  if (step_crash() != Crash::No) return killed();
  if (auto fault = take_fault(Op::RenameReplace, from, to)) return std::unexpected(fault->error);
  return inner_.rename_replace(from, to);
}

FileStatus FaultyFiles::rename_no_replace(const fs::path& from, const fs::path& to) {
  record("rename-no-replace " + name_of(from) + " " + name_of(to));
  if (step_crash() != Crash::No) return killed();
  if (auto fault = take_fault(Op::RenameNoReplace, from, to)) return std::unexpected(fault->error);
  return inner_.rename_no_replace(from, to);
}

FileStatus FaultyFiles::remove(const fs::path& path) {
  record("remove " + name_of(path));
  if (step_crash() != Crash::No) return killed();
  if (auto fault = take_fault(Op::Remove, path)) return std::unexpected(fault->error);
  return inner_.remove(path);
}

bool FaultyFiles::exists(const fs::path& path) { return inner_.exists(path); }

FileStatus FaultyFiles::create_directories(const fs::path& path) {
  record("mkdir " + name_of(path));
  if (step_crash() != Crash::No) return killed();
  if (auto fault = take_fault(Op::CreateDirectories, path)) return std::unexpected(fault->error);
  return inner_.create_directories(path);
}

FileResult<std::vector<std::string>> FaultyFiles::list(const fs::path& folder) {
  record("list " + name_of(folder));
  if (crashed()) return killed();
  if (auto fault = take_fault(Op::List, folder)) return std::unexpected(fault->error);
  return inner_.list(folder);
}

}  // namespace kestrova::platform
