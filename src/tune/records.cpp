/*
 * Converts the records of a guided test between structs and JSON, and holds the small rules on
 * readiness checks and conflicting programs. The readers are lenient: a member of the wrong type
 * falls back on its own, and only a missing identity makes a plan or a phase unreadable. Output
 * comes in two forms, a json::Value for further handling and text written member by member through
 * json::Writer. Plans, phases and checks have both forms, so a new member has to be added in both
 * places. Nothing here keeps state between calls.
 */
#include "tune/records.h"

#include <cmath>

#include "json/errors.h"
#include "json/fields.h"
#include "json/writer.h"
#include "smart/tune_reports.h"
#include "text/ascii.h"

namespace kestrova::tune {

// On success the result is one of exactly three words, so later code need not handle an empty
// kind. The match is case-sensitive: "Quick" is an error that quotes an excerpt of the input.
Result<std::string> parse_tune_kind(std::string_view kind) {
  if (kind.empty()) return std::string("standard");
  if (kind == "quick" || kind == "standard" || kind == "precise") return std::string(kind);
  return fail("unknown kind " + json::excerpt(kind));
}

bool is_valid_tune_id(std::string_view id) { return smart::is_valid_tune_id(id); }

namespace {

// Keeps NaN and infinity out of the records, since JSON numbers can express neither.
double finite_or_zero(const json::Value* v) {
  if (!v || !v->is_number()) return 0;
  double d = v->to_double();
  return std::isfinite(d) ? d : 0;
}

using json::number_or_null;

}  // namespace

// Only a string `id` is required. Missing times become 0, and `skipped` and `skip_why` keep the
// struct's own defaults.
std::optional<TunePlanPhase> read_tune_plan_phase(const json::Value& v) {
  auto* id = v.find("id");
  if (!id || !id->is_string()) return std::nullopt;
  TunePlanPhase p;
  p.id = id->as_string();
  p.start_s = finite_or_zero(v.find("startS"));
  p.dur_s = finite_or_zero(v.find("durS"));
  if (auto* s = v.find("skipped"); s && s->is_bool()) p.skipped = s->as_bool();
  if (auto* w = v.find("skipWhy"); w && w->is_string()) p.skip_why = w->as_string();
  return p;
}

// A plan without a usable id is refused as a whole, since the id is what names the test. `now_ms`
// is needed only as the fallback start time.
std::optional<TunePlan> parse_tune_plan(const json::Value& v, std::uint64_t now_ms) {
  auto* id = v.find("tuneId");
  if (!id || !id->is_string() || !is_valid_tune_id(id->as_string())) return std::nullopt;
  TunePlan plan;
  plan.tune_id = id->as_string();
  // Unreadable phases are dropped and the rest keep their order: of three elements whose second
  // lacks an id, the first and third remain.
  if (auto* phases = v.find("phases"); phases && phases->is_array())
    for (const auto& element : phases->as_array())
      if (auto phase = read_tune_plan_phase(element)) plan.phases.push_back(std::move(*phase));
  std::uint64_t started = 0;
  auto* s = v.find("startedAtMs");
  // The engine's time is used only when it is an integer that get_u64 accepts; otherwise the plan
  // counts as started at `now_ms`.
  plan.started_at_ms = s && s->is_integer() && s->get_u64(started) ? started : now_ms;
  // A plan read here always has a total, 0 if the reply had none, although the field itself may be
  // empty and is then written as null.
  plan.total_s = finite_or_zero(v.find("totalS"));
  // The thresholds are copied whole without looking inside, so members unknown here pass through
  // to both output forms.
  if (auto* t = v.find("thresholds"); t && t->is_object()) plan.thresholds = *t;
  if (auto* d = v.find("drill"); d && d->is_bool()) plan.drill = d->as_bool();
  return plan;
}

// Carries the same five members as write_phase below.
json::Value tune_plan_phase_value(const TunePlanPhase& p) {
  return json::Object::from_unsorted({{"id", p.id},
                                      {"startS", number_or_null(p.start_s)},
                                      {"durS", number_or_null(p.dur_s)},
                                      {"skipped", p.skipped},
                                      {"skipWhy", p.skip_why ? json::Value(*p.skip_why) : json::Value(nullptr)}});
}

namespace {

// Records written from their declaration keep their field order, so they are written by hand.
void write_phase(json::Writer& w, const TunePlanPhase& p) {
  // The order of these calls is the order of the members in the text.
  w.begin_object();
  w.key("id");
  w.string(p.id);
  w.key("startS");
  w.number(p.start_s);
  w.key("durS");
  w.number(p.dur_s);
  w.key("skipped");
  w.boolean(p.skipped);
  w.key("skipWhy");
  if (p.skip_why) w.string(*p.skip_why);
  else w.null();
  w.end_object();
}

void write_check(json::Writer& w, const ReadinessCheck& c) {
  w.begin_object();
  w.key("id");
  w.string(c.id);
  w.key("ok");
  w.boolean(c.ok);
  w.key("level");
  w.string(c.level);
  w.key("source");
  w.string(c.source);
  w.key("detail");
  w.string(c.detail);
  w.key("args");
  w.value(c.args);
  w.end_object();
}

}  // namespace

// Text form of tune_plan_value with the same six members, in the order written here.
std::string serialize_tune_plan(const TunePlan& plan) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("tuneId");
  w.string(plan.tune_id);
  w.key("startedAtMs");
  w.unsigned_integer(plan.started_at_ms);
  w.key("phases");
  w.begin_array();
  for (const auto& p : plan.phases) write_phase(w, p);
  w.end_array();
  w.key("totalS");
  // An empty total becomes null here, so the member is present either way.
  json::write_number_or_null(w, plan.total_s);
  w.key("thresholds");
  w.value(plan.thresholds);
  w.key("drill");
  w.boolean(plan.drill);
  w.end_object();
  return out;
}

json::Value tune_plan_value(const TunePlan& plan) {
  json::Array phases;
  for (const auto& p : plan.phases) phases.push_back(tune_plan_phase_value(p));
  return json::Object{{"tuneId", plan.tune_id},       {"startedAtMs", plan.started_at_ms},
                      {"phases", std::move(phases)},   {"totalS", number_or_null(plan.total_s)},
                      {"thresholds", plan.thresholds}, {"drill", plan.drill}};
}

// The source is fixed to "shell". The level is not checked, so callers must pass exactly "block"
// or "warn"; collect_blocking_checks would ignore a failed check with any other word.
ReadinessCheck make_readiness_check(std::string id, bool ok, std::string level, std::string detail,
                                    json::Object args) {
  return ReadinessCheck{std::move(id), ok, std::move(level), "shell", std::move(detail), std::move(args)};
}

// Every gap is read in the strict direction: an object without members becomes a failed check that
// blocks, with an empty id and detail.
ReadinessCheck read_engine_check(const json::Value& v) {
  ReadinessCheck c;
  c.source = "engine";
  auto text = [&](std::string_view key) {
    auto* m = v.find(key);
    return m && m->is_string() ? m->as_string() : std::string();
  };
  c.id = text("id");
  c.detail = text("detail");
  // Missing, mistyped and unknown levels all end as "block".
  c.level = text("level") == "warn" ? "warn" : "block";
  auto* ok = v.find("ok");
  // Passes only on a literal true; an absent `ok` or a number such as 1 counts as failed.
  c.ok = ok && ok->is_bool() && ok->as_bool();
  auto* args = v.find("args");
  // Whatever arrives, `args` ends up as an object, so a reader of the check need not test its
  // type.
  c.args = args && args->is_object() && !args->as_object().empty() ? *args : json::Value(json::Object{});
  return c;
}

json::Value readiness_check_value(const ReadinessCheck& c) {
  return json::Object{{"id", c.id},         {"ok", c.ok},         {"level", c.level},
                      {"source", c.source}, {"detail", c.detail}, {"args", c.args}};
}

json::Value readiness_checks_value(std::span<const ReadinessCheck> checks) {
  json::Array out;
  for (const auto& c : checks) out.push_back(readiness_check_value(c));
  return out;
}

// A failed check with level "warn" is left out, as is a passed one with level "block". An empty
// result means that no check blocks.
std::vector<std::string> collect_blocking_checks(std::span<const ReadinessCheck> checks) {
  std::vector<std::string> ids;
  for (const auto& c : checks)
    if (!c.ok && c.level == "block") ids.push_back(c.id);
  return ids;
}

// The ids "a" and "b" give "a, b"; an empty list gives an empty string.
std::string join_ids(std::span<const std::string> ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

std::string serialize_tune_preflight(const TunePreflight& p) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("ready");
  w.boolean(p.ready);
  w.key("checks");
  w.begin_array();
  for (const auto& c : p.checks) write_check(w, c);
  w.end_array();
  w.key("phases");
  w.begin_array();
  // The phases are already JSON values here and are written as they are, unlike those of a plan,
  // which go through write_phase.
  for (const auto& v : p.phases) w.value(v);
  w.end_array();
  w.key("totalS");
  json::write_number_or_null(w, p.total_s);
  w.end_object();
  return out;
}

// Each member is taken on its own, so a damaged report still gives a summary: without usable
// members it reads as not accepted, with confidence "none" and no headline.
TuneResultSummary tune_result_summary(const json::Value& report) {
  TuneResultSummary s;
  if (auto* v = report.find("tuneId"); v && v->is_string()) s.tune_id = v->as_string();
  if (auto* v = report.find("accepted"); v && v->is_bool()) s.accepted = v->as_bool();
  if (auto* v = report.find("confidence"); v && v->is_string()) s.confidence = v->as_string();
  // Entries that are not strings are skipped without dropping the others.
  if (auto* v = report.find("rejectReasons"); v && v->is_array())
    for (const auto& r : v->as_array())
      if (r.is_string()) s.reject_reasons.push_back(r.as_string());
  if (auto* v = report.find("headline"); v && v->is_object()) s.headline = v->as_object();
  return s;
}

// All five members are always written; a missing headline appears as null.
json::Value serialize_tune_result(const TuneResultSummary& s) {
  json::Array reasons;
  for (const auto& r : s.reject_reasons) reasons.push_back(r);
  return json::Object::from_unsorted({{"tuneId", s.tune_id},
                                      {"accepted", s.accepted},
                                      {"confidence", s.confidence},
                                      {"rejectReasons", std::move(reasons)},
                                      {"headline", s.headline ? json::Value(*s.headline) : json::Value(nullptr)}});
}

// Looks for each word anywhere in the lower-cased name and returns the name as it was given:
// "FurMark_x64.exe" is compared as "furmark_x64", contains "furmark" and comes back unchanged.
// With several matches, the order of the process list decides, not that of the words.
std::optional<std::string> find_blocking_app(std::span<const std::string> processes) {
  // New words must be lower case, because they are compared with a lower-cased name.
  static constexpr std::string_view kWords[] = {"prime95",   "y-cruncher", "occt",   "furmark", "3dmark",
                                                "cinebench", "aida64",     "heavyload", "kombustor", "superposition",
                                                "heaven",    "blender",    "handbrake"};
  for (const auto& name : processes) {
    std::string lower = text::ascii_lower(name);
    if (lower.size() >= 4 && lower.ends_with(".exe")) lower.resize(lower.size() - 4);
    for (auto word : kWords)
      if (lower.find(word) != std::string::npos) return name;
  }
  return std::nullopt;
}

}  // namespace kestrova::tune
