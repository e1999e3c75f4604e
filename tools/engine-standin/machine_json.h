#pragma once

// Small readers and writers the simulated machine's files share: members of the configuration
// read with a fallback when missing or of the wrong type, and optional values written as null.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kestrova::standin::machine_json {

inline const json::Value* member(const json::Object& o, std::string_view key) { return o.find(key); }

inline double num(const json::Object& o, std::string_view key, double fallback) {
  const json::Value* v = member(o, key);
  if (!v || !v->is_number()) return fallback;
  double d = v->to_double();
  return std::isfinite(d) ? d : fallback;
}

inline std::uint64_t count(const json::Object& o, std::string_view key, std::uint64_t fallback) {
  const json::Value* v = member(o, key);
  std::uint64_t n = 0;
  if (!v || !v->get_u64(n)) return fallback;
  return n;
}

inline std::string text(const json::Object& o, std::string_view key, std::string fallback) {
  const json::Value* v = member(o, key);
  if (!v || !v->is_string()) return fallback;
  return v->as_string();
}

inline bool flag(const json::Object& o, std::string_view key, bool fallback) {
  const json::Value* v = member(o, key);
  if (!v || !v->is_bool()) return fallback;
  return v->as_bool();
}

inline const json::Object* object(const json::Object& o, std::string_view key) {
  const json::Value* v = member(o, key);
  return v && v->is_object() ? &v->as_object() : nullptr;
}

inline const json::Array* array(const json::Object& o, std::string_view key) {
  const json::Value* v = member(o, key);
  return v && v->is_array() ? &v->as_array() : nullptr;
}

inline json::Value opt(const std::optional<double>& d) {
  if (!d || !std::isfinite(*d)) return nullptr;
  return *d;
}

inline json::Value opt(const std::optional<std::string>& s) {
  if (!s) return nullptr;
  return *s;
}

inline json::Value texts(const std::vector<std::string>& list) {
  json::Array a;
  for (const auto& s : list) a.emplace_back(s);
  return a;
}

// Dividing by the whole factor keeps the short decimal form (5.3, not 5.300000000000001).
inline double round_to(double v, double step) {
  double factor = std::round(1.0 / step);
  return std::round(v * factor) / factor;
}

}  // namespace kestrova::standin::machine_json
