#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "schema/codec.h"

namespace kestrova::schema {
namespace {

enum class Speed { Quick, Standard };

}  // namespace

template <>
struct WordsOf<Speed> {
  static constexpr std::string_view name = "Speed";
  static constexpr std::pair<Speed, std::string_view> words[] = {{Speed::Quick, "quick"},
                                                                 {Speed::Standard, "standard"}};
};

namespace {

struct Inner {
  std::uint32_t n = 1;
  bool operator==(const Inner&) const = default;
  static const Record<Inner>& schema() {
    static const Record<Inner> r("Inner", {field<&Inner::n>("n")});
    return r;
  }
};

struct Outer {
  std::string id;
  Inner inner;
  std::vector<Inner> list;
  std::map<std::string, Inner> map;
  std::optional<double> maybe;
  std::optional<std::uint32_t> hidden;
  Speed speed = Speed::Standard;
  json::Value raw;
  double clamped = 0.5;
  bool operator==(const Outer&) const = default;

  static const Record<Outer>& schema() {
    static const Record<Outer> r(
        "Outer",
        {
            field<&Outer::id>("id", kRequired),
            field<&Outer::inner>("inner"),
            field<&Outer::list>("list"),
            field<&Outer::map>("map"),
            field<&Outer::maybe>("maybe"),
            omitted_when_absent<&Outer::hidden>("hidden"),
            field<&Outer::speed, EnumWord<Speed>>("speed"),
            field<&Outer::raw>("raw"),
            field<&Outer::clamped>("clamped"),
        },
        [](Outer& o) { o.clamped = std::clamp(o.clamped, 0.0, 1.0); });
    return r;
  }
};

Result<Outer> outer_from_value(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return fail(v.error());
  return read_value<Outer>(*v);
}

TEST(RecordCodec, NestedErrorsFromTextCarryTheirOwnPosition) {
  const char* text = "{\"id\": \"a\",\n \"list\": [{\"n\": 1}, {\"n\": -3}]}";
  EXPECT_EQ(read_text<Outer>(text).error(), "invalid value: integer `-3`, expected u32 at line 2 column 28");
  EXPECT_EQ(outer_from_value(text).error(), "invalid value: integer `-3`, expected u32");
}

TEST(RecordCodec, DuplicateFieldsOnlyFromText) {
  const char* text = R"({"id": "a", "inner": {"n": 2}, "inner": {"n": 3}})";
  EXPECT_EQ(read_text<Outer>(text).error(), "duplicate field `inner` at line 1 column 39");
  auto v = outer_from_value(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->inner.n, 3u);
  // A map keeps the last of a repeated key, from text too.
  auto m = read_text<Outer>(R"({"id": "a", "map": {"k": {"n": 2}, "k": {"n": 5}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->map.at("k").n, 5u);
}

TEST(RecordCodec, RequiredEnumNullableOmittedAndFinish) {
  EXPECT_EQ(outer_from_value("{}").error(), "missing field `id`");
  EXPECT_EQ(outer_from_value(R"({"id": "a", "speed": "slow"})").error(),
            "unknown variant `slow`, expected one of `quick`, `standard`");
  EXPECT_EQ(outer_from_value(R"({"id": "a", "speed": 1})").error(), "invalid type: integer `1`, expected enum Speed");

  auto r = read_text<Outer>(R"({"id": "a", "speed": "quick", "maybe": null, "hidden": 4, "clamped": 7,
                                "raw": {"z": [1, 2.5]}, "map": {"b": {}, "a": [9]}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->speed, Speed::Quick);
  EXPECT_EQ(r->clamped, 1.0);
  EXPECT_EQ(to_compact(*r),
            R"({"id":"a","inner":{"n":1},"list":[],"map":{"a":{"n":9},"b":{"n":1}},"maybe":null,"hidden":4,)"
            R"("speed":"quick","raw":{"z":[1,2.5]},"clamped":1.0})");
  r->hidden.reset();
  EXPECT_EQ(to_compact(*r).find("hidden"), std::string::npos);
}

TEST(RecordCodec, RoundTripsThroughBothWriters) {
  auto r = read_text<Outer>(R"({"id": "x\u00e9", "list": [{"n": 3}, [4]], "maybe": 2.25, "raw": [null, "s"]})");
  ASSERT_TRUE(r) << r.error();
  auto pretty = to_pretty(*r);
  auto back = read_text<Outer>(pretty);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *r);
  EXPECT_EQ(to_pretty(*back), pretty);
  EXPECT_EQ(*outer_from_value(to_compact(*r)), *r);
}

}  // namespace
}  // namespace kestrova::schema
