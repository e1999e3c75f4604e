#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace kestrova::json {
namespace {

TEST(JsonWriter, DoublesAreShortestAndKeepAFraction) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {30.0, "30.0"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {1e21, "1e+21"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_double(out, c.value);
    EXPECT_EQ(out, c.text);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(parse(out)->as_double(), c.value);
    }
  }
}

// The form every double must take: std::to_chars' shortest, a whole value keeping ".0". The
// writer takes a quicker road for values of few decimals; wherever it does, the text must be this.
std::string reference_double(double d) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

TEST(JsonWriter, EveryDoubleTakesTheShortestFormWhicheverRoadWritesIt) {
  std::vector<double> values;
  // Thousandths up to 20, hundredths and tenths beside them.
  for (int m = 0; m <= 20000; ++m) values.push_back(m / 1000.0);
  // Whole values around the point where the exponent form turns shorter (10000 against 1e+04,
  // 100000 against 1e+05, 1200000 against 1.2e+06), and small values where "0.001" ties "1e-03".
  for (double power = 1; power <= 1e15; power *= 10) {
    for (double digits : {1.0, 2.0, 9.0, 10.0, 11.0, 12.0, 25.0, 100.0, 101.0, 123.0, 1000.0, 1001.0, 12345.0}) {
      values.push_back(digits * power);
      values.push_back(digits * power / 1000);
      values.push_back(digits / power);
    }
  }
  // Around the bound of the quicker road, where the spacing of doubles nears a thousandth.
  for (double v = 1125899906842.0; v < 1125899906843.5; v += 0.0625) values.push_back(v);
  std::mt19937_64 random(37);
  for (int i = 0; i < 200000; ++i) {
    // Random thousandths of every size, readings from single-precision sources, any bit pattern.
    values.push_back(static_cast<double>(random() >> (14 + random() % 50)) / 1000);
    values.push_back(static_cast<double>(static_cast<float>(std::uniform_real_distribution<double>(0, 5000)(random))));
    std::uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
  }
  int wrong = 0;
  for (double v : values) {
    for (double d : {v, -v}) {
      std::string out;
      append_double(out, d);
      if (out != reference_double(d) && ++wrong <= 10) ADD_FAILURE() << out << " for " << reference_double(d);
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST(JsonWriter, EscapesLikeTheReaderExpects) {
  Value v(std::string("q\"b\\s/\n\t\x01\xc3\xa9", 11));
  EXPECT_EQ(to_compact(v), "\"q\\\"b\\\\s/\\n\\t\\u0001\xc3\xa9\"");
  EXPECT_EQ(*parse(to_compact(v)), v);
}

TEST(JsonWriter, AnEscapeAnywhereInAStringOfAnyLengthIsWritten) {
  // Plain text is checked a word at a time, a string's last bytes as a word overlapping the one
  // before them: a byte to escape at any place of a string of any length must still be found,
  // in a value as in a key.
  auto escaped = [](std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  };
  // The bytes around the ones to escape ('\x7f' and a lead byte of UTF-8 are plain).
  const std::string fills[] = {"abcdefghijklmnopqrstuvwxyz", "\x7f\xc3\xa9 !#[]{}~0123456789~~~~~~~~~~~~~"};
  for (const std::string& fill : fills) {
    for (std::size_t length = 0; length <= 24; ++length) {
      for (int at = -1; at < static_cast<int>(length); ++at) {
        for (char special : {'"', '\\', '\n', '\x01', '\x1f'}) {
          std::string s = fill.substr(0, length);
          if (at >= 0) s[static_cast<std::size_t>(at)] = special;
          EXPECT_EQ(to_compact(Value(s)), escaped(s)) << length << " " << at;
          EXPECT_EQ(to_compact(Value(Object{{s, Value(1)}})), "{" + escaped(s) + ":1}") << length << " " << at;
          std::string appended = "x";
          append_escaped(appended, s);
          EXPECT_EQ(appended, "x" + escaped(s)) << length << " " << at;
        }
      }
    }
  }
}

TEST(JsonWriter, AnArrayThatGrowsPastItsFirstItemsIsWrittenWhole) {
  // Room is sized from a long array's first items: later ones many times their size must still
  // be written whole, at every depth, compact and pretty.
  Array items;
  for (int i = 0; i < 16; ++i) items.push_back(Value(i));
  std::string expected = "[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15";
  for (int i = 0; i < 300; ++i) {
    std::string text(static_cast<std::size_t>(100 + i), static_cast<char>('a' + i % 26));
    if (i % 7 == 0) text += "\n";
    items.push_back(Value(Array{Value(text), Value(-1.25 * i)}));
  }
  const Value list(std::move(items));
  const Value nested(Object{{"inner", Value(Array{list, list})}});
  for (const Value* v : {&list, &nested}) {
    for (const std::string& text : {to_compact(*v), to_pretty(*v)}) {
      auto back = parse(text);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ(*back, *v);
    }
  }
  for (const Value& item : list.as_array()) {
    if (item.is_array()) expected += "," + to_compact(item);
  }
  EXPECT_EQ(to_compact(list), expected + "]");
}

TEST(JsonWriter, PrettyLayout) {
  auto v = parse(R"({"b":[1,{"c":[]},{}],"a":{"x":null,"y":"s"},"e":[]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(to_pretty(*v),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": null,\n"
            "    \"y\": \"s\"\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"c\": []\n"
            "    },\n"
            "    {}\n"
            "  ],\n"
            "  \"e\": []\n"
            "}");
  EXPECT_EQ(to_compact(*v), R"({"a":{"x":null,"y":"s"},"b":[1,{"c":[]},{}],"e":[]})");
  EXPECT_EQ(to_pretty(Value(Object{})), "{}");
}

// A whole value handed to a Writer partway through a document is laid out for the depth it sits
// at, after whatever the string already held, as when the document is written in one go.
TEST(JsonWriter, AValueWrittenInsideOpenContainersTakesItsDepth) {
  auto inner = parse(R"({"k":[1,{"z":"s"}],"e":{},"l":[]})");
  auto whole = parse(R"({"a":[true,{"k":[1,{"z":"s"}],"e":{},"l":[]}],"b":2})");
  ASSERT_TRUE(inner && whole);
  for (Style style : {Style::Compact, Style::Pretty}) {
    std::string out = "text before ";
    Writer w(out, style);
    w.begin_object();
    w.key("a");
    w.begin_array();
    w.boolean(true);
    w.value(*inner);
    w.end_array();
    w.key("b");
    w.integer(2);
    w.end_object();
    EXPECT_EQ(out, "text before " + (style == Style::Pretty ? to_pretty(*whole) : to_compact(*whole)));
  }
}

}  // namespace
}  // namespace kestrova::json
