#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "json/fields.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kestrova::json {
namespace {

// A record as one that was hand-edited or written by an older program may come: each field of
// another kind than the reader expects is nothing, never a wrong number.
TEST(JsonFields, AFiniteNumberIsReadOnlyWhereThereIsOne) {
  Value record = *parse(R"({"n":2.5,"whole":3,"text":"4","flag":true,"nul":null,"obj":{"n":1}})");
  record.as_object().set("inf", Value(std::numeric_limits<double>::infinity()));
  record.as_object().set("nan", Value(std::nan("")));
  const struct {
    const char* key;
    std::optional<double> want;
  } cases[] = {{"n", 2.5}, {"whole", 3.0}, {"text", std::nullopt}, {"flag", std::nullopt}, {"nul", std::nullopt},
               {"obj", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}, {"missing", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(finite_at(record, c.key), c.want);
    EXPECT_EQ(finite_at(&record.as_object(), c.key), c.want);
  }
  // No record, or no object, has no fields.
  EXPECT_EQ(finite_at(nullptr, "n"), std::nullopt);
  EXPECT_EQ(finite_at(Value(5.0), "n"), std::nullopt);
  EXPECT_EQ(object_of(record.find("obj")), &record.find("obj")->as_object());
  EXPECT_EQ(object_of(record.find("n")), nullptr);
  EXPECT_EQ(object_of(nullptr), nullptr);
}

TEST(JsonFields, AnOptionalNumberIsWrittenAsNullWhenAbsentOrNotFinite) {
  const struct {
    std::optional<double> v;
    const char* text;
  } cases[] = {{1.5, "1.5"}, {-2.0, "-2.0"}, {std::nullopt, "null"}, {std::numeric_limits<double>::infinity(), "null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_compact(number_or_null(c.v)), c.text);
    std::string out;
    {
      Writer w(out);
      write_number_or_null(w, c.v);
    }
    EXPECT_EQ(out, c.text);
  }
  EXPECT_TRUE(number_or_null(std::numeric_limits<double>::quiet_NaN()).is_null());
}

}  // namespace
}  // namespace kestrova::json
