#pragma once

// A parsed JSON document held in memory.
//
// Objects keep their members in ascending byte order of the key, one member per key (the last of
// a repeated key wins), so writing a value back always gives the same bytes. Numbers keep their
// lexical kind: an integer literal is an integer (negative ones signed, the rest unsigned), any
// literal with a fraction or an exponent is a double, so `4.0` never passes for an integer.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrova::json {

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

// Members sorted by key, keys unique. Use `set` to insert, which keeps that order.
class Object {
 public:
  Object() = default;
  Object(std::initializer_list<Member> members);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Inserts or replaces; returns the stored value.
  Value& set(std::string key, Value value);
  bool erase(std::string_view key);

  // Defined below Value: a member's value must be a complete type there (clang insists).
  std::size_t size() const;
  bool empty() const;
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;
  std::vector<Member>::iterator begin();
  std::vector<Member>::iterator end();

  bool operator==(const Object&) const;

  // For the parser: members in document order, sorted and de-duplicated (last wins).
  static Object from_unsorted(std::vector<Member> members);
  // The same, moving the members out of a span (the parser's scratch stack) and leaving them
  // moved-from there.
  static Object take_unsorted(std::span<Member> members);
  // Members already in ascending key order, keys unique (the parser vouches for it).
  static Object take_sorted(std::vector<Member>&& members);

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  // Integers: negative ones are held signed, the rest unsigned, as the parser holds them.
  Value(int v) { set_signed(v); }
  Value(long v) { set_signed(v); }
  Value(long long v) { set_signed(v); }
  Value(unsigned v) : data_(static_cast<std::uint64_t>(v)) {}
  Value(unsigned long v) : data_(static_cast<std::uint64_t>(v)) {}
  Value(unsigned long long v) : data_(static_cast<std::uint64_t>(v)) {}
  Value(double d) : data_(d) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool is_number() const { return is_integer() || kind() == Kind::Double; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors assume the kind was checked.
  bool as_bool() const { return std::get<bool>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }
  double as_double() const { return std::get<double>(data_); }

  // Any number as a double (integers converted).
  double to_double() const;
  // Integers that fit; nullopt-like false when not an integer or out of range.
  bool get_i64(std::int64_t& out) const;
  bool get_u64(std::uint64_t& out) const;

  // Member lookup on an object; nullptr for other kinds or a missing key.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }

 private:
  void set_signed(long long v) {
    if (v < 0) data_ = static_cast<std::int64_t>(v);
    else data_ = static_cast<std::uint64_t>(v);
  }

  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>
      data_;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }
inline std::vector<Member>::iterator Object::begin() { return members_.begin(); }
inline std::vector<Member>::iterator Object::end() { return members_.end(); }

}  // namespace kestrova::json
