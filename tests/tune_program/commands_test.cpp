// The tune commands: the preflight's check order for each engine situation, the report commands'
// refusals, and the choice on a finished test in its order of steps.

#include "json/reader.h"
#include "schema/smart.h"
#include "smart/smart_models.h"
#include "smart/smart_paths.h"
#include "smart/tune_reports.h"
#include "support/temp_folder.h"
#include "tune/commands_tune.h"
#include "tune/records.h"
#include "tune_program/world.h"

namespace kestrova::tune::test {
namespace {

// Both the stored reports and the engine state of TuneApply carry this text as their fingerprint,
// so the two agree when a choice is made.
const std::string kPrint(64, 'a');

// Lists the check ids in reply order and marks a failed one with "!", so order and outcome are
// compared in one step.
std::vector<std::string> check_ids(const json::Value& preflight) {
  std::vector<std::string> ids;
  for (const auto& c : preflight.find("checks")->as_array()) {
    std::string id = c.find("id")->as_string();
    if (!c.find("ok")->as_bool()) id += "!";
    ids.push_back(id);
  }
  return ids;
}

// One engine situation. The arrange step changes a ready world, ids holds just the part of the
// list that depends on the engine, and first_detail is the start of the first check's text.
struct PreflightRow {
  std::string name;
  std::function<void(TuneWorld&)> arrange;
  std::vector<std::string> ids;
  bool ready;
  std::string first_detail;
};

class TunePreflightOrder : public ::testing::TestWithParam<PreflightRow> {};

TEST_P(TunePreflightOrder, FollowsTheEngineSituation) {
  const auto& row = GetParam();
  TuneWorld w;
  // Makes the last local check fail in each row. The Answered row is still ready, which shows that
  // an unreadable error log warns and does not block.
  w.probe->whea_readable = false;
  row.arrange(w);
  auto reply = w.reply_after(tune_preflight(w.runner, ""));
  auto v = json::parse(reply);
  ASSERT_TRUE(v) << reply;
  std::vector<std::string> local = {"notElevated", "helper", "acPower", "fullscreen", "blockingApp", "whea!"};
  // The engine's part comes first and varies; the checks of the host follow in the same order
  // whatever the engine did.
  auto expected = row.ids;
  expected.insert(expected.end(), local.begin(), local.end());
  EXPECT_EQ(check_ids(*v), expected);
  EXPECT_EQ(v->find("ready")->as_bool(), row.ready);
  // Only the beginning is compared, as the text after "tunePreflight: " depends on how the request
  // failed.
  EXPECT_TRUE(v->find("checks")->as_array().front().find("detail")->as_string().starts_with(row.first_detail));
}

// With no link or no answer, the list has a failed engineLink and no engineSupports. An "unknown
// cmd" error means the engine lacks the feature, so the link passes and engineSupports fails.
// Another error passes both and adds a second, failed engineLink, so that id can occur twice in
// one list.
INSTANTIATE_TEST_SUITE_P(
    Situations, TunePreflightOrder,
    ::testing::Values(
        PreflightRow{"NotConnected", [](TuneWorld& w) { w.disconnect(); }, {"engineLink!"}, false,
                     "the engine is not connected"},
        PreflightRow{"RequestFailed", [](TuneWorld& w) { w.script("tunePreflight", Reply{.silent = true}); },
                     {"engineLink!"}, false, "tunePreflight: "},
        PreflightRow{"Answered",
                     [](TuneWorld& w) {
                       // The engine's own checks are placed after the two about the link. The
                       // failed pump check has level warn, so ready stays true.
                       w.script("tunePreflight",
                                Reply{.members = R"("checks":[{"id":"sensors","ok":true,"level":"block"},{"id":"pump","ok":false,"level":"warn"}],"phases":[{"id":"P0"}],"totalS":90)"});
                     },
                     {"engineLink", "engineSupports", "sensors", "pump!"}, true, "engine connected"},
        PreflightRow{"TooOld",
                     [](TuneWorld& w) { w.script("tunePreflight", Reply{.error = "error: unknown cmd tunePreflight!"}); },
                     {"engineLink", "engineSupports!"}, false, "engine connected"},
        PreflightRow{"OtherError", [](TuneWorld& w) { w.script("tunePreflight", Reply{.error = "sensor bus"}); },
                     {"engineLink", "engineSupports", "engineLink!"}, false, "engine connected"}),
    [](const auto& info) { return info.param.name; });

TEST(TunePreflightCommand, RequestFailureTextAndKindRefusals) {
  TuneWorld w;
  w.script("tunePreflight", Reply{.silent = true});
  auto v = json::parse(w.reply_after(tune_preflight(w.runner, "quick"))).value();
  EXPECT_TRUE(v.find("checks")->as_array().front().find("detail")->as_string().starts_with("tunePreflight: "));
  // The kind is checked with its case, so "Quick" is refused and no list is built.
  EXPECT_EQ(w.reply(tune_preflight(w.runner, "Quick")), "error: unknown kind Quick");
  // Without a runner each command has its own answer: preflight reports an error, the list is
  // empty, and a single report is not found.
  EXPECT_EQ(w.reply(tune_preflight(nullptr, "quick")), "error: tune not initialised");
  EXPECT_EQ(w.reply(tune_reports(nullptr)), "[]");
  EXPECT_EQ(w.reply(tune_report(nullptr, "t-1")), "error: notFound");
}

TEST(TuneCommands, AbortAliveAndDrillWithoutATest) {
  TuneWorld w;
  // Aborting with nothing to abort succeeds, but the reason must still be a known word in the
  // right case.
  EXPECT_EQ(tune_abort(w.runner, "esc").value(), "null");
  EXPECT_EQ(tune_abort(w.runner, "Esc").error(), "unknown reason Esc");
  EXPECT_EQ(tune_abort(w.runner, "USER").error(), "unknown reason USER");
  EXPECT_EQ(tune_ui_alive(w.runner, true).value(), "null");
  // A known drill word gets as far as the question whether a test runs. The unknown word in the
  // next call is refused for itself, although no test runs there either.
  EXPECT_EQ(w.reply(tune_drill(w.runner, "dropPipe")), "error: notRunning");
  EXPECT_EQ(w.reply(tune_drill(w.runner, "nap")), "error: unknown drill nap");
  auto state = json::parse(w.reply(tune_state(w.cell()))).value();
  EXPECT_EQ(state.find("state")->as_string(), "idle");
  // The idle state still has its members: tuneId is present as null and phases as an empty array,
  // so a reader finds the same shape in each state.
  EXPECT_TRUE(state.find("tuneId")->is_null());
  EXPECT_TRUE(state.find("phases")->as_array().empty());
}

TEST(TuneCommands, DrillsOnlyOnADrillTest) {
  TuneWorld w;
  ASSERT_TRUE(w.start());
  // The test started above is an ordinary one. The same word gave notRunning without a test, so
  // the refusal now comes from the kind of test.
  EXPECT_EQ(w.reply(tune_drill(w.runner, "dropPipe")), "error: notDrill");
}

// Builds a report on which nothing is decided yet: decision is null and decidedAtMs is 0. The
// tuneId inside the model is empty on purpose for the tests of apply, which expect the report's id
// there afterwards. The id and outcome are pasted in unescaped, so they must be plain text.
json::Value stored_report(std::string id, std::string outcome = "completed") {
  return json::parse(R"({"tuneId":")" + id + R"(","kind":"standard","startedAtMs":5,"outcome":")" + outcome +
                     R"(","accepted":true,"fingerprint":")" + kPrint +
                     R"(","model":{"version":1,"revision":1,"epoch":0,"accepted":true,"tuneId":"","params":{}},"decision":null,"decidedAtMs":0})")
      .value();
}

// ASSERT_TRUE needs a function that returns void. A failure here leaves this helper but not the
// calling test, which goes on with the failure recorded.
void store(TuneWorld& w, const json::Value& report) {
  ASSERT_TRUE(smart::store_tune_report(*w.files, w.reports, report, std::nullopt));
}

TEST(TuneReportCommands, ReadListAndDeleteWithTheirRefusals) {
  TuneWorld w;
  store(w, stored_report("t-1"));
  store(w, stored_report("t-2"));
  auto rows = json::parse(w.reply(tune_reports(w.runner))).value();
  EXPECT_EQ(rows.as_array().size(), 2u);
  EXPECT_EQ(json::parse(w.reply(tune_report(w.runner, "t-1"))).value().find("tuneId")->as_string(), "t-1");
  // Reading does not tell a malformed id from one that does not exist; both are notFound. Deleting
  // does tell them apart and names the invalid id.
  for (const std::string& bad : std::vector<std::string>{"a/b", ".t", std::string(81, 'x'), "missing"})
    EXPECT_EQ(w.reply(tune_report(w.runner, bad)), "error: notFound") << bad;
  EXPECT_EQ(w.reply(tune_report_delete(w.cell(), w.runner, "a/b")), "error: invalid tuneId \"a/b\"");
  // The report of the model in force stays.
  w.state().config.smart.model = schema::SmartModel{};
  // The model's tune_id is what ties the settings to a report, so setting it is enough to protect
  // t-2, with no apply needed.
  w.state().config.smart.model->tune_id = "t-2";
  EXPECT_EQ(w.reply(tune_report_delete(w.cell(), w.runner, "t-2")), "error: modelInForce");
  EXPECT_TRUE(smart::tune_report_exists(*w.files, w.reports, "t-2"));
  EXPECT_EQ(w.reply(tune_report_delete(w.cell(), w.runner, "t-1")), "null");
  EXPECT_FALSE(smart::tune_report_exists(*w.files, w.reports, "t-1"));
  // After the deletion the id is marked as handled in the runner's context.
  EXPECT_TRUE(w.runner->context().report_handled("t-1"));
  // Already gone is no failure.
  EXPECT_EQ(w.reply(tune_report_delete(w.cell(), w.runner, "t-1")), "null");
}

// "index" in any case names the store's own index file, and a link under a report's name points
// anywhere: no command reaches either, and the index file stays as it was.
TEST(TuneReportCommands, TheIndexFileAndLinksAreNoReports) {
  TuneWorld w;
  store(w, stored_report("t-1"));
  (void)w.reply(tune_reports(w.runner));
  const auto index_path = w.reports / "index.json";
  // Taken after the listing above, so a write made by the listing itself is not mistaken for a
  // change made by the commands.
  const auto index_before = test_support::read_text(index_path);
  // The spellings differ in case because on a file system that ignores case they all lead to the
  // same index.json.
  for (const std::string id : {"index", "INDEX", "Index"}) {
    EXPECT_FALSE(is_valid_tune_id(id)) << id;
    EXPECT_EQ(w.reply(tune_report(w.runner, id)), "error: notFound") << id;
    EXPECT_EQ(w.reply(tune_apply(w.ctx, w.cell(), w.runner, id, "apply")), "error: notFound") << id;
    EXPECT_TRUE(w.reply(tune_report_delete(w.cell(), w.runner, id)).starts_with("error: invalid tuneId")) << id;
    EXPECT_EQ(test_support::read_text(index_path), index_before) << id;
  }
  // A link to a report elsewhere is not a stored report: the recovery of a lost report is not
  // skipped for it.
  const auto outside = w.reports.parent_path() / "elsewhere.json";
  // The target is a copy of a good report, so t-9 cannot be turned down for its content; being a
  // link is the one thing that differs from t-1.
  std::filesystem::copy_file(w.reports / "t-1.json", outside);
  std::filesystem::create_symlink(outside, w.reports / "t-9.json");
  EXPECT_FALSE(smart::tune_report_exists(*w.files, w.reports, "t-9"));
  EXPECT_TRUE(smart::tune_report_exists(*w.files, w.reports, "t-1"));
}

// Starts each test with one completed report, t-1, and an engine state whose map fingerprint
// matches it, which is the situation where a choice can go through. The tests then take away one
// condition at a time.
class TuneApply : public ::testing::Test {
 protected:
  void SetUp() override {
    store(w, stored_report("t-1"));
    pipe::EngineRuntime runtime;
    // tune_apply needs this member: with an empty engine state it answers engineOffline.
    runtime.smart = json::Object{{"mapFingerprint", kPrint}};
    w.shared().runtime->store(runtime);
  }
  // Loads the report from the store on each call, so the expectations see what was written and not
  // a copy from before the command.
  json::Value report() { return smart::load_tune_report(*w.files, w.reports, "t-1").value(); }
  TuneWorld w;
};

TEST_F(TuneApply, IgnoreOnlyRecordsTheDecision) {
  // The reply to a choice is the settings text, so for "ignore" it must equal the text from
  // before, and the save revision must not move.
  const auto before = schema::serialize_smart_settings(w.state().config.smart);
  const auto revision = w.state().save_revision;
  auto reply = w.reply(tune_apply(w.ctx, w.cell(), w.runner, "t-1", "ignore"));
  EXPECT_EQ(reply, before);
  EXPECT_EQ(w.state().save_revision, revision);
  EXPECT_EQ(report().find("decision")->as_string(), "ignore");
  // The stored report had 0 here, so a greater value shows that the time of the decision was
  // written with it.
  EXPECT_GT(report().find("decidedAtMs")->to_double(), 0);
  EXPECT_TRUE(w.requests_of("setControlConfig").empty());
}

TEST_F(TuneApply, RefusalsComeBeforeAnyChange) {
  EXPECT_EQ(w.reply(tune_apply(w.ctx, w.cell(), w.runner, "nope", "apply")), "error: notFound");
  EXPECT_EQ(w.reply(tune_apply(w.ctx, w.cell(), w.runner, "t-1", "Apply")), "error: unknown choice Apply");
  EXPECT_EQ(w.reply(tune_apply(w.ctx, w.cell(), nullptr, "t-1", "apply")), "error: notFound");
  // Complete in everything but its outcome, so the refusal can come from the outcome alone, and
  // that word is used as the error.
  store(w, stored_report("t-3", "aborted"));
  EXPECT_EQ(w.reply(tune_apply(w.ctx, w.cell(), w.runner, "t-3", "apply")), "error: aborted");
  // Looks at t-1, which was named with a wrong choice word and with no runner; neither call may
  // leave a decision on it.
  EXPECT_TRUE(report().find("decision")->is_null());
}

// Without the engine's map the refusal is "engineOffline", whether the engine is connected (its
// first report still to come) or gone.
TEST_F(TuneApply, WithoutAMapTheRefusalIsEngineOfflineConnectedOrNot) {
  // Replaces the state from SetUp while the link stays up, so the map is missing although the
  // engine is connected.
  w.shared().runtime->store(pipe::EngineRuntime{});
  EXPECT_EQ(w.reply(tune_apply(w.ctx, w.cell(), w.runner, "t-1", "apply")), "error: engineOffline");
  EXPECT_EQ(w.reply(tune_apply(w.ctx, w.cell(), w.runner, "t-1", "trial")), "error: engineOffline");
  w.disconnect();
  EXPECT_EQ(w.reply(tune_apply(w.ctx, w.cell(), w.runner, "t-1", "apply")), "error: engineOffline");
  EXPECT_TRUE(report().find("decision")->is_null());
}

TEST_F(TuneApply, ApplyPutsTheModelInForceSavesPushesLogsAndRecordsLast) {
  auto reply = w.reply(tune_apply(w.ctx, w.cell(), w.runner, "t-1", "apply"));
  auto settings = json::parse(reply);
  ASSERT_TRUE(settings) << reply;
  EXPECT_EQ(settings->find("mode")->as_string(), "active");
  ASSERT_TRUE(w.state().config.smart.model);
  // The stored model had an empty tuneId, so this id was filled in from the report when the model
  // was put in force.
  EXPECT_EQ(w.state().config.smart.model->tune_id, "t-1");
  // The slot names the report to be protected and has to change together with the model.
  EXPECT_EQ(sidecar::tune_text_slot(w.runner->context()), "t-1");
  // Searches the saved settings text, as the state in memory would look right even if no save had
  // taken place.
  EXPECT_NE(w.settings_text().find("\"t-1\""), std::string::npos);
  EXPECT_EQ(w.requests_of("setControlConfig").size(), 1u);
  EXPECT_EQ(report().find("decision")->as_string(), "apply");
  bool logged = false;
  // Compares only the start of the line, because the revision number that follows is not pinned
  // here.
  for (const auto& line : w.program_log()) logged = logged || line.starts_with("tune: apply t-1: model revision ");
  EXPECT_TRUE(logged);
}

// A wrong word is quoted, never echoed whole.
TEST_F(TuneApply, WrongWordsAreQuotedAtMostTwoHundredCharacters) {
  const std::string huge(1'000'000, 'x');
  // The cut keeps 200 characters and adds one ellipsis, so a word of a million characters gives a
  // short error. The same rule is checked for choice, abort reason, drill and kind.
  const std::string quoted = std::string(200, 'x') + "…";
  EXPECT_EQ(w.reply(tune_apply(w.ctx, w.cell(), w.runner, "t-1", huge)), "error: unknown choice " + quoted);
  EXPECT_EQ(tune_abort(w.runner, huge).error(), "unknown reason " + quoted);
  EXPECT_EQ(w.reply(tune_drill(w.runner, huge)), "error: unknown drill " + quoted);
  EXPECT_EQ(parse_tune_kind(huge).error(), "unknown kind " + quoted);
}

// Applying the same report again puts the same model back: the archive takes nothing new.
TEST_F(TuneApply, ApplyingTheSameReportTwiceArchivesOnce) {
  // Counts the archived models by reading the archive again each time; with no path for it the
  // count is 0.
  auto archived = [&] {
    auto path = smart::smart_models_path(w.env);
    return path ? smart::read_model_archive(*w.files, *path, w.log).size() : 0u;
  };
  const auto first = w.reply(tune_apply(w.ctx, w.cell(), w.runner, "t-1", "apply"));
  ASSERT_TRUE(json::parse(first)) << first;
  // Compared with the count after the second apply, and not with a fixed number, so the test does
  // not depend on what the first apply archived.
  const auto after_first = archived();
  const auto second = w.reply(tune_apply(w.ctx, w.cell(), w.runner, "t-1", "apply"));
  ASSERT_TRUE(json::parse(second)) << second;
  EXPECT_EQ(archived(), after_first);
  EXPECT_EQ(w.reply(tune_report(w.runner, "index")), "error: notFound");
}

// A choice the disk refuses is taken back whole: the settings in force, the protected report id
// and what a reconnecting engine gets stay as they were; nothing is pushed or recorded.
TEST_F(TuneApply, AFailedSaveIsTakenBackWholeAndStopsBeforeThePushAndTheDecision) {
  const auto smart_before = w.state().config.smart;
  const auto slot_before = sidecar::tune_text_slot(w.runner->context());
  const auto pending_revision = [&] {
    // The guard has a name so that it lives until the revision has been read; as a temporary it
    // would release the mutex before that.
    auto guard = w.shared().pending_config->mutex.try_lock();
    return w.shared().pending_config->content.revision;
  };
  const auto pending_before = pending_revision();
  // Makes the save fail after all the checks on the choice have passed, so the command has to undo
  // what it had already put in place.
  w.state().settings_read_only = true;
  auto reply = w.reply(tune_apply(w.ctx, w.cell(), w.runner, "t-1", "trial"));
  EXPECT_TRUE(reply.starts_with("error: ")) << reply;
  EXPECT_TRUE(w.state().config.smart == smart_before);
  // Together with the comparison above this shows that the model is absent, as it was before the
  // call, and not merely unchanged from some earlier one.
  EXPECT_FALSE(w.state().config.smart.model);
  EXPECT_EQ(sidecar::tune_text_slot(w.runner->context()), slot_before);
  // This content is what an engine would be given on its next connection, so a new revision here
  // would spread settings that were not saved.
  EXPECT_EQ(pending_revision(), pending_before);
  EXPECT_TRUE(w.requests_of("setControlConfig").empty());
  // The decision is written last, so a failed save leaves the report open and the same choice can
  // be made again.
  EXPECT_TRUE(report().find("decision")->is_null());
}

}  // namespace
}  // namespace kestrova::tune::test
