// The smart store and the guided test's choice on a disk that fills up and empties again: changes
// the disk refuses are taken back whole, models displaced while only the archive cannot be
// written reach it once it can, and a restart lists them.

#include <fstream>

#include "json/reader.h"
#include "schema/settings.h"
#include "smart/commands_smart.h"
#include "smart/smart_models.h"
#include "smart/smart_store.h"
#include "smart/tune_reports.h"
#include "support/fake_supervision.h"
#include "tune/commands_tune.h"
#include "tune_program/world.h"

namespace kestrova::tune::test {
namespace {

const std::string kMapPrint(64, 'c');

json::Value report_of(const std::string& id) {
  return json::parse(R"({"tuneId":")" + id + R"(","kind":"standard","startedAtMs":5,"outcome":"completed",)" +
                     R"("accepted":true,"fingerprint":")" + kMapPrint +
                     R"(","model":{"version":1,"revision":1,"epoch":0,"accepted":true,"tuneId":"","params":{}},)" +
                     R"("decision":null,"decidedAtMs":0})")
      .value();
}

// The program's state with the real smart store, the guided test's commands and no engine: the
// engine's map is known from its last report.
class FullDisk : public ::testing::Test, public test_support::FakeSupervision {
 protected:
  FullDisk() : FakeSupervision({.temp_prefix = "kestrova-full-disk", .blocking_threads = 2}), smart(io, env),
               ctx(context(smart, {})) {
    sidecar::EngineStateInit init;
    init.config = schema::default_control_config();
    cell.emplace(ctx, std::move(init));
    smart.attach(ctx, *cell);
    reports = smart::tune_reports_dir(env).value();
    runner = init_tune_context(ctx, shared(), TuneDeps{disk, processes, tokens, 4242, 4}, tune_events, probe, reports);
    pipe::EngineRuntime r;
    r.smart = json::Object{{"mapFingerprint", kMapPrint}};
    shared().runtime->store(std::move(r));
    for (const auto* id : {"t-2", "t-3"}) EXPECT_TRUE(smart::store_tune_report(*files, reports, report_of(id), {}));
  }
  ~FullDisk() override {
    runtime.run_until_idle();
    runtime.blocking().wait_idle();
    smart.detach();
  }

  sidecar::EngineState& state() { return *cell->try_lock().value(); }
  sidecar::EngineShared shared() { return state().supervisor.shared(); }
  std::string reply(rt::Async<Result<std::string>> body) {
    auto task = runtime.spawn(std::move(body));
    settle();
    runtime.blocking().wait_idle();
    settle();
    EXPECT_TRUE(task.finished());
    auto r = *task.wait();
    return r ? *r : "error: " + r.error();
  }
  std::string apply(const std::string& id) { return reply(tune_apply(ctx, *cell, runner, id, "apply")); }
  std::string forget() { return reply(smart::smart_forget_model(smart, ctx, *cell)); }

  // What a new start of the program lists: its state from the saved settings, its store over
  // the same disk.
  json::Value models_after_restart() {
    auto saved = schema::read_settings_text(test_support::read_text(settings_path()));
    EXPECT_TRUE(saved) << saved.error();
    smart::SmartStore fresh(io, env);
    auto fresh_ctx = context(fresh, {});
    sidecar::EngineStateInit init;
    init.config = saved ? saved->config : schema::default_control_config();
    sidecar::EngineStateCell fresh_cell(fresh_ctx, std::move(init));
    auto listed = json::parse(reply(smart::smart_models(fresh, fresh_ctx, fresh_cell)));
    EXPECT_TRUE(listed);
    return listed ? *listed : json::Value();
  }

  platform::FakeTokens tokens;
  std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
  std::shared_ptr<RecordingTuneEmitter> tune_events = std::make_shared<RecordingTuneEmitter>();
  smart::SmartStore smart;
  sidecar::SupervisionContext ctx;
  std::optional<sidecar::EngineStateCell> cell;
  std::filesystem::path reports;
  std::shared_ptr<TuneRunner> runner;
};

// A choice or a forget the full disk refuses is taken back whole: the model in force, its
// protected report, what a reconnecting engine gets and the archive stay as they were, and a
// restart agrees. Once the disk has room, both changes go through and a restart lists both models.
TEST_F(FullDisk, ChangesTheFullDiskRefusesAreTakenBackWholeAndGoThroughOnceItHasRoom) {
  ASSERT_TRUE(json::parse(apply("t-2")));
  // What a reconnecting engine would be sent: the tune id of its model and the revision.
  const auto pending = [&] {
    auto guard = shared().pending_config->mutex.try_lock();
    const auto& content = shared().pending_config->content;
    std::string tune_id;
    if (content.config && content.config->smart.model) tune_id = content.config->smart.model->tune_id;
    return std::pair{tune_id, content.revision};
  };
  const auto pending_t2 = pending();
  ASSERT_EQ(pending_t2.first, "t-2");
  disk.fill_disk(true);
  EXPECT_EQ(apply("t-3").substr(0, 7), "error: ");
  ASSERT_TRUE(state().config.smart.model);
  EXPECT_EQ(state().config.smart.model->tune_id, "t-2");
  EXPECT_EQ(sidecar::tune_text_slot(*shared().tune), "t-2");
  EXPECT_EQ(pending(), pending_t2);
  EXPECT_EQ(smart.unwritten().size(), 0u);
  auto saved = schema::read_settings_text(test_support::read_text(settings_path()));
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(saved->config.smart.model);
  EXPECT_EQ(saved->config.smart.model->tune_id, "t-2");
  // A restart lists only the model in force: nothing went to the archive.
  const auto listed_while_full = models_after_restart();
  ASSERT_EQ(listed_while_full.as_array().size(), 1u);
  EXPECT_EQ(listed_while_full.as_array()[0].find("tuneId")->as_string(), "t-2");
  // A forget the disk refuses is taken back: the model stays in force until it can be saved.
  EXPECT_EQ(forget().substr(0, 7), "error: ");
  ASSERT_TRUE(state().config.smart.model);
  EXPECT_EQ(state().config.smart.model->tune_id, "t-2");

  disk.fill_disk(false);
  ASSERT_TRUE(json::parse(apply("t-3")));
  EXPECT_EQ(sidecar::tune_text_slot(*shared().tune), "t-3");
  EXPECT_EQ(pending().first, "t-3");
  EXPECT_TRUE(json::parse(forget()));
  std::vector<std::pair<std::string, std::string>> rows;
  const auto listed = models_after_restart();
  for (const auto& row : listed.as_array())
    rows.emplace_back(row.find("tuneId")->as_string(), row.find("reason")->as_string());
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"t-3", "forgotten"}, {"t-2", "replaced"}}));
  EXPECT_EQ(smart.unwritten().size(), 0u);
}

// A models.json bigger than the archive reads could never take the model a choice replaces: the
// choice is refused in words and the model in force stays.
TEST_F(FullDisk, AChoiceWhoseReplacedModelTheArchiveCouldNeverHoldIsRefused) {
  ASSERT_TRUE(json::parse(apply("t-2")));
  const auto archive = smart::smart_models_path(env).value();
  std::filesystem::create_directories(archive.parent_path());
  { std::ofstream(archive, std::ios::binary) << "{}"; }
  std::filesystem::resize_file(archive, smart::kMaxArchiveBytes + 1);
  EXPECT_EQ(apply("t-3").substr(0, 15), "error: models: ");
  ASSERT_TRUE(state().config.smart.model);
  EXPECT_EQ(state().config.smart.model->tune_id, "t-2");
  EXPECT_EQ(smart.unwritten().size(), 0u);
}

// A rename the disk refuses (a sync tool holding models.json) keeps the displaced model in the
// shared list of unwritten files; the next try writes it.
TEST_F(FullDisk, AnArchiveRenameThatFailsIsTriedAgain) {
  ASSERT_TRUE(json::parse(apply("t-2")));
  disk.fail(platform::FaultyFiles::Op::RenameReplace, 1, {platform::FileErrorKind::Other, "in use"}, "models.json");
  ASSERT_TRUE(json::parse(apply("t-3")));
  EXPECT_EQ(smart.unwritten().size(), 1u);
  EXPECT_TRUE(models_after_restart().as_array().size() == 1u);
  advance(sidecar::kUnwrittenRetryInterval + 1s, 1s);
  runtime.blocking().wait_idle();
  EXPECT_EQ(smart.unwritten().size(), 0u);
  const auto rows = models_after_restart();
  ASSERT_EQ(rows.as_array().size(), 2u);
  EXPECT_EQ(rows.as_array()[1].find("tuneId")->as_string(), "t-2");
}

}  // namespace
}  // namespace kestrova::tune::test
