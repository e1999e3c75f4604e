#pragma once

// The engine's smart planner: from a scenario (powers, room, ceiling, character, load class, what
// the fans that are not steered run at) a target per smart component, a noise cap and a cost that
// trades decibels against degrees over target; then the search for the cheapest whole-percent duty
// of every steered group, and the plan with its explanation. The interface runs the same search
// for its previews and checks its parity with this one, duty by duty.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "json/value.h"
#include "plant_map.h"

namespace kestrova::standin::plan {

// Whether the settings' learned model may drive the planner on this rig.
bool model_usable(const PlannerSettings& s, const PlantMap& map);

// The plan of one scenario (the `scenario` member of a `smartPlan` request), as a JSON object.
json::Object plan_scenario(const PlanTables& t, const json::Object& scenario);

// The planner of the configuration in force, rebuilt on each change.
class SmartPlanner {
 public:
  SmartPlanner();
  void set_config(const json::Object& config);
  // The rig fingerprint of the configuration in force (of an empty one before any).
  const std::string& fingerprint() const { return tables_->map.fingerprint; }
  // Whether the rig in force has a radiator whose fans a group steers.
  bool has_radiator() const;
  json::Object plan(const json::Object& scenario) const;
  // The noise the planner's model gives the rig's groups when each runs at the duty `duty_of` gives
  // its first header that has one (dBA); none when no group has a duty.
  std::optional<double> noise_dba(const std::function<std::optional<double>(std::string_view header)>& duty_of) const;

 private:
  std::unique_ptr<PlanTables> tables_;
};

}  // namespace kestrova::standin::plan
