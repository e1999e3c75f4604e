/*
 * Decides what a finished test's report does to the smart settings. apply_tune_choice runs a chain
 * of checks, each with its own refusal word, then works on a copy of the settings. A quick report
 * goes to quick_check, which refreshes the model in force; any other kind goes to full_adoption,
 * which replaces it with the report's model. Both number the result above what the engine has
 * reported, and the mode is settled afterwards. The small helpers read loosely typed JSON without
 * failing on absent fields.
 */
#include "smart/tune_choice.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json/errors.h"
#include "json/fields.h"

namespace kestrova::smart {

namespace {

using schema::SmartModel;
using schema::SmartSettings;

constexpr std::string_view kWitnessNames[] = {"uaRef", "m", "rDw", "rGc", "tAmbC"};

using json::object_of;

// A null object, a missing key and a value of another type all give an empty string, so callers
// can compare without checking first.
std::string text_of(const json::Object* o, std::string_view key) {
  const auto* v = o ? o->find(key) : nullptr;
  return v && v->is_string() ? v->as_string() : std::string();
}

std::optional<double> number_of(const json::Object* o, std::string_view key) {
  const auto* v = o ? o->find(key) : nullptr;
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_double();
}

// A whole number not below 0 (in any JSON number form).
std::optional<double> whole_of(const json::Object* o, std::string_view key) {
  auto n = number_of(o, key);
  // The finite test is needed because infinity equals its own floor. 3.0 passes; 3.5 and −1 do
  // not.
  if (!n || !std::isfinite(*n) || *n < 0 || *n != std::floor(*n)) return std::nullopt;
  return n;
}

// The caller must have checked that fingerprint holds a value, since it is dereferenced here. The
// changes are made to a copy of the model, so a refusal leaves the settings as they were.
Result<SmartModel> quick_check(const json::Object* report, const SmartSettings& w,
                               const std::optional<std::string>& fingerprint, std::uint64_t now_ms,
                               sidecar::ModelWatermark newest) {
  const auto* quick = object_of(report->find("quick"));
  std::string outcome = text_of(quick, "outcome");
  if (!quick || (outcome != "drift" && outcome != "ok")) return fail("needsFull");
  bool ok = outcome == "ok";

  if (!w.model || w.model->too_new() || w.model->fingerprint != *fingerprint) return fail("noModel");
  SmartModel m = *w.model;

  const auto* measured = object_of(report->find("model"));
  auto revision = whole_of(measured, "revision");
  double epoch = whole_of(measured, "epoch").value_or(0);
  // The check must have measured this same tune and epoch. An older revision is accepted and a
  // newer one is not: with revision 7 in force, 5 and 7 pass and 8 is refused. A missing epoch
  // counts as 0, but a missing revision refuses.
  if (!measured || !revision || text_of(measured, "tuneId") != m.tune_id || epoch != m.epoch ||
      *revision > m.revision)
    return fail("modelChanged");

  if (auto bias = number_of(quick, "biasCoolantK")) m.bias.coolant = *bias;
  if (auto bias = number_of(quick, "biasGpuK")) m.bias.gpu = *bias;
  if (auto ambient = number_of(quick, "tAmbC")) {
    // Starts from a default entry, so nothing of the earlier ambient estimate survives; the 90
    // bounds are dropped because the value is now marked as measured.
    auto entry = schema::default_prior_entry();
    entry.value = *ambient;
    entry.lo90.reset();
    entry.hi90.reset();
    entry.status = schema::ParamStatus::Measured;
    m.params["tAmbC"] = std::move(entry);
  }
  m.source = schema::ModelSource::Quick;
  // Goes above both the engine's latest number and the stored one: 9 and 7 give 10.
  m.revision = saturating_next(std::max(newest.revision, m.revision));
  m.epoch = saturating_next(std::max(newest.epoch, m.epoch));
  m.updated_at = model_time(now_ms);
  if (m.learn && !m.learn->too_new()) {
    auto& learn = *m.learn;
    // Only an "ok" outcome withdraws a proposed relearn; after "drift", or for other kinds of
    // relearn, the mark stays.
    if (ok && learn.relearn && is_bound_proposal(*learn.relearn)) {
      // Copied first, because the reset destroys the mark that holds it.
      auto node = learn.relearn->node;
      learn.relearn.reset();
      std::erase(learn.frozen, node);
    }
    // Restarts the learning day for both outcomes. It has to follow the parameter update above, so
    // that the recorded witness values include the new ambient.
    learn.day = schema::LearnDay{.start_ms = now_ms, .run_ms = 0, .count = 0, .values = witness_values(m)};
    // Counts return to zero but their names stay in the map.
    for (auto& [name, count] : learn.samples) count = 0;
    learn.batch.reset();
  }
  return m;
}

Result<SmartModel> full_adoption(const json::Object* report, const SmartSettings& w, const std::string& fingerprint,
                                 std::uint64_t now_ms, sidecar::ModelWatermark newest) {
  const auto* accepted = report->find("accepted");
  const auto* model_value = report->find("model");
  // Acceptance is needed twice: as a true boolean in the report and, below, in the model itself. A
  // model that cannot be read gives the same refusal word.
  if (!accepted || !accepted->is_bool() || !accepted->as_bool() || !object_of(model_value)) return fail("rejected");
  auto read = schema::read_smart_model(*model_value);
  if (!read || read->too_new() || !read->accepted) return fail("rejected");
  SmartModel n = std::move(*read);

  const SmartModel* in_force = w.model && !w.model->too_new() ? &*w.model : nullptr;
  std::uint32_t revision = newest.revision;
  // The stored revision counts only when it belongs to the same fingerprint, whereas the stored
  // epoch always counts. With newest at revision 4 and epoch 2, and a stored model of another
  // fingerprint at 9 and 5, the new model gets revision 5 and epoch 6.
  if (in_force && in_force->fingerprint == fingerprint) revision = std::max(revision, in_force->revision);
  std::uint32_t epoch = newest.epoch;
  if (in_force) epoch = std::max(epoch, in_force->epoch);
  n.revision = saturating_next(revision);
  n.epoch = saturating_next(epoch);
  n.fingerprint = fingerprint;
  // Later choices match reports to the model by this id, so an empty one is filled from the
  // report.
  if (n.tune_id.empty()) n.tune_id = text_of(report, "tuneId");
  n.source = schema::ModelSource::Tune;
  n.updated_at = model_time(now_ms);
  return n;
}

}  // namespace

std::optional<std::string> read_map_fingerprint(const json::Value& smart) {
  const auto* o = smart.is_object() ? &smart.as_object() : nullptr;
  auto trimmed = [&](std::string_view key) -> std::optional<std::string> {
    const auto* v = o ? o->find(key) : nullptr;
    if (!v || !v->is_string()) return std::nullopt;
    std::string_view s = v->as_string();
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    auto first = s.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return std::string();
    // A non-blank character was found above, so the search from the end succeeds too.
    return std::string(s.substr(first, s.find_last_not_of(kBlank) - first + 1));
  };
  // A blank mapFingerprint falls through to the second key.
  if (auto map = trimmed("mapFingerprint"); map && !map->empty()) return map;
  auto print = trimmed("fingerprint");
  if (!print || print->size() < 64) return std::nullopt;
  // Letter case is accepted either way but not folded, and apply_tune_choice compares fingerprints
  // exactly.
  bool hex = std::ranges::all_of(*print, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (!hex) return std::nullopt;
  return print;
}

bool is_bound_proposal(const schema::RelearnState& relearn) {
  return (relearn.reason == schema::RelearnReason::Bounds || relearn.reason == schema::RelearnReason::Rate) &&
         relearn.detail == "proposal";
}

// Wrapping to 0 would make the newest model look like the oldest.
std::uint32_t saturating_next(std::uint32_t n) {
  return n == std::numeric_limits<std::uint32_t>::max() ? n : n + 1;
}

std::int64_t model_time(std::uint64_t now_ms) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Limited before the cast, since a larger value would turn negative.
  return static_cast<std::int64_t>(std::min(now_ms, kMax));
}

// Names the model does not have are skipped, so the map may hold fewer entries than the list.
std::map<std::string, double> witness_values(const schema::SmartModel& model) {
  std::map<std::string, double> values;
  for (auto name : kWitnessNames) {
    if (auto it = model.params.find(std::string(name)); it != model.params.end())
      values.emplace(std::string(name), it->second.value);
  }
  return values;
}

Result<SmartSettings> apply_tune_choice(const json::Value& report, const SmartSettings& settings,
                                        const std::optional<std::string>& fingerprint, std::string_view choice,
                                        std::uint64_t now_ms, sidecar::ModelWatermark newest) {
  static const json::Object kEmpty;
  // A report that is not an object is treated as an empty one, so "apply" and "trial" meet the
  // ordinary refusals without a null check at each step.
  const json::Object* r = report.is_object() ? &report.as_object() : &kEmpty;
  std::string tune_id = text_of(r, "tuneId");
  bool quick = text_of(r, "kind") == "quick";

  // Handled before the other checks, so a report can be ignored even while the engine is offline
  // or the settings are too new.
  if (choice == "ignore") {
    // The test's own model is in force: ignoring its report would leave the store without it.
    if (settings.model && !tune_id.empty() && !settings.model->too_new() && settings.model->tune_id == tune_id &&
        !quick)
      return fail("inForce");
    return settings;
  }
  if (choice != "apply" && choice != "trial") return fail("unknown choice " + json::excerpt(choice));
  if (settings.too_new()) return fail("smartTooNew");
  if (text_of(r, "outcome") != "completed") return fail("aborted");
  if (const auto* drill = r->find("drill"); drill && drill->is_bool() && drill->as_bool()) return fail("drill");
  // Must come before the comparison and the calls below, which dereference the fingerprint.
  if (!fingerprint || fingerprint->empty()) return fail("engineOffline");
  if (text_of(r, "fingerprint") != *fingerprint) return fail("rigChanged");

  SmartSettings w = settings;
  if (quick) {
    TRY_ASSIGN(w.model, quick_check(r, w, fingerprint, now_ms, newest));
  } else {
    TRY_ASSIGN(w.model, full_adoption(r, w, *fingerprint, now_ms, newest));
    w.first_day_prudent = true;
    w.prudent_tune_id.clear();
    w.prudent_until_ms = 0;
    // Only a full test with "apply" switches to active mode; a quick check with "apply" leaves the
    // mode as it was.
    if (choice == "apply") {
      w.mode = schema::SmartMode::Active;
      w.active_requested = false;
    }
  }
  if (choice == "trial") {
    w.active_requested = false;
    w.mode = schema::SmartMode::Trial;
  }
  // Runs last so that it sees the final model and mode together.
  schema::normalise_smart_settings(w);
  return w;
}

}  // namespace kestrova::smart
