#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace kestrova::json {
namespace {

std::string error_of(std::string_view text) {
  auto r = parse(text);
  return r ? std::string("<ok>") : r.error();
}

TEST(JsonParse, ObjectsKeepSortedKeysAndLastDuplicate) {
  auto v = parse(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_compact(*v), R"({"a":2,"b":3})");
}

TEST(JsonParse, NumbersKeepTheirLexicalKind) {
  struct Case {
    const char* text;
    Kind kind;
  };
  const Case cases[] = {
      {"4", Kind::UInt},
      {"4.0", Kind::Double},
      {"4e0", Kind::Double},
      {"-4", Kind::Int},
      {"-0", Kind::UInt},  // integer zero has no sign
      {"18446744073709551615", Kind::UInt},
      {"-9223372036854775808", Kind::Int},
      {"18446744073709551616", Kind::Double},  // too long for 64 bits: a double
      {"1e-400", Kind::Double},                // underflow is zero, not an error
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(parse("-9223372036854775808")->as_int(), INT64_MIN);
  EXPECT_EQ(parse("18446744073709551615")->as_uint(), UINT64_MAX);
}

// A number literal read alone, followed by more text (its last digits then read as a word) and
// inside an array: the same value each time, or the first error.
Result<Value> parse_number_everywhere(const std::string& literal) {
  TRY_ASSIGN(Value alone, parse(literal));
  TRY_ASSIGN(Value spaced, parse(literal + "          "));
  TRY_ASSIGN(Value listed, parse("[" + literal + ",7]"));
  if (!(spaced == alone) || !listed.is_array() || !(listed.as_array().at(0) == alone))
    return fail(literal + " reads differently where text follows it");
  return alone;
}

TEST(JsonParse, IntegersOfEveryLengthReadWhole) {
  // Digits are gathered in blocks of eight, the last block up to its first other byte; every
  // length and every block boundary must give the integer the text spells.
  std::mt19937_64 random(5);
  char buffer[32];
  for (int i = 0; i < 20000; ++i) {
    const std::uint64_t u = random() >> (random() % 64);
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, u);
    ASSERT_EQ(ec, std::errc());
    auto v = parse_number_everywhere(std::string(buffer, end));
    ASSERT_TRUE(v && v->kind() == Kind::UInt) << buffer;
    EXPECT_EQ(v->as_uint(), u) << std::string(buffer, end);
    const auto s = -static_cast<std::int64_t>(u >> 1) - 1;
    auto [send, sec] = std::to_chars(buffer, buffer + sizeof buffer, s);
    ASSERT_EQ(sec, std::errc());
    auto n = parse_number_everywhere(std::string(buffer, send));
    ASSERT_TRUE(n && n->kind() == Kind::Int) << buffer;
    EXPECT_EQ(n->as_int(), s) << std::string(buffer, send);
  }
}

TEST(JsonParse, RefusesMalformedInputWithPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"\n\n  tru e", "expected value at line 3 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid UTF-8 in string at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid UTF-8 in string at line 1 column 2"},        // overlong
      {"\"\xed\xa0\x80\"", "invalid UTF-8 in string at line 1 column 2"},    // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid UTF-8 in string at line 1 column 2"},  // above U+10FFFF
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(JsonParse, ObjectsOfManyMembersKeepSortedKeysAndLastDuplicate) {
  // Small objects and large ones are ordered by different sorts; both fold repeats the same way.
  for (int members : {3, 9, 32, 33, 200}) {
    std::string text = "{";
    for (int i = 0; i < members; ++i) {
      // Keys in descending order, each written twice: first with 0, last with its own number.
      std::string key = "\"k" + std::to_string(1000 - i) + "\"";
      text += key + ":0," + key + ":" + std::to_string(i) + (i + 1 < members ? "," : "");
    }
    text += "}";
    auto v = parse(text);
    ASSERT_TRUE(v) << v.error();
    const Object& o = v->as_object();
    ASSERT_EQ(o.size(), static_cast<std::size_t>(members));
    for (auto it = o.begin(); it != o.end(); ++it) {
      if (it != o.begin()) {
        EXPECT_LT(std::prev(it)->first, it->first);
      }
      EXPECT_EQ(it->second, Value(1000 - std::stoi(it->first.substr(1))));
    }
  }
}

TEST(JsonParse, RecordsInARowReadAsEachAlone) {
  // Objects that follow the member order of the one before them are read straight into place;
  // any that leaves it part way must still read as it does on its own.
  const std::vector<std::vector<std::string>> rows = {
      {R"({"id":1,"type":"a","name":"x"})", R"({"id":2,"type":"b","name":"y"})", R"({"id":3,"type":"c","name":"z"})"},
      {R"({"b":1,"a":2})", R"({"b":1,"b":3})", R"({"b":4,"a":5})"},                  // repeated key inside
      {R"({"b":1,"a":2})", R"({"b":1})", R"({"b":1,"a":2,"c":3})", R"({})"},          // fewer, more, none
      {R"({"b":1,"a":2})", R"({"a":1,"b":2})", R"({"a":7,"b":8})", R"({"b":9,"a":0})"},  // another order
      {R"({"\u00e9":1,"q\"":2})", R"({"é":3,"q\u0022":4})", R"({"é":5,"q\"":6})"},  // escapes either way
      {R"({"ab":1,"c":2})", R"({"ab\"":1,"c":2})", R"({"a":1,"c":2})", R"({"abc":1,"c":2})"},  // prefixes
      {R"({"k":{"x":1,"y":[{"p":1},{"p":2,"q":3}]},"j":0})", R"({"k":{"y":[],"x":2},"j":1})",
       R"({"k":{"x":3,"y":[{"q":1,"p":0}]},"j":2})"},                                // nested shapes
  };
  for (const auto& row : rows) {
    std::string text = "[";
    for (const auto& object : row) text += (text.size() > 1 ? "," : "") + object;
    text += "]";
    auto all = parse(text);
    ASSERT_TRUE(all) << text << ": " << all.error();
    ASSERT_EQ(all->as_array().size(), row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      auto alone = parse(row[i]);
      ASSERT_TRUE(alone) << row[i];
      EXPECT_EQ(to_compact(all->as_array()[i]), to_compact(*alone)) << text << " at " << i;
    }
  }
  // Errors in an object that follows a shape read as they do after an object of other keys.
  for (std::string tail : {R"({"a":1,"b")", R"({"a":1 "b":2}])", R"({"a":1,"b":2,"a":})", R"({"a":1,"b\x":2})",
                           R"({"a":1,"b)", R"({"a":1,"b":2,}])", R"({"a":1,"b":2)"}) {
    EXPECT_EQ(error_of(R"([{"a":1,"b":2},)" + tail), error_of(R"([{"c":1,"d":2},)" + tail)) << tail;
    EXPECT_NE(error_of(R"([{"a":1,"b":2},)" + tail), "<ok>") << tail;
  }
}

TEST(JsonParse, DoublesAreTheNearestDouble) {
  // Short decimals take a quicker road than long ones; every literal must still read as the
  // double nearest to it, which from_chars gives.
  auto expect_exact = [](const std::string& literal) {
    double want = 0;
    auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), want);
    ASSERT_EQ(ec, std::errc()) << literal;
    auto v = parse_number_everywhere(literal);
    ASSERT_TRUE(v) << literal << ": " << v.error();
    ASSERT_EQ(v->kind(), Kind::Double) << literal;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(v->as_double()), std::bit_cast<std::uint64_t>(want)) << literal;
  };
  for (const char* literal :
       {"0.0", "-0.0", "0e5", "-0e-5", "0.1", "0.3", "1.5e1", "1e22", "1e23", "-1e-22", "1e-23", "4.35",
        "9007199254740992.0", "9007199254740993.0", "9007199254740995e0", "123456789012345678e-5",
        "0.00000000000000000000000001", "1234567890123456789012e-30", "1e+00022", "5e-324", "1.7976931348623157e308",
        "0.1000000000000000055511151231257827", "25.600000000000001", "1E2", "0.000000000000000000000000000e100000"})
    expect_exact(literal);
  std::mt19937_64 random(11);
  char buffer[64];
  for (int i = 0; i < 20000; ++i) {
    const double d = std::bit_cast<double>(random() & 0x7fefffffffffffffULL) * (i % 2 ? 1 : -1);
    const double f = static_cast<double>(static_cast<float>(random() % 100000) / 1000.0f);
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, i % 3 == 0 ? d : f, std::chars_format::scientific);
    ASSERT_EQ(ec, std::errc());
    expect_exact(std::string(buffer, end));
    std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(random() % 12) + 1, f);
    expect_exact(buffer);
  }
}

TEST(JsonParse, SkipsLongRunsOfWhitespace) {
  const std::string pad(19, ' ');
  auto v = parse(pad + "{" + pad + "\"a\"" + pad + ":\n\t\r        " + pad + "[1," + pad + "2]" + pad + "}\n" + pad);
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(to_compact(*v), R"({"a":[1,2]})");
  EXPECT_EQ(error_of(pad + "\n" + pad + "x"), "expected value at line 2 column 20");
}

TEST(JsonParse, DecodesEscapesAndSurrogatePairs) {
  auto v = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->as_string(), "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(parse("\"\xe2\x82\xac\"")->as_string(), "\xe2\x82\xac");
}

TEST(JsonParse, NestingLimitIs127) {
  auto nested = [](int depth, char open, char close) {
    return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
  };
  EXPECT_TRUE(parse(nested(127, '[', ']')));
  EXPECT_EQ(error_of(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_EQ(error_of(objects), "recursion limit exceeded at line 1 column 636");
  // A very deep document is refused without exhausting the stack.
  EXPECT_FALSE(parse(nested(1'000'000, '[', ']')));
}

TEST(JsonParse, NeverCrashesOnMutatedInput) {
  // A cheap stand-in for a fuzzer: every prefix and every single-byte change of a rich document.
  const std::string doc =
      R"({"a":[1,-2,3.5e-3,true,false,null,"x\u00e9\ud83d\ude00"],"b":{"c":{}},"d":[],"e":"\n"})";
  for (std::size_t i = 0; i <= doc.size(); ++i) (void)parse(doc.substr(0, i));
  const char bytes[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '-', '0', 'e', '\0', '\x80', '\xff'};
  for (std::size_t i = 0; i < doc.size(); ++i) {
    for (char b : bytes) {
      std::string mutated = doc;
      mutated[i] = b;
      auto r = parse(mutated);
      if (r) {
        auto again = parse(to_compact(*r));
        ASSERT_TRUE(again) << mutated;
        EXPECT_EQ(*again, *r);
      }
    }
  }
}

TEST(TextReader, WalksMembersInDocumentOrder) {
  TextReader r(R"( {"z": 1, "a": [true, {"k": null}], "m": "x"} )");
  ASSERT_TRUE(r.begin_object());
  std::string key;
  std::vector<std::string> keys;
  while (true) {
    auto more = r.next_key(key);
    ASSERT_TRUE(more);
    if (!*more) break;
    keys.push_back(key);
    ASSERT_TRUE(r.skip_value());
  }
  EXPECT_TRUE(r.finish());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
}

// A number read as a double is the double its parsed value converts to, of every kind of literal,
// and anything else is refused where the value's reader would refuse it, or as not a number.
TEST(TextReader, ReadsANumberAsTheDoubleItsValueGives) {
  for (std::string_view text : {"0", "-0", "-0.0", "0.0", "-5", "45.125", "91.0", "-12.5", "0.1", "0.30000000000000004",
                                "1e2", "-1E-2", "12.5e1", "123456789012345678901234567890", "1234567890123456789.5",
                                "9007199254740992", "9007199254740993", "-9007199254740993.0", "18446744073709551615",
                                "-9223372036854775808", "2.2250738585072014e-308", "4.9e-324", "1.7976931348623157e308"}) {
    TextReader r(text);
    auto read = r.read_double();
    ASSERT_TRUE(read) << text;
    const double expected = parse(text)->to_double();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(expected)) << text;
    EXPECT_EQ(r.offset(), text.size()) << text;
  }
  for (std::string_view text : {"1e400", "-", "-a", "01", "-01", "1.", "1.e2", ".5", "true", "\"7\"", "[1]", ""}) {
    TextReader r(text);
    EXPECT_FALSE(r.read_double()) << text;
  }
  TextReader r("[true]");
  ASSERT_TRUE(r.begin_array());
  ASSERT_TRUE(r.next_element());
  EXPECT_EQ(r.read_double().error(), "invalid type: boolean `true`, expected f64 at line 1 column 5");
}

TEST(Utf8, ValidatesWholeTexts) {
  EXPECT_TRUE(is_valid_utf8("plain \xc3\xa9 \xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));
  EXPECT_FALSE(is_valid_utf8("\xed\xbf\xbf"));
  // Long plain runs are taken eight bytes at a time: a fault anywhere after them, or a sequence
  // that starts at the end of a run and ends in the next, is still found.
  const std::pair<std::string, bool> long_texts[] = {
      {std::string(64, 'a'), true},
      {std::string(64, 'a') + "\xff", false},
      {std::string(16, 'a') + "\xff" + std::string(16, 'b'), false},
      {std::string(7, 'a') + "\xc3\xa9" + std::string(16, 'b'), true},
      {std::string(7, 'a') + "\xe2\x82" + std::string(16, 'b'), false},
      {std::string(15, 'a') + "\xf0\x9f\x98\x80" + std::string(9, 'b'), true},
  };
  for (const auto& [text, valid] : long_texts) EXPECT_EQ(is_valid_utf8(text), valid) << text.size();
}

}  // namespace
}  // namespace kestrova::json
