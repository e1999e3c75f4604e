/*
 * Folds ping replies into one-minute records in memory and keeps finished records as JSON lines,
 * one file per local day. A reply is first reduced to a plain sample, which the recorder adds to
 * its open bucket; the first reply from a different minute closes that bucket and returns it in
 * the form the append functions store. Reading takes two passes: one indexes line positions by
 * time, the next reads back and parses the chosen lines. Day names have a fixed width, so
 * comparing them as text orders them by date, and listing, pruning and window selection all rely
 * on that. The recorder's state has its own mutex, while the last day appended is process-wide and
 * has another.
 */
#include "smart/trial_log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>

#include "json/fields.h"
#include "json/lines.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/files.h"

namespace kestrova::smart {

namespace fs = std::filesystem;

namespace {

// A reply whose state is not listed here is dropped by extract_sample, so state_count can take
// whatever passes its four tests as active. A state added here needs its own branch there too.
constexpr std::array<std::string_view, 5> kStates = {"trial", "warmup", "paused", "fallback", "active"};
constexpr auto kRateInterval = std::chrono::seconds(60);

using json::object_of;

// A null object gives null, so a section that may be absent can be looked into without testing it
// first.
const json::Value* at(const json::Object* o, std::string_view key) { return o ? o->find(key) : nullptr; }

std::optional<double> number_at(const json::Object* o, std::string_view key) {
  const auto* v = at(o, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_double();
}

std::optional<std::string> text_at(const json::Object* o, std::string_view key) {
  const auto* v = at(o, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

// A fraction, or an integer that get_u64 refuses, counts as absent; nothing is rounded into a
// count.
std::optional<std::uint64_t> count_at(const json::Object* o, std::string_view key) {
  const auto* v = at(o, key);
  std::uint64_t n = 0;
  if (!v || !v->is_integer() || !v->get_u64(n)) return std::nullopt;
  return n;
}

// Values stay optional so that a missing one is left out of the minute's averages instead of
// pulling them towards zero.
struct CompSample {
  std::string name;
  std::optional<double> meas, pred, ceiling;
  std::optional<std::string> state;
};

struct GroupSample {
  std::string id;
  std::optional<double> plan, actual;
};

// `n` lets the recorder tell a new reading from one it has already folded; without it the reading
// is judged by the shared `seq` alone.
struct Reading {
  std::string name;
  double r = 0.0;
  std::optional<std::uint64_t> n;
};

struct TrialSample {
  std::string state;
  std::optional<double> ceiling, cpu_w, gpu_w, ambient, ppt, dba_plan, dba_actual, p99;
  std::optional<std::string> character, cpu_limiter, gpu_limiter;
  std::vector<CompSample> comps;
  std::vector<GroupSample> groups;
  std::optional<std::uint64_t> seq;
  std::vector<Reading> readings;
  std::optional<std::uint64_t> fault_since;
  bool guard = false;
};

// Gives nothing when the reply has no smart section, an unknown state or a true stale flag. Any
// other missing or mistyped value only leaves its own field empty.
std::optional<TrialSample> extract_sample(const json::Object& payload) {
  const auto* smart = object_of(payload.find("smart"));
  if (!smart) return std::nullopt;
  auto state = text_at(smart, "state");
  if (!state || std::ranges::find(kStates, *state) == kStates.end()) return std::nullopt;
  if (const auto* stale = at(smart, "stale"); stale && stale->is_bool() && stale->as_bool()) return std::nullopt;
  TrialSample s;
  s.state = *state;
  s.ceiling = number_at(smart, "ceilingC");
  s.character = text_at(smart, "character");
  const auto* power = object_of(at(smart, "power"));
  s.cpu_w = number_at(power, "cpuFiltW");
  s.gpu_w = number_at(power, "gpuFiltW");
  s.ambient = number_at(object_of(at(smart, "ambient")), "c");
  const auto* limiter = object_of(at(smart, "limiter"));
  s.ppt = number_at(limiter, "pptObsW");
  s.cpu_limiter = text_at(limiter, "cpu");
  s.gpu_limiter = text_at(limiter, "gpu");
  const auto* dba = object_of(at(smart, "dba"));
  s.dba_plan = number_at(dba, "plan");
  s.dba_actual = number_at(dba, "actual");
  if (const auto* comps = object_of(at(smart, "components"))) {
    for (const auto& [name, value] : *comps) {
      const auto* c = object_of(&value);
      const auto* available = at(c, "available");
      // Availability must be stated: a missing or non-boolean flag leaves the component out,
      // whereas a missing stale flag above lets the reply through.
      if (!available || !available->is_bool() || !available->as_bool()) continue;
      s.comps.push_back({name, number_at(c, "meas"), number_at(c, "pred"), number_at(c, "ceilingEff"), text_at(c, "state")});
    }
  }
  if (const auto* groups = at(smart, "groups"); groups && groups->is_array()) {
    for (const auto& g : groups->as_array()) {
      const auto* o = object_of(&g);
      auto id = text_at(o, "id");
      // The id is the key of the group in the bucket, so an entry without one has nowhere to go.
      if (!id || id->empty()) continue;
      s.groups.push_back({*id, number_at(o, "planPct"), number_at(o, "actualPct")});
    }
  }
  if (const auto* residual = object_of(at(smart, "residual"))) {
    s.seq = count_at(residual, "seq");
    for (std::string_view name : {"coolant", "gpuCore"}) {
      const auto* o = object_of(at(residual, name));
      auto r = number_at(o, "r60");
      if (!r) continue;
      s.readings.push_back({std::string(name), *r, count_at(o, "n")});
    }
  }
  s.p99 = number_at(object_of(at(smart, "stats")), "p99Ms");
  // A fault without a readable start time is kept as 0, so it still counts as a fault; repeated
  // replies of that kind then look like one and the same fault.
  if (const auto* fault = object_of(at(smart, "fault"))) s.fault_since = count_at(fault, "sinceMs").value_or(0);
  const auto* guard = object_of(at(object_of(payload.find("sentinel")), "guard"));
  const auto* active = at(guard, "active");
  s.guard = active && active->is_bool() && active->as_bool();
  return s;
}

std::uint32_t& state_count(TrialStates& states, std::string_view state) {
  if (state == "trial") return states.trial;
  if (state == "warmup") return states.warmup;
  if (state == "paused") return states.paused;
  if (state == "fallback") return states.fallback;
  return states.active;
}

void bump(WordCounts& counts, const std::string& word) { ++counts[word]; }

// None, rather than zero, when nothing was added; this also keeps the division from running on a
// count of zero.
std::optional<TrialPair> pair_of(const TrialBucket::Stat& s) {
  if (s.count == 0) return std::nullopt;
  return TrialPair{round_to(s.sum / s.count, 2), round_to(s.max, 2)};
}

std::optional<double> mean_of(const TrialBucket::Stat& s) {
  if (s.count == 0) return std::nullopt;
  return round_to(s.sum / s.count, 2);
}

// Keeps running sums instead of a mean, so readings can be added one at a time. A reading of -3
// adds -3 to `sum` and 9 to `sum_sq`, and raises `abs_max` to at least 3. The resize gives a fresh
// record its bins before one is indexed and changes nothing once they exist.
void fold_reading(TrialRes& res, double r) {
  ++res.n;
  res.sum += r;
  res.sum_sq += r * r;
  res.abs_max = std::max(res.abs_max, std::fabs(r));
  res.hist.resize(kResidualBins, 0);
  ++res.hist[residual_bin(r)];
}

// Ten characters of date and six of ".jsonl" make 16. Only the shape is checked, not whether the
// month and day exist.
bool is_day_file_name(std::string_view name) {
  if (name.size() != 16 || !name.ends_with(".jsonl")) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    char c = name[i];
    bool dash = i == 4 || i == 7;
    if (dash ? c != '-' : (c < '0' || c > '9')) return false;
  }
  return true;
}

std::string day_from_days(std::int64_t days) {
  // Civil date from days since 1970-01-01 (proleptic Gregorian).
  days += 719468;
  // Division truncates towards zero, so negative days are shifted first to round down; `doe` then
  // stays within 0 to 146096 on both sides of the epoch.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(days - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Years are counted from March here, which puts the leap day at the end. Day 0 gives doe 135080,
  // yoe 369 and doy 306, hence mp 10, day 1 and month 1.
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const std::uint64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::uint64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year before, so day 0 turns from 1969 into
  // 1970-01-01.
  if (m <= 2) ++y;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02llu-%02llu", static_cast<long long>(y), static_cast<unsigned long long>(m),
                static_cast<unsigned long long>(d));
  return buf;
}

// Rounds down where plain division rounds towards zero: -1 ms over a day gives -1, so it falls on
// 1969-12-31 and not on 1970-01-01. `b` must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The offset of local time from UTC in force now, in ms.
std::int64_t local_offset_ms() {
  // Read the UTC fields of now back as local time: the gap is the offset. Portable C only;
  // gmtime's shared buffer is guarded.
  static std::mutex guard;
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  {
    // The result is copied out before the lock is released, since another thread calling this
    // function would overwrite the shared buffer.
    std::lock_guard lock(guard);
    const std::tm* shared = std::gmtime(&now);
    if (!shared) return 0;
    utc = *shared;
  }
  // Lets mktime work out whether daylight saving applies to these fields; gmtime had set it to
  // "not in force".
  utc.tm_isdst = -1;
  const std::time_t as_local = std::mktime(&utc);
  // When the offset cannot be found it is taken as 0, and local days become UTC days.
  if (as_local == static_cast<std::time_t>(-1)) return 0;
  // With local time two hours ahead, 12:00 UTC read as local time is 10:00 UTC; the gap is 7200 s,
  // returned as +7,200,000 ms.
  return static_cast<std::int64_t>(now - as_local) * 1000;
}

std::string day_of(std::uint64_t ms, std::int64_t offset) {
  constexpr std::int64_t kDay = 86'400'000;
  // The cap keeps the cast and the added offset within the signed range; window_files can pass the
  // largest unsigned value.
  auto t = static_cast<std::int64_t>(std::min<std::uint64_t>(ms, 9'000'000'000'000'000'000ull));
  return day_from_days(floor_div(t + offset, kDay));
}

// Must be held whenever last_day() is read or written.
std::mutex& last_day_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Empty until the first append of the process, which is what makes that append prune.
std::optional<std::string>& last_day() {
  static std::optional<std::string> day;
  return day;
}

// All messages go out under one key, so append failures, retention notices and skipped-line counts
// share a single rate limit.
void store_line(AppLog& log, std::string_view message) {
  log.log_rate_limited("smart-store", kRateInterval, "supervisor: smart store: " + std::string(message));
}

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The day files that may hold minutes of the window (one UTC day wider on each side).
std::vector<TrialFile> window_files(const fs::path& folder, std::uint64_t from_ms, std::uint64_t to_ms) {
  // Files are named by local day but the window is in UTC: with an offset of +2 h, a minute at
  // 23:30 UTC lies in the next day's file. Both ends saturate instead of wrapping around, which
  // would select the wrong days.
  constexpr std::uint64_t kDay = 86'400'000;
  auto first = utc_day_name(from_ms > kDay ? from_ms - kDay : 0);
  auto last = utc_day_name(to_ms > std::numeric_limits<std::uint64_t>::max() - kDay ? std::numeric_limits<std::uint64_t>::max()
                                                                                     : to_ms + kDay);
  std::vector<TrialFile> out;
  for (auto& f : list_trial_files(folder))
    if (f.day >= first && f.day <= last) out.push_back(std::move(f));
  return out;
}

}  // namespace

// The first value sets the maximum outright; compared with the initial 0, a minute of negative
// values would report 0.
void TrialBucket::Stat::add(double x) {
  sum += x;
  max = count == 0 ? x : std::max(max, x);
  ++count;
}

// Rounding happens only here, so the bucket's sums keep full precision while the minute is open.
// The bucket itself is left unchanged.
SmartTrialMinute TrialBucket::finish() const {
  SmartTrialMinute m;
  m.v = 1;
  m.t = t;
  m.n = n;
  m.states = states;
  m.ceiling_c = ceiling_c;
  m.character = character;
  // CPU and GPU power without samples is written as a pair of zeros, unlike the `dba` values
  // below, which stay absent.
  m.power.cpu = pair_of(cpu_w).value_or(TrialPair{0.0, 0.0});
  m.power.gpu = pair_of(gpu_w).value_or(TrialPair{0.0, 0.0});
  m.ambient_c = ambient_c;
  m.ppt_obs_w = ppt_obs_w;
  m.dba.plan = pair_of(dba_plan);
  m.dba.actual = pair_of(dba_actual);
  for (const auto& [name, c] : comp)
    m.comp[name] = TrialComp{.meas = pair_of(c.meas), .pred = mean_of(c.pred), .ceil = c.ceil, .st = c.st};
  for (const auto& [id, g] : groups) m.groups[id] = TrialGroup{.plan = mean_of(g.plan), .actual = mean_of(g.actual)};
  m.limiter = limiter;
  m.res = res;
  m.guard_s = round_to(guard_s, 1);
  m.plan_p99_ms = plan_p99_ms;
  m.faults = faults;
  return m;
}

std::optional<SmartTrialMinute> TrialRecorder::record(const json::Object& payload, std::uint64_t now_ms) {
  // Done before locking, as it touches only the payload; the mutex then covers just the folding.
  auto sample = extract_sample(payload);
  std::lock_guard lock(mutex_);
  // Rounds down to the start of the minute: 125,000 ms becomes 120,000.
  const std::uint64_t t = now_ms / 60'000 * 60'000;
  std::optional<SmartTrialMinute> finished;
  // Tests for a different minute, not a later one, so a clock set back also closes the bucket. No
  // timer closes it: a minute stays open until another reply arrives.
  if (bucket_ && bucket_->t != t) {
    finished = bucket_->finish();
    bucket_.reset();
  }
  // Stands in for the gap when there is no earlier ping or the clock went back, where the unsigned
  // subtraction would wrap.
  double dt = 2.0;
  if (previous_ms_ && now_ms >= *previous_ms_) dt = static_cast<double>(now_ms - *previous_ms_) / 1000.0;
  // Set even for a reply without a usable sample, so the next gap is measured from that reply.
  previous_ms_ = now_ms;
  // Such a reply can close a minute but never opens one, so a bucket holds at least one sample.
  if (!sample) return finished;
  const auto& s = *sample;
  if (!bucket_) {
    bucket_.emplace();
    bucket_->t = t;
  }
  auto& b = *bucket_;
  ++b.n;
  ++state_count(b.states, s.state);

  // For these four values the last one seen in the minute wins, and a reply that lacks one keeps
  // what was there.
  if (s.ceiling) b.ceiling_c = *s.ceiling;
  if (s.character) b.character = *s.character;
  if (s.ambient) b.ambient_c = s.ambient;
  if (s.ppt) b.ppt_obs_w = s.ppt;
  if (s.cpu_w) b.cpu_w.add(*s.cpu_w);
  if (s.gpu_w) b.gpu_w.add(*s.gpu_w);
  if (s.cpu_limiter) bump(b.limiter.cpu, *s.cpu_limiter);
  if (s.gpu_limiter) bump(b.limiter.gpu, *s.gpu_limiter);
  // The time since the previous ping is credited to the guard, but a long silence is not: a 3 s
  // gap adds 3 s, a 40 s gap adds only 2 s.
  if (s.guard) b.guard_s += dt > 10.0 ? 2.0 : dt;

  // Plans, components, groups and the p99 time are collected only in the trial state; a minute
  // spent wholly in other states leaves them empty.
  if (s.state == "trial") {
    if (s.dba_plan) b.dba_plan.add(*s.dba_plan);
    if (s.dba_actual) b.dba_actual.add(*s.dba_actual);
    for (const auto& c : s.comps) {
      // Creates the entry even if the sample holds no values, so an available component is listed
      // in the minute all the same.
      auto& entry = b.comp[c.name];
      if (c.meas) entry.meas.add(*c.meas);
      if (c.pred) entry.pred.add(*c.pred);
      if (c.ceiling) entry.ceil = c.ceiling;
      if (c.state) bump(entry.st, *c.state);
    }
    for (const auto& g : s.groups) {
      auto& entry = b.groups[g.id];
      if (g.plan) entry.plan.add(*g.plan);
      if (g.actual) entry.actual.add(*g.actual);
    }
    if (s.p99) b.plan_p99_ms = b.plan_p99_ms ? std::max(*b.plan_p99_ms, *s.p99) : *s.p99;
  }

  // Several pings can carry the same residuals, so they are folded only when `seq` changes. The
  // marks outlive the bucket; otherwise a reading repeated across a minute boundary would count
  // twice.
  if (s.seq && (!seq_mark_ || *seq_mark_ != *s.seq)) {
    seq_mark_ = s.seq;
    for (const auto& reading : s.readings) {
      if (reading.n) {
        auto mark = reading_marks_.find(reading.name);
        // `seq` can move for one reading alone: if it goes from 7 to 8 while coolant stays at n 40
        // and gpuCore goes from 12 to 13, only gpuCore is folded.
        if (mark != reading_marks_.end() && mark->second == *reading.n) continue;
        reading_marks_[reading.name] = *reading.n;
      }
      fold_reading(b.res[reading.name], reading.r);
    }
  }

  // A fault is recognised by its start time and counted once, in the minute where it is first
  // seen, however long it lasts.
  if (s.fault_since && (!fault_mark_ || *fault_mark_ != *s.fault_since)) {
    fault_mark_ = s.fault_since;
    ++b.faults;
  }
  return finished;
}

// The open minute is discarded, not returned. With the marks gone, the next sample's residuals and
// fault count as new even if their numbers are unchanged.
void TrialRecorder::reset() {
  std::lock_guard lock(mutex_);
  bucket_.reset();
  seq_mark_.reset();
  fault_mark_.reset();
  reading_marks_.clear();
}

std::string trial_day_name(std::uint64_t ms) { return day_of(ms, local_offset_ms()); }

std::string utc_day_name(std::uint64_t ms) { return day_of(ms, 0); }

Status append_trial_line(const fs::path& folder, std::string_view day, const SmartTrialMinute& minute) {
  std::error_code ec;
  // A folder that already exists is not an error.
  fs::create_directories(folder, ec);
  if (ec) return fail("create " + folder.string() + ": " + ec.message());
  const auto path = folder / (std::string(day) + ".jsonl");
  // Only a regular file is appended to: a pipe would hold the minute forever, and a link would put
  // it wherever the link points.
  auto opened = platform::open_append_file(path);
  if (!opened) return fail("open " + path.string() + ": " + opened.error().message);
  std::FILE* file = *opened;
  std::string buffer;
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  // If an earlier write broke off without a newline, a new line is started first; otherwise this
  // minute would be joined to the torn one and both lost.
  if (size > 0 && std::fseek(file, size - 1, SEEK_SET) == 0) {
    int last = std::fgetc(file);
    if (last != EOF && last != '\n') buffer += '\n';
  }
  buffer += serialize_trial_minute(minute);
  buffer += '\n';
  std::size_t written = 0;
  while (written < buffer.size()) {
    auto n = std::fwrite(buffer.data() + written, 1, buffer.size() - written, file);
    if (n == 0) {
      int error = errno;
      if (error == EINTR) continue;
      std::fclose(file);
      return fail("write " + path.string() + ": " + (error ? system_text(error) : "failed to write whole buffer"));
    }
    written += n;
  }
  // Closing flushes what the stream still buffers, so a full disk may show up only here.
  if (std::fclose(file) != 0) return fail("write " + path.string() + ": " + system_text(errno));
  return {};
}

std::vector<TrialFile> list_trial_files(const fs::path& folder) {
  std::vector<TrialFile> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that is missing or cannot be opened gives an empty list, so callers treat it as
  // having no files.
  if (ec) return out;
  for (const auto& entry : it) {
    auto name = entry.path().filename().string();
    if (!is_day_file_name(name)) continue;
    std::error_code status_error;
    // The regular-file test follows links, so links need a test of their own to be left out.
    if (!entry.is_regular_file(status_error) || entry.is_symlink(status_error)) continue;
    std::error_code size_error;
    auto size = entry.file_size(size_error);
    // A file whose size cannot be read is still listed, with size 0, and adds nothing to the total
    // held against the cap.
    out.push_back({name.substr(0, 10), entry.path(), size_error ? 0 : size});
  }
  // Oldest day first, the order in which pruning to the cap removes files.
  std::ranges::sort(out, [](const TrialFile& a, const TrialFile& b) {
    return std::tie(a.day, a.path, a.size) < std::tie(b.day, b.path, b.size);
  });
  return out;
}

std::vector<std::string> prune_trial_files(const fs::path& folder, std::string_view cutoff, std::uint64_t cap) {
  std::vector<std::string> removed;
  std::vector<TrialFile> kept;
  for (auto& f : list_trial_files(folder)) {
    // The cutoff day itself is kept.
    if (f.day < cutoff) {
      std::error_code ec;
      if (fs::remove(f.path, ec) && !ec) removed.push_back(f.day + ".jsonl");
      continue;
    }
    kept.push_back(std::move(f));
  }
  std::uint64_t total = 0;
  for (const auto& f : kept) total += f.size;
  for (const auto& f : kept) {
    // With sizes 30, 20 and 10 and a cap of 35, the total of 60 drops to 30 after the oldest goes,
    // and the loop stops. A file that cannot be removed keeps its share of the total, so the next
    // oldest is tried. The newest file is not exempt.
    if (total <= cap) break;
    std::error_code ec;
    if (fs::remove(f.path, ec) && !ec) {
      removed.push_back(f.day + ".jsonl");
      total -= f.size;
    }
  }
  return removed;
}

void append_trial_minute(const fs::path& folder, const SmartTrialMinute& minute, AppLog& log) {
  // Taken from the minute's own time, not from now: a minute finished just after midnight still
  // goes to the day it belongs to.
  auto day = trial_day_name(minute.t);
  bool is_new = false;
  {
    // The day is compared and replaced under one lock, so of two appends racing into a new day
    // only one prunes. Pruning and writing run after the lock is released.
    std::lock_guard lock(last_day_mutex());
    is_new = !last_day() || *last_day() != day;
    last_day() = day;
  }
  // The keep time is 30 days; for times smaller than that the cutoff stops at the epoch instead of
  // wrapping. What was removed is not logged here, and the append goes ahead regardless.
  if (is_new) (void)prune_trial_files(folder, trial_day_name(minute.t > kTrialKeepMs ? minute.t - kTrialKeepMs : 0), kTrialCapBytes);
  if (auto appended = append_trial_line(folder, day, minute); !appended)
    store_line(log, "append failed: " + appended.error());
}

void prune_trial_log(const fs::path& folder, std::uint64_t now_ms, AppLog& log) {
  auto cutoff = trial_day_name(now_ms > kTrialKeepMs ? now_ms - kTrialKeepMs : 0);
  auto removed = prune_trial_files(folder, cutoff, kTrialCapBytes);
  if (removed.empty()) return;
  std::string names;
  for (const auto& name : removed) names += (names.empty() ? "" : ", ") + name;
  store_line(log, "retention removed " + names);
}

Status delete_trial_files(const fs::path& folder) {
  Status outcome;
  // A failure does not end the loop, so the remaining files are still tried.
  for (const auto& f : list_trial_files(folder)) {
    std::error_code ec;
    if (!fs::remove(f.path, ec) || ec) outcome = fail("delete " + f.path.string() + ": " + ec.message());
  }
  return outcome;
}

namespace {

// Where the line of one minute lies.
struct LineAt {
  std::uint64_t t = 0;
  // Counted in bytes from the start of the file, so it stays usable after the buffer it was found
  // in is reused.
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
  // An index into the file list of the first pass; the second pass must be given the same list in
  // the same order.
  std::uint32_t file = 0;
};

// Reads a whole file into `buffer` (reusing its storage); false when it cannot be read.
bool load_file(const fs::path& path, std::string& buffer) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const auto size = in.tellg();
  if (size < 0) return false;
  in.seekg(0, std::ios::beg);
  buffer.resize(static_cast<std::size_t>(size));
  in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  // A file that shrank since its size was taken is read as far as it goes.
  buffer.resize(static_cast<std::size_t>(in.gcount()));
  // A short read sets the fail and end flags too, so only `bad` is tested; otherwise a file that
  // shrank would be refused.
  return !in.bad();
}

// A JSON integer without sign, fraction or exponent, as the writer puts it; moves past it.
std::optional<std::uint64_t> scan_integer(std::string_view& text) {
  std::size_t n = 0;
  std::uint64_t value = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text[n] - '0');
    // Tested before multiplying, since the overflow itself would go unnoticed: 1844674407370955161
    // may take a further digit 5, the largest 64-bit value, but not 6.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    ++n;
  }
  // JSON allows no leading zeros, so "0" passes and "07" does not. `text` moves only on success.
  if (n == 0 || (n > 1 && text[0] == '0')) return std::nullopt;
  text.remove_prefix(n);
  return value;
}

bool scan_literal(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

// The time of a line as the log writes it (`{"v":…,"t":…,` first and `,"faults":…}` last, so a
// torn line never passes), read without parsing the line; none for any other line, which is then
// read whole.
std::optional<std::uint64_t> scan_written_time(std::string_view line) {
  if (!scan_literal(line, R"({"v":)") || !scan_integer(line) || !scan_literal(line, R"(,"t":)")) return std::nullopt;
  auto t = scan_integer(line);
  // The comma proves that the integer ended there; 1.5 or 1e3 would stop at the point or the
  // letter and be refused.
  if (!t || !line.starts_with(',')) return std::nullopt;
  if (!line.ends_with('}')) return std::nullopt;
  line.remove_suffix(1);
  // Finds the last character that is not a digit, so the digits after it are the fault count. A
  // line ending in `,"faults":12}` passes; one with no digits before the brace does not.
  const auto digits = line.find_last_not_of("0123456789");
  if (digits == std::string_view::npos || digits + 1 == line.size()) return std::nullopt;
  if (!line.substr(0, digits + 1).ends_with(R"(,"faults":)")) return std::nullopt;
  return t;
}

// Pass one over the window: where the line of each minute in it lies, in time order (stable, so
// that among lines of one minute the later stays later). Only the times of the log's own lines
// are read; other lines are read whole to learn whether they count.
std::vector<LineAt> index_window(const std::vector<TrialFile>& files, std::uint64_t from_ms, std::uint64_t to_ms,
                                 std::string& buffer, json::SkippedLines& skipped) {
  std::vector<LineAt> lines;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A day that cannot be read is passed over and the other days are still served.
    if (!load_file(files[i].path, buffer)) continue;
    const char* base = buffer.data();
    // Each line on its own: a torn or damaged line costs that line, not the day.
    skipped += json::for_each_json_line(buffer, kTrialLineLimit, [&](std::string_view line) {
      // The view points into `buffer`, which the next file overwrites, so its distance from the
      // start is kept instead of the view.
      LineAt at{.offset = static_cast<std::uint64_t>(line.data() - base),
                .length = static_cast<std::uint32_t>(line.size()),
                .file = static_cast<std::uint32_t>(i)};
      if (auto t = scan_written_time(line)) {
        at.t = *t;
      } else if (auto minute = read_trial_minute_line(line)) {
        at.t = minute->t;
      } else {
        // A line that yields no time either way is left out of the index.
        return;
      }
      if (at.t >= from_ms && at.t < to_ms) lines.push_back(at);
    });
  }
  // Lines appended in time order need no sorting; disorder can come from a clock set back.
  if (!std::ranges::is_sorted(lines, {}, &LineAt::t)) std::ranges::stable_sort(lines, {}, &LineAt::t);
  return lines;
}

// Pass two: the lines read back. When every minute is wanted the day files are read whole, at
// most the last two used held (the lines of one minute lie in one or two neighbouring files);
// otherwise each line is read alone.
class LineSource {
 public:
  // Holds a reference to the list, which must outlive the source.
  LineSource(const std::vector<TrialFile>& files, bool whole_files) : files_(files), whole_files_(whole_files) {}

  // The view points into storage that later calls reuse, so it must be used up before the next
  // call.
  std::optional<std::string_view> line(const LineAt& at) {
    return whole_files_ ? from_whole_file(at) : on_its_own(at);
  }

 private:
  struct Slot {
    std::optional<std::uint32_t> file;
    std::string text;
    std::uint64_t uses = 0;
  };

  std::optional<std::string_view> from_whole_file(const LineAt& at) {
    Slot* slot = nullptr;
    for (auto& s : slots_)
      if (s.file == at.file) slot = &s;
    if (!slot) {
      // The slot with the lower use number was used longest ago. Unused slots have 0 and are
      // filled first.
      slot = slots_[0].uses <= slots_[1].uses ? &slots_[0] : &slots_[1];
      slot->file = at.file;
      // The slot keeps the file number even when loading fails, so the file is not loaded again
      // for each of its lines; the bounds test below then turns them away.
      if (!load_file(files_[at.file].path, slot->text)) slot->text.clear();
    }
    slot->uses = ++clock_;
    // The file may have become shorter since it was indexed. Comparing with the remaining size
    // avoids a sum that could overflow.
    if (at.offset > slot->text.size() || at.length > slot->text.size() - at.offset) return std::nullopt;
    return std::string_view(slot->text).substr(static_cast<std::size_t>(at.offset), at.length);
  }

  std::optional<std::string_view> on_its_own(const LineAt& at) {
    if (open_file_ != at.file) {
      // A new stream is needed because the buffer setting must be made before the file is opened.
      in_ = std::ifstream();
      // Unbuffered: each line is one read of its own bytes.
      in_.rdbuf()->pubsetbuf(nullptr, 0);
      in_.open(files_[at.file].path, std::ios::binary);
      open_file_ = at.file;
    }
    // Clears the flags of an earlier failed read, which would otherwise make every later line of
    // this file fail.
    in_.clear();
    line_.resize(at.length);
    if (!in_ || !in_.seekg(static_cast<std::streamoff>(at.offset)) ||
        !in_.read(line_.data(), static_cast<std::streamsize>(line_.size())))
      return std::nullopt;
    return std::string_view(line_);
  }

  const std::vector<TrialFile>& files_;
  const bool whole_files_;
  std::array<Slot, 2> slots_;
  std::uint64_t clock_ = 0;
  std::optional<std::uint32_t> open_file_;
  std::ifstream in_;
  std::string line_;
};

}  // namespace

void visit_trial_minutes(const fs::path& folder, std::uint64_t from_ms, std::uint64_t to_ms, std::size_t max_points,
                         const std::function<void(SmartTrialMinute&&)>& visit, AppLog* log) {
  const auto files = window_files(folder, from_ms, to_ms);
  std::string buffer;
  json::SkippedLines skipped;
  const auto lines = index_window(files, from_ms, to_ms, buffer, skipped);
  // Frees the storage of the last file indexed before the second pass loads its own.
  buffer = std::string();
  if (log && skipped.total() > 0)
    store_line(*log, "skipped " + std::to_string(skipped.too_long) + " over-long and " +
                         std::to_string(skipped.not_utf8) + " non-UTF-8 lines of the trial log");
  // Counts minutes, not lines: the index is sorted, so each run of equal times is counted once, at
  // its last line.
  std::size_t count = 0;
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (i + 1 == lines.size() || lines[i + 1].t != lines[i].t) ++count;
  // Rounded up so that the result never exceeds the limit: 5000 minutes with a limit of 2880 give
  // step 2 and at most 2500 minutes, where rounding down would give step 1 and all 5000.
  const std::size_t step = max_points > 0 && count > max_points ? (count + max_points - 1) / max_points : 1;

  LineSource source(files, step == 1);
  std::size_t position = 0;
  for (std::size_t end = 0; end < lines.size();) {
    // [first, end) are the lines of one minute, the last written last.
    const std::size_t first = end;
    while (end < lines.size() && lines[end].t == lines[first].t) ++end;
    // Counts each minute, passed over or not, so the kept ones are evenly spaced by position. If
    // none of a kept minute's lines can be read, no neighbour takes its place.
    if (position++ % step != 0) continue;
    // The last line of the minute that reads as a whole.
    for (std::size_t k = end; k > first; --k) {
      const auto& at = lines[k - 1];
      auto text = source.line(at);
      if (!text) continue;
      auto minute = read_trial_minute_line(*text);
      // The first pass may have taken the time without parsing the line, and the file may have
      // changed since, so the parsed time must match the index.
      if (!minute || minute->t != at.t) continue;
      visit(std::move(*minute));
      break;
    }
  }
}

// A window without minutes gives an empty array. Unreadable files do not fail the reply; their
// minutes are simply absent.
std::string read_trial_series_json(const fs::path& folder, std::uint64_t from_ms, std::uint64_t to_ms,
                                   std::size_t max_points, AppLog* log) {
  // One writer for the whole reply: each minute is written as the log writes it.
  std::string out;
  json::Writer w(out, json::Style::Compact);
  w.begin_array();
  visit_trial_minutes(folder, from_ms, to_ms, max_points,
                      [&](SmartTrialMinute&& minute) { schema::DefaultRule<SmartTrialMinute>::write(minute, w); }, log);
  w.end_array();
  return out;
}

}  // namespace kestrova::smart
