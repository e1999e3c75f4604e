#pragma once

// The trial log: the recorder that folds each ping reply into the minute being collected, and the
// day files ("YYYY-MM-DD.jsonl" of the local day of each minute, in the `trial` folder) that keep
// one finished minute a line. The recorder works in memory only; the file functions are blocking
// and run on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/result.h"
#include "json/value.h"
#include "log/program_log.h"
#include "smart/trial_minute.h"

namespace kestrova::smart {

inline constexpr std::uint64_t kTrialKeepMs = 2'592'000'000;
inline constexpr std::uint64_t kTrialCapBytes = 52'428'800;

// The minute being collected.
struct TrialBucket {
  struct Stat {
    double sum = 0.0;
    double max = 0.0;
    std::uint32_t count = 0;
    void add(double x);
  };
  struct Comp {
    Stat meas;
    Stat pred;
    std::optional<double> ceil;
    WordCounts st;
  };
  struct Group {
    Stat plan;
    Stat actual;
  };

  std::uint64_t t = 0;
  std::uint32_t n = 0;
  TrialStates states;
  double ceiling_c = 80.0;
  std::string character = "balanced";
  std::optional<double> ambient_c;
  std::optional<double> ppt_obs_w;
  Stat cpu_w, gpu_w, dba_plan, dba_actual;
  std::optional<double> plan_p99_ms;
  std::map<std::string, Comp> comp;
  std::map<std::string, Group> groups;
  TrialLimiter limiter;
  std::map<std::string, TrialRes> res;
  double guard_s = 0.0;
  std::uint32_t faults = 0;

  SmartTrialMinute finish() const;
};

// Folds ping replies into minutes; one per process. Thread-safe.
class TrialRecorder {
 public:
  // The minute that this reply closed, if any.
  std::optional<SmartTrialMinute> record(const json::Object& payload, std::uint64_t now_ms);
  // Drops the open minute and the marks (the previous ping's time stays).
  void reset();

 private:
  std::mutex mutex_;
  std::optional<TrialBucket> bucket_;
  std::optional<std::uint64_t> seq_mark_;
  std::optional<std::uint64_t> fault_mark_;
  std::map<std::string, std::uint64_t> reading_marks_;
  std::optional<std::uint64_t> previous_ms_;
};

// The local calendar day of a time, "YYYY-MM-DD", with the offset in force now.
std::string trial_day_name(std::uint64_t ms);
// The UTC calendar day.
std::string utc_day_name(std::uint64_t ms);

struct TrialFile {
  std::string day;
  std::filesystem::path path;
  std::uint64_t size = 0;
};

Status append_trial_line(const std::filesystem::path& folder, std::string_view day, const SmartTrialMinute& minute);
std::vector<TrialFile> list_trial_files(const std::filesystem::path& folder);
// Removes the day files before `cutoff`, then the oldest while the rest exceed `cap` bytes; the
// names removed.
std::vector<std::string> prune_trial_files(const std::filesystem::path& folder, std::string_view cutoff,
                                           std::uint64_t cap);

// Appends a finished minute; the first append of each day (and of the process) prunes first.
void append_trial_minute(const std::filesystem::path& folder, const SmartTrialMinute& minute, AppLog& log);
// The retention pass at start.
void prune_trial_log(const std::filesystem::path& folder, std::uint64_t now_ms, AppLog& log);
// Deletes every day file; the last failure, if any.
Status delete_trial_files(const std::filesystem::path& folder);

// The minutes with from ≤ t < to, in time order, streamed from the day files: a first pass notes
// where the line of each minute lies (reading only the time of the log's own lines; a later line
// with the same t replaces an earlier), then the lines are read back one by one, every
// ⌈count / max_points⌉-th minute from the first when there are more than `max_points` (0: all).
// A line that turns out not to read gives way to the minute's previous line. At most two day
// files and the positions of the lines are held at a time, never the minutes.
// Each line is judged on its own: an over-long or non-UTF-8 line is skipped, and counted in a
// rate-limited line under "smart-store" when `log` is given.
void visit_trial_minutes(const std::filesystem::path& folder, std::uint64_t from_ms, std::uint64_t to_ms,
                         std::size_t max_points, const std::function<void(SmartTrialMinute&&)>& visit,
                         AppLog* log = nullptr);

inline constexpr std::size_t kMaxSeriesPoints = 2880;
// A minute's line is a few kilobytes; a longer line is not one of ours.
inline constexpr std::size_t kTrialLineLimit = 1'048'576;

// The series reply: the minutes of the window thinned to at most `max_points`, in a JSON array as
// the log writes them, written as they are read (no minute is held).
std::string read_trial_series_json(const std::filesystem::path& folder, std::uint64_t from_ms, std::uint64_t to_ms,
                                   std::size_t max_points = kMaxSeriesPoints, AppLog* log = nullptr);

}  // namespace kestrova::smart
