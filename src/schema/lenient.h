#pragma once

// Helpers of the hand-written lenient readers (smart settings, smart model, learn state).
//
// Every JSON number is taken as a double first; each conversion to an integer checks the range
// (and NaN) before it converts, so no value, however large, reaches an undefined conversion.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "schema/codec.h"

namespace kestrova::schema::lenient {

// The largest time or count the readers hold; larger values are cut to it.
inline constexpr double kMaxCount = 9'000'000'000'000'000.0;

inline std::optional<double> number(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  return v->to_double();
}

inline std::optional<double> finite_number(const json::Value* v) {
  auto d = number(v);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

inline const json::Value* object_member(const json::Value& object, std::string_view key) {
  const auto* v = object.find(key);
  return v && v->is_object() ? v : nullptr;
}

// An object member that holds something: an empty object counts as missing.
inline const json::Value* filled_object(const json::Value& object, std::string_view key) {
  const auto* v = object_member(object, key);
  return v && !v->as_object().empty() ? v : nullptr;
}

template <class E>
std::optional<E> word(const json::Value* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return enum_from_word<E>(v->as_string());
}

inline void take_bool(const json::Value& object, std::string_view key, bool& out) {
  if (const auto* v = object.find(key); v && v->is_bool()) out = v->as_bool();
}

inline void take_text(const json::Value& object, std::string_view key, std::string& out) {
  if (const auto* v = object.find(key); v && v->is_string()) out = v->as_string();
}

inline void take_number(const json::Value& object, std::string_view key, double& out) {
  if (auto d = number(object.find(key))) out = *d;
}

inline double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Not finite: the fallback; else clamped.
inline double finite_clamped(double v, double fallback, double lo, double hi) {
  return std::isfinite(v) ? clamp(v, lo, hi) : fallback;
}

// Present and finite: clamped; present and not finite: absent.
inline void clamp_optional(std::optional<double>& v, double lo, double hi) {
  if (!v) return;
  if (std::isfinite(*v)) v = clamp(*v, lo, hi);
  else v.reset();
}

// A finite number not below 0, cut to a whole number and to kMaxCount; anything else 0.
inline std::uint64_t time_value(const json::Value* v) {
  auto d = finite_number(v);
  if (!d || *d < 0) return 0;
  return static_cast<std::uint64_t>(std::floor(std::min(*d, kMaxCount)));
}

// A finite whole number not below 0, cut to kMaxCount; anything else 0.
inline std::uint64_t count_value(const json::Value* v) {
  auto d = finite_number(v);
  if (!d || *d < 0 || std::trunc(*d) != *d) return 0;
  return static_cast<std::uint64_t>(std::min(*d, kMaxCount));
}

// A finite whole number above 1 in `version` marks a record from a newer program; gives that
// version saturated to 32 bits.
inline std::optional<std::uint32_t> newer_version(const json::Value& object) {
  auto d = finite_number(object.find("version"));
  if (!d || std::trunc(*d) != *d || *d <= 1) return std::nullopt;
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  if (*d >= kMax) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(*d);
}

// A record from a newer program is kept whole as it was read, so that writing it back gives the
// same value: `version` and `verbatim` are set and true returned. Otherwise the record is left
// alone for the caller to read.
template <class R>
bool keep_if_newer(const json::Value& object, R& r) {
  auto version = newer_version(object);
  if (!version) return false;
  r.version = *version;
  r.verbatim = object;
  return true;
}

// Copies every member whose key is not one of `known` into `out`.
template <std::size_t N>
void keep_unknown(const json::Value& object, const std::string_view (&known)[N], json::Object& out) {
  for (const auto& [key, value] : object.as_object()) {
    bool is_known = false;
    for (auto k : known) is_known = is_known || k == key;
    if (!is_known) out.set(key, value);
  }
}

template <std::size_t N>
void drop_known(json::Object& other, const std::string_view (&known)[N]) {
  for (auto k : known) other.erase(k);
}

// Writes a record's fields in table order, then the members it did not know, in key order.
template <class R>
void write_with_unknown(const Record<R>& table, const R& r, const json::Object& unknown, json::Writer& w) {
  w.begin_object();
  for (const auto& f : table.fields()) {
    if (!f.written(&r)) continue;
    w.key(f.key);
    f.write_member(&r, w);
  }
  for (const auto& [key, value] : unknown) {
    w.key(key);
    w.value(value);
  }
  w.end_object();
}

// A record kept whole (see keep_if_newer) is written as it was read; any other through its table
// and the members it did not know.
template <class R>
void write_versioned(const Record<R>& table, const R& r, json::Writer& w) {
  if (r.verbatim) {
    w.value(*r.verbatim);
    return;
  }
  write_with_unknown(table, r, r.other, w);
}

// A text, or absent for a value of any other kind. Never fails.
struct TextOrAbsent {
  static Result<std::optional<std::string>> from_value(const json::Value& v) {
    if (v.is_string()) return v.as_string();
    return std::nullopt;
  }
  static void write(const std::optional<std::string>& s, json::Writer& w) { Nullable<std::string>::write(s, w); }
};

// A writer-only rule for records read elsewhere by hand.
template <class T, void (*Write)(const T&, json::Writer&)>
struct WriteOnly {
  static Result<T> from_value(const json::Value&) { return fail("write-only rule"); }
  static void write(const T& t, json::Writer& w) { Write(t, w); }
};

}  // namespace kestrova::schema::lenient
