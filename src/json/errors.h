#pragma once

// The texts of the JSON reader and the record readers. Callers match on their fragments
// ("invalid type: ", ", expected ", "duplicate field `k`", " at line L column C"), so every text
// of the family is built here and nowhere else.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova::json {

class Value;

// Outside text quoted in an error: at most `max_chars` characters, then "…", so that a huge
// wrong value does not come back whole. Cuts between characters, never inside one.
inline constexpr std::size_t kMaxQuotedChars = 200;
std::string excerpt(std::string_view text, std::size_t max_chars = kMaxQuotedChars);

// How a found value is named in "invalid type" and "invalid value" texts:
// null, boolean `true`, integer `5`, floating point `4.0`, string "x", sequence, map.
std::string describe(const Value& value);

std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string duplicate_field(std::string_view key);
std::string missing_field(std::string_view key);
std::string unknown_variant(std::string_view found, std::string_view expected_list);
std::string at_position(std::string_view message, std::size_t line, std::size_t column);

// Syntax errors of the text reader.
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedObjectComma = "expected `,` or `}`";
inline constexpr std::string_view kExpectedListComma = "expected `,` or `]`";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kInvalidUtf8 = "invalid UTF-8 in string";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

}  // namespace kestrova::json
