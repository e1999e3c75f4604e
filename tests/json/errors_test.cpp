// Outside text quoted in error texts: cut at 200 characters (not bytes, and never inside a
// character) with "…", wherever the reader's texts quote what they found.

#include <gtest/gtest.h>

#include <string>

#include "json/errors.h"
#include "json/value.h"

namespace kestrova::json {
namespace {

std::string times(std::string_view piece, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(JsonErrors, QuotedOutsideTextStopsAfterTwoHundredCharacters) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", ""},
      {"short", "short"},
      {times("a", 200), times("a", 200)},
      {times("a", 201), times("a", 200) + "…"},
      {times("é", 200), times("é", 200)},
      {times("é", 201), times("é", 200) + "…"},
      {times("😀", 300), times("😀", 200) + "…"},
      {"a" + times("€", 250), "a" + times("€", 199) + "…"},
  };
  for (const Case& c : cases) EXPECT_EQ(excerpt(c.text), c.quoted) << c.text.size();
}

TEST(JsonErrors, TextsThatQuoteFoundValuesQuoteThemShort) {
  const std::string huge(10 * 1024 * 1024, 'z');
  const std::string start = std::string(200, 'z') + "…";
  EXPECT_EQ(invalid_type(Value(huge), "u64"), "invalid type: string \"" + start + "\", expected u64");
  EXPECT_EQ(invalid_value(Value(huge), "a date"), "invalid value: string \"" + start + "\", expected a date");
  EXPECT_EQ(unknown_variant(huge, "one of `a`"), "unknown variant `" + start + "`, expected one of `a`");
  EXPECT_EQ(duplicate_field(huge), "duplicate field `" + start + "`");
  // Short values are quoted as they are.
  EXPECT_EQ(invalid_type(Value("hot"), "f64"), "invalid type: string \"hot\", expected f64");
}

}  // namespace
}  // namespace kestrova::json
