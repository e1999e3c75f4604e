/*
 * Lookups that tolerate null chain here: the pointer object_of returns goes straight to finite_at,
 * and both overloads of that share one check.
 */
#include "json/fields.h"

#include <cmath>

namespace kestrova::json {

const Object* object_of(const Value* v) { return v && v->is_object() ? &v->as_object() : nullptr; }

namespace {

std::optional<double> finite_number(const Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  double d = v->to_double();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

}  // namespace

std::optional<double> finite_at(const Object* o, std::string_view key) { return finite_number(o ? o->find(key) : nullptr); }

std::optional<double> finite_at(const Value& o, std::string_view key) { return finite_number(o.find(key)); }

Value number_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

// Only absence is tested here, unlike in number_or_null: a NaN or infinity goes on to
// Writer::number.
void write_number_or_null(Writer& w, std::optional<double> v) {
  if (v) w.number(*v);
  else w.null();
}

}  // namespace kestrova::json
