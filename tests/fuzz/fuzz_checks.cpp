/*
 * Holds the rules that the JSON reader, the record readers and their writers must keep for any
 * input, valid or not. check_json sets parsing against skipping and then sends the value through
 * both writers and back. check_records does the like for two record types, the engine
 * configuration and the local Nested, through the shared check_record template. An empty result
 * means that no rule was broken; otherwise the text says which one was.
 */
#include "fuzz/fuzz_checks.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "schema/codec.h"
#include "schema/engine_config.h"

namespace kestrova::fuzz {
namespace {

enum class Mode { Quiet, Loud };

}  // namespace
}  // namespace kestrova::fuzz

// A specialization has to be declared in a namespace that encloses the template, so the fuzz
// namespace is closed around it. It must also stand before the Nested schema, which uses these
// words through EnumWord.
template <>
struct kestrova::schema::WordsOf<kestrova::fuzz::Mode> {
  static constexpr std::string_view name = "Mode";
  // Words match by exact case: "loud" reads as Loud, while "LOUD" is refused as an unknown
  // variant.
  static constexpr std::pair<kestrova::fuzz::Mode, std::string_view> words[] = {
      {kestrova::fuzz::Mode::Quiet, "quiet"}, {kestrova::fuzz::Mode::Loud, "loud"}};
};

namespace kestrova::fuzz {
namespace {

using schema::field;
using schema::Record;

// The member types set the accepted ranges, so a step of 255 fits and 256 is refused. Only tempC
// must be present; the other two fall back to 0.
struct Point {
  double temp_c = 0;
  std::uint8_t step = 0;
  std::int32_t offset = 0;
  bool operator==(const Point&) const = default;
  static const Record<Point>& schema() {
    // The function-local static is built on the first call and shared from then on.
    static const Record<Point> r("Point", {
        field<&Point::temp_c>("tempC", schema::kRequired),
        field<&Point::step>("step"),
        field<&Point::offset>("offset"),
    });
    return r;
  }
};

// One field of every rule kind, nested records in lists and maps, and a finishing clamp.
struct Nested {
  std::string id;
  std::uint64_t big = 0;
  double scale = 1.0;
  std::optional<std::string> label;
  std::optional<std::string> note;
  bool armed = false;
  bool trusted = false;
  Mode mode = Mode::Quiet;
  std::vector<Point> points;
  std::map<std::string, Point> named;
  // When empty, this field is left out of the written record, whereas an empty label is written as
  // null.
  std::optional<Point> spare;
  json::Value extra;
  schema::EngineConfig engine;
  // Comparing all members is what gives the round trips in check_record their force, and a member
  // added later is compared without further work.
  bool operator==(const Nested&) const = default;
  static const Record<Nested>& schema() {
    // A new member also needs an entry here, or it would neither be read nor written. The clamp
    // runs as the last step and changes nothing when repeated: a scale of 12.5 becomes 10.0 and
    // reads back as 10.0, so round trips still hold.
    static const Record<Nested> r(
        "Nested",
        {
            field<&Nested::id>("id", schema::kRequired),
            field<&Nested::big>("big"),
            field<&Nested::scale>("scale"),
            field<&Nested::label>("label"),
            field<&Nested::note, schema::NonEmptyTextOrAbsent>("note"),
            field<&Nested::armed>("armed"),
            field<&Nested::trusted, schema::TrueOnly>("trusted"),
            field<&Nested::mode, schema::EnumWord<Mode>>("mode"),
            field<&Nested::points>("points"),
            field<&Nested::named>("named"),
            schema::omitted_when_absent<&Nested::spare>("spare"),
            field<&Nested::extra>("extra"),
            field<&Nested::engine>("engine"),
        },
        [](Nested& n) { n.scale = std::clamp(n.scale, 0.0, 10.0); });
    return r;
  }
};

// The empty case needs its own test, because all_of is true for an empty range.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every reader error ends with " at line L column C".
bool has_position(std::string_view error) {
  // Searching from the end finds the position even when the message itself quotes input that
  // contains the same words.
  auto at = error.rfind(" at line ");
  if (at == std::string_view::npos) return false;
  auto rest = error.substr(at + 9);
  auto column = rest.find(" column ");
  if (column == std::string_view::npos) return false;
  return all_digits(rest.substr(0, column)) && all_digits(rest.substr(column + 8));
}

// A refused input passes if its error has a position. An accepted one must get through three more
// steps: plain parsing, the value reader, and both written forms read back. The name only labels
// the failure text.
template <class T>
std::optional<std::string> check_record(std::string_view input, const std::string& name) {
  auto from_text = schema::read_text<T>(input);
  if (!from_text) {
    if (!has_position(from_text.error()))
      return name + ": text reader error without position: " + from_text.error();
    return std::nullopt;
  }
  // Whatever the text reader takes is a JSON document, and the value reader makes the same record
  // of it (only a repeated field tells the two apart, and the text reader refuses that).
  auto parsed = json::parse(input);
  if (!parsed) return name + ": read as a record but refused as JSON: " + parsed.error();
  auto from_value = schema::read_value<T>(*parsed);
  if (!from_value) return name + ": read from text but not from its value: " + from_value.error();
  if (!(*from_value == *from_text)) return name + ": text and value readers disagree";
  // Both writers give a document that reads back as the same record.
  for (const std::string& written : {schema::to_compact(*from_text), schema::to_pretty(*from_text)}) {
    // Reading back through the text reader also shows that the writers emit no repeated field,
    // which that reader would refuse.
    auto back = schema::read_text<T>(written);
    if (!back) return name + ": written form does not read back: " + back.error();
    if (!(*back == *from_text)) return name + ": written form reads back different";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_json(std::string_view input) {
  auto parsed = json::parse(input);
  // Skipping makes the same checks as reading: same verdict, same text.
  json::TextReader skipper(input);
  Status skipped = skipper.skip_value();
  // skip_value covers one value and finish refuses anything after it. finish runs only after a
  // successful skip, so the first error is the one compared.
  if (skipped) skipped = skipper.finish();
  if (parsed.has_value() != skipped.has_value()) return std::string("parse and skip_value disagree");
  if (!parsed) {
    // The verdicts were found equal above, so both results hold an error here and can be read.
    if (parsed.error() != skipped.error())
      return "parse and skip_value report different errors: " + parsed.error() + " / " + skipped.error();
    if (!has_position(parsed.error())) return "error without position: " + parsed.error();
    return std::nullopt;
  }
  const std::string compact = json::to_compact(*parsed);
  if (!json::is_valid_utf8(compact)) return std::string("compact output is not valid UTF-8");
  auto again = json::parse(compact);
  if (!again) return "compact output does not read back: " + again.error();
  if (!(*again == *parsed)) return std::string("compact output reads back different");
  // Comparing the texts as well catches differences in formatting that equality of the parsed
  // values need not show.
  if (json::to_compact(*again) != compact) return std::string("compact output changes when written again");
  auto pretty = json::parse(json::to_pretty(*parsed));
  if (!pretty) return "pretty output does not read back: " + pretty.error();
  if (!(*pretty == *parsed)) return std::string("pretty output reads back different");
  return std::nullopt;
}

std::optional<std::string> check_records(std::string_view input) {
  // The first broken rule is returned, so Nested is tried only when EngineConfig had nothing to
  // report.
  if (auto broken = check_record<schema::EngineConfig>(input, "EngineConfig")) return broken;
  return check_record<Nested>(input, "Nested");
}

// Gives the corpus test one text per outcome: the compact form of the record, or the reader's
// error passed on unchanged.
Result<std::string> nested_record_compact(std::string_view input) {
  TRY_ASSIGN(Nested nested, schema::read_text<Nested>(input));
  return schema::to_compact(nested);
}

}  // namespace kestrova::fuzz
