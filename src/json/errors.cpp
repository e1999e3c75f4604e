/*
 * Builds error texts by plain concatenation, holding no state. Texts about a wrong value first
 * have describe name it by its kind, and input quoted at length passes through excerpt, so one
 * huge string cannot swell a message.
 */
#include "json/errors.h"

#include "json/value.h"
#include "json/writer.h"

namespace kestrova::json {

std::string excerpt(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A character starts at every byte that is no UTF-8 continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The cut comes at the first byte of the character after the limit: with a limit of 2, "añb"
    // stops at byte 3 and gives "añ…". Text of exactly max_chars characters comes back whole.
    if (chars++ == max_chars) return std::string(text.substr(0, i)) + "…";
  }
  return std::string(text);
}

std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Int:
    case Kind::UInt: return "integer `" + to_compact(value) + "`";
    case Kind::Double: {
      std::string text;
      append_double(text, value.as_double());
      return "floating point `" + text + "`";
    }
    // Shortened before it is written as JSON, so the closing quote survives the cut; escapes may
    // still lengthen the result.
    case Kind::String: return "string " + to_compact(Value(excerpt(value.as_string())));
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return invalid_type_text(describe(found), expected);
}

// For callers that hold a description instead of a Value; found goes in uncut.
std::string invalid_type_text(std::string_view found, std::string_view expected) {
  std::string s = "invalid type: ";
  s += found;
  s += ", expected ";
  s += expected;
  return s;
}

std::string invalid_value(const Value& found, std::string_view expected) {
  std::string s = "invalid value: ";
  s += describe(found);
  s += ", expected ";
  s += expected;
  return s;
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string duplicate_field(std::string_view key) { return "duplicate field `" + excerpt(key) + "`"; }

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

// Only found is shortened; expected_list goes in verbatim, so the caller supplies its backquotes
// and separators.
std::string unknown_variant(std::string_view found, std::string_view expected_list) {
  return "unknown variant `" + excerpt(found) + "`, expected " + std::string(expected_list);
}

std::string at_position(std::string_view message, std::size_t line, std::size_t column) {
  return std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace kestrova::json
