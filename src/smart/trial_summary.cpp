#include "smart/trial_summary.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "json/writer.h"

namespace kestrova::smart {

namespace {

constexpr std::uint64_t kDayMs = 86'400'000;

void optional_number(json::Writer& w, const std::optional<double>& v) {
  if (v) {
    w.number(*v);
  } else {
    w.null();
  }
}

void write_shares(json::Writer& w, const WordCounts& counts) {
  std::uint64_t total = 0;
  for (const auto& [word, n] : counts) total += n;
  w.begin_object();
  if (total > 0) {
    WordCounts all = counts;
    for (auto word : {"power", "thermal", "light", "none", "unknown"}) all.try_emplace(word, 0);
    for (const auto& [word, n] : all) {
      w.key(word);
      w.number(round_to(static_cast<double>(n) / static_cast<double>(total), 3));
    }
  }
  w.end_object();
}

}  // namespace

std::string_view classify_load_regime(const SmartTrialMinute& m) {
  double cpu = m.power.cpu[0];
  double gpu = m.power.gpu[0];
  if (cpu < 60 && gpu < 80) return "idle";
  bool full = m.ppt_obs_w && *m.ppt_obs_w > 0 ? cpu >= 0.8 * *m.ppt_obs_w : cpu >= 150;
  if (full) return "full";
  if (gpu >= 150) return "gaming";
  return "mixed";
}

std::string_view dominant_state(const TrialStates& s) {
  const std::pair<std::string_view, std::uint32_t> order[] = {
      {"trial", s.trial}, {"warmup", s.warmup}, {"paused", s.paused}, {"fallback", s.fallback}, {"active", s.active}};
  auto best = order[0];
  for (const auto& entry : order)
    if (entry.second > best.second) best = entry;
  return best.first;
}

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
  w.from_ms = from_ms ? std::min(*from_ms, w.to_ms) : (w.to_ms > kDayMs ? w.to_ms - kDayMs : 0);
  return w;
}

std::string summarize_trial(std::vector<SmartTrialMinute> minutes, TrialWindow window) {
  std::erase_if(minutes, [&](const SmartTrialMinute& m) { return m.t < window.from_ms || m.t >= window.to_ms; });
  std::ranges::stable_sort(minutes, {}, &SmartTrialMinute::t);

  const std::uint64_t span_ms = window.to_ms - window.from_ms;
  const std::uint64_t span_min = span_ms / 60'000 + (span_ms % 60'000 ? 1 : 0);
  std::map<std::string_view, std::uint32_t> by_state;
  std::vector<const SmartTrialMinute*> trial;
  for (const auto& m : minutes) {
    auto state = dominant_state(m.states);
    ++by_state[state];
    if (state == "trial") trial.push_back(&m);
  }
  const double coverage =
      span_min == 0 ? 0.0
                    : round_to(std::min(1.0, static_cast<double>(by_state["trial"] + by_state["warmup"]) /
                                                 static_cast<double>(span_min)),
                               3);

  auto plan_of = [](const SmartTrialMinute* m) { return m->dba.plan ? std::optional<double>((*m->dba.plan)[0]) : std::nullopt; };
  auto actual_of = [](const SmartTrialMinute* m) {
    return m->dba.actual ? std::optional<double>((*m->dba.actual)[0]) : std::nullopt;
  };
  auto medians = [](const std::vector<const SmartTrialMinute*>& list, auto pick) {
    std::vector<double> values;
    for (const auto* m : list)
      if (auto v = pick(m)) values.push_back(*v);
    return median_1dp(std::move(values));
  };

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("fromMs");
  w.unsigned_integer(window.from_ms);
  w.key("toMs");
  w.unsigned_integer(window.to_ms);
  w.key("spanMin");
  w.unsigned_integer(span_min);
  w.key("minutes");
  w.unsigned_integer(minutes.size());
  for (auto [key, state] : {std::pair{"trialMin", "trial"}, {"warmupMin", "warmup"}, {"pausedMin", "paused"},
                            {"fallbackMin", "fallback"}, {"activeMin", "active"}}) {
    w.key(key);
    w.unsigned_integer(by_state[state]);
  }
  w.key("coverage");
  w.number(coverage);

  auto plan_median = medians(trial, plan_of);
  auto actual_median = medians(trial, actual_of);
  w.key("headline");
  w.begin_object();
  w.key("dbaPlanMedian");
  optional_number(w, plan_median);
  w.key("dbaActualMedian");
  optional_number(w, actual_median);
  w.key("deltaDb");
  optional_number(w, plan_median && actual_median ? std::optional<double>(round_to(*plan_median - *actual_median, 1))
                                                  : std::nullopt);
  w.end_object();

  w.key("regimes");
  w.begin_array();
  for (std::string_view regime : {"idle", "gaming", "full", "mixed"}) {
    std::vector<const SmartTrialMinute*> of;
    std::set<std::string> names;
    for (const auto* m : trial) {
      if (classify_load_regime(*m) != regime) continue;
      of.push_back(m);
      for (const auto& [name, c] : m->comp) names.insert(name);
    }
    w.begin_object();
    w.key("id");
    w.string(regime);
    w.key("minutes");
    w.unsigned_integer(of.size());
    w.key("dbaPlan");
    optional_number(w, medians(of, plan_of));
    w.key("dbaActual");
    optional_number(w, medians(of, actual_of));
    w.key("comp");
    w.begin_object();
    for (const auto& name : names) {
      auto meas = medians(of, [&](const SmartTrialMinute* m) -> std::optional<double> {
        auto it = m->comp.find(name);
        if (it == m->comp.end() || !it->second.meas) return std::nullopt;
        return (*it->second.meas)[0];
      });
      auto pred = medians(of, [&](const SmartTrialMinute* m) -> std::optional<double> {
        auto it = m->comp.find(name);
        if (it == m->comp.end()) return std::nullopt;
        return it->second.pred;
      });
      w.key(name);
      w.begin_object();
      w.key("meas");
      optional_number(w, meas);
      w.key("pred");
      optional_number(w, pred);
      w.end_object();
    }
    w.end_object();
    w.end_object();
  }
  w.end_array();

  std::map<std::string, std::uint32_t> over;
  for (const auto* m : trial) {
    for (const auto& [name, c] : m->comp) {
      auto count = [&](const char* word) {
        auto it = c.st.find(word);
        return it == c.st.end() ? 0u : it->second;
      };
      over[name] += count("priceCapped") + count("unreachable") > 0 ? 1 : 0;
    }
  }
  w.key("over");
  w.begin_object();
  for (const auto& [name, n] : over) {
    w.key(name);
    w.unsigned_integer(n);
  }
  w.end_object();

  std::map<std::string, TrialRes> res;
  WordCounts cpu_limits, gpu_limits;
  std::uint64_t faults = 0;
  std::optional<double> p99;
  for (const auto& m : minutes) {
    for (const auto& [name, r] : m.res) {
      auto& sum = res[name];
      sum.hist.resize(kResidualBins, 0);
      sum.n += r.n;
      sum.sum += r.sum;
      sum.sum_sq += r.sum_sq;
      sum.abs_max = std::max(sum.abs_max, r.abs_max);
      for (std::size_t i = 0; i < std::min(kResidualBins, r.hist.size()); ++i) sum.hist[i] += r.hist[i];
    }
    for (const auto& [word, n] : m.limiter.cpu) cpu_limits[word] += n;
    for (const auto& [word, n] : m.limiter.gpu) gpu_limits[word] += n;
    faults += m.faults;
    if (m.plan_p99_ms) p99 = p99 ? std::max(*p99, *m.plan_p99_ms) : *m.plan_p99_ms;
  }
  std::map<std::string, std::optional<TrialRes>> residual{{"coolant", std::nullopt}, {"gpuCore", std::nullopt}};
  for (const auto& [name, r] : res)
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
  write_shares(w, cpu_limits);
  w.key("gpu");
  write_shares(w, gpu_limits);
  w.end_object();

  std::set<std::string> group_ids;
  for (const auto* m : trial)
    for (const auto& [id, g] : m->groups) group_ids.insert(id);
  w.key("groups");
  w.begin_object();
  for (const auto& id : group_ids) {
    auto mean = [&](auto pick) -> std::optional<double> {
      double sum = 0;
      std::size_t n = 0;
      for (const auto* m : trial) {
        auto it = m->groups.find(id);
        if (it == m->groups.end()) continue;
        if (auto v = pick(it->second)) {
          sum += *v;
          ++n;
        }
      }
      if (n == 0) return std::nullopt;
      return round_to(sum / static_cast<double>(n), 1);
    };
    w.key(id);
    w.begin_object();
    w.key("plan");
    optional_number(w, mean([](const TrialGroup& g) { return g.plan; }));
    w.key("actual");
    optional_number(w, mean([](const TrialGroup& g) { return g.actual; }));
    w.end_object();
  }
  w.end_object();

  w.key("planP99MaxMs");
  optional_number(w, p99);
  w.key("faults");
  w.unsigned_integer(static_cast<std::uint32_t>(std::min<std::uint64_t>(faults, 0xFFFFFFFFu)));
  std::uint32_t ceiling_changes = 0;
  for (std::size_t i = 1; i < minutes.size(); ++i)
    if (minutes[i].ceiling_c != minutes[i - 1].ceiling_c) ++ceiling_changes;
  w.key("ceilingChanges");
  w.unsigned_integer(ceiling_changes);
  w.end_object();
  return out;
}

std::string trial_series_json(const std::vector<SmartTrialMinute>& minutes) {
  std::string out = "[";
  for (std::size_t i = 0; i < minutes.size(); ++i) {
    if (i > 0) out += ',';
    out += serialize_trial_minute(minutes[i]);
  }
  out += ']';
  return out;
}

}  // namespace kestrova::smart
