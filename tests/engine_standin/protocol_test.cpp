// The stand-in engine as a client sees it: a real process on a real socket.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine_standin/standin_process.h"
#include "json/writer.h"

namespace kestrova::standin::test {
namespace {

const std::string kFan = "/lpc/nct6701d/0/control/0";
const std::string kCase = "/lpc/nct6701d/0/control/3";

// The line must have parsed to a JSON object, which is not checked here. A missing member gives a
// null pointer, so a test can tell a member left out from one that is present with the value null.
const json::Value* member(const Line& line, std::string_view key) { return line.value->as_object().find(key); }

// A missing or non-boolean "ok" counts as a refusal, so an odd reply fails the test's expectation
// instead of being read through a null pointer.
bool ok(const Line& line) {
  const json::Value* v = member(line, "ok");
  return v && v->is_bool() && v->as_bool();
}

// Gives a fixed text when the reply has no error string, so it can go straight into a failure
// message. Tests that need to know whether the member is there ask member() instead.
std::string error_of(const Line& line) {
  const json::Value* v = member(line, "error");
  return v && v->is_string() ? v->as_string() : std::string("(no error text)");
}

// The client is declared after the engine and so destroyed before it: the connection goes away
// while the engine object still exists.
class Standin : public ::testing::Test {
 public:
  // Returns void because the ASSERT macros need that. The engine has to be started before the
  // client is made, since the client asks it for the socket path.
  void start(std::vector<std::string> args = {}) {
    engine_ = std::make_unique<EngineProcess>(std::move(args));
    ASSERT_TRUE(engine_->started());
    client_ = std::make_unique<Client>(engine_->socket_path());
    ASSERT_TRUE(client_->connected());
  }
  // Replies are matched by id, so a test should give each request on a connection its own. Without
  // a reply the failure is recorded and an empty Line comes back; check its value before reading
  // members from it if that can happen.
  Line call(std::uint64_t id, std::string cmd, json::Object members = {}) {
    client_->send(request(id, std::move(cmd), std::move(members)));
    auto line = client_->reply(id);
    EXPECT_TRUE(line.has_value()) << "no reply to request " << id;
    return line.value_or(Line{});
  }
  std::unique_ptr<EngineProcess> engine_;
  std::unique_ptr<Client> client_;
};

TEST_F(Standin, AnswersEveryRequestKindWithItsIdAndTheMembersClientsRead) {
  // The option --lab is needed for the injectSensor case below: an engine started without it
  // refuses that request.
  start({"--lab", "--tune-scale", "0.01"});
  struct Case {
    std::string cmd;
    json::Object fields;
    std::vector<std::string> members;  // reply members that must be there
  };
  // One engine answers all of these in order, so a case sees what earlier ones left behind. The
  // calibrateCancel comes when the calibration has already been answered: it must still be ok and
  // carry "cancelled", whatever its value. An empty member list means that only "ok" is checked.
  std::vector<Case> cases = {
      {"enumerate", {}, {"driver", "hardware"}},
      {"subscribe", {{"intervalMs", 1000}, {"sensors", json::Array{}}}, {}},
      {"unsubscribe", {}, {}},
      {"setControlConfig", {{"config", json::Object{{"schemaVersion", 1}, {"channels", json::Array{}}}}}, {}},
      {"setManual", {{"control", kFan}, {"duty", 55.5}, {"holdMs", 0}}, {}},
      {"clearManual", {{"control", kFan}}, {}},
      {"identify", {{"control", kFan}, {"holdMs", 2000}}, {}},
      {"identifyStop", {{"control", kFan}}, {}},
      {"calibrate", {{"control", kCase}, {"steps", 2}, {"dwellMs", 20}}, {"result"}},
      {"calibrateCancel", {{"control", kCase}}, {"cancelled"}},
      {"calibrateBatch", {{"controls", json::Array{kFan, kCase}}, {"steps", 2}, {"dwellMs", 20}}, {"results"}},
      {"emergency", {{"on", false}}, {}},
      {"ping", {}, {"driver", "staleMs", "loopAgeMs", "channels", "loopStats", "sentinel", "smart", "tune", "boot"}},
      {"setWatchdog", {{"staleMs", 5000}, {"revertOnDisconnect", false}}, {}},
      {"injectSensor",
       {{"sensorId", "/nvme/0/temperature/0"}, {"mode", "value"}, {"value", 40.0}, {"ttlMs", 60000}},
       {"injected"}},
      {"smartPlan", {{"scenario", json::Object{{"cpuW", 120}}}}, {"plan"}},
      {"smartReset", {}, {}},
      {"smartRecorderDump", {}, {"path", "configPath", "rows"}},
      {"tunePreflight", {{"kind", "quick"}}, {"checks", "phases", "totalS"}},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    Line r = call(id, c.cmd, c.fields);
    ASSERT_TRUE(r.value) << c.cmd;
    EXPECT_TRUE(ok(r)) << c.cmd << ": " << error_of(r);
    for (const auto& m : c.members) EXPECT_NE(member(r, m), nullptr) << c.cmd << " lacks " << m;
    ++id;
  }

  // The tune requests stand outside the table because they depend on each other: the id that
  // tuneBegin returns goes into the lease, report and abort requests.
  json::Object helper{{"pid", 1234}, {"startedAtMs", 1}, {"isa", "avx2"}, {"workers", 8}, {"gpuOk", true},
                      {"gpuName", "GPU"}};
  Line begin = call(100, "tuneBegin",
                    {{"kind", "standard"}, {"leaseMs", 3000}, {"helper", helper}, {"roomTempC", nullptr},
                     {"hardwareChanged", false}, {"drill", nullptr}, {"allowBusy", false}});
  ASSERT_TRUE(ok(begin)) << error_of(begin);
  ASSERT_TRUE(member(begin, "tuneId")->is_string());
  std::string tune_id = member(begin, "tuneId")->as_string();
  EXPECT_FALSE(member(begin, "phases")->as_array().empty());

  // The duties, modes and error are null here, and the lease must be accepted and renewed all the
  // same.
  json::Object liveness{{"alive", true}, {"statusAgeMs", 10}, {"cpuDuty", nullptr}, {"gpuDuty", nullptr},
                        {"cpuMode", nullptr}, {"gpuMode", nullptr}, {"err", nullptr}};
  Line lease = call(101, "tuneLease", {{"tuneId", tune_id}, {"helper", liveness}});
  EXPECT_TRUE(ok(lease)) << error_of(lease);
  EXPECT_EQ(member(lease, "state")->as_string(), "running");
  // Asking for the report of a running test is no error: the reply is ok and leaves the report
  // out. An unknown id, below, is refused instead.
  Line report = call(102, "tuneReport", {{"tuneId", tune_id}});
  EXPECT_TRUE(ok(report));
  EXPECT_EQ(member(report, "report"), nullptr) << "no report while the test runs";
  Line abort = call(103, "tuneAbort", {{"tuneId", tune_id}, {"reason", "user"}, {"detail", "test"}});
  EXPECT_TRUE(ok(abort)) << error_of(abort);
  Line unknown = call(104, "tuneReport", {{"tuneId", "nope"}});
  EXPECT_FALSE(ok(unknown));
  EXPECT_EQ(error_of(unknown), "noSuchTune");

  // Has to be the last request, because the engine ends with it. The reply comes first, then the
  // connection closes and the process exits with 0.
  Line bye = call(105, "shutdown");
  EXPECT_TRUE(ok(bye));
  // The socket's name is gone with the answer: a program that ends the engine at once leaves
  // nothing behind.
  EXPECT_FALSE(std::filesystem::exists(engine_->socket_path()));
  EXPECT_TRUE(client_->wait_closed());
  EXPECT_EQ(engine_->wait_exit(), 0);
}

// Each dump writes two files; asked many times, the engine keeps the newest five dumps and leaves
// every other file of the folder alone.
TEST_F(Standin, RecorderDumpsKeepOnlyTheNewestFew) {
  namespace fs = std::filesystem;
  start();
  // The engine puts its dumps in the folder of its socket, so the files to be left alone are
  // placed there too. One of them shares the dumps' prefix, which shows that the prefix alone must
  // not get a file deleted.
  const fs::path dir = fs::path(engine_->socket_path()).parent_path();
  std::ofstream(dir / "notes.txt") << "the user's own";
  std::ofstream(dir / "smart-recorder-old.jsonl") << "not a dump name";
  // Keeps both paths of each dump in the order of writing, so that the age of a file is known from
  // its index rather than from its name or time.
  std::vector<std::pair<std::string, std::string>> written;
  for (std::uint64_t id = 1; id <= 12; ++id) {
    Line r = call(id, "smartRecorderDump");
    ASSERT_TRUE(ok(r)) << error_of(r);
    written.emplace_back(member(r, "path")->as_string(), member(r, "configPath")->as_string());
  }
  // Counts names with a 1 or a 2 right after the prefix, which leaves out the "old" file planted
  // above.
  std::size_t dumps = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("smart-recorder-1") ||
        entry.path().filename().string().starts_with("smart-recorder-2"))
      ++dumps;
  // Five dumps of two files each.
  EXPECT_EQ(dumps, 10u);
  for (std::size_t i = 0; i < written.size(); ++i) {
    // With 12 dumps, i + 5 >= 12 holds for indexes 7 to 11: the newest five stay, and 0 to 6 must
    // be gone. Both files of a dump share its fate.
    const bool kept = i + 5 >= written.size();
    EXPECT_EQ(fs::exists(written[i].first), kept) << written[i].first;
    EXPECT_EQ(fs::exists(written[i].second), kept) << written[i].second;
  }
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(dir / "smart-recorder-old.jsonl"));
}

TEST_F(Standin, RefusesBadRequestsThatCarryAnIdAndIgnoresTheRest) {
  start();
  struct Bad {
    std::string line;
    std::optional<std::uint64_t> id;  // none: the line must stay unanswered
    std::string error_part;
  };
  // 200 opening brackets that are never closed: deep nesting and a broken line in one. The engine
  // has to get past it and still answer the ping at the end.
  std::string deep(200, '[');
  // Ids 1 to 9 are plain non-negative integers, so those lines get a refusal whose text names what
  // was wrong. An id that is absent, negative or written as 4.0 gives the engine nothing to answer
  // to, and neither does a line that is not a JSON object.
  std::vector<Bad> cases = {
      {R"({"id":1})", 1, "missing field `cmd`"},
      {R"({"id":2,"cmd":7})", 2, "cmd"},
      {R"({"id":3,"cmd":"setManual","control":"/lpc/nct6701d/0/control/0","duty":"fast","holdMs":0})", 3, "duty"},
      {R"({"id":4,"cmd":"setManual","control":"/lpc/nct6701d/0/control/0","duty":null,"holdMs":0})", 4, "duty"},
      {R"({"id":5,"cmd":"setManual","control":"/no/such","duty":10,"holdMs":0})", 5, "unknown control"},
      {R"({"id":6,"cmd":"subscribe","intervalMs":-1,"sensors":[]})", 6, "intervalMs"},
      {R"({"id":7,"cmd":"frobnicate"})", 7, "unknown cmd"},
      {R"({"id":8,"cmd":"injectSensor","sensorId":"/nvme/0/temperature/0","mode":"value","value":1,"ttlMs":1})", 8,
       "LAB"},
      {R"({"id":9,"cmd":"setControlConfig","config":{"schemaVersion":2,"channels":[]}})", 9, "schemaVersion"},
      {"this is not JSON", std::nullopt, ""},
      {"[1,2,3]", std::nullopt, ""},
      {R"({"cmd":"ping"})", std::nullopt, ""},
      {R"({"id":-4,"cmd":"ping"})", std::nullopt, ""},
      {R"({"id":4.0,"cmd":"ping"})", std::nullopt, ""},
      {"{\"id\":10,\"cmd\":\"ping\",\"x\":\"\xff\"}", std::nullopt, ""},
      {deep, std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  // Everything is sent before anything is read. The ping with id 99 marks the end: the lines up to
  // its reply are the ones examined, so no timeout is needed to show that a bad line stayed
  // unanswered.
  for (const auto& c : cases) client_->send_raw(c.line + "\n");
  client_->send(request(99, "ping"));
  auto lines = client_->until_reply(99);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().reply_id(), 99u);
  // Keyed by id, so the size counts distinct ids answered: the nine refusals and the closing ping
  // make ten.
  std::map<std::uint64_t, Line> replies;
  for (const auto& l : lines)
    if (auto id = l.reply_id()) replies[*id] = l;
  for (const auto& c : cases) {
    if (!c.id) continue;
    ASSERT_TRUE(replies.contains(*c.id)) << c.line;
    EXPECT_FALSE(ok(replies[*c.id])) << c.line;
    EXPECT_NE(error_of(replies[*c.id]).find(c.error_part), std::string::npos)
        << c.line << " -> " << error_of(replies[*c.id]);
  }
  // Only the requests with a usable id were answered (plus the closing ping); the ping with the
  // invalid-UTF-8 line carried id 10 and must not have been.
  EXPECT_EQ(replies.size(), 10u);
  EXPECT_FALSE(replies.contains(10));
}

TEST_F(Standin, SendsTelemetryAfterSubscribeWithEveryReadingByDefaultOrTheNamedOnes) {
  start();
  // An empty sensor list subscribes to every reading, not to none.
  Line sub = call(1, "subscribe", {{"intervalMs", 50}, {"sensors", json::Array{}}});
  ASSERT_TRUE(ok(sub));
  // Starts at 0 and every frame must be greater, so the first sequence number is at least 1 and
  // none repeats or goes back.
  std::uint64_t last_seq = 0;
  for (int i = 0; i < 3; ++i) {
    auto frame = client_->event("telemetry");
    ASSERT_TRUE(frame);
    std::uint64_t ts = 0, seq = 0;
    EXPECT_TRUE(member(*frame, "ts")->get_u64(ts));
    EXPECT_TRUE(member(*frame, "seq")->get_u64(seq));
    EXPECT_GT(seq, last_seq);
    last_seq = seq;
    const auto& values = member(*frame, "values")->as_object();
    ASSERT_NE(values.find("/amdcpu/0/temperature/2"), nullptr);
    for (const auto& [id, v] : values) EXPECT_TRUE(v.is_number()) << id;
  }
  // A second subscribe on the same connection replaces the first: the frames after it hold the one
  // named reading and nothing of the earlier full set.
  call(2, "subscribe", {{"intervalMs", 50}, {"sensors", json::Array{"/lpc/nct6701d/0/fan/0"}}});
  // Frames sent ahead of the reply still follow the first subscription.
  client_->forget_kept();
  auto frame = client_->event("telemetry");
  ASSERT_TRUE(frame);
  EXPECT_EQ(member(*frame, "values")->as_object().size(), 1u);
}

// The enumeration and the telemetry of a machine started with `args`: every reading names a
// sensor of the hardware list and every sensor reads, and the driver's counts match the list.
void expect_consistent_machine(Standin& t, std::vector<std::string> args, std::uint64_t min_sensors, std::uint64_t fans) {
  // A free function shared by several tests, so it gets the fixture passed in and starts the
  // engine itself; the test must not have called start() before.
  t.start(std::move(args));
  Line e = t.call(1, "enumerate");
  const auto& driver = member(e, "driver")->as_object();
  std::uint64_t controllable = 0, fan_count = 0;
  ASSERT_TRUE(driver.find("controllableCount")->get_u64(controllable));
  ASSERT_TRUE(driver.find("fanCount")->get_u64(fan_count));
  // Tallied from the hardware list itself, to be compared with the two counts the driver states
  // about the same machine.
  std::uint64_t counted = 0, tachs = 0;
  std::set<std::string> ids;
  for (const auto& hw : member(e, "hardware")->as_array()) {
    const std::string& parent = hw.as_object().find("id")->as_string();
    for (const auto& s : hw.as_object().find("sensors")->as_array()) {
      const auto& o = s.as_object();
      const std::string& id = o.find("id")->as_string();
      // A sensor's id extends the id of the hardware it hangs under, with a slash between, so one
      // device's id cannot pass as the start of another's by chance.
      EXPECT_TRUE(id.starts_with(parent + "/")) << id << " under " << parent;
      EXPECT_TRUE(ids.insert(id).second) << "twice: " << id;
      // The type is tested first, so "controllable" is read only from Control sensors and the
      // others may leave it out.
      if (o.find("type")->as_string() == "Control" && o.find("controllable")->as_bool()) ++counted;
      if (o.find("type")->as_string() == "Fan") ++tachs;
    }
  }
  EXPECT_EQ(counted, controllable);
  EXPECT_EQ(tachs, fan_count);
  EXPECT_EQ(fan_count, fans);
  EXPECT_GE(ids.size(), min_sensors);
  (void)t.call(2, "subscribe", {{"intervalMs", 50}, {"sensors", json::Array{}}});
  auto frame = t.client_->event("telemetry");
  ASSERT_TRUE(frame);
  const auto& values = member(*frame, "values")->as_object();
  // Every reading being a known sensor shows one direction; the equal sizes in the next check then
  // make the two sets the same, so no listed sensor is without a reading.
  for (const auto& [id, v] : values) EXPECT_TRUE(ids.contains(id)) << id;
  EXPECT_EQ(values.size(), ids.size()) << "every sensor reads";
}

// Without options the machine has seven Fan sensors. The minimum of 1 asks for no particular
// sensor count.
TEST_F(Standin, ReportsTheHardwareTheTelemetryNames) { expect_consistent_machine(*this, {}, 1, 7); }

TEST_F(Standin, SizedMachineReportsItsSensorsAndFansConsistently) {
  expect_consistent_machine(*this, {"--sensors", "2500", "--fans", "40"}, 2500, 40);
}

TEST_F(Standin, MachineSizeComesFromTheEnvironmentWhenNoOptionGivesIt) {
  ::setenv("KESTROVA_STANDIN_FANS", "23", 1);
  // The variable is set before this call because a process gets its environment when it is
  // created. It is removed afterwards so that engines started later by the same test program do
  // not also get 23 fans.
  expect_consistent_machine(*this, {}, 1, 23);
  ::unsetenv("KESTROVA_STANDIN_FANS");
}

TEST(StandinOptions, RefusesAMachineSizeThatIsNotACountInRange) {
  // Not a number, negative, out of range for fans, out of range for sensors, and an option without
  // its value. No client is made: the engine is expected to exit with status 2 by itself.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--sensors", "many"}, {"--sensors", "-5"}, {"--fans", "100000"}, {"--sensors", "99999999999"}, {"--fans"}}) {
    EngineProcess engine(args);
    EXPECT_EQ(engine.wait_exit(), std::optional<int>(2)) << args[0];
  }
}

TEST_F(Standin, ScriptedDelayLetsALaterReplyOvertakeAnEarlierOne) {
  // The delay holds back only the ping's reply. The enumerate sent after it is answered at once,
  // so the ids arrive as 2, 1 and a client has to match replies by id, not by order.
  start({"--rule", "ping delay=400"});
  client_->send(request(1, "ping"));
  client_->send(request(2, "enumerate"));
  auto lines = client_->until_reply(1);
  std::vector<std::uint64_t> order;
  for (const auto& l : lines)
    if (auto id = l.reply_id()) order.push_back(*id);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{2, 1}));
}

TEST_F(Standin, ScriptedRefusalsCarryTheTextOrNoneAndApplyAsOftenAsAsked) {
  // Three ways to refuse: error with a text puts that text in the reply, fail sends no error
  // member at all, and error with times=1 refuses the first ping and lets the second through.
  start({"--rule", R"(enumerate error="no hardware access")", "--rule", "clearManual fail", "--rule",
         "ping error times=1"});
  Line e = call(1, "enumerate");
  EXPECT_FALSE(ok(e));
  EXPECT_EQ(error_of(e), "no hardware access");
  Line c = call(2, "clearManual", {{"control", kFan}});
  EXPECT_FALSE(ok(c));
  EXPECT_EQ(member(c, "error"), nullptr);
  EXPECT_FALSE(ok(call(3, "ping")));
  EXPECT_TRUE(ok(call(4, "ping")));
}

TEST_F(Standin, SilentKindGetsNoReplyWhileLaterRequestsDo) {
  start({"--rule", "ping silent"});
  client_->send(request(1, "ping"));
  client_->send(request(2, "enumerate"));
  // Reading stops at the reply to the later request. If the ping were answered in turn, its reply
  // would be among these lines.
  auto lines = client_->until_reply(2);
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) EXPECT_NE(l.reply_id(), 1u);
}

TEST_F(Standin, ClosesTheConnectionAfterTheScriptedNumberOfRequests) {
  // The third request is one more than the limit. The first two must still be answered in full
  // before the connection closes, and the third must not.
  start({"--close-after", "2"});
  client_->send(request(1, "ping"));
  client_->send(request(2, "ping"));
  client_->send(request(3, "ping"));
  std::vector<Line> lines;
  EXPECT_TRUE(client_->wait_closed(&lines));
  std::vector<std::uint64_t> ids;
  for (const auto& l : lines)
    if (auto id = l.reply_id()) ids.push_back(*id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2}));
  // The engine itself goes on serving new connections.
  Client again(engine_->socket_path());
  again.send(request(7, "ping"));
  EXPECT_TRUE(again.reply(7));
}

TEST_F(Standin, CloseRuleDropsTheConnectionInsteadOfAnswering) {
  start({"--rule", "enumerate close"});
  client_->send(request(1, "ping"));
  client_->send(request(2, "enumerate"));
  // Filled with the lines that arrive before the close. The single ping reply shows that the rule
  // acts on enumerate and does not cut off what was answered before it.
  std::vector<Line> lines;
  EXPECT_TRUE(client_->wait_closed(&lines));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].reply_id(), 1u);
}

TEST_F(Standin, WritesCrlfSplitAndNoiseLinesAsScripted) {
  start({"--rule", "ping crlf", "--rule", "clearManual split=7 pause=20", "--rule",
         "emergency before=malformed,blank,utf8,spaces,bad-event"});
  client_->send(request(1, "ping"));
  auto ping = client_->reply(1);
  ASSERT_TRUE(ping);
  // The raw text keeps the carriage return, as only the line feed ends a line for the client, yet
  // the reply was still parsed and matched by its id.
  EXPECT_EQ(ping->raw.back(), '\r');

  // The client's count of reads runs on over the whole connection, so only the difference from
  // here on belongs to the split reply. At least two are asked for, not an exact number, because
  // the socket may join pieces on the way.
  std::size_t reads_before = client_->reads();
  client_->send(request(2, "clearManual", {{"control", kFan}}));
  auto e = client_->reply(2);
  ASSERT_TRUE(e);
  EXPECT_TRUE(ok(*e));
  EXPECT_EQ(member(*e, "control")->as_string(), kFan);
  EXPECT_GE(client_->reads() - reads_before, 2u) << "a split line arrives in several pieces";

  // The five kinds of noise come in the order the rule lists them and the real reply follows as
  // the sixth line. Indexes 0 to 4 below match the rule's words one by one, and only the last of
  // the five parses as an event.
  client_->send(request(3, "emergency", {{"on", true}}));
  auto lines = client_->until_reply(3);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_FALSE(lines[0].value) << lines[0].raw;
  EXPECT_EQ(lines[1].raw, "");
  EXPECT_FALSE(lines[2].value) << "invalid UTF-8 does not parse";
  EXPECT_EQ(lines[3].raw.find_first_not_of(" \t"), std::string::npos);
  EXPECT_TRUE(lines[4].is_event());
  EXPECT_TRUE(ok(lines[5]));
}

TEST_F(Standin, ReversesTheRepliesOfABatchAndManglesRepliesAsScripted) {
  start({"--rule", "setManual reverse=3", "--rule", "clearManual mangle=id-double", "--rule",
         "enumerate before=oversized size=300000"});
  // Three requests fill the batch of reverse=3; their replies are then written from the last to
  // the first.
  for (std::uint64_t id = 1; id <= 3; ++id)
    client_->send(request(id, "setManual", {{"control", kFan}, {"duty", 40.0 + id}, {"holdMs", 0}}));
  std::vector<std::uint64_t> order;
  // Uses next_line so that the order on the wire is seen; asking for each reply by its id would
  // find them in any order.
  for (int i = 0; i < 3; ++i) {
    auto l = client_->next_line();
    ASSERT_TRUE(l);
    order.push_back(l->reply_id().value_or(0));
  }
  EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 2, 1}));

  // The reply is read as the next line and compared as text, because the number's spelling is the
  // point: 4.0 where the request said 4.
  client_->send(request(4, "clearManual", {{"control", kFan}}));
  auto mangled = client_->next_line();
  ASSERT_TRUE(mangled);
  EXPECT_NE(mangled->raw.find(R"("id":4.0)"), std::string::npos) << mangled->raw;

  // The oversized line comes ahead of the reply and is at least as long as the size in the rule.
  // The reply behind it must still be found, so a client has to get through the long line without
  // losing its place.
  client_->send(request(5, "enumerate"));
  auto big = client_->next_line();
  ASSERT_TRUE(big);
  EXPECT_GE(big->raw.size(), 300000u);
  EXPECT_TRUE(client_->reply(5));
}

TEST_F(Standin, FloodsTelemetryAndTakesRulesAtRunTime) {
  start();
  // Rules can also be added over the connection while the engine runs. With times=1 the flood
  // belongs to a single ping and does not start again.
  Line s = call(1, "standinScript", {{"rules", json::Array{"ping flood=200 times=1"}}});
  ASSERT_TRUE(ok(s)) << error_of(s);
  ASSERT_TRUE(call(2, "ping").value);
  // No subscribe was sent in this test, so each telemetry frame counted here comes from the flood,
  // and the count must be exactly 200.
  int frames = 0;
  client_->send(request(3, "enumerate"));
  for (const auto& l : client_->until_reply(3)) frames += l.tag() == "telemetry";
  EXPECT_EQ(frames, 200);
  // A rule that cannot be parsed is refused in the reply, as a delay must be a number.
  Line bad = call(4, "standinScript", {{"rules", json::Array{"ping delay=soon"}}});
  EXPECT_FALSE(ok(bad));
}

TEST_F(Standin, SilenceAfterStopsAllWritingOnTheConnection) {
  start({"--silence-after", "1"});
  client_->send(request(1, "ping"));
  client_->send(request(2, "ping"));
  // Takes whatever line comes first instead of searching for id 1, so anything written ahead of
  // the one allowed answer would show.
  auto first = client_->next_line();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->reply_id(), 1u);
  // A second connection is not silenced: its answer shows the engine is alive, and the first
  // connection still has nothing to read.
  Client other(engine_->socket_path());
  other.send(request(5, "ping"));
  EXPECT_TRUE(other.reply(5));
  EXPECT_FALSE(client_->next_line(std::chrono::milliseconds(300)));
}

TEST_F(Standin, RecordsEveryReceivedLineAsSent) {
  // The process id keeps test programs running side by side apart. The file is removed before the
  // start as well, so that nothing left by an earlier run can end up in the comparison.
  std::string record = std::filesystem::temp_directory_path() / ("standin-record-" + std::to_string(::getpid()));
  std::filesystem::remove(record);
  start({"--record", record});
  client_->send_raw("{\"id\":1,\"cmd\":\"ping\"}\n");
  client_->send_raw("garbage that is not JSON\r\n");
  // One request sent in two pieces. It must be recorded and answered as a single line, with no
  // break where the pieces met.
  client_->send_raw("{\"id\":2,\"cmd\":\"enum");
  client_->send_raw("erate\"}\n");
  // The reply to the last request shows that all earlier lines were received too, so the file can
  // be read now without waiting.
  ASSERT_TRUE(client_->reply(2));
  std::ifstream in(record, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // The record is compared byte for byte: the line that is not JSON is in it, and so is its
  // carriage return.
  EXPECT_EQ(ss.str(), "{\"id\":1,\"cmd\":\"ping\"}\ngarbage that is not JSON\r\n{\"id\":2,\"cmd\":\"enumerate\"}\n");
  // The report counts requests by command. The one ping is counted once, and the garbage line does
  // not add to it.
  Line report = call(3, "standinReport");
  EXPECT_EQ(member(report, "received")->as_object().find("ping")->as_uint(), 1u);
  std::filesystem::remove(record);
}

TEST_F(Standin, CalibrationReportsEachStepThenAnswersWithTheCurve) {
  start();
  // Sent without call(), because the progress events between the request and its reply are what is
  // tested.
  client_->send(request(1, "calibrate", {{"control", kCase}, {"steps", 3}, {"dwellMs", 30}}));
  auto lines = client_->until_reply(1);
  ASSERT_FALSE(lines.empty());
  std::vector<std::uint64_t> steps;
  for (const auto& l : lines)
    if (l.tag() == "calibrationProgress") steps.push_back(member(l, "step")->as_uint());
  EXPECT_EQ(steps, (std::vector<std::uint64_t>{1, 2, 3}));
  // The reply is the last of the collected lines. Its curve has one entry for each of the three
  // steps, and the first entry is at full duty.
  const auto& result = member(lines.back(), "result")->as_object();
  EXPECT_EQ(result.find("rpmCurve")->as_array().size(), 3u);
  EXPECT_EQ(result.find("rpmCurve")->as_array()[0].as_object().find("dutyPct")->as_uint(), 100u);
}

TEST_F(Standin, CancellingACalibrationEndsItsRequestWithARefusal) {
  start();
  // Ten steps of 60 s each would take ten minutes, so the calibration cannot finish by itself
  // before the cancel arrives.
  client_->send(request(1, "calibrate", {{"control", kCase}, {"steps", 10}, {"dwellMs", 60000}}));
  Line cancel = call(2, "calibrateCancel", {{"control", kCase}});
  EXPECT_TRUE(member(cancel, "cancelled")->as_bool());
  // The cancelled request is not left hanging: it gets its own reply, a refusal. A second cancel
  // then finds nothing running and is still answered, with "cancelled" set to false.
  auto r = client_->reply(1);
  ASSERT_TRUE(r);
  EXPECT_FALSE(ok(*r));
  EXPECT_TRUE(member(call(3, "calibrateCancel", {{"control", kCase}}), "cancelled")->as_bool() == false);
}

TEST_F(Standin, FaultsAndLabInjectionsBecomeEvents) {
  start({"--lab"});
  // A fault shows in two places: as an event when it happens and afterwards in the ping, here as
  // one entry in the driver's list of fights.
  call(1, "standinFault", {{"kind", "conflict"}, {"control", kFan}});
  auto conflict = client_->event("conflict");
  ASSERT_TRUE(conflict);
  EXPECT_EQ(member(*conflict, "control")->as_string(), kFan);
  Line ping = call(2, "ping");
  EXPECT_EQ(member(ping, "driver")->as_object().find("fights")->as_array().size(), 1u);

  // A hold far longer than the test, so a slow machine cannot see it expire before the ping.
  call(3, "standinFault", {{"kind", "failsafe"}, {"reason", "stale"}, {"holdMs", 3'600'000}});
  auto failsafe = client_->event("failsafe");
  ASSERT_TRUE(failsafe);
  EXPECT_EQ(member(*failsafe, "reason")->as_string(), "stale");
  Line ping_after = call(4, "ping");
  ASSERT_NE(member(ping_after, "failsafe"), nullptr);
  EXPECT_EQ(member(ping_after, "failsafe")->as_string(), "stale");

  // The coolant above its limit fires the Sentinel's guard.
  Line inj = call(5, "injectSensor",
                  {{"sensorId", "/lpc/nct6701d/0/temperature/2"}, {"mode", "value"}, {"value", 61.0}, {"ttlMs", 60000}});
  ASSERT_TRUE(ok(inj)) << error_of(inj);
  EXPECT_EQ(member(inj, "injected")->as_array().size(), 1u);
  std::optional<Line> guard;
  // Other Sentinel events may come first and are dropped. The loop ends at guardOn or when no
  // further event arrives in time; in that case the guard stays empty and the check below fails
  // instead of hanging.
  while (auto s = client_->event("sentinel"))
    if (member(*s, "kind")->as_string() == "guardOn") {
      guard = s;
      break;
    }
  ASSERT_TRUE(guard);
  Line after = call(6, "ping");
  const auto& sentinel = member(after, "sentinel")->as_object();
  EXPECT_TRUE(sentinel.find("lab")->as_bool());
  EXPECT_TRUE(sentinel.find("guard")->as_object().find("active")->as_bool());
}

TEST_F(Standin, AGuidedTestRunsThroughItsPhasesToAResultAndALearnedModelThatAQuickCheckThenChecks) {
  start({"--tune-scale", "0.005"});
  json::Object helper{{"pid", 1}, {"startedAtMs", 1}, {"isa", "avx2"}, {"workers", 4}, {"gpuOk", true},
                      {"gpuName", nullptr}};
  // Returns an empty string on a refusal, as the ASSERT macros cannot be used in a lambda that
  // returns a value. The caller has to check for it before using the id.
  auto begin = [&](std::uint64_t id, const char* kind) {
    Line reply = call(id, "tuneBegin",
                      {{"kind", kind}, {"leaseMs", 3000}, {"helper", helper}, {"roomTempC", 22.0},
                       {"hardwareChanged", false}, {"drill", nullptr}, {"allowBusy", false}});
    EXPECT_TRUE(ok(reply)) << error_of(reply);
    return ok(reply) ? member(reply, "tuneId")->as_string() : std::string();
  };
  std::string id = begin(1, "standard");
  ASSERT_FALSE(id.empty());
  // Collects every line read while waiting for the learned model, so the events of the whole test
  // can be examined afterwards without asking for them again.
  std::vector<Line> seen;
  auto model = client_->event("smartModel", &seen);
  ASSERT_TRUE(model);
  // Runs of the same tag are folded into one entry and lines that are not about the tune are left
  // out. Many tuneProgress lines in a row, for example, become a single entry, which leaves the
  // sequence of changes.
  std::vector<std::string> tags;
  for (const auto& l : seen)
    if (l.tag().starts_with("tune") && (tags.empty() || tags.back() != l.tag())) tags.push_back(l.tag());
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.front(), "tunePhase");
  // Only the first tag has a fixed place. For the others it is enough that they occur somewhere
  // before the model.
  auto has = [&](std::string_view t) { return std::find(tags.begin(), tags.end(), t) != tags.end(); };
  for (auto t : {"tuneLoad", "tuneEnded", "tuneHold", "tuneResult"}) EXPECT_TRUE(has(t)) << t;
  // Refers into the model event, which lives to the end of the test; the quick check further down
  // compares against it.
  const auto& learned = member(*model, "model")->as_object();
  EXPECT_EQ(learned.find("tuneId")->as_string(), id);
  // The test measures the processor's package power: what a later quick check loads it to.
  const auto* ppt = learned.find("params")->as_object().find("pptObsW");
  ASSERT_NE(ppt, nullptr);
  EXPECT_GT(ppt->as_object().find("value")->to_double(), 0.0);
  // Progress carries the live temperatures against their stop lines and what is learned so far.
  auto progress = std::find_if(seen.begin(), seen.end(), [](const Line& l) { return l.tag() == "tuneProgress"; });
  ASSERT_NE(progress, seen.end());
  EXPECT_TRUE(member(*progress, "live")->as_object().find("coolant")->is_number());
  EXPECT_TRUE(member(*progress, "lines")->as_object().find("coolant")->is_number());
  EXPECT_FALSE(member(*progress, "learned")->as_array().empty());
  // Asked for with the same id after the test has ended: now the report is there, unlike in the
  // reply for a test still running.
  Line report = call(2, "tuneReport", {{"tuneId", id}});
  ASSERT_NE(member(report, "report"), nullptr);
  const auto& stored = member(report, "report")->as_object();
  EXPECT_TRUE(stored.find("accepted")->as_bool());
  // The report names the rig it measured as the engine's map does, so its result can be applied.
  Line ping = call(3, "ping");
  EXPECT_EQ(member(ping, "tune")->as_object().find("state")->as_string(), "done");
  EXPECT_EQ(stored.find("fingerprint")->as_string(), member(ping, "smart")->as_object().find("mapFingerprint")->as_string());

  // A quick check learns no model of its own: its report carries the offsets it measured and the
  // model they were measured against, which is what applying it checks.
  std::string quick_id = begin(4, "quick");
  ASSERT_FALSE(quick_id.empty());
  // A fresh list, so the check for smartModel looks only at the lines of the quick check and not
  // at the model event of the first test.
  std::vector<Line> quick_seen;
  ASSERT_TRUE(client_->event("tuneResult", &quick_seen));
  EXPECT_TRUE(std::none_of(quick_seen.begin(), quick_seen.end(), [](const Line& l) { return l.tag() == "smartModel"; }));
  // The engine is done when it gives the result: the report is there.
  Line quick_report = call(5, "tuneReport", {{"tuneId", quick_id}});
  ASSERT_NE(member(quick_report, "report"), nullptr);
  const auto& q = member(quick_report, "report")->as_object();
  EXPECT_EQ(q.find("kind")->as_string(), "quick");
  EXPECT_EQ(q.find("quick")->as_object().find("outcome")->as_string(), "ok");
  EXPECT_TRUE(q.find("quick")->as_object().find("biasCoolantK")->is_number());
  // Tune id, revision and epoch together have to match the model learned above. The tune id is
  // that of the standard test, not of the quick check that made this report.
  const auto& checked = q.find("model")->as_object();
  EXPECT_EQ(checked.find("tuneId")->as_string(), id);
  EXPECT_EQ(checked.find("revision")->to_double(), learned.find("revision")->to_double());
  EXPECT_EQ(checked.find("epoch")->to_double(), learned.find("epoch")->to_double());
}

// The smart runtime names each group the stand-in steers with the headers it drives, so that a
// client can place the group on its own description of the rig, and reports the processor with
// the other components.
TEST_F(Standin, SmartGroupsNameTheirHeadersAndTheProcessorIsReported) {
  start({});
  // The channel list is empty, so the groups in the ping come from the smart mode alone and not
  // from configured channels.
  call(1, "setControlConfig", {{"config", json::Object{{"schemaVersion", 1}, {"channels", json::Array{}}, {"smart", json::Object{{"mode", "trial"}}}}}});
  Line ping = call(2, "ping");
  const auto& smart = member(ping, "smart")->as_object();
  const auto& groups = smart.find("groups")->as_array();
  ASSERT_EQ(groups.size(), 2u);
  struct Want { std::string id, kind; std::vector<std::string> headers; double plan; };
  // Each row gives a group's id, its kind, its headers in order and the one duty that all of its
  // headers must carry: 40 for the radiator, 35 for the case.
  const Want want[] = {{"radiator", "radiator", {"/lpc/nct6701d/0/control/0", "/lpc/nct6701d/0/control/1"}, 40},
                       {"case", "air", {"/lpc/nct6701d/0/control/3", "/lpc/nct6701d/0/control/4"}, 35}};
  // Rows and groups are compared by index, so the order of the groups and that of the headers
  // within each are part of what clients can rely on.
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& g = groups[i].as_object();
    EXPECT_EQ(g.find("id")->as_string(), want[i].id);
    EXPECT_EQ(g.find("kind")->as_string(), want[i].kind);
    std::vector<std::string> headers;
    for (const auto& h : g.find("headers")->as_array()) headers.push_back(h.as_string());
    EXPECT_EQ(headers, want[i].headers);
    for (const auto& h : want[i].headers) EXPECT_EQ(g.find("duties")->as_object().find(h)->to_double(), want[i].plan) << h;
    EXPECT_TRUE(g.find("actualPct")->is_number());
  }
  const auto& cpu = smart.find("components")->as_object().find("cpu")->as_object();
  EXPECT_TRUE(cpu.find("available")->as_bool());
  EXPECT_TRUE(cpu.find("meas")->is_number());
  EXPECT_TRUE(cpu.find("ceilingEff")->is_number());
}

TEST_F(Standin, ServesSeveralClientsAndSendsEventsToEach) {
  start();
  Client second(engine_->socket_path());
  ASSERT_TRUE(second.connected());
  // A connect can succeed before the engine has accepted the connection. The answered ping shows
  // that the engine knows this client, so the event emitted next cannot go out too early to reach
  // it.
  second.send(request(1, "ping"));
  ASSERT_TRUE(second.reply(1));
  // Requested by the first client and awaited on the second, which shows that an event is not
  // limited to the connection that caused it.
  call(1, "standinEmit", {{"events", json::Array{json::Object{{"event", "smart"}, {"kind", "warning"}}}}});
  EXPECT_TRUE(second.event("smart"));
}

}  // namespace
}  // namespace kestrova::standin::test
