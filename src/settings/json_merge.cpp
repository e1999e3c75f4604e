/*
 * Merges one JSON tree into another, recursing only where both sides hold an object; a null in the
 * source overwrites like any other value.
 */
#include "settings/json_merge.h"

namespace kestrova::settings {

void merge_json_value(json::Value& target, const json::Value& source) {
  if (target.is_object() && source.is_object()) {
    json::Object& members = target.as_object();
    for (const auto& [key, value] : source.as_object()) {
      json::Value* slot = members.find(key);
      // The new slot starts as null, so the recursive call copies the value in whole.
      if (!slot) slot = &members.set(key, json::Value());
      merge_json_value(*slot, value);
    }
    return;
  }
  target = source;
}

}  // namespace kestrova::settings
