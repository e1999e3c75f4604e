/*
 * Turns the JSON form of a learned model into a SmartModel, writes it back, and decides which of
 * two models stays in force. Reading goes member by member through lenient helpers, sets unknown
 * members aside, and ends in the same normalising pass that other callers can run on a model they
 * hold. Writing is driven by field tables, while reading uses key lists that have to agree with
 * those tables. A model marked as too new skips both the member reading and the normalising, and
 * the choice between models never ranks it by its counters.
 */
#include "schema/smart_model.h"

#include <cmath>
#include <limits>

#include "schema/lenient.h"

namespace kestrova::schema {

using namespace lenient;

// The table is a function-local static, so it is built once, on the first call, and the returned
// reference stays valid afterwards. The air entry is stored under "case", a C++ keyword that no
// member could be named after.
const Record<ModelStatus>& ModelStatus::schema() {
  static const Record<ModelStatus> record("ModelStatus", {
      field<&ModelStatus::cpu_loop, EnumWord<FitStatus>>("cpuLoop"),
      field<&ModelStatus::gpu, EnumWord<FitStatus>>("gpu"),
      field<&ModelStatus::case_air, EnumWord<FitStatus>>("case"),
  });
  return record;
}

const Record<ModelBias>& ModelBias::schema() {
  static const Record<ModelBias> record("ModelBias", {
      field<&ModelBias::coolant>("coolant"),
      field<&ModelBias::gpu>("gpu"),
  });
  return record;
}

const Record<ModelVerify>& ModelVerify::schema() {
  static const Record<ModelVerify> record("ModelVerify", {
      field<&ModelVerify::coolant_rmse_k>("coolantRmseK"),
      field<&ModelVerify::gpu_core_rmse_k>("gpuCoreRmseK"),
      field<&ModelVerify::coolant_ss_err_k>("coolantSsErrK"),
      field<&ModelVerify::gpu_core_ss_err_k>("gpuCoreSsErrK"),
  });
  return record;
}

namespace {

const Record<ModelParam>& param_table() {
  static const Record<ModelParam> record("ModelParam", {
      field<&ModelParam::value>("value"),
      field<&ModelParam::lo90>("lo90"),
      field<&ModelParam::hi90>("hi90"),
      field<&ModelParam::status, EnumWord<ParamStatus>>("status"),
  });
  return record;
}

// Passes p.other along with the table, so members that read_param did not recognise are written
// back with the parameter.
void write_param(const ModelParam& p, json::Writer& w) { write_with_unknown(param_table(), p, p.other, w); }

using ParamWriter = WriteOnly<ModelParam, &write_param>;
using LearnWriter = WriteOnly<LearnState, &write_learn_state>;

// Used for writing; read_smart_model looks up the same keys by hand. A key added here also needs a
// reader line there and an entry in kModelKeys.
const Record<SmartModel>& model_table() {
  static const Record<SmartModel> record("SmartModel", {
      field<&SmartModel::version>("version"),
      field<&SmartModel::revision>("revision"),
      field<&SmartModel::fingerprint>("fingerprint"),
      field<&SmartModel::source, EnumWord<ModelSource>>("source"),
      field<&SmartModel::tune_id>("tuneId"),
      field<&SmartModel::tuned_at>("tunedAt"),
      field<&SmartModel::updated_at>("updatedAt"),
      field<&SmartModel::confidence, EnumWord<ModelConfidence>>("confidence"),
      field<&SmartModel::accepted>("accepted"),
      field<&SmartModel::status>("status"),
      field<&SmartModel::params, MapOf<ModelParam, ParamWriter>>("params"),
      field<&SmartModel::bias>("bias"),
      field<&SmartModel::verify>("verify"),
      field<&SmartModel::epoch>("epoch"),
      field<&SmartModel::learn, Nullable<LearnState, LearnWriter>>("learn"),
  });
  return record;
}

// Separates known members from those kept in `other`. A key that is in model_table but not here
// would also be kept as unknown, and so be written twice.
constexpr std::string_view kModelKeys[] = {"version",   "revision",   "fingerprint", "source", "tuneId",
                                           "tunedAt",   "updatedAt",  "confidence",  "accepted", "status",
                                           "params",    "bias",       "verify",      "epoch",  "learn"};
constexpr std::string_view kParamKeys[] = {"value", "lo90", "hi90", "status"};

// A finite whole number not below 0, saturated to 32 bits; any other number 0.
std::uint32_t counter_u32(const json::Value* v) {
  auto d = finite_number(v);
  if (!d || *d < 0 || std::trunc(*d) != *d) return 0;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  // The limit is tested before the cast because converting an out-of-range double to an integer is
  // undefined. So 5e9 gives 4294967295, while 2.5 and -1 have already returned 0 above.
  return *d >= kMax ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(*d);
}

// A parameter without a usable value is dropped whole, along with its unknown members. Bad bounds
// or an unrecognised status only lose themselves: the bound stays empty and the status keeps its
// default.
std::optional<ModelParam> read_param(const std::string& name, const json::Value& entry) {
  if (name.empty() || !entry.is_object() || entry.as_object().empty()) return std::nullopt;
  auto value = finite_number(entry.find("value"));
  if (!value) return std::nullopt;
  ModelParam p = default_prior_entry();
  p.value = *value;
  p.lo90 = finite_number(entry.find("lo90"));
  p.hi90 = finite_number(entry.find("hi90"));
  if (auto status = word<ParamStatus>(entry.find("status"))) p.status = *status;
  keep_unknown(entry, kParamKeys, p.other);
  return p;
}

}  // namespace

SmartModel default_smart_model() { return SmartModel{}; }
ModelStatus default_model_status() { return ModelStatus{}; }
ModelParam default_prior_entry() { return ModelParam{}; }

std::optional<SmartModel> read_smart_model(const json::Value& v) {
  if (!v.is_object()) return std::nullopt;
  SmartModel m = default_smart_model();
  // Has to come before any member is read: a newer model is returned as held, without being
  // interpreted or normalised.
  if (keep_if_newer(v, m)) return m;
  m.revision = counter_u32(v.find("revision"));
  m.epoch = counter_u32(v.find("epoch"));
  // A missing learn block and an explicit null both leave m.learn empty.
  if (const auto* learn = v.find("learn"); learn && !learn->is_null()) m.learn = read_learn_state(*learn);
  take_text(v, "fingerprint", m.fingerprint);
  take_text(v, "tuneId", m.tune_id);
  if (auto source = word<ModelSource>(v.find("source"))) m.source = *source;
  // time_value caps at 9e15, well inside a signed 64-bit count.
  m.tuned_at = static_cast<std::int64_t>(time_value(v.find("tunedAt")));
  m.updated_at = static_cast<std::int64_t>(time_value(v.find("updatedAt")));
  if (auto confidence = word<ModelConfidence>(v.find("confidence"))) m.confidence = *confidence;
  take_bool(v, "accepted", m.accepted);
  // Without a status object the defaults stay; within one, each missing or unrecognised word
  // becomes Prior on its own.
  if (const auto* status = object_member(v, "status")) {
    m.status.cpu_loop = word<FitStatus>(status->find("cpuLoop")).value_or(FitStatus::Prior);
    m.status.gpu = word<FitStatus>(status->find("gpu")).value_or(FitStatus::Prior);
    m.status.case_air = word<FitStatus>(status->find("case")).value_or(FitStatus::Prior);
  }
  // An unusable entry is skipped and the remaining parameters are still read.
  if (const auto* params = object_member(v, "params")) {
    for (const auto& [name, entry] : params->as_object())
      if (auto p = read_param(name, entry)) m.params.emplace(name, std::move(*p));
  }
  if (const auto* bias = object_member(v, "bias")) {
    take_number(*bias, "coolant", m.bias.coolant);
    take_number(*bias, "gpu", m.bias.gpu);
  }
  if (const auto* verify = object_member(v, "verify")) {
    m.verify.coolant_rmse_k = number(verify->find("coolantRmseK"));
    m.verify.gpu_core_rmse_k = number(verify->find("gpuCoreRmseK"));
    m.verify.coolant_ss_err_k = number(verify->find("coolantSsErrK"));
    m.verify.gpu_core_ss_err_k = number(verify->find("gpuCoreSsErrK"));
  }
  // Runs before normalising, which then also covers what was gathered in m.other.
  keep_unknown(v, kModelKeys, m.other);
  normalise_smart_model(m);
  return m;
}

// Also meant for models that did not come from read_smart_model, so it repeats checks the reader
// has already made. A too-new model is left untouched.
void normalise_smart_model(SmartModel& m) {
  if (m.too_new()) return;
  // Words are enumerations and always hold one of their words.
  m.version = 1;
  m.tuned_at = std::max<std::int64_t>(m.tuned_at, 0);
  m.updated_at = std::max<std::int64_t>(m.updated_at, 0);
  for (auto& [name, p] : m.params) {
    if (p.lo90 && !std::isfinite(*p.lo90)) p.lo90.reset();
    if (p.hi90 && !std::isfinite(*p.hi90)) p.hi90.reset();
    drop_known(p.other, kParamKeys);
  }
  // Both biases are held within -5 to 5, so 7 becomes 5.
  m.bias.coolant = finite_clamped(m.bias.coolant, 0, -5, 5);
  m.bias.gpu = finite_clamped(m.bias.gpu, 0, -5, 5);
  // Each v points to an optional: *v tests for presence and **v is the number. A negative or
  // non-finite error is cleared, not clamped to 0.
  for (auto* v : {&m.verify.coolant_rmse_k, &m.verify.gpu_core_rmse_k, &m.verify.coolant_ss_err_k,
                  &m.verify.gpu_core_ss_err_k}) {
    if (*v && (!std::isfinite(**v) || **v < 0)) v->reset();
  }
  if (m.learn) normalise_learn_state(*m.learn);
  drop_known(m.other, kModelKeys);
}

void write_smart_model(const SmartModel& m, json::Writer& w) {
  write_versioned(model_table(), m, w);
}

// Returns one of the two pointers it was given, or null, so the result lives only as long as the
// caller's model. The forget flag counts only when nothing was pushed. Apart from that, the model
// in force wins only if both describe the same fingerprint and tune and it is strictly ahead; a
// tie goes to the pushed one.
const SmartModel* pick_newer_model(const SmartModel* in_force, const SmartModel* pushed, bool forget) {
  if (!pushed) return forget ? nullptr : in_force;
  if (!in_force) return pushed;
  if (in_force->too_new() || pushed->too_new()) return pushed;
  // Without this test two models lacking an identity would compare as equal below and be ranked by
  // counters that may be unrelated.
  if (in_force->fingerprint.empty() || in_force->tune_id.empty()) return pushed;
  if (in_force->fingerprint != pushed->fingerprint || in_force->tune_id != pushed->tune_id) return pushed;
  // A learn block from a newer program cannot be compared by revision; the epoch still orders.
  if (in_force->learn && in_force->learn->too_new()) return in_force->epoch > pushed->epoch ? in_force : pushed;
  // Reached only when the learn block in force is absent or readable; a newer pushed block then
  // wins whatever the epochs are.
  if (pushed->learn && pushed->learn->too_new()) return pushed;
  // Pairs compare epoch first and revision second: (3, 0) beats (2, 9), and (2, 5) beats (2, 4).
  auto key = [](const SmartModel* m) { return std::pair(m->epoch, m->revision); };
  return key(in_force) > key(pushed) ? in_force : pushed;
}

}  // namespace kestrova::schema
