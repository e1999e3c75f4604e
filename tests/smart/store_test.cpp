// The smart store's tasks and commands on a virtual clock against a played engine: adoption,
// refusal and demotion of learned models, promotion, rollback, forget, revert, the tray choices,
// the curves snapshot and the relayed requests.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "json/reader.h"
#include "schema/config.h"
#include "sidecar/config_push.h"
#include "sidecar/event_pump.h"
#include "smart/commands_smart.h"
#include "smart/curves_snapshot.h"
#include "smart/smart_models.h"
#include "smart/smart_paths.h"
#include "support/fake_supervision.h"

namespace kestrova::smart {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Shared by the test models and set_fingerprint, so an engine that reports it counts as the rig
// the models were made on.
const std::string kPrint(64, 'a');

json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The learn base keeps m at 0.6 whatever m is passed. Tests therefore vary the revision, the m in
// force and the day count, which are what the successor check weighs.
std::string model_text(std::uint32_t revision, double m, std::uint32_t day_count = 1, std::string tune_id = "t1") {
  return R"({"version":1,"revision":)" + std::to_string(revision) + R"(,"epoch":2,"tuneId":")" + tune_id +
         R"(","fingerprint":")" + kPrint + R"(","accepted":true,"confidence":"high","source":"tune",)" +
         R"("params":{"uaRef":{"value":10,"status":"fitted"},"m":{"value":)" + std::to_string(m) +
         R"(,"status":"fitted"}},"learn":{"version":1,"base":{"uaRef":10,"m":0.6,"qLoCfm":20,"qHiCfm":120,"qRefCfm":60,"cAirPerCfm":0.57},"day":{"count":)" +
         std::to_string(day_count) + "}}}";
}

schema::SmartModel model(std::uint32_t revision, double m = 0.6, std::string tune_id = "t1") {
  return *schema::read_smart_model(parse(model_text(revision, m, 1, std::move(tune_id))));
}

// Starting point of the tests: one fan curve from 20 % at 30 °C to 100 % at 70 °C, model r7 of
// test "t1" with m at 0.6, and Smart in trial mode.
schema::KestrovaConfig config_with_model() {
  auto c = schema::default_control_config();
  c.channels.push_back(*schema::read_channel_config_value(
      parse(R"({"channelId":"fan1","kind":"fan","curve":{"points":[{"tempC":30,"pwmPct":20},{"tempC":70,"pwmPct":100}]}})")));
  c.smart.model = model(7);
  c.smart.mode = schema::SmartMode::Trial;
  return c;
}

class SmartStoreTasks : public ::testing::Test, public test_support::FakeSupervision {
 protected:
  // The order matters: the base class provides io and env, the store is built from them, the
  // context from the store and the cell from the context. The store can be attached only once the
  // cell exists, which is why the cell is optional and filled in the body.
  SmartStoreTasks()
      : FakeSupervision({.temp_prefix = "kestrova-smart", .blocking_threads = 2}),
        smart(io, env),
        ctx(context(smart, {})) {
    sidecar::EngineStateInit init;
    init.config = config_with_model();
    cell.emplace(ctx, std::move(init));
    smart.attach(ctx, *cell);
  }
  // The link is closed first, then queued tasks and blocking writes are let finish while the store
  // and the cell still exist. Detaching earlier could leave one of them working on a store that
  // has lost its cell.
  ~SmartStoreTasks() override {
    disconnect();
    runtime.run_until_idle();
    runtime.blocking().wait_idle();
    smart.detach();
  }

  // The fake engine's end is set up to answer before the connection is opened, because block_on
  // does not return until the opening has succeeded or failed. The receiver is kept in the fixture
  // so that the event channel stays open after this method ends.
  void connect() {
    engine_ = connector.accept_next();
    play(engine_);
    auto [tx, rx] = rt::channel<pipe::Event>();
    auto opened = runtime.block_on(pipe::connect_engine_pipe(link_context, std::move(tx))).value();
    ASSERT_TRUE(opened) << opened.error();
    events_ = std::move(rx);
    auto guard = shared().link_slot->mutex.try_lock();
    shared().link_slot->link = *opened;
  }
  void disconnect() {
    std::shared_ptr<pipe::PipeLink> link;
    // The link is taken out under the lock, and the lock ends with this statement, so closing does
    // not hold it while the runtime runs. The slot is left null, which makes a second call do
    // nothing.
    if (auto guard = shared().link_slot->mutex.try_lock()) link = std::exchange(shared().link_slot->link, nullptr);
    if (link) (void)runtime.block_on(link->close());
  }
  // The guard is a temporary and the lock is released on return, so tasks can take it afterwards.
  // Use the reference between runs of the runtime, not across them.
  sidecar::EngineState& state() { return *cell->try_lock().value(); }
  // Returned by value, but members such as link_slot and runtime are pointers, so a change made
  // through the copy reaches the supervisor's own state.
  sidecar::EngineShared shared() { return state().supervisor.shared(); }

  // For work that finishes without the clock moving. A task that waits for a timer fails the check
  // here; spawn it and call advance instead, as the time-out test does.
  template <class T>
  T run(rt::Async<T> body) {
    auto task = runtime.spawn(std::move(body));
    settle();
    EXPECT_TRUE(task.finished());
    if constexpr (!std::is_void_v<T>) return *task.wait();
    else (void)task.wait();
  }
  // Folds success and failure into one string, with "error: " in front of a failure, so a test can
  // compare either in one line.
  std::string reply(rt::Async<Result<std::string>> body) {
    auto r = run(std::move(body));
    return r ? *r : "error: " + r.error();
  }
  void learned(std::string text, std::string reason = "day") {
    run(smart.adopt_learned_model(pipe::SmartModelEvent{parse(text), std::move(reason)}));
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : emitter.sent()) out.push_back(e.event);
    return out;
  }
  bool logged(std::string_view text) {
    for (const auto& line : program_log())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  std::string saved_settings() { return test_support::read_text(settings_path()); }
  // Reports the fingerprint that a rollback needs. connect alone does not set it, so a test can be
  // connected and still be told "engineOffline".
  void set_fingerprint() {
    pipe::EngineRuntime r;
    r.smart = json::Object{{"mapFingerprint", kPrint}};
    shared().runtime->store(std::move(r));
  }

  SmartStore smart;
  sidecar::SupervisionContext ctx;
  std::optional<sidecar::EngineStateCell> cell;
  std::shared_ptr<platform::FakeEnginePipe> engine_;
  std::optional<pipe::EventReceiver> events_;
};

TEST_F(SmartStoreTasks, AnAcceptedSuccessorIsSavedOnlyAfterTheDelay) {
  // Revision 8 follows 7, and m moves by 0.005 within one day, which the successor check accepts.
  learned(model_text(8, 0.605, 2));
  EXPECT_EQ(event_names(), (std::vector<std::string>{"smart-config", "smart-model"}));
  EXPECT_EQ(state().config.smart.model->revision, 8u);
  EXPECT_TRUE(logged("supervisor: smart: learned model e2/r8 adopted (day)"));
  EXPECT_FALSE(fs::exists(settings_path()));
  // The save falls between 599 and 601 seconds after the adoption. The clock moves in steps of one
  // second, so tasks run along the way.
  advance(599s, 1s);
  EXPECT_FALSE(fs::exists(settings_path()));
  advance(2s, 1s);
  // The file is written on a blocking thread, so the test waits for that first and then lets the
  // runtime handle the result, which clears model_save_pending.
  runtime.blocking().wait_idle();
  settle();
  ASSERT_TRUE(fs::exists(settings_path()));
  EXPECT_NE(saved_settings().find("\"revision\": 8"), std::string::npos) << saved_settings();
  EXPECT_FALSE(state().model_save_pending);
}

TEST_F(SmartStoreTasks, ASameRevisionResendPushesTheModelInForceBack) {
  connect();
  // Revision 7 is already in force, so this is no successor. The engine is sent the program's
  // config again to bring it back in line, and since nothing changed here, no event is emitted.
  learned(model_text(7, 0.6));
  EXPECT_TRUE(logged("supervisor: smart: learned model r7 refused (revision)"));
  auto pushes = requests_of("setControlConfig");
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].find("config")->find("smart")->find("model")->find("revision")->to_double(), 7);
  EXPECT_TRUE(emitter.sent().empty());
}

TEST_F(SmartStoreTasks, AModelMovedTooFarDemotesTheModelInForce) {
  connect();
  // The demoted model is numbered above the watermark, not just above the model in force: 12 + 1 =
  // 13, although 7 is in force and 9 was offered. The epoch stays at 2.
  raise_model_watermark(shared(), {.revision = 12, .epoch = 2});
  learned(model_text(9, 0.613, 2));
  const auto& in_force = *state().config.smart.model;
  EXPECT_EQ(in_force.revision, 13u);
  ASSERT_TRUE(in_force.learn && in_force.learn->relearn);
  EXPECT_EQ(in_force.learn->relearn->detail,
            "refusedByShell: m moved beyond the daily bound (0.6 → 0.613, 1 day(s))");
  EXPECT_TRUE(logged("supervisor: smart: lineage t1 demoted to e2/r13 (cpuLoop relearn: refusedByShell)"));
  // The clock has not moved, so a demotion is saved at once, unlike an adoption, which waits about
  // ten minutes.
  EXPECT_NE(saved_settings().find("refusedByShell"), std::string::npos);
  EXPECT_EQ(requests_of("setControlConfig").size(), 1u);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"smart-config", "smart-model"}));
}

TEST_F(SmartStoreTasks, APromotionOfTheArmedTestEndsThePrudentDay) {
  {
    // The reference is kept to this block so that it is not used once the tasks below start to
    // change the state.
    auto& s = state().config.smart;
    s.mode = schema::SmartMode::Active;
    s.first_day_prudent = true;
    s.prudent_tune_id = "t1";
    s.prudent_until_ms = 5;
  }
  run(smart.handle_model_promotion("t2"));
  EXPECT_TRUE(logged("supervisor: smart: promoted t2 ignored (not the model in force, or not armed)"));
  run(smart.handle_model_promotion("t1"));
  EXPECT_FALSE(state().config.smart.first_day_prudent);
  // Promotion clears the flag but leaves the end time as it was.
  EXPECT_EQ(state().config.smart.prudent_until_ms, 5u);
  EXPECT_TRUE(logged("supervisor: smart: first day done for t1 — firstDayPrudent cleared"));
  EXPECT_NE(saved_settings().find("\"firstDayPrudent\": false"), std::string::npos);
  auto config_events = emitter.named("smart-config");
  ASSERT_EQ(config_events.size(), 1u);
  EXPECT_NE(config_events[0].payload.find("\"firstDayPrudent\":false"), std::string::npos);
  // The flag is already cleared, so a repeated promotion is ignored and the count of events stays
  // at one.
  run(smart.handle_model_promotion("t1"));
  EXPECT_EQ(emitter.named("smart-config").size(), 1u);
}

TEST_F(SmartStoreTasks, ListRollbackAndForget) {
  auto archive = [&](schema::SmartModel m, std::uint64_t at) {
    return archive_smart_model(*files, smart_models_path(env), log, m, "replaced", at).value();
  };
  auto older = archive(model(3, 0.6, "t0"), 100);
  (void)archive(model(4, 0.6, "t1"), 200);
  auto listed = parse(reply(smart_models(smart, ctx, *cell)));
  ASSERT_EQ(listed.as_array().size(), 3u);
  EXPECT_EQ(listed.as_array()[0].find("id")->as_string(), "current");
  // The list puts the model in force first and then the newest archived, so the model saved at 100
  // comes after the one saved at 200.
  EXPECT_EQ(listed.as_array()[2].find("id")->as_string(), older);

  // The id is looked up before the engine is considered: with no link, an unknown id still gives
  // notFound and a known one engineOffline.
  EXPECT_EQ(reply(smart_rollback(smart, ctx, *cell, "nope")), "error: notFound");
  EXPECT_EQ(reply(smart_rollback(smart, ctx, *cell, older)), "error: engineOffline");
  // Connected, before the engine has reported its map: the same word (the page tells the two
  // cases apart from what it knows of the link).
  connect();
  EXPECT_EQ(reply(smart_rollback(smart, ctx, *cell, older)), "error: engineOffline");
  set_fingerprint();
  // The rollback has to go above these marks, so r3 of "t0" comes back as revision 41 and epoch 7.
  // It belongs to another test than the model in force, so the prudent first day starts again.
  raise_model_watermark(shared(), {.revision = 40, .epoch = 6});
  auto rolled = reply(smart_rollback(smart, ctx, *cell, older));
  ASSERT_EQ(rolled.substr(0, 6), "{\"vers") << rolled;
  EXPECT_EQ(state().config.smart.model->revision, 41u);
  EXPECT_EQ(state().config.smart.model->epoch, 7u);
  EXPECT_TRUE(logged("supervisor: smart: rollback to " + older + " (t0 r41) — first day prudent again"));
  EXPECT_EQ(requests_of("setControlConfig").size(), 1u);
  runtime.blocking().wait_idle();
  auto rows = read_model_archive(*files, *smart_models_path(env), log);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.back().reason, "rollback");
  // The model that the rollback displaced, r7, is archived last, with "rollback" as its reason;
  // the two older entries stay.
  EXPECT_EQ(rows.back().model.revision, 7u);

  auto forgot = reply(smart_forget_model(smart, ctx, *cell));
  EXPECT_NE(forgot.find("\"activeRequested\":false"), std::string::npos);
  EXPECT_FALSE(state().config.smart.model);
  EXPECT_EQ(read_model_archive(*files, *smart_models_path(env), log).back().reason, "forgotten");
  // A forget without a model still saves, pushes and answers.
  EXPECT_NE(reply(smart_forget_model(smart, ctx, *cell)).find("\"mode\""), std::string::npos);
  // One push for the rollback and one for each forget, including the one that had no model to
  // remove.
  EXPECT_EQ(requests_of("setControlConfig").size(), 3u);
}

// A rollback or forget whose settings save the disk refuses is taken back whole: the model in
// force, the archive and the engine stay as they were, so a restart finds memory, settings.json
// and the archive agreeing (never a "forgotten" model in force again). Once the disk has room the
// same forget goes through.
TEST_F(SmartStoreTasks, ARollbackOrForgetTheDiskRefusesChangesNothing) {
  const auto older = archive_smart_model(*files, smart_models_path(env), log, model(3, 0.6, "t0"), "replaced", 100);
  ASSERT_TRUE(older);
  set_fingerprint();
  connect();
  // A full copy, taken before the failures, so that the comparison below covers each Smart setting
  // and not just the model.
  const auto before = state().config.smart;
  emitter.clear();
  disk.fill_disk(true);
  EXPECT_EQ(reply(smart_rollback(smart, ctx, *cell, *older)).substr(0, 7), "error: ");
  EXPECT_EQ(reply(smart_forget_model(smart, ctx, *cell)).substr(0, 7), "error: ");
  runtime.blocking().wait_idle();
  EXPECT_EQ(state().config.smart, before);
  // Only the entry written by the test itself is left: r7 was neither archived nor queued for a
  // later try, which would have archived a model still in force.
  EXPECT_EQ(read_model_archive(*files, *smart_models_path(env), log).size(), 1u);
  EXPECT_EQ(smart.unwritten().size(), 0u);
  EXPECT_TRUE(requests_of("setControlConfig").empty());
  EXPECT_TRUE(emitter.named("smart-config").empty());
  EXPECT_TRUE(logged("supervisor: smart: forget not saved ("));

  disk.fill_disk(false);
  EXPECT_EQ(reply(smart_forget_model(smart, ctx, *cell)).substr(0, 7), "{\"versi");
  // A restart reads only what the disk holds.
  std::vector<std::pair<std::string, std::uint32_t>> rows;
  for (const auto& e : read_model_archive(*files, *smart_models_path(env), log))
    rows.emplace_back(e.reason, e.model.revision);
  // The refused tries left no trace, so r7 appears once, archived by the forget that was saved.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::uint32_t>>{{"replaced", 3}, {"forgotten", 7}}));
  const auto saved = parse(saved_settings());
  const auto* saved_model = saved.find("smart") ? saved.find("smart")->find("model") : nullptr;
  EXPECT_TRUE(!saved_model || saved_model->is_null()) << saved_settings();
}

// A models.json bigger than the archive reads could never take the model: the forget is refused
// in words and the model stays in force, in memory and on disk.
TEST_F(SmartStoreTasks, AForgetTheArchiveCouldNeverHoldIsRefused) {
  const auto path = *smart_models_path(env);
  fs::create_directories(path.parent_path());
  { std::ofstream(path, std::ios::binary) << "{}"; }
  // The size alone is what counts, so a tiny file is stretched to one byte over the limit instead
  // of being filled with entries.
  fs::resize_file(path, kMaxArchiveBytes + 1);
  const auto forgot = reply(smart_forget_model(smart, ctx, *cell));
  EXPECT_EQ(forgot, "error: models: " + path.string() + " is " + std::to_string(kMaxArchiveBytes + 1) +
                        " bytes, more than the " + std::to_string(kMaxArchiveBytes) + " read");
  ASSERT_TRUE(state().config.smart.model);
  EXPECT_EQ(state().config.smart.model->revision, 7u);
  EXPECT_EQ(smart.unwritten().size(), 0u);
  EXPECT_EQ(fs::file_size(path), kMaxArchiveBytes + 1);
  // The refusal comes before the settings are saved; otherwise a restart would find no model in
  // the settings and none in the archive.
  EXPECT_FALSE(fs::exists(settings_path()));
}

// After a save that went through, a model the archive refuses for now (its rename refused) waits
// in memory, and the retry timer writes it once the disk lets it.
TEST_F(SmartStoreTasks, AModelTheArchiveRefusesForNowIsArchivedByTheTimer) {
  // Two refusals, limited to models.json so that the settings can still be saved: the first meets
  // the forget itself, the second the first retry.
  disk.fail(platform::FaultyFiles::Op::RenameReplace, 2, {platform::FileErrorKind::Other, "in use"}, "models.json");
  EXPECT_EQ(reply(smart_forget_model(smart, ctx, *cell)).substr(0, 7), "{\"versi");
  EXPECT_FALSE(fs::exists(*smart_models_path(env)));
  EXPECT_TRUE(logged("1 model(s) kept in memory until the archive can be written"));
  advance(sidecar::kUnwrittenRetryInterval + 1s, 1s);
  // The first retry used up the second refusal, so the model is still waiting; the next interval
  // gets it written.
  EXPECT_EQ(smart.unwritten().size(), 1u);
  advance(sidecar::kUnwrittenRetryInterval + 1s, 1s);
  runtime.blocking().wait_idle();
  auto rows = read_model_archive(*files, *smart_models_path(env), log);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].reason, "forgotten");
  EXPECT_EQ(smart.unwritten().size(), 0u);
  EXPECT_TRUE(logged("supervisor: smart models: archived on a later try as " + rows[0].id));
}

TEST_F(SmartStoreTasks, TrayCeilingStepsClampAndFollowTheProfileOverride) {
  // Rounds, adds one and clamps to 55 to 95, so a ceiling of 95 becomes 96 and is brought back to
  // 95.
  auto step_up = [](schema::SmartSettings& s) { s.ceiling_c = std::clamp(std::round(s.ceiling_c) + 1, 55.0, 95.0); };
  state().config.smart.ceiling_c = 95;
  run(apply_tray_smart_choice(ctx, *cell, "tray_ceil_up", step_up));
  EXPECT_EQ(state().config.smart.ceiling_c, 95);
  EXPECT_TRUE(logged("supervisor: smart: tray tray_ceil_up — mode trial, ceiling 95 °C"));

  state().config.smart.ceiling_c = 80;
  schema::ProfileConfig gaming;
  // The active profile has its own ceiling, so the step starts from 70 and is stored there as 71.
  // The general value of 80 must not change, or the step would leak into other profiles.
  gaming.smart = schema::ProfileSmart{.ceiling_c = 70};
  state().config.profiles["Gaming"] = gaming;
  state().active_profile = "Gaming";
  emitter.clear();
  run(apply_tray_smart_choice(ctx, *cell, "tray_ceil_up", step_up));
  EXPECT_EQ(state().config.smart.ceiling_c, 80);
  EXPECT_EQ(state().config.profiles["Gaming"].smart->ceiling_c, 71);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"smart-config", "profile-smart"}));
  EXPECT_EQ(emitter.named("profile-smart")[0].payload, R"({"name":"Gaming","smart":{"ceilingC":71.0,"character":null,"noise":{"capDba":null}}})");
}

TEST_F(SmartStoreTasks, RevertSnapshotAndRestore) {
  auto active = [](schema::SmartSettings& s) { s.mode = schema::SmartMode::Active; };
  run(apply_tray_smart_choice(ctx, *cell, "tray_smart_active", active));
  // Turning Smart active saves the current curves on a blocking thread, so wait before looking for
  // the file.
  runtime.blocking().wait_idle();
  EXPECT_TRUE(fs::exists(*curves_snapshot_path(env)));
  EXPECT_EQ(reply(smart_snapshot(smart, ctx, *cell)).find("\"differs\":false") != std::string::npos, true);
  // One point moves from 20 to 55, which is enough to differ from the snapshot. Restoring brings
  // back 20 and also turns Smart off.
  state().config.channels[0].curve.points[0].pwm_pct = 55;
  EXPECT_NE(reply(smart_snapshot(smart, ctx, *cell)).find("\"differs\":true"), std::string::npos);
  auto restored = reply(smart_restore_curves(smart, ctx, *cell));
  EXPECT_NE(restored.find("\"pwmPct\":20"), std::string::npos) << restored;
  EXPECT_EQ(state().config.smart.mode, schema::SmartMode::Off);
  EXPECT_TRUE(logged("channel(s)); Smart off"));

  state().config.smart.mode = schema::SmartMode::Active;
  EXPECT_NE(reply(smart_revert(ctx, *cell)).find("\"mode\":\"off\""), std::string::npos);
  // With verbatim set, revert answers with an error instead of changing the mode.
  state().config.smart.verbatim = parse(R"({"version":2})");
  EXPECT_EQ(reply(smart_revert(ctx, *cell)), "error: smartTooNew");
}

// A new snapshot whose rename the disk keeps refusing (a scanner holding the file open) leaves the
// old one whole: the curves it holds can still be restored, and no temporary file stays behind.
TEST_F(SmartStoreTasks, ASnapshotTheDiskCannotRenameLeavesTheOldOneWhole) {
  const auto path = *curves_snapshot_path(env);
  smart.save_curves_snapshot(state().config, 1000);
  const auto old_text = test_support::read_text(path);
  ASSERT_FALSE(old_text.empty());
  auto changed = state().config;
  changed.channels[0].curve.points[0].pwm_pct = 55;
  // The count outlasts the tries of one save, so the second snapshot fails for good. The time of
  // 1000 read back below shows that the first one is still in place.
  disk.fail(platform::FaultyFiles::Op::RenameReplace, 100, {platform::FileErrorKind::Other, "in use"},
            "curves-snapshot.json");
  smart.save_curves_snapshot(changed, 2000);
  EXPECT_EQ(test_support::read_text(path), old_text);
  // symlink_status does not follow links, so a dangling link left under the temporary name would
  // be noticed too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(settings::with_suffix(path, ".tmp"))));
  EXPECT_TRUE(logged("supervisor: smart: snapshot failed: rename " + path.string() + ": in use"));
  const auto loaded = load_curves_snapshot(*files, env);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->at_ms, 1000u);
}

TEST_F(SmartStoreTasks, RelayedRequestsAndTheirTimeOuts) {
  EXPECT_EQ(reply(smart_plan(ctx, *cell, parse("{}"))), "error: engine not connected (degraded — fans on BIOS)");
  connect();
  script("smartPlan", {.members = R"("plan":{"groups":[]})"});
  // The caller's JSON is sent on under "scenario", and only the "plan" part of the answer comes
  // back; a null plan is turned into an error.
  EXPECT_EQ(reply(smart_plan(ctx, *cell, parse(R"({"load":1})"))), R"({"groups":[]})");
  EXPECT_EQ(requests_of("smartPlan")[0].find("scenario")->find("load")->to_double(), 1);
  script("smartPlan", {.members = R"("plan":null)"});
  EXPECT_EQ(reply(smart_plan(ctx, *cell, parse("{}"))), "error: engine returned no plan");
  // The reply lacks configPath and has a negative row count; the command answers with an empty
  // path and 0 rows instead of failing.
  script("smartRecorderDump", {.members = R"("path":"p","rows":-5)"});
  EXPECT_EQ(reply(smart_recorder_dump(ctx, *cell)), R"({"path":"p","configPath":"","rows":0})");
  EXPECT_EQ(reply(smart_reset(ctx, *cell)), "null");

  script("smartPlan", {.silent = true});
  // Spawned directly because run expects the task to finish without the clock. The engine stays
  // silent, and the time-out falls between 1900 and 2100 ms.
  auto task = runtime.spawn(smart_plan(ctx, *cell, parse("{}")));
  advance(1900ms);
  EXPECT_FALSE(task.finished());
  advance(200ms);
  ASSERT_TRUE(task.finished());
  auto r = *task.wait();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("request ") && r.error().ends_with(" timed out")) << r.error();
}

}  // namespace
}  // namespace kestrova::smart
