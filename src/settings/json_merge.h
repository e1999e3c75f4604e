#pragma once

#include "json/value.h"

namespace kestrova::settings {

// Merges `source` into `target`: two objects merge member by member (a member the target lacks
// is added), anything else replaces the target whole, arrays included.
void merge_json_value(json::Value& target, const json::Value& source);

}  // namespace kestrova::settings
