#pragma once

// How the smart planner reads a configuration or a scenario: as the interface reads them, a member
// of the wrong kind reads as absent, and numbers round as the interface rounds them.

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kestrova::standin::plan::reading {

inline const json::Object& empty_object() {
  static const json::Object empty;
  return empty;
}

inline const json::Object& obj(const json::Object& o, std::string_view key) {
  const auto* v = o.find(key);
  return v && v->is_object() ? v->as_object() : empty_object();
}

inline bool has_obj(const json::Object& o, std::string_view key) {
  const auto* v = o.find(key);
  return v && v->is_object();
}

inline std::vector<const json::Object*> objects(const json::Object& o, std::string_view key) {
  std::vector<const json::Object*> out;
  const auto* v = o.find(key);
  if (!v || !v->is_array()) return out;
  for (const auto& e : v->as_array())
    if (e.is_object()) out.push_back(&e.as_object());
  return out;
}

inline std::string str(const json::Object& o, std::string_view key) {
  const auto* v = o.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

inline std::optional<double> number(const json::Object& o, std::string_view key) {
  const auto* v = o.find(key);
  if (!v || !v->is_number()) return std::nullopt;
  double d = v->to_double();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

inline std::optional<bool> boolean(const json::Object& o, std::string_view key) {
  const auto* v = o.find(key);
  return v && v->is_bool() ? std::optional<bool>(v->as_bool()) : std::nullopt;
}

// Math.round: halves go up.
inline double js_round(double v) {
  double f = std::floor(v);
  return v - f >= 0.5 ? f + 1 : f;
}

}  // namespace kestrova::standin::plan::reading
