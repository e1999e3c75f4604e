/*
 * Turns the engine's learn section and the weekly rows on disk into a report of how the cooling
 * has drifted. A status reply is first reduced to a summary, and a summary with valid health can
 * become a weekly row. The gate decides whether that row is due and appends it through the history
 * reader and writer, its claim coming before the write that releases it. The report compares the
 * live constants, or else the newest row, with the oldest row of the same tune, and falls back on
 * the model's learned base values. Malformed input mostly costs just the value concerned, so a
 * partly damaged reply or file still gives a report.
 */
#include "smart/health.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json/fields.h"
#include "json/lines.h"
#include "json/reader.h"
#include "json/writer.h"
#include "sidecar/smart_handoffs.h"
#include "smart/smart_paths.h"

namespace kestrova::smart {

namespace {

using schema::field;

using json::finite_at;
using json::object_of;

// A negative or fractional number reads as none, while one too large is held at the top of the
// range: 2.5 gives none and 5000000000 gives 4294967295. The clamp comes before the cast because
// converting an out-of-range double is undefined.
std::optional<std::uint32_t> whole_u32(const json::Object* o, std::string_view key) {
  auto d = finite_at(o, key);
  if (!d || *d < 0 || *d != std::floor(*d)) return std::nullopt;
  return static_cast<std::uint32_t>(std::min(*d, 4294967295.0));
}

// Entries are judged one by one, so a single bad value drops its own name and keeps the rest. A
// missing object gives an empty map.
std::map<std::string, double> finite_map(const json::Object* o, std::string_view key) {
  std::map<std::string, double> out;
  const auto* m = object_of(o ? o->find(key) : nullptr);
  if (!m) return out;
  for (const auto& [name, v] : *m)
    if (v.is_number() && std::isfinite(v.to_double())) out[name] = v.to_double();
  return out;
}

// The fallback stands in for a missing or non-text member; an empty text that is present is
// returned as it is.
std::string text_or(const json::Object* o, std::string_view key, std::string fallback) {
  const auto* v = o ? o->find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : fallback;
}

// Zero means no usable time: missing, not a number, negative or not finite. A fraction is cut off,
// so 1500.9 gives 1500.
std::uint64_t time_of(const json::Value* v) {
  if (!v || !v->is_number()) return 0;
  double d = v->to_double();
  if (!std::isfinite(d) || d < 0) return 0;
  // Unsigned values are taken directly, since a double cannot hold every whole number above 2^53.
  if (v->kind() == json::Kind::UInt) return v->as_uint();
  // This literal rounds to 2^64 as a double, so whatever passes the test fits the cast below.
  if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

// The common form of a live reading and a weekly row, so the findings need one set of comparisons.
// It is filled by position, so a change in the order of its fields must be carried to both places
// that build it.
struct Point {
  std::optional<double> g_ref, r_dw, r_g_ref, pump_ratio, pump_rpm;
  std::map<std::string, double> fan_rpm;
};

Point point_of(const WeeklySnapshot& s) {
  return {s.g_ref_w_per_k, s.r_dw_k_per_w, s.r_g_ref_k_per_w, s.pump_ratio, s.pump_rpm_at_duty, s.fan_rpm_at_60};
}

struct Finding {
  std::string code;
  std::string severity;
  json::Object args;
};

// The sort key of the report: lower comes first, and "ok" or an unknown word comes last.
int rank(std::string_view severity) {
  if (severity == "bad") return 0;
  if (severity == "warn") return 1;
  if (severity == "info") return 2;
  return 3;
}

json::Value pct_value(const std::optional<double>& p) { return p ? json::Value(*p) : json::Value(nullptr); }

void write_series(json::Writer& w, const std::vector<std::pair<std::uint64_t, double>>& points) {
  w.begin_array();
  for (const auto& [at, value] : points) {
    w.begin_object();
    w.key("atMs");
    w.unsigned_integer(at);
    w.key("value");
    w.number(value);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

// Both the reader and the writer of the history go through this record, so renaming a key here
// would change how rows already on disk are read.
const schema::Record<WeeklySnapshot>& WeeklySnapshot::schema() {
  static const schema::Record<WeeklySnapshot> record("WeeklySnapshot", {
      field<&WeeklySnapshot::v>("v"),
      field<&WeeklySnapshot::at_ms>("atMs"),
      field<&WeeklySnapshot::tune_id>("tuneId"),
      field<&WeeklySnapshot::revision>("revision"),
      field<&WeeklySnapshot::g_ref_w_per_k>("gRefWPerK"),
      field<&WeeklySnapshot::r_dw_k_per_w>("rDwKPerW"),
      field<&WeeklySnapshot::r_g_ref_k_per_w>("rGRefKPerW"),
      field<&WeeklySnapshot::t_amb_c>("tAmbC"),
      field<&WeeklySnapshot::pump_rpm_at_duty>("pumpRpmAtDuty"),
      field<&WeeklySnapshot::pump_ratio>("pumpRatio"),
      field<&WeeklySnapshot::fan_rpm_at_60, schema::MapOf<double>>("fanRpmAt60"),
      field<&WeeklySnapshot::fan_ratio, schema::MapOf<double>>("fanRatio"),
  });
  return record;
}

// Only a missing learn object makes the whole summary none. Other members that are absent or of
// the wrong type leave their own field empty or at its default.
std::optional<ModelSummary> summarize_smart_model(const json::Value* smart) {
  const auto* learn = object_of(object_of(smart) ? object_of(smart)->find("learn") : nullptr);
  if (!learn) return std::nullopt;
  ModelSummary s;
  s.coolant_target_shift_k = finite_at(learn, "coolantTargetShiftK");
  if (const auto* h = object_of(learn->find("health"))) {
    ModelHealth health;
    const auto* valid = h->find("valid");
    // Anything but a true boolean counts as not valid. The constants are still collected, but
    // neither the report nor the weekly row uses them then.
    health.valid = valid && valid->is_bool() && valid->as_bool();
    health.g_ref_w_per_k = finite_at(h, "gRefWPerK");
    health.r_dw_k_per_w = finite_at(h, "rDwKPerW");
    health.r_g_ref_k_per_w = finite_at(h, "rGRefKPerW");
    health.t_amb_c = finite_at(h, "tAmbC");
    health.pump_ratio = finite_at(h, "pumpRatio");
    health.pump_rpm_at_duty = finite_at(h, "pumpRpmAtDuty");
    health.fan_ratio = finite_map(h, "fanRatio");
    health.fan_rpm_at_60 = finite_map(h, "fanRpmAt60");
    s.health = std::move(health);
  }
  s.state = text_or(learn, "state", "");
  if (const auto* findings = learn->find("findings"); findings && findings->is_array()) {
    for (const auto& item : findings->as_array()) {
      const auto* o = object_of(&item);
      const auto* code = o ? o->find("code") : nullptr;
      // A finding is known by its code, so an item without one is dropped while its neighbours
      // stay.
      if (!code || !code->is_string() || code->as_string().empty()) continue;
      schema::LearnFinding f{code->as_string(), time_of(o->find("atMs")), json::Object{}};
      if (const auto* args = o->find("args"); args && args->is_object()) f.args = *args;
      s.findings.push_back(std::move(f));
    }
  }
  if (const auto* r = object_of(learn->find("relearn"))) {
    schema::RelearnState mark;
    // A missing or unknown reason becomes Bounds, and likewise the node becomes Both, so a relearn
    // object with odd words still leaves a mark.
    mark.reason = schema::enum_from_word<schema::RelearnReason>(text_or(r, "reason", "bounds"))
                      .value_or(schema::RelearnReason::Bounds);
    mark.node = schema::enum_from_word<schema::LearnNode>(text_or(r, "node", "both")).value_or(schema::LearnNode::Both);
    mark.at_ms = time_of(r->find("atMs"));
    mark.detail = text_or(r, "detail", "");
    s.relearn = std::move(mark);
  }
  s.revision = whole_u32(learn, "revision");
  s.epoch = whole_u32(learn, "epoch");
  return s;
}

// The result is also empty when the file cannot be read, so a caller that means to write must
// check the file itself, as the append does.
std::vector<WeeklySnapshot> read_smart_history(platform::Files& files, const std::filesystem::path& path, AppLog* log) {
  std::vector<WeeklySnapshot> out;
  auto text = read_smart_file(files, path, kMaxHistoryBytes);
  if (!text) {
    if (log && text.error().kind != platform::FileErrorKind::NotFound)
      log->log_rate_limited("smart-models", std::chrono::seconds(60),
                            "supervisor: smart models: " + path.string() + " skipped: " + text.error().message);
    return out;
  }
  std::size_t unread = 0;
  auto skipped = json::for_each_json_line(*text, kMaxWeeklyRowBytes, [&](std::string_view line) {
    if (auto s = schema::read_text<WeeklySnapshot>(line)) {
      out.push_back(std::move(*s));
    } else {
      ++unread;
    }
  });
  // Sorting has to come before the cut below, which drops from the front and would otherwise
  // remove rows by file position instead of age.
  std::ranges::stable_sort(out, {}, &WeeklySnapshot::at_ms);
  std::size_t beyond = 0;
  if (out.size() > kMaxWeeklySnapshots) {
    beyond = out.size() - kMaxWeeklySnapshots;
    out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(kMaxWeeklySnapshots));
  }
  if (log && (skipped.total() > 0 || unread > 0 || beyond > 0))
    log->log_rate_limited("smart-models", std::chrono::seconds(60),
                          "supervisor: smart models: " + path.string() + ": skipped " +
                              std::to_string(skipped.too_long) + " over-long, " + std::to_string(skipped.not_utf8) +
                              " non-UTF-8 and " + std::to_string(unread) + " unreadable rows, and the " +
                              std::to_string(beyond) + " oldest beyond " + std::to_string(kMaxWeeklySnapshots));
  return out;
}

// Works in two ways. Below the row limit the file's own text is kept and one line added, so lines
// the reader skipped survive. At the limit the file is rebuilt from the parsed rows, which leaves
// the skipped lines out.
Status append_weekly_snapshot(platform::Files& files, const std::filesystem::path& path, const WeeklySnapshot& s) {
  auto entries = read_smart_history(files, path);
  auto line = schema::to_compact(s) + "\n";
  if (entries.size() < kMaxWeeklySnapshots) {
    // Read again as raw text, because the parsed entries no longer hold the skipped lines.
    auto existing = read_smart_file(files, path, kMaxHistoryBytes);
    // A file that cannot be read whole is not written over with one row.
    if (!existing && existing.error().kind != platform::FileErrorKind::NotFound)
      return fail(path.string() + " " + existing.error().message + "; no snapshot appended");
    std::string text = existing ? std::move(*existing) : std::string();
    // Without this, a last line lacking its newline would run together with the new row and both
    // would become unreadable.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += line;
    // The whole file is written again through its temporary sibling, so a reader never sees a
    // torn line.
    return write_smart_file_atomic(files, path, text);
  }
  entries.push_back(s);
  // With 104 rows already there, the new one makes 105 and the oldest is removed.
  entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxWeeklySnapshots));
  std::string text;
  for (const auto& e : entries) text += schema::to_compact(e) + "\n";
  return write_smart_file_atomic(files, path, text);
}

// Gives a row only when the engine calls its health valid, so constants it does not vouch for
// never enter the history.
std::optional<WeeklySnapshot> learn_point_from_status(const json::Object& ping_value, const std::string& tune_id,
                                                      std::uint64_t now_ms) {
  const auto* smart = ping_value.find("smart");
  auto summary = summarize_smart_model(smart);
  if (!summary || !summary->health || !summary->health->valid) return std::nullopt;
  const auto& h = *summary->health;
  WeeklySnapshot s{.v = 1,
                   .at_ms = now_ms,
                   .tune_id = tune_id,
                   .revision = sidecar::engine_model_revision(smart).first,
                   .g_ref_w_per_k = h.g_ref_w_per_k,
                   .r_dw_k_per_w = h.r_dw_k_per_w,
                   .r_g_ref_k_per_w = h.r_g_ref_k_per_w,
                   .t_amb_c = h.t_amb_c,
                   .pump_rpm_at_duty = h.pump_rpm_at_duty,
                   .pump_ratio = h.pump_ratio,
                   .fan_rpm_at_60 = h.fan_rpm_at_60,
                   .fan_ratio = h.fan_ratio};
  return s;
}

// Rows keep the order given, and an empty list gives [].
std::string weekly_history_json(const std::vector<WeeklySnapshot>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ',';
    out += schema::to_compact(rows[i]);
  }
  out += ']';
  return out;
}

bool WeeklySnapshotGate::may_be_due(std::uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  // Until a writer has loaded the history, or while no entry is known, the answer is yes and the
  // writer settles it.
  if (!loaded_ || !known_) return true;
  // The sum stops at the largest value; if it wrapped around, a far-future time would turn into an
  // early one and make a snapshot due at once.
  auto due = last_ms_ > std::numeric_limits<std::uint64_t>::max() - kWeekMs ? std::numeric_limits<std::uint64_t>::max()
                                                                           : last_ms_ + kWeekMs;
  return now_ms >= due;
}

// The caller must hold the slot from a successful claim, because the end of this method gives it
// up whether or not a row was written.
void WeeklySnapshotGate::write(platform::Files& files, const std::filesystem::path& path, const WeeklySnapshot& s,
                               AppLog& log) {
  {
    std::lock_guard lock(mutex_);
    // The file is read for its newest time on the first write only; afterwards the time kept in
    // memory decides, so rows added by other means go unnoticed.
    if (!loaded_) {
      auto entries = read_smart_history(files, path, &log);
      known_ = !entries.empty();
      // The reader returns rows by time, so the last is the newest.
      last_ms_ = known_ ? entries.back().at_ms : 0;
      loaded_ = true;
    }
    auto due = last_ms_ > std::numeric_limits<std::uint64_t>::max() - kWeekMs ? std::numeric_limits<std::uint64_t>::max()
                                                                             : last_ms_ + kWeekMs;
    // The row's own time is tested, not the clock. With the newest entry at 1000000000000, the
    // next is accepted from 1000604800000 on.
    if (!known_ || s.at_ms >= due) {
      if (auto appended = append_weekly_snapshot(files, path, s); appended) {
        // The time moves on only after a successful save, so a failed append leaves the snapshot
        // due and the next writer tries again.
        known_ = true;
        last_ms_ = s.at_ms;
        char g[64] = "-";
        if (s.g_ref_w_per_k) std::snprintf(g, sizeof g, "%.1f", *s.g_ref_w_per_k);
        log.app_log(std::string("supervisor: smart: weekly health snapshot (gRef ") + g + " W/K)");
      } else {
        log.log_rate_limited("smart-models", std::chrono::seconds(60),
                             "supervisor: smart models: weekly snapshot not saved (" + appended.error() + ")");
      }
    }
  }
  // Released after the lock's block has ended, so whoever claims the slot next finds this writer's
  // work finished.
  in_flight_.store(false, std::memory_order_release);
}

// The result has one decimal: 90 against a base of 120 gives 0.75, then -250, then -25.0. A zero
// or negative base gives none, so the thresholds in the report are simply not met.
std::optional<double> percent_change(std::optional<double> now, std::optional<double> base) {
  if (!now || !base || !std::isfinite(*now) || !std::isfinite(*base) || !(*base > 0)) return std::nullopt;
  return std::round((*now / *base - 1.0) * 1000.0) / 10.0;
}

// Expects the history by ascending time, since the first row used serves as the baseline and the
// last as the newest. The summary and the model may each be missing; the report then draws on what
// is left.
std::string health_report_json(const std::vector<WeeklySnapshot>& history, const std::optional<ModelSummary>& summary,
                               const schema::SmartModel* model, std::uint64_t now_ms) {
  // A model marked too new is treated as no model, so its tune id does not filter the rows either.
  // Its learn section gets a check of its own below.
  const schema::SmartModel* m = model && !model->too_new() ? model : nullptr;
  const schema::LearnState* learn = m && m->learn ? &*m->learn : nullptr;
  const schema::LearnState* learn_read = learn && !learn->too_new() ? learn : nullptr;
  // Second choice for a baseline, used where the oldest row lacks the constant or there is no such
  // row.
  auto learn_base = [&](const char* name) -> std::optional<double> {
    if (!learn_read) return std::nullopt;
    auto it = learn_read->base.values.find(name);
    if (it == learn_read->base.values.end()) return std::nullopt;
    return it->second;
  };

  std::vector<const WeeklySnapshot*> used;
  // Rows of another tune would give a false baseline, so a model with a tune id admits only its
  // own. Without a model or an id, every row is used.
  for (const auto& s : history)
    if (!(m && !m->tune_id.empty()) || s.tune_id == m->tune_id) used.push_back(&s);

  std::optional<Point> current;
  std::optional<Point> base;
  bool engine_based = false;
  // A valid live reading is preferred and needs just one row to compare with. Without it the
  // newest row stands in, and two rows are needed, since a single row would be compared with
  // itself.
  if (summary && summary->health && summary->health->valid) {
    const auto& h = *summary->health;
    current = Point{h.g_ref_w_per_k, h.r_dw_k_per_w, h.r_g_ref_k_per_w, h.pump_ratio, h.pump_rpm_at_duty, h.fan_rpm_at_60};
    if (!used.empty()) base = point_of(*used.front());
    engine_based = true;
  } else if (!used.empty()) {
    current = point_of(*used.back());
    if (used.size() >= 2) base = point_of(*used.front());
  }

  std::vector<Finding> findings;
  auto push = [&](std::string code, std::string severity, json::Object args) {
    findings.push_back({std::move(code), std::move(severity), std::move(args)});
  };
  if (current) {
    const auto& c = *current;
    // Chosen for each constant separately, so a row without gRef can still supply the baseline of
    // the others.
    auto g_base = base && base->g_ref ? base->g_ref : learn_base("gRef");
    auto p_g = percent_change(c.g_ref, g_base);
    // At most one dust finding results, the strongest being tested first. From a base of 120, a
    // reading of 90 is -25 and bad, while 108 is -10 and a warning.
    if (p_g && *p_g <= -25) {
      push("radiatorDust25", "bad", json::Object{{"pct", *p_g}});
    } else if (summary && summary->coolant_target_shift_k && *summary->coolant_target_shift_k < 0) {
      // A negative target shift is enough for the bad finding even when the drop is small or
      // cannot be worked out; the percentage is then null in the second case.
      push("radiatorDust25", "bad", json::Object{{"pct", pct_value(p_g)}});
    } else if (p_g && *p_g <= -10) {
      push("radiatorDust", "warn", json::Object{{"pct", *p_g}});
    }
    auto r_base = base && base->r_dw ? base->r_dw : learn_base("rDw");
    auto p_r = percent_change(c.r_dw, r_base);
    // Pump and fan checks need a weekly row to compare with, because the learned base values are
    // not consulted for them.
    if (base) {
      std::optional<double> p_p;
      if (c.pump_ratio && base->pump_ratio) p_p = percent_change(c.pump_ratio, base->pump_ratio);
      // The rise in rDw points to flow only while the pump ratio has stayed within 3 percent
      // either way, so an unknown ratio gives no finding.
      if (p_r && *p_r >= 15 && p_p && std::fabs(*p_p) <= 3) push("pumpFlow", "warn", json::Object{{"pct", *p_r}});
      if (c.pump_rpm && base->pump_rpm) {
        auto p_s = percent_change(c.pump_rpm, base->pump_rpm);
        if (p_s && *p_s <= -8) push("pumpSlowing", "warn", json::Object{{"pct", *p_s}});
      }
      for (const auto& [id, rpm] : c.fan_rpm) {
        auto it = base->fan_rpm.find(id);
        // A fan missing from the baseline row has nothing to be compared with and is passed over.
        // For one found in both, a fall from 1200 to 1020 is -15 and just enough.
        if (it == base->fan_rpm.end()) continue;
        auto p_f = percent_change(rpm, it->second);
        if (p_f && *p_f <= -15) push("fanSlowing", "warn", json::Object{{"ctl", id}, {"pct", *p_f}});
      }
    }
    auto q_base = base && base->r_g_ref ? base->r_g_ref : learn_base("rGRef");
    auto p_q = percent_change(c.r_g_ref, q_base);
    if (p_q && *p_q >= 12) push("gpuDust", "warn", json::Object{{"pct", *p_q}});
  }

  // The engine's live findings come first and the stored ones only fill in. The first match is
  // taken, so the trend appears once even if both sources hold it.
  const schema::LearnFinding* trend = nullptr;
  if (summary)
    for (const auto& f : summary->findings)
      if (f.code == "gRadTrend") {
        trend = &f;
        break;
      }
  if (!trend && learn_read)
    for (const auto& f : learn_read->findings)
      if (f.code == "gRadTrend") {
        trend = &f;
        break;
      }
  if (trend) push("gRadTrend", "info", trend->args.is_object() ? trend->args.as_object() : json::Object{});

  // Here the stored mark wins over the live one, the reverse of the trend above.
  const schema::RelearnState* mark = nullptr;
  if (learn_read && learn_read->relearn) mark = &*learn_read->relearn;
  else if (summary && summary->relearn) mark = &*summary->relearn;
  if (mark)
    push("relearn", "warn",
         json::Object{{"reason", std::string(schema::enum_word(mark->reason))},
                      {"node", std::string(schema::enum_word(mark->node))},
                      {"detail", mark->detail}});
  // May stand beside other findings, for instance a relearn mark, since it speaks only of the
  // missing comparison.
  if (!engine_based && used.size() < 2) push("noData", "info", json::Object{});
  // The stable sort keeps the order of the checks above among findings of equal severity.
  if (findings.size() >= 2) std::ranges::stable_sort(findings, {}, [](const Finding& f) { return rank(f.severity); });
  // Added last, so "ok" appears only when nothing else was found.
  if (findings.empty()) push("ok", "ok", json::Object{});

  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("atMs");
  w.unsigned_integer(now_ms);
  w.key("since");
  // Null tells the reader of the report that no row was used, where a 0 would look like a real
  // time.
  if (used.empty()) {
    w.null();
  } else {
    w.unsigned_integer(used.front()->at_ms);
  }
  w.key("n");
  w.unsigned_integer(used.size());
  w.key("findings");
  w.begin_array();
  for (const auto& f : findings) {
    w.begin_object();
    w.key("code");
    w.string(f.code);
    w.key("severity");
    w.string(f.severity);
    w.key("args");
    w.value(json::Value(f.args));
    w.end_object();
  }
  w.end_array();
  // The series come from the same filtered rows as the baseline. The live reading is not among
  // them, so the newest point can be older than the values behind the findings.
  std::vector<std::pair<std::uint64_t, double>> g_ref, r_dw, r_g_ref, pump;
  std::map<std::string, std::vector<std::pair<std::uint64_t, double>>> fans;
  for (const auto* s : used) {
    // A row without a constant adds no point, so the series can differ in length and each point
    // carries its own time.
    if (s->g_ref_w_per_k) g_ref.emplace_back(s->at_ms, *s->g_ref_w_per_k);
    if (s->r_dw_k_per_w) r_dw.emplace_back(s->at_ms, *s->r_dw_k_per_w);
    if (s->r_g_ref_k_per_w) r_g_ref.emplace_back(s->at_ms, *s->r_g_ref_k_per_w);
    if (s->pump_rpm_at_duty) pump.emplace_back(s->at_ms, *s->pump_rpm_at_duty);
    for (const auto& [id, rpm] : s->fan_rpm_at_60) fans[id].emplace_back(s->at_ms, rpm);
  }
  w.key("series");
  w.begin_object();
  w.key("gRef");
  write_series(w, g_ref);
  w.key("rDw");
  write_series(w, r_dw);
  w.key("rGRef");
  write_series(w, r_g_ref);
  w.key("pump");
  write_series(w, pump);
  w.key("fans");
  w.begin_object();
  // The map yields the fans in id order, which keeps the output the same for the same input.
  for (const auto& [id, points] : fans) {
    w.key(id);
    write_series(w, points);
  }
  w.end_object();
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace kestrova::smart
