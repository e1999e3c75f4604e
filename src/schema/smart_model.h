#pragma once

// The learned thermal model in force. Read leniently from any JSON value (the engine's model, the
// settings, the archive); a model from a newer program is held whole and written back unchanged.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "schema/codec.h"
#include "schema/learn_state.h"

namespace kestrova::schema {

enum class ModelSource { Tune, Quick, Online };
enum class ModelConfidence { None, Low, Medium, High };
enum class FitStatus { Prior, Fitted };
enum class ParamStatus { Low, Prior, Fitted, Measured };

template <>
struct WordsOf<ModelSource> {
  static constexpr std::string_view name = "ModelSource";
  static constexpr std::pair<ModelSource, std::string_view> words[] = {
      {ModelSource::Tune, "tune"}, {ModelSource::Quick, "quick"}, {ModelSource::Online, "online"}};
};

template <>
struct WordsOf<ModelConfidence> {
  static constexpr std::string_view name = "ModelConfidence";
  static constexpr std::pair<ModelConfidence, std::string_view> words[] = {{ModelConfidence::None, "none"},
                                                                           {ModelConfidence::Low, "low"},
                                                                           {ModelConfidence::Medium, "medium"},
                                                                           {ModelConfidence::High, "high"}};
};

template <>
struct WordsOf<FitStatus> {
  static constexpr std::string_view name = "FitStatus";
  static constexpr std::pair<FitStatus, std::string_view> words[] = {{FitStatus::Prior, "prior"},
                                                                     {FitStatus::Fitted, "fitted"}};
};

template <>
struct WordsOf<ParamStatus> {
  static constexpr std::string_view name = "ParamStatus";
  static constexpr std::pair<ParamStatus, std::string_view> words[] = {{ParamStatus::Low, "low"},
                                                                       {ParamStatus::Prior, "prior"},
                                                                       {ParamStatus::Fitted, "fitted"},
                                                                       {ParamStatus::Measured, "measured"}};
};

struct ModelStatus {
  FitStatus cpu_loop = FitStatus::Prior;
  FitStatus gpu = FitStatus::Prior;
  FitStatus case_air = FitStatus::Prior;

  bool operator==(const ModelStatus&) const = default;
  static const Record<ModelStatus>& schema();
};

struct ModelParam {
  double value = 0.0;
  std::optional<double> lo90;
  std::optional<double> hi90;
  ParamStatus status = ParamStatus::Prior;
  json::Object other;

  bool operator==(const ModelParam&) const = default;
};

struct ModelBias {
  double coolant = 0.0;
  double gpu = 0.0;

  bool operator==(const ModelBias&) const = default;
  static const Record<ModelBias>& schema();
};

struct ModelVerify {
  std::optional<double> coolant_rmse_k;
  std::optional<double> gpu_core_rmse_k;
  std::optional<double> coolant_ss_err_k;
  std::optional<double> gpu_core_ss_err_k;

  bool operator==(const ModelVerify&) const = default;
  static const Record<ModelVerify>& schema();
};

struct SmartModel {
  std::uint32_t version = 1;
  std::uint32_t revision = 0;
  std::string fingerprint;
  ModelSource source = ModelSource::Tune;
  std::string tune_id;
  std::int64_t tuned_at = 0;
  std::int64_t updated_at = 0;
  ModelConfidence confidence = ModelConfidence::None;
  bool accepted = false;
  ModelStatus status;
  std::map<std::string, ModelParam> params;
  ModelBias bias;
  ModelVerify verify;
  std::uint32_t epoch = 0;
  std::optional<LearnState> learn;
  json::Object other;
  // A model from a newer program, held whole and written back unchanged.
  std::optional<json::Value> verbatim;

  bool too_new() const { return verbatim.has_value(); }
  bool operator==(const SmartModel&) const = default;
};

SmartModel default_smart_model();
ModelStatus default_model_status();
ModelParam default_prior_entry();

// Nothing only when the value is not an object.
std::optional<SmartModel> read_smart_model(const json::Value& v);
void normalise_smart_model(SmartModel& model);
void write_smart_model(const SmartModel& model, json::Writer& w);

// Which of the model in force and a pushed model to keep: the pushed one unless both belong to one
// lineage (same fingerprint and tune id) and the one in force is strictly newer by (epoch,
// revision). No pushed model keeps the one in force, or nothing when `forget` is set.
const SmartModel* pick_newer_model(const SmartModel* in_force, const SmartModel* pushed, bool forget);

}  // namespace kestrova::schema
