#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace kestrova::json {
namespace {

Value sample() { return *parse(R"({"list":[1,-2,3.5,"a string longer than fifteen bytes",{"k":null}],"name":"x","on":true})"); }

TEST(JsonValue, CopiesAreDeepAndMovesLeaveAValueThatCanBeReused) {
  Value original = sample();
  Value copy = original;
  copy.as_object().find("list")->as_array()[3].as_string() += "!";
  copy.as_object().set("added", Value(Array{Value(1), Value("two")}));
  EXPECT_EQ(original, sample());
  EXPECT_NE(copy, original);

  Value moved = std::move(copy);
  EXPECT_TRUE(moved.find("added"));
  copy = Value("reused");  // a moved-from value takes a new one
  EXPECT_EQ(copy.as_string(), "reused");
  copy = moved;
  EXPECT_EQ(copy, moved);
  const Value& same = copy;
  copy = same;  // self-assignment keeps the value
  EXPECT_EQ(copy, moved);
}

TEST(JsonValue, APartAssignedToItsWholeSurvives) {
  // The part lives inside the value it replaces: it must be taken out before the whole goes.
  Value whole = sample();
  whole = std::move(*whole.as_object().find("list"));
  EXPECT_EQ(to_compact(whole), R"([1,-2,3.5,"a string longer than fifteen bytes",{"k":null}])");
  whole = whole.as_array()[3];
  EXPECT_EQ(whole.as_string(), "a string longer than fifteen bytes");

  Value nested = sample();
  nested = *nested.as_object().find("list")->as_array()[4].find("k");
  EXPECT_TRUE(nested.is_null());
}

TEST(JsonValue, EveryKindReplacesEveryOther) {
  const Value kinds[] = {Value(), Value(true), Value(-3), Value(3u), Value(2.5), Value("a string longer than fifteen bytes"),
                         Value(Array{Value(1), Value("b")}), Value(Object{{"k", Value("v")}})};
  for (const Value& from : kinds) {
    for (const Value& to : kinds) {
      Value target = from;
      Value source = to;
      target = std::move(source);
      EXPECT_EQ(target, to) << to_compact(from) << " <- " << to_compact(to);
      Value copied = from;
      copied = to;
      EXPECT_EQ(copied, to) << to_compact(from) << " <- " << to_compact(to);
      // Equal only to itself: an integer never equals the same number held as a double.
      EXPECT_EQ(from == to, &from == &to) << to_compact(from) << " vs " << to_compact(to);
    }
  }
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_NE(Value(-1), Value(static_cast<unsigned long long>(-1)));
  EXPECT_EQ(Value(1), Value(1u));  // non-negative integers are held unsigned either way
}

TEST(JsonValue, ReadingAsAnotherKindThrows) {
  // Callers check the kind first; one that does not gets an exception its task reports, never
  // the bytes of another kind.
  const Value number(4.5);
  EXPECT_THROW((void)number.as_string(), std::bad_variant_access);
  EXPECT_THROW((void)number.as_object(), std::bad_variant_access);
  EXPECT_THROW((void)Value(4).as_double(), std::bad_variant_access);
  EXPECT_THROW((void)Value(4).as_int(), std::bad_variant_access);  // non-negative: held unsigned
  EXPECT_THROW((void)Value("s").as_array(), std::bad_variant_access);
  EXPECT_EQ(Value(-4).as_int(), -4);
}

TEST(JsonValue, EmplaceStringReplacesWhatWasHeld) {
  Value v = sample();
  v.emplace_string() = "now a string";
  EXPECT_EQ(v, Value("now a string"));
  v.emplace_string().append("again");
  EXPECT_EQ(v.as_string(), "again");
}

}  // namespace
}  // namespace kestrova::json
