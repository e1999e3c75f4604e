#pragma once

// A parsed JSON document held in memory.
//
// Objects keep their members in ascending byte order of the key, one member per key (the last of
// a repeated key wins), so writing a value back always gives the same bytes. Numbers keep their
// lexical kind: an integer literal is an integer (negative ones signed, the rest unsigned), any
// literal with a fraction or an exponent is a double, so `4.0` never passes for an integer.

#include <cstdint>
#include <initializer_list>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/storage.h"

namespace kestrova::json {

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Double, String, Array, Object };

class Value;
// Containers take their storage from json/storage.h: documents are mostly small containers.
using Array = std::vector<Value, StorageAllocator<Value>>;
using Member = std::pair<std::string, Value>;
using Members = std::vector<Member, StorageAllocator<Member>>;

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
  Members::const_iterator begin() const;
  Members::const_iterator end() const;
  Members::iterator begin();
  Members::iterator end();

  bool operator==(const Object&) const;

  // For the parser: members in document order, sorted and de-duplicated (last wins).
  static Object from_unsorted(std::vector<Member> members);
  // The same, moving the members out of a span (the parser's scratch stack) and leaving them
  // moved-from there.
  static Object take_unsorted(std::span<Member> members);
  // Members already in ascending key order, keys unique (the parser vouches for it).
  static Object take_sorted(Members&& members);

 private:
  Members members_;
};

class Value {
 public:
  Value() noexcept {}
  Value(std::nullptr_t) noexcept {}
  Value(bool b) noexcept : kind_(Kind::Bool) { bool_ = b; }
  // Integers: negative ones are held signed, the rest unsigned, as the parser holds them.
  Value(int v) noexcept { set_signed(v); }
  Value(long v) noexcept { set_signed(v); }
  Value(long long v) noexcept { set_signed(v); }
  Value(unsigned v) noexcept : kind_(Kind::UInt) { uint_ = v; }
  Value(unsigned long v) noexcept : kind_(Kind::UInt) { uint_ = v; }
  Value(unsigned long long v) noexcept : kind_(Kind::UInt) { uint_ = v; }
  Value(double d) noexcept : kind_(Kind::Double) { double_ = d; }
  Value(const char* s) : Value(std::string(s)) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(std::string s) noexcept : kind_(Kind::String) { new (&string_) std::string(std::move(s)); }
  Value(Array a) noexcept : kind_(Kind::Array) { new (&array_) Array(std::move(a)); }
  Value(Object o) noexcept : kind_(Kind::Object) { new (&object_) Object(std::move(o)); }

  Value(const Value& other) : kind_(other.kind_) {
    if (other.holds_heap()) copy_heap(other);
    else uint_ = other.uint_;
  }
  Value(Value&& other) noexcept : kind_(other.kind_) {
    if (other.holds_heap()) take_heap(other);
    else uint_ = other.uint_;
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (holds_heap() || other.holds_heap()) return move_assign_heap(other);
    kind_ = other.kind_;
    uint_ = other.uint_;
    return *this;
  }
  ~Value() { destroy(); }

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_integer() const { return kind_ == Kind::Int || kind_ == Kind::UInt; }
  bool is_number() const { return is_integer() || kind_ == Kind::Double; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Accessors expect the kind checked first; another kind throws std::bad_variant_access.
  bool as_bool() const { return expect(Kind::Bool).bool_; }
  const std::string& as_string() const { return expect(Kind::String).string_; }
  std::string& as_string() { return expect(Kind::String).string_; }
  const Array& as_array() const { return expect(Kind::Array).array_; }
  Array& as_array() { return expect(Kind::Array).array_; }
  const Object& as_object() const { return expect(Kind::Object).object_; }
  Object& as_object() { return expect(Kind::Object).object_; }
  double as_double() const { return expect(Kind::Double).double_; }

  // Makes this an empty string and returns it, for a reader to fill.
  std::string& emplace_string() {
    if (kind_ == Kind::String) {
      string_.clear();
    } else {
      destroy();
      kind_ = Kind::String;
      new (&string_) std::string();
    }
    return string_;
  }

  // Makes this an empty array or object and returns it, for a reader to fill.
  Array& emplace_array() {
    if (kind_ == Kind::Array) {
      array_.clear();
    } else {
      destroy();
      kind_ = Kind::Array;
      new (&array_) Array();
    }
    return array_;
  }
  Object& emplace_object() {
    if (kind_ == Kind::Object) {
      object_ = Object();
    } else {
      destroy();
      kind_ = Kind::Object;
      new (&object_) Object();
    }
    return object_;
  }

  // Any number as a double (integers converted).
  double to_double() const;
  // Integers that fit; nullopt-like false when not an integer or out of range.
  bool get_i64(std::int64_t& out) const;
  bool get_u64(std::uint64_t& out) const;

  // Member lookup on an object; nullptr for other kinds or a missing key.
  const Value* find(std::string_view key) const;

  bool operator==(const Value& other) const;

  std::int64_t as_int() const { return expect(Kind::Int).int_; }
  std::uint64_t as_uint() const { return expect(Kind::UInt).uint_; }

 private:
  void set_signed(long long v) {
    if (v < 0) {
      kind_ = Kind::Int;
      int_ = v;
    } else {
      kind_ = Kind::UInt;
      uint_ = static_cast<std::uint64_t>(v);
    }
  }
  const Value& expect(Kind kind) const {
    if (kind_ != kind) wrong_kind();
    return *this;
  }
  Value& expect(Kind kind) {
    if (kind_ != kind) wrong_kind();
    return *this;
  }
  [[noreturn]] static void wrong_kind();
  // Strings, arrays and objects own memory; every other kind is its bits.
  bool holds_heap() const { return kind_ >= Kind::String; }
  // Moves other's string, array or object into this value's storage, whose kind_ is set.
  void take_heap(Value& other) noexcept {
    switch (kind_) {
      case Kind::String: new (&string_) std::string(std::move(other.string_)); break;
      case Kind::Array: new (&array_) Array(std::move(other.array_)); break;
      default: new (&object_) Object(std::move(other.object_)); break;
    }
  }
  void copy_heap(const Value& other);
  Value& move_assign_heap(Value& other) noexcept;
  // Ends the held string, array or object; the value is left to be overwritten.
  void destroy() noexcept {
    if (holds_heap()) destroy_heap();
  }
  void destroy_heap() noexcept {
    switch (kind_) {
      case Kind::String: string_.~basic_string(); break;
      case Kind::Array: array_.~Array(); break;
      default: object_.~Object(); break;
    }
  }

  // A tagged union rather than std::variant: scalar moves copy bits, no visit per move or
  // destruction, and the layout stays 40 bytes.
  union {
    bool bool_;
    std::int64_t int_;
    std::uint64_t uint_ = 0;
    double double_;
    std::string string_;
    Array array_;
    Object object_;
  };
  Kind kind_ = Kind::Null;
};

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline Members::const_iterator Object::begin() const { return members_.begin(); }
inline Members::const_iterator Object::end() const { return members_.end(); }
inline Members::iterator Object::begin() { return members_.begin(); }
inline Members::iterator Object::end() { return members_.end(); }

}  // namespace kestrova::json
