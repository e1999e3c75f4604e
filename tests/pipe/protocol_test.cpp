/*
 * Checks the line protocol spoken with the engine in both directions: commands must encode to
 * exact JSON lines, and engine lines must parse to a reply, an event or an error with a known
 * prefix. Several tests are differential, sending one line through two reading routes and
 * requiring the same success and the same value from both, so a change to one route shows up
 * against the other. Most cases are table rows run by a loop, and SCOPED_TRACE names the row that
 * failed. The tests share no state, and the remembered telemetry ids are built anew inside each
 * loop pass.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "json/reader.h"
#include "pipe/protocol.h"

namespace kestrova::pipe {
namespace {

// A failed encode is recorded with its error and turned into an empty string, so the caller's own
// comparison still runs and the loop goes on to the next case.
std::string encode(std::uint64_t id, const EngineCommand& c) {
  auto line = encode_engine_command(id, c);
  EXPECT_TRUE(line) << line.error();
  return line.value_or("");
}

// The result is unwrapped without a check, so this is for expected values and inputs that are
// well-formed JSON, not for lines under test.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

TEST(EncodeEngineCommand, WritesEveryFieldInOrderOnOneLine) {
  // gpu_name is left unset on purpose of the expected text: the tuneBegin row must still write the
  // key, as "gpuName":null.
  HelperInfo helper;
  helper.pid = 12;
  helper.started_at_ms = 1700000000000;
  helper.isa = "avx2";
  helper.workers = 8;
  helper.gpu_ok = true;
  // gpu_duty, cpu_mode and err stay unset, and the tuneLease row expects each of them as null
  // rather than left out.
  HelperLiveness live;
  live.alive = true;
  live.status_age_ms = 250;
  live.cpu_duty = 0.5;
  live.gpu_mode = "steady";
  struct Case {
    EngineCommand command;
    std::string line;
  };
  // The commands are filled by position, so reordering the members of a command struct changes
  // what these rows mean; in tuneBegin the two nullopt values land in roomTempC and drill. The
  // expected texts are raw strings, so \" and \n there are the escape sequences on the wire. The
  // rows also fix that NaN becomes null, that an object's keys come out sorted (z, a is written a,
  // z), and that 18446744073709551615 keeps all its digits, which a double could not hold.
  const Case cases[] = {
      {cmd::SetManual{"cpu_fan", 42.5, 3000}, R"({"id":7,"cmd":"setManual","control":"cpu_fan","duty":42.5,"holdMs":3000})"},
      {cmd::SetManual{"x", std::nan(""), 0}, R"({"id":7,"cmd":"setManual","control":"x","duty":null,"holdMs":0})"},
      {cmd::Subscribe{1000, {"a\"b", "c\n"}}, R"({"id":7,"cmd":"subscribe","intervalMs":1000,"sensors":["a\"b","c\n"]})"},
      {cmd::Ping{}, R"({"id":7,"cmd":"ping"})"},
      {cmd::Emergency{true}, R"({"id":7,"cmd":"emergency","on":true})"},
      {cmd::SetWatchdog{5000, true}, R"({"id":7,"cmd":"setWatchdog","staleMs":5000,"revertOnDisconnect":true})"},
      {cmd::CalibrateBatch{{"f1", "f2"}, 4294967295u, 18446744073709551615ull},
       R"({"id":7,"cmd":"calibrateBatch","controls":["f1","f2"],"steps":4294967295,"dwellMs":18446744073709551615})"},
      {cmd::InjectSensor{"t1", "hold", std::nullopt, 500},
       R"({"id":7,"cmd":"injectSensor","sensorId":"t1","mode":"hold","value":null,"ttlMs":500})"},
      {cmd::SmartPlan{parse(R"({"z":1,"a":[true,null]})")}, R"({"id":7,"cmd":"smartPlan","scenario":{"a":[true,null],"z":1}})"},
      {cmd::TuneBegin{"full", 30000, helper, std::nullopt, false, std::nullopt, true},
       R"({"id":7,"cmd":"tuneBegin","kind":"full","leaseMs":30000,"helper":{"pid":12,"startedAtMs":1700000000000,"isa":"avx2","workers":8,"gpuOk":true,"gpuName":null},"roomTempC":null,"hardwareChanged":false,"drill":null,"allowBusy":true})"},
      {cmd::TuneLease{"t-1", live},
       R"({"id":7,"cmd":"tuneLease","tuneId":"t-1","helper":{"alive":true,"statusAgeMs":250,"cpuDuty":0.5,"gpuDuty":null,"cpuMode":null,"gpuMode":"steady","err":null}})"},
      {cmd::TuneAbort{"t-1", "user", "stopped"}, R"({"id":7,"cmd":"tuneAbort","tuneId":"t-1","reason":"user","detail":"stopped"})"},
  };
  for (const auto& c : cases) {
    // The line feed is part of what the encoder returns, so the rows leave it out and it is added
    // here.
    EXPECT_EQ(encode(7, c.command), c.line + "\n");
  }
}

TEST(EncodeEngineCommand, ConfigTravelsAsItsOwnCompactWriterWritesIt) {
  auto config = schema::default_control_config();
  std::string expected = R"({"id":3,"cmd":"setControlConfig","config":)";
  // The config part comes from the same serializer the command should use, so new config members
  // need no change here; what is tested is the envelope around it and that the config goes in
  // unaltered.
  schema::serialize_config(config, expected);
  expected += "}\n";
  EXPECT_EQ(encode(3, cmd::SetControlConfig{config}), expected);
}

TEST(EncodeEngineCommand, EveryKindStartsWithIdThenItsOwnWordAndReadsBack) {
  std::set<std::string> words;
  for (std::size_t i = 0; i < std::variant_size_v<EngineCommand>; ++i) {
    // The loop index is a run-time value but a variant alternative is chosen by a compile-time
    // one. The fold visits every index and assigns only where it equals i, so i = 2 leaves a
    // default-made third alternative in out.
    EngineCommand command = [&]<std::size_t... I>(std::index_sequence<I...>) {
      EngineCommand out;
      ((I == i ? (out = std::variant_alternative_t<I, EngineCommand>{}, 0) : 0), ...);
      return out;
    }(std::make_index_sequence<std::variant_size_v<EngineCommand>>{});
    // The largest 64-bit id is used so that an id passed through a signed or floating type would
    // show up in the prefix check below.
    auto line = encode(18446744073709551615ull, command);
    std::string word(command_word(command));
    words.insert(word);
    EXPECT_TRUE(line.starts_with(R"({"id":18446744073709551615,"cmd":")" + word + "\"")) << line;
    // This has to stop the test for an empty line: size() - 1 would wrap to npos, which is also
    // what find returns, and the next check would pass.
    ASSERT_TRUE(line.ends_with("}\n"));
    // The first line feed must be the last character, so none can occur inside the text and split
    // the command in two.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_TRUE(json::parse(line)) << line;
  }
  // The set drops repeats, so two kinds with the same word make it smaller than the number of
  // kinds. Adding a command means raising this number.
  EXPECT_EQ(words.size(), 24u);
}

TEST(EncodeEngineCommand, TextThatIsNotUtf8CannotBeSent) {
  // The byte 0xff cannot occur in UTF-8, so the id has no valid JSON spelling and the encoder must
  // return an error instead of a line.
  auto line = encode_engine_command(1, cmd::ClearManual{"fan\xff"});
  ASSERT_FALSE(line);
  EXPECT_TRUE(line.error().starts_with("encode failed: ")) << line.error();
}

TEST(ParseEngineLine, ClassifiesAndReadsEachLine) {
  struct Case {
    std::string_view line;
    // "reply", "event:<tag>" (empty tag for an unknown one), or the start of the error text.
    std::string_view expect;
  };
  // The error prefix tells how far a line got. Broken syntax or trailing text is a bad JSON line;
  // an event member that is no string, or a known event with wrong members, is a bad event;
  // anything else that parses but lacks a proper id and ok is a bad response, arrays and plain
  // strings included. Tags are case-sensitive, so "Telemetry" is an unknown event and its other
  // members are not held against it. An id of 3.0 is refused although its value is whole.
  const Case cases[] = {
      {R"({"id":1,"ok":true})", "reply"},
      {R"({"id":18446744073709551615,"ok":false,"error":null})", "reply"},
      {R"({"event":"telemetry","id":4,"ts":5,"values":{"a":45,"b":51.5}})", "event:telemetry"},
      {R"({"event":"Telemetry","whatever":[1]})", "event:"},
      {R"({"event":"somethingNew"})", "event:"},
      {R"({"event":"sentinel"})", "event:sentinel"},
      {R"({"event":5})", "bad event: "},
      {R"({"event":"telemetry","ts":5,"values":{"a":null}})", "bad event: "},
      {R"({"id":3.0,"ok":true})", "bad response: "},
      {R"({"id":-1,"ok":true})", "bad response: "},
      {R"({"id":1})", "bad response: "},
      {R"({"ok":true})", "bad response: "},
      {R"({"id":1,"ok":"yes"})", "bad response: "},
      {R"({"id":1,"ok":true,"error":5})", "bad response: "},
      {R"([1,2])", "bad response: "},
      {R"("text")", "bad response: "},
      {R"({"id":1,"ok":true} x)", "bad JSON line: "},
      {R"({"id":1,"ok":true}{"id":2,"ok":true})", "bad JSON line: "},
      {R"({"id":1,"ok":true)", "bad JSON line: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto got = parse_engine_line(c.line);
    if (c.expect == "reply") {
      ASSERT_TRUE(got) << got.error();
      EXPECT_TRUE(std::holds_alternative<Response>(*got));
    } else if (c.expect.starts_with("event:")) {
      ASSERT_TRUE(got) << got.error();
      ASSERT_TRUE(std::holds_alternative<Event>(*got));
      // Dropping the six characters of "event:" leaves the tag; for an unknown event that is the
      // empty string, which event_tag must give as well.
      EXPECT_EQ(event_tag(std::get<Event>(*got)), c.expect.substr(6));
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with(c.expect)) << got.error();
    }
  }
}

TEST(ParseEngineLine, NestingIsLimitedTo127Levels) {
  // The outer object counts as one level, so depth 127 means 126 arrays inside it. The depth must
  // be at least 2, since with no arrays the member x would have no value.
  auto nested = [](int depth) {
    return R"({"id":1,"ok":true,"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  EXPECT_TRUE(parse_engine_line(nested(127)));
  auto deep = parse_engine_line(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().starts_with("bad JSON line: ")) << deep.error();
}

TEST(ParseEngineLine, ReplyKeepsEveryOtherMemberInItsPayload) {
  // "ID" and "id" are different members: the first stays in the payload and only the second sets
  // the id. The expected text lists driver before staleMs, the reverse of the line, so the order
  // of members does not count.
  auto got = parse_engine_line(R"({"ID":2,"id":9,"ok":true,"error":"x","staleMs":5,"driver":{"a":1}})");
  ASSERT_TRUE(got) << got.error();
  const auto& r = std::get<Response>(*got);
  EXPECT_EQ(r.id, 9u);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.error, "x");
  EXPECT_EQ(json::Value(r.payload), parse(R"({"ID":2,"driver":{"a":1},"staleMs":5})"));
}

// A reply asked for as text is recognised by its head alone: exactly the lines parse_engine_line
// reads as replies, with the same id, ok and error (the last of a repeated member counting).
// A telemetry line as the engine writes it is read straight from its text; a leading space sends
// the same line through the parsed document. Both must give the same frame, or both refuse it.
TEST(ParseEngineLine, TelemetryReadFromTheTextIsTheFrameTheDocumentGives) {
  // The rows mix frames that should read with ones that should not. The test asks only that both
  // routes agree, so it does not itself say which rows are refused.
  const std::string lines[] = {
      R"({"event":"telemetry","ts":5,"values":{"a":45,"b":51.5,"c":-0.0,"d":1e300}})",
      R"({"event":"telemetry","ts":5,"values":{"b":1,"a":2,"b":3}})",   // a repeated key keeps its last value
      R"({"event":"telemetry","ts":5,"ts":6,"values":{}})",             // a repeated member: the last
      R"({"event":"telemetry","ts":5,"values":{},"event":"failsafe","reason":"x"})",
      R"({"event":"telemetry","id":4,"ts":5,"values":{"é
":18446744073709551615}})",
      R"({"event":"telemetry","values":{"a":1},"ts":7,"other":[{"deep":null}]})",
      R"({"event":"telemetry","ts":5,"values":{"a":null}})",
      R"({"event":"telemetry","ts":-5,"values":{}})",
      R"({"event":"telemetry","ts":5})",
      R"({"event":"telemetry","ts":5,"values":{"a":1}} x)",
      R"({"event":"telemetry","ts":5,"values":{"a":1e400}})",
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    auto direct = parse_engine_line(line);
    auto general = parse_engine_line(" " + line);
    ASSERT_EQ(direct.has_value(), general.has_value());
    // When both refuse, agreement is enough; the error texts are not compared here.
    if (!direct) continue;
    ASSERT_TRUE(std::holds_alternative<Event>(*direct) && std::holds_alternative<Event>(*general));
    EXPECT_EQ(std::get<Event>(*direct), std::get<Event>(*general));
  }
}

// Each frame is read against the ids of the last frame the link read: whatever those were, fewer,
// more, others or in another order, the frame read is the one the document gives, a line refused
// is refused by both, and a frame of the very same ids shares them.
TEST(ParseEngineLine, TelemetryReadAgainstTheLastFramesIdsIsTheFrameTheDocumentGives) {
  // Each of these must parse by itself, as it fills the memory before the line under test is read.
  // The last one has ids that need escapes, so the remembered id and its spelling in the line
  // differ.
  const std::string earlier[] = {
      R"({"event":"telemetry","ts":1,"values":{}})",
      R"({"event":"telemetry","ts":1,"values":{"a":1,"b":2,"c":3}})",
      R"({"event":"telemetry","ts":1,"values":{"a":1,"c":3}})",
      R"({"event":"telemetry","ts":1,"values":{"a long sensor id past the short text":7,"b":2,"z":26}})",
      R"({"event":"telemetry","ts":1,"values":{"a\"q":1,"b\\":2,"c\u0001":3}})",
  };
  const std::string lines[] = {
      R"({"event":"telemetry","ts":5,"values":{"a":10,"b":20,"c":30}})",
      R"({"event":"telemetry","ts":5,"values":{"a":10,"b":20}})",
      R"({"event":"telemetry","ts":5,"values":{"a":10,"b":20,"c":30,"d":40}})",
      R"({"event":"telemetry","ts":5,"values":{"a":10,"bb":20,"c":30}})",
      R"({"event":"telemetry","ts":5,"values":{"c":30,"a":10}})",
      R"({"event":"telemetry","ts":5,"values":{"a":10,"a":11,"b":20}})",
      R"({"event":"telemetry","ts":5,"values":{"a":10,"b":20,"c":30,"c":31}})",
      R"({"event":"telemetry","ts":5,"values":{"a long sensor id past the short text, longer still":1}})",
      R"({"event":"telemetry","ts":5,"values":{}})",
      R"({"event":"telemetry","ts":5,"values":{"a":10,"b":null}})",
      R"({"event":"telemetry","ts":5,"values":{"\u0061":10,"b":20,"c":30}})",
      R"({"event":"telemetry","ts":5,"values":{"a\"q":10,"b\\":20,"c\u0001":30}})",
      R"({"event":"telemetry","ts":5,"values":{"a":10,"b":20,"c":30},"values":{"a":1}})",
      R"({"event":"telemetry","ts":5,"values":{"a":10,"b":20,"c":30}} x)",
  };
  for (const auto& before : earlier) {
    for (const auto& line : lines) {
      SCOPED_TRACE(before + " then " + line);
      // The memory is new for each pair, so the only ids it can hold are those of the earlier
      // frame.
      FrameIdsMemory memory;
      ASSERT_TRUE(parse_engine_line(before, &memory));
      auto direct = parse_engine_line(line, &memory);
      // No memory is passed here, which keeps the reference result independent of any earlier
      // frame.
      auto general = parse_engine_line(" " + line);
      ASSERT_EQ(direct.has_value(), general.has_value());
      if (!direct) continue;
      const auto& frame = std::get<Telemetry>(std::get<Event>(*direct));
      // Read against the general path's, id by id: a frame that shares the last one's ids has them.
      EXPECT_EQ(frame, std::get<Telemetry>(std::get<Event>(*general)));
    }
  }
  // The same ids, in the same order, escaped or not: shared, and remembered for the next frame.
  for (const auto& [before, line] : {std::pair{earlier[1], lines[0]}, std::pair{earlier[4], lines[11]}}) {
    FrameIdsMemory memory;
    ASSERT_TRUE(parse_engine_line(before, &memory));
    // The second parse gets a pointer to the memory and may change it, so the ids are copied
    // first; both checks below compare with this copy.
    const FrameIdsMemory last = memory;
    auto read = parse_engine_line(line, &memory);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::get<Telemetry>(std::get<Event>(*read)).values.ids(), last);
    EXPECT_EQ(memory, last);
  }
}

TEST(ReadResponseHead, TakesExactlyTheRepliesParseEngineLineTakes) {
  auto nested = [](int depth) {
    return R"({"id":1,"ok":true,"x":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // One row has an event member at the top level after id and ok, another has it only inside x;
  // the two readers must class each the same way. Others hide a fault behind a good id and ok,
  // such as [1,] or a lone surrogate, so the reader cannot stop once it has both.
  const std::string lines[] = {
      R"({"id":1,"ok":true})",
      R"(  {"id":18446744073709551615,"ok":false,"error":null}  )",
      R"({"ok":false,"error":"first","id":7,"error":"last","hardware":[{"id":"a"}]})",
      R"({"id":1,"id":2,"ok":"yes","ok":true})",
      R"({"id":"1","id":3,"ok":true,"error":5,"error":null})",
      R"({"x":{"event":"telemetry"},"id":4,"ok":true})",
      R"({"id":1,"ok":true,"event":"telemetry","ts":5,"values":{}})",
      R"({"event":"somethingNew","id":1,"ok":true})",
      R"({"id":3.0,"ok":true})",
      R"({"id":-1,"ok":true})",
      R"({"id":1})",
      R"({"ok":true})",
      R"({"id":1,"ok":true,"error":5})",
      R"({"id":1,"ok":true,"x":1e400})",
      R"({"id":1,"ok":true,"x":"\ud800"})",
      R"({"id":1,"ok":true,"x":[1,]})",
      R"({"id":1,"ok":true} x)",
      R"({"id":1,"ok":true}{"id":2,"ok":true})",
      R"({"id":1,"ok":true)",
      R"([1,2])",
      R"("text")",
      nested(127),
      nested(128),
  };
  for (const auto& line : lines) {
    SCOPED_TRACE(line);
    auto parsed = parse_engine_line(line);
    auto head = read_response_head(line);
    // An event counts as a refusal for the head reader just as an error does, because it returns
    // replies only.
    if (!parsed || !std::holds_alternative<Response>(*parsed)) {
      EXPECT_FALSE(head);
      continue;
    }
    ASSERT_TRUE(head);
    const auto& reply = std::get<Response>(*parsed);
    EXPECT_EQ(head->id, reply.id);
    EXPECT_EQ(head->ok, reply.ok);
    EXPECT_EQ(head->error, reply.error);
    // The head carries id, ok and error alone. Here x or hardware in the line must not appear in
    // the payload, and text is left empty as well.
    EXPECT_TRUE(head->payload.empty());
    EXPECT_TRUE(head->text.empty());
  }
}

// A reply of nothing but `id`, `ok` and `error` is read without a parsed copy of the line: it reads
// as the same reply with one more member reads through the whole parse, and a line that does not
// read fails as it does there.
TEST(ParseEngineLine, ReadsABareReplyAsTheWholeParseReadsIt) {
  // The bodies have no braces so that each can be wrapped twice, once bare and once with a further
  // member. 18446744073709551616 is one more than a 64-bit id can hold, and 07 is not a JSON
  // number, so reading digits directly must still notice both.
  const std::string_view bodies[] = {
      R"("id":1,"ok":true)",
      // The engine's own spelling, read from its bytes, and its near misses, read as a parse does.
      R"("id":0,"ok":false)",
      R"("id":18446744073709551615,"ok":true)",
      R"("id":18446744073709551616,"ok":true)",
      R"("id":99999999999999999999,"ok":false)",
      R"("id":07,"ok":true)",
      R"("id":-0,"ok":true)",
      R"("id":7e0,"ok":true)",
      R"("id":7,"ok":tru)",
      R"("id":7,"ok":True)",
      R"("id":7,"ok":false )",
      R"("id":7,"ok":true,"id":8)",
      R"("id":7,"ok":true,"ok":false)",
      R"( "ok" : false , "id" : 18446744073709551615 , "error" : null )",
      R"("id":2,"ok":false,"error":"no hardware access")",
      R"("id":3,"ok":false,"error":"caf\u00e9 \"quoted\"")",
      R"("\u0069d":4,"o\u006b":true)",
      R"("id":1,"id":5,"ok":"yes","ok":true,"error":"first","error":null)",
      R"("id":"6","ok":true)",
      R"("id":6.5,"ok":true)",
      R"("id":-6,"ok":true)",
      R"("id":7,"ok":1)",
      R"("id":8,"ok":true,"error":5)",
      R"("id":9)",
      R"("ok":true)",
  };
  for (auto body : bodies) {
    const std::string bare = "{" + std::string(body) + "}";
    // The added member keeps this line from being a bare reply. It must have a name that no body
    // uses, or it would replace one of the members being tested.
    const std::string whole = "{" + std::string(body) + R"(,"zz":0})";
    SCOPED_TRACE(bare);
    auto read = parse_engine_line(bare);
    auto reference = parse_engine_line(whole);
    ASSERT_EQ(read.has_value(), reference.has_value());
    if (!read) {
      // The whole error text is compared, not just its prefix, so the short route must word its
      // failures exactly as the full parse does.
      EXPECT_EQ(read.error(), reference.error());
      continue;
    }
    const auto& reply = std::get<Response>(*read);
    auto expected = std::get<Response>(*reference);
    // One member left over means that id, ok and error were all taken out of the payload; once zz
    // is removed, the reference should equal the bare reply.
    EXPECT_EQ(expected.payload.size(), 1u);
    expected.payload.erase("zz");
    EXPECT_EQ(reply, expected);
  }
  // Trailing text and a line cut short fail as bad JSON, as any other line does.
  for (std::string_view line : {R"({"id":1,"ok":true} x)", R"({"id":1,"ok":true)", R"({"id":1,"ok":true}{"id":2,"ok":true})",
                           R"({"id":1,"ok":true}})", R"({"id":,"ok":true})"}) {
    SCOPED_TRACE(line);
    auto read = parse_engine_line(line);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("bad JSON line: ")) << read.error();
  }
}

TEST(ResponseIntoResult, OkGivesThePayloadAndARefusalItsText) {
  struct Case {
    std::string_view line;
    Result<json::Value> expected;
  };
  // With ok true an error text is ignored. With ok false, a missing or null error gives the
  // default text, but an empty string counts as given and is passed on as it is.
  const Case cases[] = {
      {R"({"id":1,"ok":true})", json::Value(json::Object{})},
      {R"({"id":1,"ok":true,"error":"ignored","n":1})", parse(R"({"n":1})")},
      {R"({"id":1,"ok":false})", fail("engine returned ok:false")},
      {R"({"id":1,"ok":false,"error":null})", fail("engine returned ok:false")},
      {R"({"id":1,"ok":false,"error":""})", fail("")},
      {R"({"id":1,"ok":false,"error":"no hardware access","n":1})", fail("no hardware access")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto response = std::get<Response>(parse_engine_line(c.line).value());
    // Taken as text, the same reply gives its line, or the same refusal.
    auto as_text = response;
    // The text is filled in by hand on a copy, so the same parsed reply can be tried in both
    // forms.
    as_text.text = std::string(c.line);
    auto text = response_text_into_result(as_text);
    // An accepted reply gives back its line unchanged, id and ok included, while
    // response_into_result gives only the other members.
    if (c.expected) EXPECT_EQ(text, Result<std::string>(std::string(c.line)));
    else EXPECT_EQ(text, Result<std::string>(fail(c.expected.error())));
    auto got = response_into_result(response);
    if (c.expected) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(json::Value(*got), *c.expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.expected.error());
    }
  }
}

}  // namespace
}  // namespace kestrova::pipe
