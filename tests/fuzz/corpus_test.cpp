// The fuzz corpus replayed on every build: tricky documents (deep nesting, huge numbers,
// surrogates, invalid UTF-8, truncated text, NUL bytes) through the JSON reader and the record
// text reader, checking both the rules that hold for any input and each document's own verdict.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "fuzz/fuzz_checks.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kestrova::fuzz {
namespace {

// KESTROVA_FIXTURES is a macro that has to be defined as a path when this test is compiled.
const std::filesystem::path kCorpus = std::filesystem::path(KESTROVA_FIXTURES) / "json";

// Binary mode keeps each byte as stored, which matters because the verdicts count columns and some
// fixtures hold NUL or invalid UTF-8. A file that cannot be opened reads as empty text, so a
// misspelled name in a table shows up as a wrong verdict.
std::string read_fixture(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What json::parse makes of a fixture: its compact form, or the error text.
std::string parse_verdict(const std::string& name) {
  // The "= " prefix marks accepted documents, so a success cannot be mistaken for an error text:
  // [1] gives "= [1]".
  auto v = json::parse(read_fixture(kCorpus / name));
  return v ? "= " + json::to_compact(*v) : v.error();
}

// Runs both checks on every fixture in the folder, so record documents are also tried as plain
// JSON and plain JSON as records. A refused document still passes as long as the readers agree and
// the error carries a position. New .json files are picked up without being listed here.
TEST(JsonCorpus, EveryDocumentKeepsTheReaderRules) {
  int documents = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
    if (entry.path().extension() != ".json") continue;
    const std::string text = read_fixture(entry.path());
    EXPECT_EQ(check_json(text), std::nullopt) << entry.path().filename();
    EXPECT_EQ(check_records(text), std::nullopt) << entry.path().filename();
    ++documents;
  }
  // Without this count an empty folder would pass, as the loop would simply have nothing to check.
  EXPECT_GT(documents, 0) << "no corpus at " << kCorpus;
}

// Pins the full outcome for each listed file, down to the wording and column of the error. A
// change to a reader message, to number formatting or to the writer's key order therefore shows up
// here and needs the table changed along with it.
TEST(JsonCorpus, TrickyDocumentsGetTheirExactVerdict) {
  struct Case {
    const char* file;
    std::string verdict;
  };
  // Several rows sit on both sides of a limit. 127 nested lists are accepted, while the 128th
  // opening bracket is refused at column 128. 18446744073709551615 is the largest 64-bit unsigned
  // value and stays an integer, but one more is written with .0 as a floating point number;
  // -9223372036854775808 and the number below it split the same way. In the unsorted object,
  // members come out in key order and a repeated key keeps its last value.
  const Case cases[] = {
      {"deep_nesting_127.json", "= " + std::string(127, '[') + std::string(127, ']')},
      {"deep_nesting_128.json", "recursion limit exceeded at line 1 column 128"},
      {"deep_objects_128.json", "recursion limit exceeded at line 1 column 636"},
      {"deep_unclosed.json", "recursion limit exceeded at line 1 column 380"},
      {"number_huge_integers.json",
       "= [18446744073709551615,18446744073709551616.0,-9223372036854775808,-9223372036854775808.0,0]"},
      {"number_long_mantissa.json", "= [1e+300,1e-301,3.141592653589793]"},
      {"number_overflow.json", "number out of range at line 1 column 15"},
      {"number_overflow_digits.json", "number out of range at line 1 column 401"},
      {"number_underflow.json", "= [0.0,-0.0,5e-324,2.225073858507201e-308]"},
      {"surrogate_pairs.json", "= [\"\xF0\x9F\x98\x80\",\"\xF0\x9D\x84\x9E\",\"\xC3\xA9\\u0000\"]"},
      {"surrogate_lone_high.json", "lone leading surrogate in hex escape at line 1 column 14"},
      {"surrogate_lone_low.json", "invalid unicode code point at line 1 column 7"},
      {"surrogate_high_high.json", "lone leading surrogate in hex escape at line 1 column 13"},
      {"surrogate_in_key.json", "lone leading surrogate in hex escape at line 1 column 27"},
      {"utf8_overlong.json", "invalid UTF-8 in string at line 1 column 3"},
      {"utf8_encoded_surrogate.json", "invalid UTF-8 in string at line 1 column 11"},
      {"utf8_above_max.json", "invalid UTF-8 in string at line 1 column 2"},
      {"utf8_truncated_at_end.json", "invalid UTF-8 in string at line 1 column 2"},
      {"utf8_stray_continuation.json", "invalid UTF-8 in string at line 1 column 8"},
      {"utf8_outside_string.json", "expected value at line 1 column 5"},
      {"utf8_valid_mix.json",
       "= {\"cl\xC3\xA9\":\"\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9t\xC3\xA9\","
       "\"\xF0\x9D\x84\x9E\":[\"\xE6\x97\xA5\xE6\x9C\xAC\"]}"},
      {"truncated_reply.json", "EOF while parsing an object at line 1 column 88"},
      {"truncated_in_string.json", "EOF while parsing a string at line 1 column 32"},
      {"truncated_in_escape.json", "EOF while parsing a string at line 1 column 9"},
      {"truncated_after_comma.json", "EOF while parsing a list at line 1 column 6"},
      {"truncated_literal.json", "EOF while parsing a value at line 1 column 4"},
      {"truncated_exponent.json", "EOF while parsing a value at line 1 column 3"},
      {"nul_byte_then_garbage.json", "trailing characters at line 1 column 8"},
      {"nul_byte_in_list.json", "expected value at line 1 column 4"},
      {"byte_order_mark.json", "expected value at line 1 column 1"},
      // More members than fit the sorter's stack buffer, shuffled, two keys repeated.
      {"object_unsorted_duplicates.json",
       R"(= {"k00":32,"k01":11,"k02":10,"k03":3,"k04":33,"k05":"last","k06":27,"k07":28,)"
       R"("k08":36,"k09":9,"k10":12,"k11":14,"k12":21,"k13":8,"k14":1,"k15":39,"k16":16,)"
       R"("k17":29,"k18":2,"k19":17,"k20":20,"k21":15,"k22":26,"k23":35,"k24":23,"k25":22,)"
       R"("k26":4,"k27":6,"k28":18,"k29":24,"k30":34,"k31":5,"k32":13,"k33":19,"k34":37,)"
       R"("k35":7,"k36":30,"k37":38,"k38":31,"k39":"last"})"},
      {"whitespace_everywhere.json", R"(= {"a":[1,2],"b":{},"c":[]})"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run lists every file whose verdict
  // changed.
  for (const auto& c : cases) EXPECT_EQ(parse_verdict(c.file), c.verdict) << c.file;
}

// Does for the typed reader what the test above does for plain JSON, using the Nested record.
// These errors name the field, type or allowed words as well as the position.
TEST(JsonCorpus, RecordDocumentsGetTheirExactVerdict) {
  struct Case {
    const char* file;
    std::string verdict;
  };
  // The full record holds values at the edge of their types, such as step 255, offset -2147483648
  // and tickRateHz 4294967295, and they must come back unchanged. The refused rows go one past
  // them, with 256 for a u8 and 4294967296 for a u32. A repeated field is an error here, unlike a
  // repeated key in a plain object, where the last value wins.
  const Case cases[] = {
      {"record_full.json",
       R"(= {"id":"fan-1","big":18446744073709551615,"scale":10.0,"label":null,"note":null,"armed":true,)"
       R"("trusted":false,"mode":"loud","points":[{"tempC":30.0,"step":255,"offset":-2147483648},)"
       R"({"tempC":45.5,"step":3,"offset":0},{"tempC":60.25,"step":0,"offset":0}],"named":{"a":)"
       R"({"tempC":0.0,"step":0,"offset":0},"b":{"tempC":-5.0,"step":0,"offset":0}},"extra":{"a":null,)"
       R"("z":[1,2.0,")" "\xC3\xA9" R"("]},"engine":{"tickRateHz":4294967295,)"
       R"("telemetryIntervalMs":1000,"staleMs":5000,)"
       R"("revertOnDisconnect":false,"released":false,"bootControl":false,"profileActive":"Quiet"}})"},
      {"record_duplicate_field.json", "duplicate field `scale` at line 1 column 32"},
      {"record_duplicate_in_list.json", "duplicate field `tempC` at line 1 column 58"},
      {"record_missing_required.json", "missing field `tempC` at line 1 column 38"},
      {"record_positional_too_long.json", "trailing characters at line 1 column 34"},
      {"record_positional_too_short.json",
       R"(= {"id":"a","big":1,"scale":1.0,"label":null,"note":null,"armed":false,"trusted":false,)"
       R"("mode":"quiet","points":[],"named":{},"extra":null,"engine":{"tickRateHz":4,)"
       R"("telemetryIntervalMs":1000,"staleMs":5000,"revertOnDisconnect":false,"released":false,)"
       R"("bootControl":false,"profileActive":null}})"},
      {"record_wrong_integer.json", "invalid value: integer `256`, expected u8 at line 1 column 47"},
      {"record_fraction_for_integer.json",
       "invalid type: floating point `4.0`, expected u64 at line 1 column 22"},
      {"record_unknown_word.json",
       "unknown variant `LOUD`, expected one of `quiet`, `loud` at line 1 column 26"},
      {"record_null_text.json", "invalid type: null, expected a string at line 1 column 11"},
      {"record_engine_overflow.json",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 44"},
  };
  for (const auto& c : cases) {
    // On success this is the record written again, not the fixture's own text, so fields the
    // document left out appear with their defaults.
    auto r = nested_record_compact(read_fixture(kCorpus / c.file));
    EXPECT_EQ(r ? "= " + *r : r.error(), c.verdict) << c.file;
  }
}

// JSONTestSuite's parsing files: every y_ document is accepted, every n_ document refused, and
// every document, the implementation-defined i_ ones included, keeps the reader rules (a crash or
// a sanitizer report fails the suite).
TEST(JsonTestSuite, AcceptsEveryValidAndRefusesEveryInvalidDocument) {
  const std::filesystem::path suite(KESTROVA_JSON_TEST_SUITE);
  // ASSERT leaves the test at once, because the directory iterator below would throw on a missing
  // folder.
  ASSERT_TRUE(std::filesystem::is_directory(suite))
      << "JSONTestSuite's test_parsing folder is not at " << suite;
  std::map<char, int> seen;
  for (const auto& entry : std::filesystem::directory_iterator(suite)) {
    const std::string name = entry.path().filename().string();
    // The length test comes before name[1] is read. Files without a one-letter prefix and an
    // underscore are passed over and not counted.
    if (entry.path().extension() != ".json" || name.size() < 2 || name[1] != '_') continue;
    const std::string text = read_fixture(entry.path());
    // The reader rules come first and hold for all kinds; the first letter then decides whether
    // the document had to be accepted. An i_ document may go either way.
    EXPECT_EQ(check_json(text), std::nullopt) << name;
    auto parsed = json::parse(text);
    if (name[0] == 'y') {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a parse that succeeded.
      EXPECT_TRUE(parsed.has_value()) << name << ": " << parsed.error();
    } else if (name[0] == 'n') {
      EXPECT_FALSE(parsed.has_value()) << name << " was accepted";
    }
    ++seen[name[0]];
  }
  // Each kind must have turned up at least once, so a partial copy of the suite fails. Looking up
  // an absent kind in the map gives 0.
  for (char kind : {'y', 'n', 'i'}) EXPECT_GT(seen[kind], 0) << "no " << kind << "_ documents in " << suite;
}

}  // namespace
}  // namespace kestrova::fuzz
