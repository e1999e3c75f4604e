#pragma once

// The stand-in's smart learning: while the program has a tuned model in force and smart mode on,
// the engine keeps learning from it and reports each day's successor (`smartModel`, reason
// "learned"), a small, bounded step of its witness parameters with the learning history carried
// on; and once the prudent first day of a model has run, it promotes the model (`smart` event of
// kind "promoted"). A "day" lasts `learn_every_ms` of simulated time, so a live run shows it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.h"

namespace kestrova::standin {

struct SmartLearnOptions {
  // One learning day.
  std::int64_t learn_every_ms = 120'000;
  // From the moment the program arms the prudent first day to the promotion.
  std::int64_t prudent_ms = 300'000;
};

struct MachineReadings {
  double cpu_w = 0.0;
  double gpu_w = 0.0;
  double coolant_c = 0.0;
  double ambient_c = 24.0;
  // Control id → speed at 60 % duty.
  std::vector<std::pair<std::string, double>> fans_at_60;
};

class SmartLearner {
 public:
  explicit SmartLearner(SmartLearnOptions options = {}) : options_(options) {}

  // The `smart` section of a configuration the program pushed (or none).
  void on_config(const json::Object* smart, std::int64_t now_ms);
  // A model the engine's own test produced.
  void on_tuned(const json::Object& model);
  // Advances to `now_ms` (steady); the events to send.
  std::vector<json::Object> step(std::int64_t now_ms, std::uint64_t wall_ms, const MachineReadings& readings);

  // The model the engine runs, and the `learn` member of its smart section (none without a model).
  const std::optional<json::Object>& model() const { return model_; }
  std::optional<json::Object> learn_section() const;

 private:
  json::Object successor(std::uint64_t wall_ms) const;

  SmartLearnOptions options_;
  std::optional<json::Object> model_;
  bool learning_ = false;
  std::int64_t next_day_ms_ = -1;
  // The prudent first day the program armed: the tune it names and when it ends.
  std::optional<std::string> prudent_tune_;
  std::int64_t promote_at_ms_ = -1;
  std::string promoted_tune_;
  MachineReadings last_;
};

}  // namespace kestrova::standin
