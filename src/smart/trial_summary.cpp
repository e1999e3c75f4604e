/*
 * Condenses trial minutes into one JSON report. TrialSummaryBuilder::add drops minutes outside the
 * window and folds the rest into running totals; minutes whose dominant state is trial also go
 * through add_trial, which feeds the noise, regime, component and group figures. finish turns
 * those totals into medians, means and shares and writes them out. summarize_trial sorts a list
 * before feeding it, while summarize_trial_log feeds minutes as the log visit delivers them. Order
 * matters because ceiling changes are counted between neighbouring minutes.
 */
#include "smart/trial_summary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "json/fields.h"
#include "json/writer.h"
#include "smart/trial_log.h"

namespace kestrova::smart {

namespace {

constexpr std::uint64_t kDayMs = 86'400'000;

// Writes each count as a fraction of the total, so {power 2, none 1} gives 0.667 and 0.333 with
// the other listed words at 0. A zero total gives an empty object and avoids dividing by zero.
// Shares are rounded one by one and need not add up to exactly 1.
void write_shares(json::Writer& w, const WordCounts& counts) {
  std::uint64_t total = 0;
  for (const auto& [word, n] : counts) total += n;
  w.begin_object();
  if (total > 0) {
    WordCounts all = counts;
    // try_emplace leaves words already counted alone; words outside this list are kept as well.
    for (auto word : {"power", "thermal", "light", "none", "unknown"}) all.try_emplace(word, 0);
    for (const auto& [word, n] : all) {
      w.key(word);
      w.number(round_to(static_cast<double>(n) / static_cast<double>(total), 3));
    }
  }
  w.end_object();
}

}  // namespace

// Works on the mean power of the minute, and the order of the tests decides overlaps. Idle comes
// first, so with an observed limit of 50 W a processor at 45 W and a graphics card at 10 W is
// idle, although 45 exceeds 0.8 × 50. Full comes before gaming, so a heavy load on both counts as
// full.
std::string_view classify_load_regime(const SmartTrialMinute& m) {
  double cpu = m.power.cpu[0];
  double gpu = m.power.gpu[0];
  if (cpu < 60 && gpu < 80) return "idle";
  // With a positive observed limit the threshold follows it, 80 W for a limit of 100 W; otherwise
  // it is a fixed 150 W.
  bool full = m.ppt_obs_w && *m.ppt_obs_w > 0 ? cpu >= 0.8 * *m.ppt_obs_w : cpu >= 150;
  if (full) return "full";
  if (gpu >= 150) return "gaming";
  return "mixed";
}

// The views returned point at string literals, which lets the builder keep them as map keys.
std::string_view dominant_state(const TrialStates& s) {
  const std::pair<std::string_view, std::uint32_t> order[] = {
      {"trial", s.trial}, {"warmup", s.warmup}, {"paused", s.paused}, {"fallback", s.fallback}, {"active", s.active}};
  auto best = order[0];
  // The strict comparison keeps the earlier entry on a tie, and gives "trial" when all counts are
  // zero.
  for (const auto& entry : order)
    if (entry.second > best.second) best = entry;
  return best.first;
}

// Takes the list by value because it sorts it, leaving the caller's order alone. An even count
// averages the middle two: {4, 1, 2, 4.3} gives (2 + 4) / 2 = 3.
std::optional<double> median_1dp(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  std::ranges::sort(values);
  auto n = values.size();
  double m = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
  return round_to(m, 1);
}

TrialWindow trial_report_window(std::optional<std::uint64_t> from_ms, std::optional<std::uint64_t> to_ms,
                                std::uint64_t now_ms) {
  TrialWindow w;
  w.to_ms = to_ms.value_or(now_ms);
  // Keeps from_ms at or below to_ms, which finish needs for its unsigned subtraction. The
  // comparison with kDayMs stops the default start from wrapping below zero.
  w.from_ms = from_ms ? std::min(*from_ms, w.to_ms) : (w.to_ms > kDayMs ? w.to_ms - kDayMs : 0);
  return w;
}

namespace {
// The position here is also the index into regimes_ and the order in the report.
// classify_load_regime must return one of these words, or add_trial would index past the end of
// the array.
constexpr std::array<std::string_view, 4> kRegimes = {"idle", "gaming", "full", "mixed"};
}  // namespace

TrialSummaryBuilder::TrialSummaryBuilder(TrialWindow window) : window_(window) {}

void TrialSummaryBuilder::add(const SmartTrialMinute& m) {
  // The window includes its start and excludes its end, so adjoining windows never count a minute
  // twice.
  if (m.t < window_.from_ms || m.t >= window_.to_ms) return;
  ++minutes_;
  auto state = dominant_state(m.states);
  ++by_state_[state];
  if (state == "trial") add_trial(m);

  for (const auto& [name, r] : m.res) {
    auto& sum = res_[name];
    // Gives a new entry its full set of zeroed bins and changes nothing afterwards. The loop below
    // then accepts a shorter histogram and ignores bins past the last.
    sum.hist.resize(kResidualBins, 0);
    sum.n += r.n;
    sum.sum += r.sum;
    sum.sum_sq += r.sum_sq;
    sum.abs_max = std::max(sum.abs_max, r.abs_max);
    for (std::size_t i = 0; i < std::min(kResidualBins, r.hist.size()); ++i) sum.hist[i] += r.hist[i];
  }
  for (const auto& [word, n] : m.limiter.cpu) cpu_limits_[word] += n;
  for (const auto& [word, n] : m.limiter.gpu) gpu_limits_[word] += n;
  faults_ += m.faults;
  // Keeps the largest per-minute figure, not a percentile over the whole window.
  if (m.plan_p99_ms) p99_ = p99_ ? std::max(*p99_, *m.plan_p99_ms) : *m.plan_p99_ms;
  // Compares with the minute added just before, whatever its state. Ceilings of 70, 75, 70 count
  // two changes, and the first minute counts none.
  if (last_ceiling_ && *last_ceiling_ != m.ceiling_c) ++ceiling_changes_;
  last_ceiling_ = m.ceiling_c;
}

// Uses element 0, the mean, of each noise and temperature pair; the maximum is not carried into
// the report.
void TrialSummaryBuilder::add_trial(const SmartTrialMinute& m) {
  const auto plan = m.dba.plan ? std::optional<double>((*m.dba.plan)[0]) : std::nullopt;
  const auto actual = m.dba.actual ? std::optional<double>((*m.dba.actual)[0]) : std::nullopt;
  if (plan) plan_.push_back(*plan);
  if (actual) actual_.push_back(*actual);

  const auto regime = std::ranges::find(kRegimes, classify_load_regime(m)) - kRegimes.begin();
  auto& of = regimes_[static_cast<std::size_t>(regime)];
  ++of.minutes;
  if (plan) of.plan.push_back(*plan);
  if (actual) of.actual.push_back(*actual);
  for (const auto& [name, c] : m.comp) {
    // Creates the entry even if neither figure is present, so the component still appears in its
    // regime, with nulls.
    auto& values = of.comp[name];
    if (c.meas) values.meas.push_back((*c.meas)[0]);
    if (c.pred) values.pred.push_back(*c.pred);
    auto count = [&](const char* word) {
      auto it = c.st.find(word);
      return it == c.st.end() ? 0u : it->second;
    };
    // Adds at most 1 per minute however often the words occurred, so the result is a number of
    // minutes. A component that was never over still gets an entry of 0.
    over_[name] += count("priceCapped") + count("unreachable") > 0 ? 1 : 0;
  }
  for (const auto& [id, g] : m.groups) {
    auto& sums = groups_[id];
    if (g.plan) sums.plan.add(*g.plan);
    if (g.actual) sums.actual.add(*g.actual);
  }
}

void TrialSummaryBuilder::Mean::add(double x) {
  sum += x;
  ++n;
}

// No samples gives none, written as null, instead of a division by zero.
std::optional<double> TrialSummaryBuilder::Mean::value() const {
  if (n == 0) return std::nullopt;
  return round_to(sum / static_cast<double>(n), 1);
}

std::string TrialSummaryBuilder::finish() const {
  const std::uint64_t span_ms = window_.to_ms - window_.from_ms;
  // Rounds a started minute up: 90,000 ms counts as 2 minutes.
  const std::uint64_t span_min = span_ms / 60'000 + (span_ms % 60'000 ? 1 : 0);
  auto states = [&](std::string_view state) -> std::uint32_t {
    auto it = by_state_.find(state);
    return it == by_state_.end() ? 0 : it->second;
  };
  // The share of the window spent in trial or warmup: 30 and 6 minutes out of 60 give 0.6. The cap
  // holds it at 1 if more minutes were added than the span contains.
  const double coverage =
      span_min == 0 ? 0.0
                    : round_to(std::min(1.0, static_cast<double>(states("trial") + states("warmup")) /
                                                 static_cast<double>(span_min)),
                               3);

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("fromMs");
  w.unsigned_integer(window_.from_ms);
  w.key("toMs");
  w.unsigned_integer(window_.to_ms);
  w.key("spanMin");
  w.unsigned_integer(span_min);
  w.key("minutes");
  w.unsigned_integer(minutes_);
  for (auto [key, state] : {std::pair{"trialMin", "trial"}, {"warmupMin", "warmup"}, {"pausedMin", "paused"},
                            {"fallbackMin", "fallback"}, {"activeMin", "active"}}) {
    w.key(key);
    w.unsigned_integer(states(state));
  }
  w.key("coverage");
  w.number(coverage);

  auto plan_median = median_1dp(plan_);
  auto actual_median = median_1dp(actual_);
  w.key("headline");
  w.begin_object();
  w.key("dbaPlanMedian");
  json::write_number_or_null(w, plan_median);
  w.key("dbaActualMedian");
  json::write_number_or_null(w, actual_median);
  w.key("deltaDb");
  // Taken from the two rounded medians so it agrees with the figures printed beside it; positive
  // when the plan is louder than the actual noise. It is rounded again because the subtraction can
  // leave stray binary digits.
  json::write_number_or_null(w, plan_median && actual_median ? std::optional<double>(round_to(*plan_median - *actual_median, 1))
                                                  : std::nullopt);
  w.end_object();

  w.key("regimes");
  w.begin_array();
  // All regimes are written, including those with no minutes, whose medians are null.
  for (std::size_t i = 0; i < kRegimes.size(); ++i) {
    const auto& of = regimes_[i];
    w.begin_object();
    w.key("id");
    w.string(kRegimes[i]);
    w.key("minutes");
    w.unsigned_integer(of.minutes);
    w.key("dbaPlan");
    json::write_number_or_null(w, median_1dp(of.plan));
    w.key("dbaActual");
    json::write_number_or_null(w, median_1dp(of.actual));
    w.key("comp");
    w.begin_object();
    for (const auto& [name, values] : of.comp) {
      w.key(name);
      w.begin_object();
      w.key("meas");
      json::write_number_or_null(w, median_1dp(values.meas));
      w.key("pred");
      json::write_number_or_null(w, median_1dp(values.pred));
      w.end_object();
    }
    w.end_object();
    w.end_object();
  }
  w.end_array();

  w.key("over");
  w.begin_object();
  for (const auto& [name, n] : over_) {
    w.key(name);
    w.unsigned_integer(n);
  }
  w.end_object();

  // Seeding these two names makes them appear as null when they have no samples. Entries with n of
  // 0 are not copied in, so the divisions below never see a zero.
  std::map<std::string, std::optional<TrialRes>> residual{{"coolant", std::nullopt}, {"gpuCore", std::nullopt}};
  for (const auto& [name, r] : res_)
    if (r.n > 0) residual[name] = r;
  w.key("residual");
  w.begin_object();
  for (const auto& [name, r] : residual) {
    w.key(name);
    if (!r) {
      w.null();
      continue;
    }
    double n = r->n;
    w.begin_object();
    w.key("n");
    w.unsigned_integer(r->n);
    w.key("mean");
    w.number(round_to(r->sum / n, 2));
    w.key("rms");
    // Root of the mean square: residuals 3 and −4 have sum_sq 25 and n 2, giving 3.54, while their
    // mean is −0.5.
    w.number(round_to(std::sqrt(r->sum_sq / n), 2));
    w.key("absMax");
    w.number(round_to(r->abs_max, 2));
    w.key("hist");
    w.begin_array();
    for (auto count : r->hist) w.unsigned_integer(count);
    w.end_array();
    w.end_object();
  }
  w.end_object();

  w.key("limiter");
  w.begin_object();
  w.key("cpu");
  write_shares(w, cpu_limits_);
  w.key("gpu");
  write_shares(w, gpu_limits_);
  w.end_object();

  w.key("groups");
  w.begin_object();
  for (const auto& [id, sums] : groups_) {
    w.key(id);
    w.begin_object();
    w.key("plan");
    json::write_number_or_null(w, sums.plan.value());
    w.key("actual");
    json::write_number_or_null(w, sums.actual.value());
    w.end_object();
  }
  w.end_object();

  w.key("planP99MaxMs");
  json::write_number_or_null(w, p99_);
  w.key("faults");
  // The total is kept in 64 bits and held at the largest 32-bit value here instead of wrapping.
  w.unsigned_integer(static_cast<std::uint32_t>(std::min<std::uint64_t>(faults_, 0xFFFFFFFFu)));
  w.key("ceilingChanges");
  w.unsigned_integer(ceiling_changes_);
  w.end_object();
  return out;
}

std::string summarize_trial(std::vector<SmartTrialMinute> minutes, TrialWindow window) {
  // Sorting by time makes the ceiling count meaningful; the stable sort keeps minutes with equal
  // times in their given order.
  std::ranges::stable_sort(minutes, {}, &SmartTrialMinute::t);
  TrialSummaryBuilder summary(window);
  for (const auto& m : minutes) summary.add(m);
  return summary.finish();
}

std::string summarize_trial_log(const std::filesystem::path& folder, TrialWindow window, AppLog* log) {
  TrialSummaryBuilder summary(window);
  // add applies the window bounds again, so a minute delivered from outside the range is still
  // left out.
  visit_trial_minutes(folder, window.from_ms, window.to_ms, 0, [&](SmartTrialMinute&& minute) { summary.add(minute); },
                      log);
  return summary.finish();
}

}  // namespace kestrova::smart
