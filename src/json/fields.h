#pragma once

// The fields of a record whose shape is not trusted, read one at a time: each answers nothing
// where the field is absent or of another kind, so a reader keeps what it has and moves on. And
// an optional number written back: null when it is absent.

#include <optional>
#include <string_view>

#include "json/value.h"
#include "json/writer.h"

namespace kestrova::json {

// The object `v` holds; null when `v` is null or no object.
const Object* object_of(const Value* v);

// The finite number under `key`: nothing when `o` is null or no object, the field is absent or
// no number, or the number is NaN or infinite.
std::optional<double> finite_at(const Object* o, std::string_view key);
std::optional<double> finite_at(const Value& o, std::string_view key);

// `v` as a value: null when absent or not finite.
Value number_or_null(std::optional<double> v);
// Writes `v`, or null when it is absent (a number that is not finite is written as null too).
void write_number_or_null(Writer& w, std::optional<double> v);

}  // namespace kestrova::json
