#pragma once

// The record codec: a record is declared once, as a table of fields, and everything else follows.
//
//   struct EngineConfig {
//     std::uint32_t tick_rate_hz = 4;
//     bool boot_control = false;
//     static const schema::Record<EngineConfig>& schema();
//   };
//
//   const schema::Record<EngineConfig>& EngineConfig::schema() {
//     static const schema::Record<EngineConfig> r("EngineConfig", {
//         schema::field<&EngineConfig::tick_rate_hz>("tickRateHz"),
//         schema::field<&EngineConfig::boot_control, schema::TrueOnly>("bootControl"),
//     });
//     return r;
//   }
//
// From the table come: the reader from a parsed value (object in ascending key order, or an array
// of the fields in order), the reader from text (document order, a repeated field refused, every
// error with its line and column), and the compact and pretty writers (every field in order).
//
// A field's rule is a type with
//   static Result<T> from_value(const json::Value&)        errors without position
//   static void write(const T&, json::Writer&)
// and optionally
//   static Result<T> from_text(json::TextReader&)          errors with position
// A rule without from_text reads the member's text as one value, then applies from_value.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json/errors.h"
#include "json/reader.h"
#include "json/result.h"
#include "json/value.h"
#include "json/writer.h"

namespace kestrova::schema {

using json::TextReader;
using json::Value;
using json::Writer;

template <class T>
concept IsRecord = requires { T::schema(); };

template <class Rule, class T>
concept HasFromText = requires(TextReader& r) {
  { Rule::from_text(r) } -> std::same_as<Result<T>>;
};

template <class T>
struct DefaultRule;

// Reads a T from text through `Rule`, using its own text reader when it has one.
template <class Rule, class T>
Result<T> rule_from_text(TextReader& reader) {
  if constexpr (HasFromText<Rule, T>) {
    return Rule::from_text(reader);
  } else {
    TRY_ASSIGN(Value v, reader.read_value());
    auto result = Rule::from_value(v);
    if (!result) return fail(reader.error_here(result.error()));
    return result;
  }
}

// ---------------------------------------------------------------------------------------------
// Leaf rules

struct StrictBool {
  static Result<bool> from_value(const Value& v) {
    if (!v.is_bool()) return fail(json::invalid_type(v, "a boolean"));
    return v.as_bool();
  }
  static void write(bool b, Writer& w) { w.boolean(b); }
};

template <class Int>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<Int, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<Int, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
  else return "i64";
}

// An integer literal within the range of Int; a fraction or exponent (even 4.0) is refused.
template <class Int>
struct StrictInteger {
  static Result<Int> from_value(const Value& v) {
    constexpr auto name = integer_name<Int>();
    if (v.kind() == json::Kind::UInt) {
      std::uint64_t u = v.as_uint();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
        return fail(json::invalid_value(v, name));
      return static_cast<Int>(u);
    }
    if (v.kind() == json::Kind::Int) {
      std::int64_t i = v.as_int();
      if constexpr (std::is_unsigned_v<Int>) {
        return fail(json::invalid_value(v, name));
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<Int>::min()))
          return fail(json::invalid_value(v, name));
        return static_cast<Int>(i);
      }
    }
    return fail(json::invalid_type(v, name));
  }
  static void write(Int i, Writer& w) {
    if constexpr (std::is_unsigned_v<Int>) w.unsigned_integer(i);
    else w.integer(i);
  }
};

// Any JSON number, integers converted.
template <class Float>
struct AnyNumber {
  static Result<Float> from_value(const Value& v) {
    if (!v.is_number()) {
      return fail(json::invalid_type(v, std::is_same_v<Float, float> ? "f32" : "f64"));
    }
    return static_cast<Float>(v.to_double());
  }
  static void write(Float f, Writer& w) { w.number(static_cast<double>(f)); }
};

struct Text {
  static Result<std::string> from_value(const Value& v) {
    if (!v.is_string()) return fail(json::invalid_type(v, "a string"));
    return v.as_string();
  }
  static Result<std::string> from_text(TextReader& reader) {
    if (reader.peek() == '"') {
      TRY_ASSIGN(Value v, reader.read_value());
      return std::move(v.as_string());
    }
    TRY_ASSIGN(Value v, reader.read_value());
    return fail(reader.error_here(json::invalid_type(v, "a string")));
  }
  static void write(const std::string& s, Writer& w) { w.string(s); }
};

// Any JSON value, kept as it is.
struct RawValue {
  static Result<Value> from_value(const Value& v) { return v; }
  static void write(const Value& v, Writer& w) { w.value(v); }
};

// `true` reads true; every other value reads false. Never fails.
struct TrueOnly {
  static Result<bool> from_value(const Value& v) { return v.is_bool() && v.as_bool(); }
  static void write(bool b, Writer& w) { w.boolean(b); }
};

// A non-empty string becomes the value; an empty string, null and every other kind read as
// absent. Never fails.
struct NonEmptyTextOrAbsent {
  static Result<std::optional<std::string>> from_value(const Value& v) {
    if (v.is_string() && !v.as_string().empty()) return v.as_string();
    return std::nullopt;
  }
  static void write(const std::optional<std::string>& s, Writer& w) {
    if (s) w.string(*s);
    else w.null();
  }
};

// ---------------------------------------------------------------------------------------------
// Enumerations travel as words.
//
//   enum class Accuracy { Quick, Standard, Precise };
//   template <> struct schema::WordsOf<Accuracy> {
//     static constexpr std::string_view name = "Accuracy";
//     static constexpr std::pair<Accuracy, std::string_view> words[] = {...};
//   };

template <class E>
struct WordsOf;

template <class E>
std::optional<E> enum_from_word(std::string_view word) {
  for (const auto& [value, w] : WordsOf<E>::words)
    if (w == word) return value;
  return std::nullopt;
}

template <class E>
std::string_view enum_word(E value) {
  for (const auto& [v, w] : WordsOf<E>::words)
    if (v == value) return w;
  return {};
}

template <class E>
struct EnumWord {
  static Result<E> from_value(const Value& v) {
    if (!v.is_string()) return fail(json::invalid_type(v, "enum " + std::string(WordsOf<E>::name)));
    if (auto e = enum_from_word<E>(v.as_string())) return *e;
    std::string list;
    for (const auto& [value, w] : WordsOf<E>::words) {
      if (!list.empty()) list += ", ";
      list += "`" + std::string(w) + "`";
    }
    return fail(json::unknown_variant(v.as_string(), "one of " + list));
  }
  static void write(E e, Writer& w) { w.string(enum_word(e)); }
};

// ---------------------------------------------------------------------------------------------
// Containers

// null reads as absent; anything else through the inner rule. Absent is written as null.
template <class T, class Inner = DefaultRule<T>>
struct Nullable {
  static Result<std::optional<T>> from_value(const Value& v) {
    if (v.is_null()) return std::optional<T>();
    TRY_ASSIGN(T t, Inner::from_value(v));
    return std::optional<T>(std::move(t));
  }
  static Result<std::optional<T>> from_text(TextReader& reader) {
    if (reader.peek() == 'n') {
      TRY(reader.read_value());
      return std::optional<T>();
    }
    TRY_ASSIGN(T t, (rule_from_text<Inner, T>(reader)));
    return std::optional<T>(std::move(t));
  }
  static void write(const std::optional<T>& o, Writer& w) {
    if (o) Inner::write(*o, w);
    else w.null();
  }
};

template <class T, class Inner = DefaultRule<T>>
struct ListOf {
  static Result<std::vector<T>> from_value(const Value& v) {
    if (!v.is_array()) return fail(json::invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.as_array().size());
    for (const auto& item : v.as_array()) {
      TRY_ASSIGN(T t, Inner::from_value(item));
      out.push_back(std::move(t));
    }
    return out;
  }
  static Result<std::vector<T>> from_text(TextReader& reader) {
    if (reader.peek() != '[') {
      TRY_ASSIGN(Value v, reader.read_value());
      return fail(reader.error_here(json::invalid_type(v, "a sequence")));
    }
    TRY(reader.begin_array());
    std::vector<T> out;
    while (true) {
      TRY_ASSIGN(bool more, reader.next_element());
      if (!more) break;
      TRY_ASSIGN(T t, (rule_from_text<Inner, T>(reader)));
      out.push_back(std::move(t));
    }
    return out;
  }
  static void write(const std::vector<T>& list, Writer& w) {
    w.begin_array();
    for (const auto& item : list) Inner::write(item, w);
    w.end_array();
  }
};

// A map from text keys, kept and written in ascending key order; a repeated key keeps its last
// value.
template <class T, class Inner = DefaultRule<T>>
struct MapOf {
  using Map = std::map<std::string, T>;
  static Result<Map> from_value(const Value& v) {
    if (!v.is_object()) return fail(json::invalid_type(v, "a map"));
    Map out;
    for (const auto& [key, item] : v.as_object()) {
      TRY_ASSIGN(T t, Inner::from_value(item));
      out.insert_or_assign(key, std::move(t));
    }
    return out;
  }
  static Result<Map> from_text(TextReader& reader) {
    if (reader.peek() != '{') {
      TRY_ASSIGN(Value v, reader.read_value());
      return fail(reader.error_here(json::invalid_type(v, "a map")));
    }
    TRY(reader.begin_object());
    Map out;
    std::string key;
    while (true) {
      TRY_ASSIGN(bool more, reader.next_key(key));
      if (!more) break;
      TRY_ASSIGN(T t, (rule_from_text<Inner, T>(reader)));
      out.insert_or_assign(key, std::move(t));
    }
    return out;
  }
  static void write(const Map& map, Writer& w) {
    w.begin_object();
    for (const auto& [key, item] : map) {
      w.key(key);
      Inner::write(item, w);
    }
    w.end_object();
  }
};

// ---------------------------------------------------------------------------------------------
// Records

enum FieldFlags : unsigned {
  kNoFlags = 0,
  // Missing from an object: "missing field `k`".
  kRequired = 1u << 0,
};

// One field of a record's table. The functions that read and write work on the member itself,
// so every member of one type and rule shares them, in every record; only `member`, which finds
// the member in a record, is the field's own.
struct FieldSlot {
  std::string_view key;
  unsigned flags = kNoFlags;
  void* (*member)(void* record) = nullptr;
  Status (*from_value)(void* member, const Value&) = nullptr;
  Status (*from_text)(void* member, TextReader&) = nullptr;
  void (*write)(const void* member, Writer&) = nullptr;
  // When given and false for the member, the field is left out of what is written.
  bool (*present)(const void* member) = nullptr;

  Status read_value(void* record, const Value& v) const { return from_value(member(record), v); }
  Status read_text(void* record, TextReader& reader) const { return from_text(member(record), reader); }
  bool written(const void* record) const { return !present || present(member_of(record)); }
  void write_member(const void* record, Writer& w) const { write(member_of(record), w); }

 private:
  // Only read through: the writers take the member as const.
  const void* member_of(const void* record) const { return member(const_cast<void*>(record)); }
};

// A field of records of type R, as `field` and the others below give it: a record's table takes
// only its own record's fields.
template <class R>
struct FieldEntry : FieldSlot {};

// What a table does whatever its record: find a key; read a value or a text into a record that
// holds its starting values; write a record.
class RecordTable {
 public:
  RecordTable(std::string_view name, std::vector<FieldSlot> fields);

  const std::string& expecting() const { return expecting_; }
  const std::vector<FieldSlot>& fields() const { return fields_; }

  // Index of the field with this key, or -1.
  int find(std::string_view key) const;

  // From a parsed value: an object in ascending key order, or an array of the fields in order.
  Status read_value(void* record, const Value& v) const;
  // From text in document order: a repeated field refused, every error with its position.
  Status read_text(void* record, TextReader& reader) const;
  // Every field in order, but those left out while absent.
  void write(const void* record, Writer& w) const;

 private:
  Status check_required(const std::vector<bool>& seen, const TextReader* reader) const;
  Status check_required_prefix(std::size_t n, const TextReader* reader) const;

  std::string expecting_;
  std::vector<FieldSlot> fields_;
  std::vector<std::size_t> index_;
};

template <class R>
class Record {
 public:
  using Fixup = void (*)(R&);
  using Defaults = R (*)();

  // `finish` runs after every successful read (clamps and normalisation the record applies);
  // `defaults` gives the starting value when R{} is not it.
  Record(std::string_view name, std::initializer_list<FieldEntry<R>> fields, Fixup finish = nullptr,
         Defaults defaults = nullptr)
      : table_(name, slots(fields)), finish_(finish), defaults_(defaults) {}

  const std::string& expecting() const { return table_.expecting(); }
  const std::vector<FieldSlot>& fields() const { return table_.fields(); }
  R defaults() const { return defaults_ ? defaults_() : R{}; }
  int find(std::string_view key) const { return table_.find(key); }

  Result<R> from_value(const Value& v) const {
    R out = defaults();
    TRY(table_.read_value(&out, v));
    if (finish_) finish_(out);
    return out;
  }

  Result<R> from_text(TextReader& reader) const {
    R out = defaults();
    TRY(table_.read_text(&out, reader));
    if (finish_) finish_(out);
    return out;
  }

  void write(const R& r, Writer& w) const { table_.write(&r, w); }

 private:
  static std::vector<FieldSlot> slots(std::initializer_list<FieldEntry<R>> fields) {
    std::vector<FieldSlot> out;
    out.reserve(fields.size());
    for (const FieldSlot& f : fields) out.push_back(f);
    return out;
  }

  RecordTable table_;
  Fixup finish_;
  Defaults defaults_;
};

// A record as a field of another record.
template <IsRecord R>
struct RecordRule {
  static Result<R> from_value(const Value& v) { return R::schema().from_value(v); }
  static Result<R> from_text(TextReader& reader) { return R::schema().from_text(reader); }
  static void write(const R& r, Writer& w) { R::schema().write(r, w); }
};

// ---------------------------------------------------------------------------------------------
// The rule a member type gets when its field names none.

template <>
struct DefaultRule<bool> : StrictBool {};
template <>
struct DefaultRule<std::uint8_t> : StrictInteger<std::uint8_t> {};
template <>
struct DefaultRule<std::uint16_t> : StrictInteger<std::uint16_t> {};
template <>
struct DefaultRule<std::uint32_t> : StrictInteger<std::uint32_t> {};
template <>
struct DefaultRule<std::uint64_t> : StrictInteger<std::uint64_t> {};
template <>
struct DefaultRule<std::int32_t> : StrictInteger<std::int32_t> {};
template <>
struct DefaultRule<std::int64_t> : StrictInteger<std::int64_t> {};
template <>
struct DefaultRule<double> : AnyNumber<double> {};
template <>
struct DefaultRule<float> : AnyNumber<float> {};
template <>
struct DefaultRule<std::string> : Text {};
template <>
struct DefaultRule<Value> : RawValue {};
template <class T>
struct DefaultRule<std::optional<T>> : Nullable<T> {};
template <class T>
struct DefaultRule<std::vector<T>> : ListOf<T> {};
template <class T>
struct DefaultRule<std::map<std::string, T>> : MapOf<T> {};
template <IsRecord R>
struct DefaultRule<R> : RecordRule<R> {};

// ---------------------------------------------------------------------------------------------
// Field declaration

template <class M>
struct MemberTraits;
template <class C, class T>
struct MemberTraits<T C::*> {
  using Owner = C;
  using Type = T;
};

// What a member of type T read and written through Rule does, shared by every such member.
template <class T, class Rule>
struct MemberCodec {
  static Status from_value(void* member, const Value& v) {
    TRY_ASSIGN(*static_cast<T*>(member), Rule::from_value(v));
    return {};
  }
  static Status from_text(void* member, TextReader& reader) {
    TRY_ASSIGN(*static_cast<T*>(member), (rule_from_text<Rule, T>(reader)));
    return {};
  }
  static void write(const void* member, Writer& w) { Rule::write(*static_cast<const T*>(member), w); }
};

template <auto Member>
void* member_in(void* record) {
  using Owner = typename MemberTraits<decltype(Member)>::Owner;
  return &(static_cast<Owner*>(record)->*Member);
}

template <auto Member, class Rule = DefaultRule<typename MemberTraits<decltype(Member)>::Type>>
FieldEntry<typename MemberTraits<decltype(Member)>::Owner> field(std::string_view key,
                                                               unsigned flags = kNoFlags) {
  using T = typename MemberTraits<decltype(Member)>::Type;
  FieldEntry<typename MemberTraits<decltype(Member)>::Owner> f;
  f.key = key;
  f.flags = flags;
  f.member = &member_in<Member>;
  f.from_value = &MemberCodec<T, Rule>::from_value;
  f.from_text = &MemberCodec<T, Rule>::from_text;
  f.write = &MemberCodec<T, Rule>::write;
  return f;
}

template <class T>
bool has_value(const void* member) {
  return static_cast<const std::optional<T>*>(member)->has_value();
}

// An optional member left out of what is written while it is absent.
template <auto Member, class Rule = DefaultRule<typename MemberTraits<decltype(Member)>::Type>>
FieldEntry<typename MemberTraits<decltype(Member)>::Owner> omitted_when_absent(std::string_view key) {
  using T = typename MemberTraits<decltype(Member)>::Type;
  auto f = field<Member, Rule>(key);
  f.present = &has_value<typename T::value_type>;
  return f;
}

// A floating-point member that reads null as its default (the value the record holds before the
// field is read). The writers put null where a float is not finite, as JSON has no form for it;
// taking that null back as the default keeps the record readable on the next load instead of
// refusing it and every record, list and file that holds it.
template <class Float>
struct FloatOrNull {
  static Status from_value(void* member, const Value& v) {
    if (v.is_null()) return {};
    return MemberCodec<Float, AnyNumber<Float>>::from_value(member, v);
  }
  static Status from_text(void* member, TextReader& reader) {
    if (reader.peek() == 'n') {
      TRY(reader.skip_value());
      return {};
    }
    return MemberCodec<Float, AnyNumber<Float>>::from_text(member, reader);
  }
};

template <auto Member>
FieldEntry<typename MemberTraits<decltype(Member)>::Owner> float_field(std::string_view key) {
  using T = typename MemberTraits<decltype(Member)>::Type;
  static_assert(std::is_floating_point_v<T>);
  auto f = field<Member, AnyNumber<T>>(key);
  f.from_value = &FloatOrNull<T>::from_value;
  f.from_text = &FloatOrNull<T>::from_text;
  return f;
}

// ---------------------------------------------------------------------------------------------
// Entry points

template <class T, class Rule = DefaultRule<T>>
Result<T> read_value(const Value& v) {
  return Rule::from_value(v);
}

// A whole document: the value, then nothing but whitespace.
template <class T, class Rule = DefaultRule<T>>
Result<T> read_text(std::string_view text) {
  TextReader reader(text);
  TRY_ASSIGN(T t, (rule_from_text<Rule, T>(reader)));
  TRY(reader.finish());
  return t;
}

template <class T, class Rule = DefaultRule<T>>
void write(const T& t, Writer& w) {
  Rule::write(t, w);
}

template <class T, class Rule = DefaultRule<T>>
std::string to_compact(const T& t) {
  std::string out;
  Writer w(out, json::Style::Compact);
  Rule::write(t, w);
  return out;
}

template <class T, class Rule = DefaultRule<T>>
std::string to_pretty(const T& t) {
  std::string out;
  Writer w(out, json::Style::Pretty);
  Rule::write(t, w);
  return out;
}

// The record as a parsed value (for merging, hand-offs and comparisons).
template <class T, class Rule = DefaultRule<T>>
Value to_value(const T& t) {
  // Writing then reading keeps one definition of the layout; the text is always valid JSON.
  auto parsed = json::parse(to_compact<T, Rule>(t));
  return parsed ? std::move(*parsed) : Value();
}

}  // namespace kestrova::schema
