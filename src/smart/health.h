#pragma once

// How the machine's cooling has changed since the test of the model in force: the summary of the
// engine's learn section, the weekly history of its health constants (`history.jsonl`, one line a
// week at most), and the findings drawn from both.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/result.h"
#include "json/value.h"
#include "log/program_log.h"
#include "platform/files.h"
#include "schema/codec.h"
#include "schema/learn_state.h"
#include "schema/smart_model.h"

namespace kestrova::smart {

struct ModelHealth {
  bool valid = false;
  std::optional<double> g_ref_w_per_k;
  std::optional<double> r_dw_k_per_w;
  std::optional<double> r_g_ref_k_per_w;
  std::optional<double> t_amb_c;
  std::optional<double> pump_ratio;
  std::optional<double> pump_rpm_at_duty;
  std::map<std::string, double> fan_ratio;
  std::map<std::string, double> fan_rpm_at_60;
};

// What the engine reports of its learning in the `learn` member of its smart section.
struct ModelSummary {
  std::optional<double> coolant_target_shift_k;
  std::optional<ModelHealth> health;
  std::string state;
  std::vector<schema::LearnFinding> findings;
  std::optional<schema::RelearnState> relearn;
  std::optional<std::uint32_t> revision;
  std::optional<std::uint32_t> epoch;
};

// None without a `learn` object.
std::optional<ModelSummary> summarize_smart_model(const json::Value* smart);

struct WeeklySnapshot {
  std::uint32_t v = 0;
  std::uint64_t at_ms = 0;
  std::string tune_id;
  std::uint32_t revision = 0;
  std::optional<double> g_ref_w_per_k;
  std::optional<double> r_dw_k_per_w;
  std::optional<double> r_g_ref_k_per_w;
  std::optional<double> t_amb_c;
  std::optional<double> pump_rpm_at_duty;
  std::optional<double> pump_ratio;
  std::map<std::string, double> fan_rpm_at_60;
  std::map<std::string, double> fan_ratio;

  bool operator==(const WeeklySnapshot&) const = default;
  static const schema::Record<WeeklySnapshot>& schema();
};

inline constexpr std::size_t kMaxWeeklySnapshots = 104;
inline constexpr std::uint64_t kWeekMs = 604'800'000;

// A row is far smaller; a longer line is not one of ours.
inline constexpr std::size_t kMaxWeeklyRowBytes = 65'536;
// The most of history.jsonl a reader takes: the rows kept, each at its longest. A bigger file is
// skipped (logged), and no snapshot is appended to it; it is never cut or removed for its size.
inline constexpr std::uint64_t kMaxHistoryBytes = kMaxWeeklySnapshots * (kMaxWeeklyRowBytes + 1);

// By `atMs`, file order between equal times, the newest 104 at most. Each line is judged on its
// own: an over-long, non-UTF-8 or unreadable line is skipped (counted in a rate-limited line under
// "smart-models" when `log` is given).
std::vector<WeeklySnapshot> read_smart_history(platform::Files& files, const std::filesystem::path& path,
                                               AppLog* log = nullptr);
Status append_weekly_snapshot(platform::Files& files, const std::filesystem::path& path, const WeeklySnapshot& s);
std::optional<WeeklySnapshot> learn_point_from_status(const json::Object& ping_value, const std::string& tune_id,
                                                      std::uint64_t now_ms);
std::string weekly_history_json(const std::vector<WeeklySnapshot>& rows);

// At most one snapshot every seven days, one writer at a time.
class WeeklySnapshotGate {
 public:
  // Whether a snapshot taken now may be due (cheap; the writer decides for good).
  bool may_be_due(std::uint64_t now_ms);
  // Claims the one writer slot; false while another writer is scheduled or running.
  bool claim() { return !in_flight_.exchange(true); }
  // The writer: appends when a week has passed since the newest entry, logs the outcome, and
  // releases the slot.
  void write(platform::Files& files, const std::filesystem::path& path, const WeeklySnapshot& s, AppLog& log);

 private:
  std::mutex mutex_;
  bool loaded_ = false;
  bool known_ = false;
  std::uint64_t last_ms_ = 0;
  std::atomic<bool> in_flight_{false};
};

// The health report JSON of the history, the engine's summary and the model in force.
std::string health_report_json(const std::vector<WeeklySnapshot>& history, const std::optional<ModelSummary>& summary,
                               const schema::SmartModel* model, std::uint64_t now_ms);

// N((now ÷ base − 1) × 1000) ÷ 10; none unless both are finite and the base above 0.
std::optional<double> percent_change(std::optional<double> now, std::optional<double> base);

}  // namespace kestrova::smart
