#pragma once

// Files with faults on demand, for tests. It passes every call through to another Files (usually
// the real one over a temporary folder) unless a scripted fault applies, and records each call.
//
//   FaultyFiles files(*real);
//   files.fail(FaultyFiles::Op::Read, 6);             // the next six reads fail
//   files.fail(FaultyFiles::Op::RenameReplace, 7, {}, "settings.json");
//   files.short_writes(1);                            // half the bytes, then an error
//   files.crash_after(2);                             // the third changing step never happens

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kestrova::platform {

class FaultyFiles final : public Files {
 public:
  enum class Op { Read, Write, RenameReplace, RenameNoReplace, Remove, CreateDirectories, List };

  explicit FaultyFiles(Files& inner) : inner_(inner) {}

  // The next `times` calls of `op` (on a path whose file name is `name`, when given; either name
  // of a rename) fail with `error` and change nothing.
  void fail(Op op, int times, FileError error = {FileErrorKind::Other, "injected failure"},
            std::string name = {});
  // The next `times` writes (to `name`, when given) store only the first half of their bytes and
  // then fail, as a full disk or a cut connection would leave them.
  void short_writes(int times, std::string name = {});
  // While the disk is full every write stores only the first half of its bytes and then fails
  // with "No space left on device"; reads, renames and removals go on working.
  void fill_disk(bool full);
  // After `steps` more changing calls (write, rename, remove, create) the process is taken as
  // dead: the next changing call does nothing, except that a write leaves half of its bytes, and
  // every call after that fails without touching anything.
  void crash_after(int steps);
  bool crashed() const;

  // One line per call: "read settings.json", "write settings.json.tmp sync",
  // "rename settings.json.tmp settings.json", "rename-no-replace a b", "remove a", "mkdir a",
  // "list a"; file names only.
  std::vector<std::string> calls() const;
  void clear_calls();

  FileResult<std::string> read_file(const std::filesystem::path& path, std::uint64_t max_bytes) override;
  // Recorded and faulted as a write ("write {name}"), since it is one.
  FileStatus create_file(const std::filesystem::path& path, std::string_view bytes, bool sync) override;
  FileStatus write_file(const std::filesystem::path& path, std::string_view bytes, bool sync) override;
  FileStatus rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  FileStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  FileStatus remove(const std::filesystem::path& path) override;
  bool exists(const std::filesystem::path& path) override;
  FileStatus create_directories(const std::filesystem::path& path) override;
  FileResult<std::vector<std::string>> list(const std::filesystem::path& folder) override;

 private:
  struct Fault {
    Op op;
    int times;
    FileError error;
    std::string name;
    bool short_write = false;
  };

  // The fault that applies to this call (by the name of `path` or `other`), counted down;
  // nothing when the call goes through.
  std::optional<Fault> take_fault(Op op, const std::filesystem::path& path,
                                  const std::filesystem::path& other = {});
  // For a changing call: whether the process is (or now becomes) dead.
  enum class Crash { No, ThisStep, Dead };
  Crash step_crash();
  // A write or a creation through the faults; `inner(bytes, sync)` is the step itself.
  template <class Inner>
  FileStatus faulted_write(const std::filesystem::path& path, std::string_view bytes, bool sync, Inner inner);
  void record(std::string line);

  Files& inner_;
  mutable std::mutex mutex_;
  std::vector<Fault> faults_;
  std::vector<std::string> calls_;
  std::optional<int> steps_left_;
  bool dead_ = false;
  bool full_ = false;
};

}  // namespace kestrova::platform
