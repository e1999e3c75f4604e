/*
 * Tests the reading and writing rules of the record codec on small records made for the purpose.
 * Each record has a static schema() that ties JSON keys to members and to a rule for each, and
 * both the readers and the writers work from that list. Texts go through read_text directly or
 * through outer_from_value, which parses first, so that the two paths can be compared.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "schema/codec.h"

namespace kestrova::schema {
namespace {

enum class Speed { Quick, Standard };

}  // namespace

// A specialisation has to stand in a namespace that encloses its template, so the unnamed
// namespace is closed before it and opened again after it. It must also come before Outer's
// schema, which uses the words.
template <>
struct WordsOf<Speed> {
  // Appears in the error for a value that is not a text, as in "expected enum Speed".
  static constexpr std::string_view name = "Speed";
  // The order of the pairs is the order in which an unknown word's error lists the choices.
  static constexpr std::pair<Speed, std::string_view> words[] = {{Speed::Quick, "quick"},
                                                                 {Speed::Standard, "standard"}};
};

namespace {

// The default of 1 makes an entry that was filled in, such as "b": {} in a map, differ from a
// merely zeroed one.
struct Inner {
  std::uint32_t n = 1;
  bool operator==(const Inner&) const = default;
  static const Record<Inner>& schema() {
    // Built once, on the first call, and shared by reference from then on.
    static const Record<Inner> r("Inner", {field<&Inner::n>("n")});
    return r;
  }
};

// Brings the field rules together in one record: a required text, nested records, a list and a map
// of them, two kinds of optional, an enum, raw JSON and a number limited after reading.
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
    // The order of the fields is the order of the written keys. The function at the end runs on
    // the record once it has been read, and brings a clamped of 7 down to 1.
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

// Members of one type and rule, in two records: each field reads and writes its own member.
struct Pair {
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  // The two defaults differ, so a null filled in from the wrong member would show.
  double x = 0.25;
  double y = 0.75;
  std::optional<std::uint32_t> c;
  bool operator==(const Pair&) const = default;
  static const Record<Pair>& schema() {
    static const Record<Pair> r("Pair", {field<&Pair::a>("a"), field<&Pair::b>("b"), float_field<&Pair::x>("x"),
                                         float_field<&Pair::y>("y"), omitted_when_absent<&Pair::c>("c")});
    return r;
  }
};

// Two members of the same record type show whether a field works on the record in hand and not on
// its neighbour.
struct Pairs {
  std::uint32_t n = 0;
  Pair first;
  Pair second;
  bool operator==(const Pairs&) const = default;
  static const Record<Pairs>& schema() {
    static const Record<Pairs> r("Pairs", {field<&Pairs::n>("n"), field<&Pairs::first>("first"),
                                           field<&Pairs::second>("second")});
    return r;
  }
};

// Errors found in the record after parsing carry no position, unlike those of read_text.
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
  // Column 39 is the colon after the second "inner", so the repeat is refused before its value is
  // read.
  EXPECT_EQ(read_text<Outer>(text).error(), "duplicate field `inner` at line 1 column 39");
  auto v = outer_from_value(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->inner.n, 3u);
  // A map keeps the last of a repeated key, from text too.
  auto m = read_text<Outer>(R"({"id": "a", "map": {"k": {"n": 2}, "k": {"n": 5}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->map.at("k").n, 5u);
}

// Only id is required; the other fields may be absent. An unknown word and a value that is no text
// at all give different errors for the enum.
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
  // An absent hidden leaves no key behind, whereas an absent maybe is still written as null, as
  // the text above shows.
  r->hidden.reset();
  EXPECT_EQ(to_compact(*r).find("hidden"), std::string::npos);
}

TEST(RecordCodec, RoundTripsThroughBothWriters) {
  // In a raw literal the escape stays as six characters, so it is the JSON reader that decodes it.
  auto r = read_text<Outer>(R"({"id": "x\u00e9", "list": [{"n": 3}, [4]], "maybe": 2.25, "raw": [null, "s"]})");
  ASSERT_TRUE(r) << r.error();
  auto pretty = to_pretty(*r);
  auto back = read_text<Outer>(pretty);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, *r);
  // Writing the copy again must give the same text, which also covers what equality of the records
  // alone would not show.
  EXPECT_EQ(to_pretty(*back), pretty);
  EXPECT_EQ(*outer_from_value(to_compact(*r)), *r);
}

// The keys come out of order and one Pair is an array. Its null stands for x, which becomes 0.25,
// while the null y in first becomes 0.75; a first without c has no such key when written.
TEST(RecordCodec, FieldsOfOneTypeAndRuleKeepTheirOwnMembers) {
  const char* text = R"({"second": [5, 6, null, 8.5, 9], "n": 1, "first": {"y": null, "b": 3, "a": 2, "x": 4.5}})";
  Pairs expected{1, {2, 3, 4.5, 0.75, std::nullopt}, {5, 6, 0.25, 8.5, 9}};
  auto from_text = read_text<Pairs>(text);
  ASSERT_TRUE(from_text) << from_text.error();
  EXPECT_EQ(*from_text, expected);
  auto v = json::parse(text);
  ASSERT_TRUE(v);
  auto from_value = read_value<Pairs>(*v);
  ASSERT_TRUE(from_value) << from_value.error();
  EXPECT_EQ(*from_value, expected);
  EXPECT_EQ(to_compact(expected), R"({"n":1,"first":{"a":2,"b":3,"x":4.5,"y":0.75},)"
                                  R"("second":{"a":5,"b":6,"x":0.25,"y":8.5,"c":9}})");
  // A wrong value for the second of two such members is refused where it stands.
  EXPECT_EQ(read_text<Pairs>(R"({"first": [1, true]})").error(),
            "invalid type: boolean `true`, expected u32 at line 1 column 18");
}

}  // namespace
}  // namespace kestrova::schema
