#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

TEST(JsonWriter, EscapesLikeTheReaderExpects) {
  Value v(std::string("q\"b\\s/\n\t\x01\xc3\xa9", 11));
  EXPECT_EQ(to_compact(v), "\"q\\\"b\\\\s/\\n\\t\\u0001\xc3\xa9\"");
  EXPECT_EQ(*parse(to_compact(v)), v);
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

}  // namespace
}  // namespace kestrova::json
