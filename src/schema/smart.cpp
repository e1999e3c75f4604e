/*
 * Reads the smart cooling settings leniently from JSON, brings their numbers into range, writes
 * them back, and applies the state changes that depend on them. Reading starts from the defaults,
 * takes over the members it understands and ends in normalise_smart_settings, which
 * apply_profile_smart also runs after laying a profile over the settings. A record that reports
 * too_new is left untouched by the normalising, profile and prudent-period steps, and is cut down
 * to its version for the engine. The prudent period lives in two fields, a tune id and an end
 * time, which count only together and only for the model with that tune id.
 */
#include "schema/smart.h"

#include <cmath>
#include <limits>

#include "schema/lenient.h"

namespace kestrova::schema {

using namespace lenient;

// ---------------------------------------------------------------------------------------------
// Field tables (the writers)

const Record<SmartCpuComponent>& SmartCpuComponent::schema() {
  // A function-local static is built on the first call, and C++ makes that initialisation
  // thread-safe; later calls return the same table.
  static const Record<SmartCpuComponent> record("SmartCpuComponent", {
      field<&SmartCpuComponent::ceiling_c>("ceilingC"),
      field<&SmartCpuComponent::tjmax_c>("tjmaxC"),
      field<&SmartCpuComponent::weight>("weight"),
  });
  return record;
}

const Record<SmartGpuComponent>& SmartGpuComponent::schema() {
  static const Record<SmartGpuComponent> record("SmartGpuComponent", {
      field<&SmartGpuComponent::ceiling_c>("ceilingC"),
      field<&SmartGpuComponent::weight>("weight"),
  });
  return record;
}

const Record<SmartCoolantComponent>& SmartCoolantComponent::schema() {
  static const Record<SmartCoolantComponent> record("SmartCoolantComponent", {
      field<&SmartCoolantComponent::soft_max_c>("softMaxC"),
      field<&SmartCoolantComponent::weight>("weight"),
  });
  return record;
}

const Record<SmartCaseComponent>& SmartCaseComponent::schema() {
  static const Record<SmartCaseComponent> record("SmartCaseComponent", {
      field<&SmartCaseComponent::max_delta_c>("maxDeltaC"),
      field<&SmartCaseComponent::weight>("weight"),
  });
  return record;
}

const Record<SmartComponents>& SmartComponents::schema() {
  // The member is named case_air because case is a reserved word in C++; the JSON key stays
  // "case", which is also what read_components looks up.
  static const Record<SmartComponents> record("SmartComponents", {
      field<&SmartComponents::cpu>("cpu"),
      field<&SmartComponents::gpu>("gpu"),
      field<&SmartComponents::coolant>("coolant"),
      field<&SmartComponents::case_air>("case"),
  });
  return record;
}

const Record<SmartActuator>& SmartActuator::schema() {
  static const Record<SmartActuator> record("SmartActuator", {
      field<&SmartActuator::excluded>("excluded"),
      field<&SmartActuator::max_pct>("maxPct"),
      field<&SmartActuator::listen_weight>("listenWeight"),
  });
  return record;
}

const Record<SmartQuietHours>& SmartQuietHours::schema() {
  static const Record<SmartQuietHours> record("SmartQuietHours", {
      field<&SmartQuietHours::enabled>("enabled"),
      field<&SmartQuietHours::from>("from"),
      field<&SmartQuietHours::to>("to"),
      field<&SmartQuietHours::cap_dba>("capDba"),
  });
  return record;
}

const Record<SmartNoise>& SmartNoise::schema() {
  static const Record<SmartNoise> record("SmartNoise", {
      field<&SmartNoise::cap_dba>("capDba"),
      field<&SmartNoise::listener, EnumWord<NoiseListener>>("listener"),
      field<&SmartNoise::rise_db_per_sec>("riseDbPerSec"),
      field<&SmartNoise::beat_avoid>("beatAvoid"),
      field<&SmartNoise::quiet_hours>("quietHours"),
  });
  return record;
}

const Record<HeaderConfirmation>& HeaderConfirmation::schema() {
  static const Record<HeaderConfirmation> record("HeaderConfirmation", {
      field<&HeaderConfirmation::max_current_a>("maxCurrentA"),
  });
  return record;
}

const Record<SmartPressure>& SmartPressure::schema() {
  static const Record<SmartPressure> record("SmartPressure", {
      field<&SmartPressure::enabled>("enabled"),
      field<&SmartPressure::lo>("lo"),
      field<&SmartPressure::hi>("hi"),
  });
  return record;
}

const Record<ProfileSmartNoise>& ProfileSmartNoise::schema() {
  static const Record<ProfileSmartNoise> record("ProfileSmartNoise", {
      field<&ProfileSmartNoise::cap_dba>("capDba"),
  });
  return record;
}

const Record<ProfileSmart>& ProfileSmart::schema() {
  static const Record<ProfileSmart> record("ProfileSmart", {
      field<&ProfileSmart::ceiling_c>("ceilingC"),
      field<&ProfileSmart::character, Nullable<SmartCharacter, EnumWord<SmartCharacter>>>("character"),
      field<&ProfileSmart::noise>("noise"),
  });
  return record;
}

namespace {

using ModelWriter = WriteOnly<SmartModel, &write_smart_model>;

// Serves write_smart_settings only; reading goes key by key in read_smart_settings. A new field
// therefore needs an entry here, an entry in kSettingsKeys and a line in the reader.
const Record<SmartSettings>& settings_table() {
  static const Record<SmartSettings> record("SmartSettings", {
      field<&SmartSettings::version>("version"),
      field<&SmartSettings::mode, EnumWord<SmartMode>>("mode"),
      field<&SmartSettings::ceiling_c>("ceilingC"),
      field<&SmartSettings::character, EnumWord<SmartCharacter>>("character"),
      field<&SmartSettings::engage_band_c>("engageBandC"),
      field<&SmartSettings::cpu_policy, EnumWord<CpuPolicy>>("cpuPolicy"),
      field<&SmartSettings::components>("components"),
      field<&SmartSettings::actuators>("actuators"),
      field<&SmartSettings::noise>("noise"),
      field<&SmartSettings::ambient_override_c>("ambientOverrideC"),
      field<&SmartSettings::header_confirmations>("headerConfirmations"),
      field<&SmartSettings::model, Nullable<SmartModel, ModelWriter>>("model"),
      field<&SmartSettings::active_requested>("activeRequested"),
      field<&SmartSettings::first_day_prudent>("firstDayPrudent"),
      field<&SmartSettings::pressure>("pressure"),
      field<&SmartSettings::active_level, EnumWord<ActiveLevel>>("activeLevel"),
      field<&SmartSettings::prudent_until_ms>("prudentUntilMs"),
      field<&SmartSettings::prudent_tune_id>("prudentTuneId"),
  });
  return record;
}

// Must name the same keys as settings_table. The list tells keep_unknown and drop_known which
// members belong to this program, so a key missing here would count as foreign and be kept in
// `other` beside the real field.
constexpr std::string_view kSettingsKeys[] = {
    "version",  "mode",       "ceilingC",         "character",       "engageBandC",     "cpuPolicy",
    "components", "actuators", "noise",           "ambientOverrideC", "headerConfirmations", "model",
    "activeRequested", "firstDayPrudent", "pressure", "activeLevel", "prudentUntilMs", "prudentTuneId"};

// ---------------------------------------------------------------------------------------------
// Reading

SmartComponents read_components(const json::Value* v) {
  // Optional members such as ceilingC are assigned outright, since having no value is a state of
  // its own, while the others go through take_number and start from their defaults. Ranges are not
  // applied until normalise_smart_settings.
  SmartComponents c;
  if (!v) return c;
  if (const auto* cpu = filled_object(*v, "cpu")) {
    c.cpu.ceiling_c = number(cpu->find("ceilingC"));
    take_number(*cpu, "tjmaxC", c.cpu.tjmax_c);
    take_number(*cpu, "weight", c.cpu.weight);
  }
  if (const auto* gpu = filled_object(*v, "gpu")) {
    c.gpu.ceiling_c = number(gpu->find("ceilingC"));
    take_number(*gpu, "weight", c.gpu.weight);
  }
  if (const auto* coolant = filled_object(*v, "coolant")) {
    take_number(*coolant, "softMaxC", c.coolant.soft_max_c);
    take_number(*coolant, "weight", c.coolant.weight);
  }
  if (const auto* case_air = filled_object(*v, "case")) {
    c.case_air.max_delta_c = number(case_air->find("maxDeltaC"));
    take_number(*case_air, "weight", c.case_air.weight);
  }
  return c;
}

// Members with a non-empty key whose value is an object, each read by `read`.
template <class T, class Read>
std::map<std::string, T> read_entries(const json::Value* v, Read read) {
  // The value must be null or an object, because as_object is called without a test; callers pass
  // the result of object_member. An entry that is not an object is skipped alone, without costing
  // the others.
  std::map<std::string, T> out;
  if (!v) return out;
  for (const auto& [key, item] : v->as_object()) {
    if (key.empty() || !item.is_object()) continue;
    out.emplace(key, read(item));
  }
  return out;
}

SmartNoise read_noise(const json::Value* v) {
  SmartNoise n;
  if (!v) {
    // Passing null yields the default quiet hours, already normalised, so both paths out of this
    // function get them from the same place.
    n.quiet_hours = read_quiet_hours(nullptr);
    return n;
  }
  n.cap_dba = number(v->find("capDba"));
  if (auto listener = word<NoiseListener>(v->find("listener"))) n.listener = *listener;
  take_number(*v, "riseDbPerSec", n.rise_db_per_sec);
  take_bool(*v, "beatAvoid", n.beat_avoid);
  n.quiet_hours = read_quiet_hours(v->find("quietHours"));
  return n;
}

// Round to the nearest whole degree, halves away from zero (only for finite values).
double whole_degree(double v) { return std::round(v); }

}  // namespace

SmartSettings default_smart_settings() { return SmartSettings{}; }
SmartQuietHours default_quiet_hours() { return SmartQuietHours{}; }

// Can be called on its own with null or any JSON value, so it normalises its result itself; a
// second pass by normalise_smart_settings changes nothing more.
SmartQuietHours read_quiet_hours(const json::Value* q) {
  SmartQuietHours out = default_quiet_hours();
  if (!q || !q->is_object()) return out;
  take_bool(*q, "enabled", out.enabled);
  take_text(*q, "from", out.from);
  take_text(*q, "to", out.to);
  take_number(*q, "capDba", out.cap_dba);
  normalise_quiet_hours(out);
  return out;
}

namespace {

// Accepts exactly "HH:MM" from "00:00" to "23:59". "7:30" fails on its length and "24:00" on the
// last test, which limits the second digit to 3 when the first is 2.
bool is_clock_time(std::string_view t) {
  auto digit = [](char c, char hi) { return c >= '0' && c <= hi; };
  // The length is tested first, so the fixed indexes below stay inside the text.
  if (t.size() != 5 || t[2] != ':') return false;
  if (!digit(t[0], '2') || !digit(t[1], '9') || !digit(t[3], '5') || !digit(t[4], '9')) return false;
  return t[0] != '2' || t[1] <= '3';
}

}  // namespace

// Each time is repaired separately, so a bad `from` does not discard a good `to`. Their order is
// not checked: "22:00" to "07:00" passes unchanged.
void normalise_quiet_hours(SmartQuietHours& q) {
  SmartQuietHours defaults = default_quiet_hours();
  if (!is_clock_time(q.from)) q.from = defaults.from;
  if (!is_clock_time(q.to)) q.to = defaults.to;
  q.cap_dba = finite_clamped(q.cap_dba, defaults.cap_dba, 16, 60);
}

// A member of the wrong kind costs only itself. The order matters at both ends: the test for a
// newer record comes before any member is interpreted, and normalising comes after all of them are
// in place.
SmartSettings read_smart_settings(const json::Value& v) {
  SmartSettings s = default_smart_settings();
  if (!v.is_object()) return s;
  // Returning here skips the member reads and the normalising, so nothing of a newer record is
  // interpreted by today's rules.
  if (keep_if_newer(v, s)) return s;
  if (auto mode = word<SmartMode>(v.find("mode"))) s.mode = *mode;
  take_number(v, "ceilingC", s.ceiling_c);
  if (auto character = word<SmartCharacter>(v.find("character"))) s.character = *character;
  take_number(v, "engageBandC", s.engage_band_c);
  if (auto policy = word<CpuPolicy>(v.find("cpuPolicy"))) s.cpu_policy = *policy;
  s.components = read_components(filled_object(v, "components"));
  s.actuators = read_entries<SmartActuator>(object_member(v, "actuators"), [](const json::Value& item) {
    SmartActuator a;
    take_bool(item, "excluded", a.excluded);
    take_number(item, "maxPct", a.max_pct);
    a.listen_weight = number(item.find("listenWeight"));
    return a;
  });
  s.noise = read_noise(filled_object(v, "noise"));
  s.ambient_override_c = number(v.find("ambientOverrideC"));
  s.header_confirmations =
      read_entries<HeaderConfirmation>(object_member(v, "headerConfirmations"), [](const json::Value& item) {
        HeaderConfirmation h;
        take_number(item, "maxCurrentA", h.max_current_a);
        return h;
      });
  // A missing key leaves the model as the defaults have it; when the key is present,
  // read_smart_model alone decides the outcome, whatever the kind of the value.
  if (const auto* model = v.find("model")) s.model = read_smart_model(*model);
  take_bool(v, "activeRequested", s.active_requested);
  take_bool(v, "firstDayPrudent", s.first_day_prudent);
  if (const auto* pressure = filled_object(v, "pressure")) {
    take_bool(*pressure, "enabled", s.pressure.enabled);
    take_number(*pressure, "lo", s.pressure.lo);
    take_number(*pressure, "hi", s.pressure.hi);
  }
  // A level that is given but not understood errs on the careful side.
  if (const auto* level = v.find("activeLevel"))
    s.active_level = word<ActiveLevel>(level).value_or(ActiveLevel::Prudent);
  s.prudent_until_ms = time_value(v.find("prudentUntilMs"));
  take_text(v, "prudentTuneId", s.prudent_tune_id);
  // Members this program does not know are set aside in `other`.
  keep_unknown(v, kSettingsKeys, s.other);
  normalise_smart_settings(s);
  return s;
}

// Also meant for records that did not come from read_smart_settings, so it repeats checks the
// reader already made, such as dropping empty keys. Numbers that are not finite are replaced as
// well as those out of range.
void normalise_smart_settings(SmartSettings& s) {
  if (s.too_new()) return;
  // Word fields are enumerations, so they always hold one of their words; only numbers and maps
  // need bringing into shape.
  const SmartSettings d = default_smart_settings();
  // Any record that gets this far is not too new, so it is marked with the version this code
  // writes.
  s.version = 1;
  // Rounds before clamping, so the result is a whole degree inside the range: 72.5 becomes 73,
  // 54.6 becomes 55 and 200 becomes 95. NaN and infinities take the default.
  s.ceiling_c = std::isfinite(s.ceiling_c) ? clamp(whole_degree(s.ceiling_c), 55, 95) : d.ceiling_c;
  s.engage_band_c = finite_clamped(s.engage_band_c, d.engage_band_c, 2, 8);

  auto& c = s.components;
  const auto& dc = d.components;
  // Optional limits go through clamp_optional and are given no default, unlike the plain numbers
  // around them.
  clamp_optional(c.cpu.ceiling_c, 40, 95);
  c.cpu.tjmax_c = finite_clamped(c.cpu.tjmax_c, dc.cpu.tjmax_c, 70, 105);
  c.cpu.weight = finite_clamped(c.cpu.weight, dc.cpu.weight, 0, 5);
  clamp_optional(c.gpu.ceiling_c, 40, 95);
  c.gpu.weight = finite_clamped(c.gpu.weight, dc.gpu.weight, 0, 5);
  c.coolant.soft_max_c = finite_clamped(c.coolant.soft_max_c, dc.coolant.soft_max_c, 30, 50);
  c.coolant.weight = finite_clamped(c.coolant.weight, dc.coolant.weight, 0, 5);
  clamp_optional(c.case_air.max_delta_c, 4, 20);
  c.case_air.weight = finite_clamped(c.case_air.weight, dc.case_air.weight, 0, 5);

  // An empty id names no actuator; read_entries skips it too, but a record built in memory may
  // still hold one.
  s.actuators.erase("");
  for (auto& [id, a] : s.actuators) {
    // A value that is not finite becomes 100, the top of the range, so a damaged entry does not
    // hold the actuator down.
    a.max_pct = std::isfinite(a.max_pct) ? clamp(a.max_pct, 20, 100) : 100;
    clamp_optional(a.listen_weight, 0, 2);
  }

  clamp_optional(s.noise.cap_dba, 16, 60);
  s.noise.rise_db_per_sec = finite_clamped(s.noise.rise_db_per_sec, d.noise.rise_db_per_sec, 0.5, 10);
  normalise_quiet_hours(s.noise.quiet_hours);

  s.pressure.lo = finite_clamped(s.pressure.lo, d.pressure.lo, -0.2, 0.5);
  // Must follow the line for `lo`, because the lower bound is built from the repaired value. With
  // lo 0.9 and hi 0.1, lo becomes 0.5 and hi 0.55. Since lo never exceeds 0.5, the bound stays
  // below 0.6 and the range is never inverted.
  s.pressure.hi = finite_clamped(s.pressure.hi, d.pressure.hi, s.pressure.lo + 0.05, 0.6);
  clamp_optional(s.ambient_override_c, 10, 40);

  s.header_confirmations.erase("");
  for (auto& [id, h] : s.header_confirmations)
    h.max_current_a = finite_clamped(h.max_current_a, HeaderConfirmation{}.max_current_a, 0.5, 5);

  if (s.model) normalise_smart_model(*s.model);
  // Takes the known keys out of `other`, so that a field is not held there a second time beside
  // its own member.
  drop_known(s.other, kSettingsKeys);
}

// ---------------------------------------------------------------------------------------------
// Writing

void write_smart_settings(const SmartSettings& s, json::Writer& w) {
  write_versioned(settings_table(), s, w);
}

std::string serialize_smart_settings(const SmartSettings& s) { return to_compact<SmartSettings>(s); }

std::string serialize_smart_settings_pretty(const SmartSettings& s) { return to_pretty<SmartSettings>(s); }

json::Value smart_settings_to_value(const SmartSettings& s) { return to_value<SmartSettings>(s); }

// ---------------------------------------------------------------------------------------------
// Profile overrides

std::optional<ProfileSmart> read_profile_smart(const json::Value& v) {
  // Only a value that is not an object means "no overrides"; an empty object gives a ProfileSmart
  // that is present with nothing set in it.
  if (!v.is_object()) return std::nullopt;
  ProfileSmart p;
  p.ceiling_c = number(v.find("ceilingC"));
  if (const auto* character = v.find("character"); character && character->is_string())
    p.character = enum_from_word<SmartCharacter>(character->as_string());
  if (const auto* noise = object_member(v, "noise")) p.noise.cap_dba = number(noise->find("capDba"));
  normalise_profile_smart(p);
  return p;
}

// A ceiling that is not finite is removed, not replaced by a default, so the general setting stays
// in force. 72.5 becomes 73, and 97.2 is rounded to 97 and then limited to 95.
void normalise_profile_smart(ProfileSmart& p) {
  if (p.ceiling_c) {
    // Halves upward, then into the range; the check for finiteness comes first so that NaN and
    // infinities never reach the rounding.
    if (std::isfinite(*p.ceiling_c)) p.ceiling_c = clamp(std::floor(*p.ceiling_c + 0.5), 55, 95);
    else p.ceiling_c.reset();
  }
  clamp_optional(p.noise.cap_dba, 16, 60);
}

// Only values the profile sets are copied. A profile without a noise cap therefore keeps the cap
// in the settings and cannot remove it.
void apply_profile_smart(SmartSettings& s, const ProfileSmart& p) {
  if (s.too_new()) return;
  // Works on a copy because the profile is passed as const and must keep its own values.
  ProfileSmart o = p;
  normalise_profile_smart(o);
  if (o.ceiling_c) s.ceiling_c = *o.ceiling_c;
  if (o.character) s.character = *o.character;
  if (o.noise.cap_dba) s.noise.cap_dba = o.noise.cap_dba;
  // Normalises the whole record, so fields the profile did not touch are brought into range as
  // well.
  normalise_smart_settings(s);
}

json::Value serialize_profile_smart(const ProfileSmart& p) { return to_value(p); }

// An absent profile section is written as null, not left out, because the writer is called for the
// value after its key.
void ProfileSmartRule::write(const std::optional<ProfileSmart>& p, json::Writer& w) {
  if (p) ProfileSmart::schema().write(*p, w);
  else w.null();
}

// ---------------------------------------------------------------------------------------------
// The prudent first day and the pending answer

namespace {

// The end time 0 means no period was started. Without that test, an empty tune id on both sides
// would match and count as armed.
bool armed_for(const SmartSettings& s, const std::string& tune_id) {
  return s.prudent_tune_id == tune_id && s.prudent_until_ms != 0;
}

// The pointer leads into s.model, so it must not be used after that member is replaced or the
// record is gone.
const SmartModel* readable_model(const SmartSettings& s) {
  if (s.too_new() || !s.model || s.model->too_new()) return nullptr;
  return &*s.model;
}

}  // namespace

// Does nothing unless the mode is Active, the first-day switch is on and a readable model exists.
// It is armed once per tune: calling again with the same tune id does not move the end time, even
// after it has passed, while a model with another tune id starts a new period.
void start_prudent_period(SmartSettings& s, std::uint64_t now_ms) {
  const SmartModel* model = readable_model(s);
  if (!model || s.mode != SmartMode::Active || !s.first_day_prudent) return;
  if (armed_for(s, model->tune_id)) return;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  s.prudent_tune_id = model->tune_id;
  // The test runs before the addition because an unsigned sum would wrap round to a small number
  // and put the end in the past; a time too close to the maximum gives the maximum.
  s.prudent_until_ms = now_ms > kMax - kPrudentPeriodMs ? kMax : now_ms + kPrudentPeriodMs;
}

// Carries a period over when settings are replaced by a record that lacks it. If both belong to
// tune "a", the old end time is kept; if the new model has tune "b", or `next` is already armed
// for its model, nothing is copied.
void keep_prudent_period(SmartSettings& next, const SmartSettings& old) {
  const SmartModel* model = readable_model(next);
  if (!model || old.too_new()) return;
  if (armed_for(next, model->tune_id) || !armed_for(old, model->tune_id)) return;
  next.prudent_tune_id = old.prudent_tune_id;
  next.prudent_until_ms = old.prudent_until_ms;
}

// Settles a stored request to go active once the model is accepted. Until then the request stays
// set and the result is NothingDone, so the function can be called repeatedly.
PendingAnswerOutcome apply_pending_smart_answer(SmartSettings& s, std::uint64_t now_ms) {
  const SmartModel* model = readable_model(s);
  if (!model || !s.active_requested || !model->accepted) return PendingAnswerOutcome::NothingDone;
  switch (s.mode) {
    case SmartMode::Off:
      // Off wins over the request: the request is cleared, so a later switch to Trial does not
      // turn active by itself.
      s.active_requested = false;
      return PendingAnswerOutcome::StaysOff;
    case SmartMode::Trial:
      s.mode = SmartMode::Active;
      s.active_requested = false;
      // Must come after the mode is set, because start_prudent_period returns at once unless the
      // mode is Active.
      start_prudent_period(s, now_ms);
      return PendingAnswerOutcome::TurnedActive;
    case SmartMode::Active:
      // With the mode already Active there is nothing to change; the request flag is left as it
      // was.
      break;
  }
  return PendingAnswerOutcome::NothingDone;
}

// ---------------------------------------------------------------------------------------------
// The section sent to the engine

namespace {

// The newer record reduced to its version: the engine is told what it has, not given content
// this program cannot vouch for.
json::Value version_only(const json::Value& held, std::uint32_t version) {
  // Prefers the JSON value as it was held, so the version goes out in its own form; the number is
  // the fallback when the held record has no such member.
  const json::Value* v = held.find("version");
  return json::Object{{"version", v ? *v : json::Value(version)}};
}

}  // namespace

// Returns a copy and leaves the stored settings alone. A newer record is replaced by the defaults
// plus its version. An understood record that contains a newer model keeps its own content, and
// only the model is reduced.
SmartSettings normalise_effective_smart(const SmartSettings& s) {
  if (s.too_new()) {
    SmartSettings out = default_smart_settings();
    out.version = s.version;
    // Relies on a record that is too new holding its verbatim JSON, as the optional is read
    // without a test; the same goes for the model below.
    out.verbatim = version_only(*s.verbatim, s.version);
    return out;
  }
  SmartSettings out = s;
  if (out.model && out.model->too_new()) {
    SmartModel reduced = default_smart_model();
    reduced.version = out.model->version;
    reduced.verbatim = version_only(*out.model->verbatim, out.model->version);
    out.model = std::move(reduced);
  }
  return out;
}

}  // namespace kestrova::schema
