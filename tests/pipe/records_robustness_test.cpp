#include <gtest/gtest.h>

#include <functional>

#include "json/writer.h"
#include "log/program_log.h"
#include "pipe/events.h"
#include "pipe/hardware.h"
#include "pipe/records_test_util.h"
#include "pipe/runtime.h"
#include "platform/fake/virtual_clock.h"

namespace kestrova::pipe {
namespace {

using testing::parse_json;

// Every value in the tree, in document order, replaced in turn by each of these.
const json::Value& replacements() {
  static const json::Value kinds = parse_json(R"([null,true,-1,1.5,1e300,"text",[[1]],{"k":null}])");
  return kinds;
}

std::size_t count_nodes(const json::Value& v) {
  std::size_t n = 1;
  if (v.is_array())
    for (const auto& item : v.as_array()) n += count_nodes(item);
  if (v.is_object())
    for (const auto& [key, item] : v.as_object()) n += count_nodes(item);
  return n;
}

// Replaces the node with document index `index` (the root is 0).
bool replace_nth(json::Value& v, std::size_t& index, const json::Value& with) {
  if (index == 0) {
    v = with;
    return true;
  }
  --index;
  if (v.is_array())
    for (auto& item : v.as_array())
      if (replace_nth(item, index, with)) return true;
  if (v.is_object())
    for (auto& [key, item] : v.as_object())
      if (replace_nth(item, index, with)) return true;
  return false;
}

void for_each_mutation(const json::Value& original, const std::function<void(const json::Value&)>& run) {
  const std::size_t nodes = count_nodes(original);
  for (std::size_t i = 0; i < nodes; ++i) {
    for (const auto& with : replacements().as_array()) {
      json::Value copy = original;
      std::size_t index = i;
      replace_nth(copy, index, with);
      run(copy);
    }
  }
}

// Whatever the engine sends, in whatever type, the readers answer with a record or an error and
// every record they give can be written.
TEST(RecordsRobustness, EveryValueOfEveryTypeInTheEnumerateReply) {
  std::size_t refused = 0;
  for_each_mutation(parse_json(testing::fixture_text("enumerate_reply.json")), [&](const json::Value& reply) {
    const json::Value* hardware = reply.find("hardware");
    auto list = read_hardware_list(hardware ? *hardware : json::Value());
    if (list) {
      EXPECT_TRUE(json::parse(serialize_hardware_reply(*list)));
    } else {
      ++refused;
    }
    const json::Value* driver = reply.find("driver");
    if (driver) (void)read_driver_health(*driver);
  });
  EXPECT_GT(refused, 0u);
}

// What list_sensors answered when it parsed the engine's whole line: the reply of the last
// `hardware` member, an empty list without one.
Result<std::string> reply_from_parsed_line(std::string_view line) {
  TRY_ASSIGN(json::Value reply, json::parse(line));
  std::vector<HardwareInfo> hardware;
  if (const json::Value* list = reply.find("hardware")) {
    TRY_ASSIGN(hardware, read_hardware_list(*list));
  }
  return serialize_hardware_reply(hardware);
}

// The reply read straight from the line's text, into a text of its own or over the line itself,
// is the one read from the parsed line, text for text and error for error, whatever the line holds.
void expect_reply_of_parsed_line(const std::string& line) {
  const auto parsed = reply_from_parsed_line(line);
  EXPECT_EQ(hardware_reply_from_line(line), parsed) << line;
  EXPECT_EQ(hardware_reply_from_line(std::string(line)), parsed) << "over the line: " << line;
}

TEST(RecordsRobustness, HardwareReadFromTheLineAgreesWithTheParsedReader) {
  for_each_mutation(parse_json(testing::fixture_text("enumerate_reply.json")), [&](const json::Value& reply) {
    if (!reply.is_object()) return;
    expect_reply_of_parsed_line(json::to_compact(reply));
  });

  // What a parsed value cannot show: repeated members, member order, layout, the array form.
  const std::string lines[] = {
      testing::fixture_text("enumerate_reply.json"),
      R"({"id":1,"ok":true})",
      R"({"hardware":[]})",
      R"({"hardware":[{"id":"a","kind":"Cpu","name":"A","sensors":[]}],"hardware":[{"id":5}]})",
      R"({"hardware":[{"id":5}],"hardware":[{"id":"a","kind":"Cpu","name":"A","sensors":[]}]})",
      R"({"hardware":[{"sensors":[{"id":"s","value":null,"mode":null}],"name":"N","kind":"K","id":"a","extra":{"x":[1,{"y":2}]}}]})",
      R"({"hardware":[{"id":5,"id":"a","name":"first","name":"second"}]})",
      R"({"hardware":[{"id":"a","sensors":[{"name":null}],"sensors":[{"id":"s"}]}]})",
      R"({"hardware":[{"id":"a","sensors":[{"id":"s"}],"sensors":[{"name":null}]}]})",
      R"({"hardware":[{"name":5,"id":7}]})",
      R"({"hardware":[{"sensors":[{"id":"s"},{"name":null},{"value":"x"}],"kind":5}]})",
      R"({"hardware":[{"sensors":[{"id":"s"},{"name":null},{"value":"x"}]}]})",
      R"({"hardware":[{"sensors":{"id":"s"}}]})",
      R"({"hardware":[["a","Cpu","CPU",[["s","Temperature","T",1.5]]]]})",
      R"({"hardware":[["a","Cpu","CPU",[],5]]})",
      R"({"hardware":[[1]]})",
      R"({"hardware":[5]})",
      R"({"hardware":[{"id":"a"},null]})",
      R"({"hardware":{"id":"a"}})",
      R"({"hardware":null})",
      "{ \"hardware\" : [ { \"id\" : \"a\\u00e9\\n\" , \"sensors\" : [ { \"id\" : \"s\" , \"value\" : 1e2 } ] } ] }",
      // Each hardware shorter than its reply: the reply catches up with the reader.
      R"({"hardware":[{"id":"a"},{"id":"b"},{"id":"c","sensors":[{}]}]})",
      R"({"driver":{"summary":"a long text ahead of the list, more than its reply needs"},"hardware":[{"id":"a","kind":"","name":"","sensors":[]},{"id":"b"}]})",
  };
  for (const auto& line : lines) expect_reply_of_parsed_line(line);

  // A line in the reply's own form, as the engine writes it, takes no room beside it.
  auto list = read_hardware_list(*parse_json(testing::fixture_text("enumerate_reply.json")).find("hardware"));
  ASSERT_TRUE(list);
  const std::string reply = serialize_hardware_reply(*list);
  std::string line = R"({"id":1,"ok":true,)" + reply.substr(1);
  const char* text = line.data();
  auto over = hardware_reply_from_line(std::move(line));
  ASSERT_TRUE(over);
  EXPECT_EQ(*over, reply);
  EXPECT_EQ(over->data(), text);

  // A line that does not read is refused, as it is by the parser.
  for (std::string_view broken : {R"({"hardware":[{"id":"a"}])", R"({"hardware":[{"id":"a"},]})", R"([{"hardware":[]}])"}) {
    EXPECT_FALSE(hardware_reply_from_line(broken)) << broken;
  }
}

// The driver read straight from the line is the `driver` member of the parsed line (its last one),
// whatever the line holds, and a line that does not read is refused.
TEST(RecordsRobustness, DriverReadFromTheLineAgreesWithTheParsedLine) {
  auto from_parsed = [](std::string_view line) -> Result<std::optional<json::Value>> {
    TRY_ASSIGN(json::Value reply, json::parse(line));
    if (!reply.is_object()) return fail("not an object");
    const json::Value* driver = reply.find("driver");
    return driver ? std::optional<json::Value>(*driver) : std::nullopt;
  };
  auto agree = [&](const std::string& line) {
    auto direct = driver_from_enumerate_line(line);
    auto parsed = from_parsed(line);
    ASSERT_EQ(direct.has_value(), parsed.has_value()) << line;
    if (direct) {
      EXPECT_EQ(*direct, *parsed) << line;
    }
  };
  for_each_mutation(parse_json(testing::fixture_text("enumerate_reply.json")),
                    [&](const json::Value& reply) { agree(json::to_compact(reply)); });
  for (const std::string line : {R"({"id":1,"ok":true})", R"({"driver":{"opened":true},"hardware":[],"driver":5})",
                                 R"({"driver":null})", R"([{"driver":{}}])", R"({"driver":{"opened":true})",
                                 R"({"driver":{}} x)", R"("text")"})
    agree(line);
}

TEST(RecordsRobustness, EveryValueOfEveryTypeInThePingReply) {
  platform::VirtualClock clock;
  AppLog log(clock, [] { return std::optional<std::filesystem::path>(); });
  std::size_t stderr_lines = 0;
  SupervisorLog supervisor(log, [&](std::string_view) { ++stderr_lines; });
  for_each_mutation(parse_json(testing::fixture_text("ping_reply.json")), [&](const json::Value& reply) {
    const json::Object empty;
    auto runtime = read_ping_runtime(reply.is_object() ? reply.as_object() : empty, 1, supervisor);
    const std::string text = serialize_engine_runtime(runtime);
    auto again = json::parse(text);
    ASSERT_TRUE(again) << text;
  });
  EXPECT_GT(stderr_lines, 0u);
}

TEST(RecordsRobustness, EveryValueOfEveryTypeInEachEvent) {
  for (const auto& row : testing::corpus_rows("event_corpus.tsv")) {
    json::Value line = parse_json(row[1]);
    const std::string tag = line.find("event")->as_string();
    line.as_object().erase("event");
    for_each_mutation(line, [&](const json::Value& payload) {
      json::Object members = payload.is_object() ? payload.as_object() : json::Object();
      auto read = read_event_payload(tag, std::move(members));
      if (!read) return;
      std::string written;
      if (auto* sentinel = std::get_if<SentinelEvent>(&*read)) written = serialize_sentinel_event(*sentinel);
      if (auto* smart = std::get_if<SmartEvent>(&*read)) written = serialize_smart_event(*smart);
      if (auto* model = std::get_if<SmartModelEvent>(&*read)) written = serialize_smart_model_event(*model);
      if (auto* phase = std::get_if<TunePhaseEvent>(&*read)) written = json::to_compact(serialize_tune_phase_event(*phase));
      if (auto* ended = std::get_if<TuneEndedEvent>(&*read)) written = json::to_compact(serialize_tune_ended_event(*ended));
      if (!written.empty()) {
        EXPECT_TRUE(json::parse(written)) << written;
      }
    });
    // The lenient tags never refuse, whatever their members hold.
    if (tag.starts_with("tune") || tag == "smartModel") {
      for_each_mutation(line, [&](const json::Value& payload) {
        if (payload.is_object()) {
          EXPECT_TRUE(read_event_payload(tag, payload.as_object())) << tag;
        }
      });
    }
  }
}

}  // namespace
}  // namespace kestrova::pipe
