// The configuration apply step against the program's state, settings.json in a temporary folder
// and a played engine: what is stored, saved, placed in the pending slot and pushed, in which
// order, and what the caller is answered.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "json/writer.h"
#include "sidecar/config_push.h"
#include "settings/settings_file.h"
#include "sidecar/engine_state.h"
#include "sidecar/tune_state.h"
#include "sidecar/world.h"

namespace kestrova::sidecar::test {
namespace {

// The base curve of fan1 starts at 30 °C with 20 % and the Gaming override with 60 %, so the first
// point of a pushed configuration tells which of the two is in force. If the text cannot be read,
// the expectation reports it and a default configuration is returned.
schema::KestrovaConfig base_config() {
  constexpr std::string_view text = R"({
    "channels": [{"channelId": "fan1", "kind": "fan",
                  "curve": {"points": [{"tempC": 30, "pwmPct": 20}, {"tempC": 70, "pwmPct": 100}]}}],
    "profiles": {
      "Gaming": {"channelOverrides": {"fan1": {"curve": {"points": [{"tempC": 30, "pwmPct": 60}, {"tempC": 70, "pwmPct": 100}]}}}}
    }
  })";
  auto config = schema::read_control_config_text(text);
  EXPECT_TRUE(config) << config.error();
  return config.value_or(schema::KestrovaConfig{});
}

// The first curve point of fan1 (tempC, pwmPct) in a configuration value.
std::pair<double, double> first_point(const json::Value& config) {
  const auto* channels = config.find("channels");
  // Without channels the answer is {-1, -1}, which equals no point used here. A channel that is
  // present must have a curve with at least one point, and it is taken by position, not by its id.
  if (!channels || !channels->is_array() || channels->as_array().empty()) return {-1, -1};
  const auto& points = channels->as_array().front().find("curve")->find("points")->as_array();
  return {points.front().find("tempC")->to_double(), points.front().find("pwmPct")->to_double()};
}
std::pair<double, double> first_point(const schema::KestrovaConfig& config) {
  return first_point(json::parse(schema::to_compact(config)).value());
}

// A world with an engine state cell on which the apply step runs as a task. Tests start a step
// with apply() or begin(), then compare the four places a configuration can reach: the state, the
// pending slot, the engine's requests and the settings file.
class Apply : public World {
 public:
  static EngineStateInit with_base() {
    EngineStateInit init;
    init.config = base_config();
    return init;
  }
  explicit Apply(EngineStateInit init = with_base()) { cell.emplace(ctx, std::move(init)); }
  ~Apply() {
    if (auto locked = cell->try_lock()) {
      auto shared = (*locked)->supervisor.shared();
      // The cell's lock is given up here and the slot's lock ends with the if statement below, so
      // close() runs with neither held.
      locked->release();
      std::shared_ptr<pipe::PipeLink> link;
      if (auto guard = shared.link_slot->mutex.try_lock()) link = std::exchange(shared.link_slot->link, nullptr);
      if (link) (void)runtime.block_on(link->close());
    }
    // Lets remaining tasks finish before the members they may use, such as the cell, are destroyed
    // after this body.
    runtime.run_until_idle();
  }

  EngineState& state() { return **cell->try_lock(); }
  EngineShared shared() { return state().supervisor.shared(); }
  PendingConfig pending() {
    auto s = shared();
    auto guard = s.pending_config->mutex.try_lock();
    EXPECT_TRUE(guard);
    return s.pending_config->content;
  }

  // A played engine in the link slot, as the link supervisor would put it there.
  std::shared_ptr<platform::FakeEnginePipe> connect() {
    auto engine = accept_next();
    auto [tx, rx] = rt::channel<pipe::Event>();
    auto opened = runtime.block_on(pipe::connect_engine_pipe(link_context, std::move(tx))).value();
    EXPECT_TRUE(opened);
    events.emplace(std::move(rx));
    auto s = shared();
    auto guard = s.link_slot->mutex.try_lock();
    s.link_slot->link = *opened;
    return engine;
  }

  // Starts the step and hands back its task without waiting, for tests that run two steps together
  // or must move the clock before the step can end.
  rt::TaskHandle<Result<schema::SmartSettings>> begin(schema::KestrovaConfig config, bool forget = false) {
    auto body = apply_config_step(ctx, *cell, std::move(config), forget);
    return runtime.spawn(std::move(body));
  }
  // Runs one step to its end. The wait uses real time, at most 1000 rounds of 10 ms, so about 10 s
  // of sleep before the step is given up.
  Result<schema::SmartSettings> apply(schema::KestrovaConfig config, bool forget = false) {
    auto task = begin(std::move(config), forget);
    settle();
    // Under Wine a blocking job's completion can reach the runtime's queue a moment after the job
    // counts as done: look again for a while before calling the step stuck.
    for (int i = 0; i < 1000 && !task.finished(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      settle();
    }
    // wait() is reached only by a finished task. A stuck one becomes an error with its own text,
    // which also fails the tests that compare the text of a refusal.
    if (!task.finished()) return fail(std::string("(still running)"));
    return task.wait().value();
  }

  // The configurations the engine received, in order.
  std::vector<json::Value> pushed() const {
    // Counts what arrived: a request the engine refused or left unanswered is listed too.
    std::vector<json::Value> out;
    for (const auto& r : requests())
      if (r.find("cmd")->as_string() == "setControlConfig") out.push_back(*r.find("config"));
    return out;
  }

  std::filesystem::path settings_file() const { return dir.path() / "appdata" / kAppIdentifier / "settings.json"; }
  // Empty when the file is missing, is not JSON or has no config key, so a value means that a
  // readable configuration was saved.
  std::optional<json::Value> saved_config() const {
    std::ifstream in(settings_file(), std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto value = json::parse(text);
    if (!value || !value->find("config")) return std::nullopt;
    return *value->find("config");
  }

  std::optional<EngineStateCell> cell;
  std::optional<pipe::EventReceiver> events;
};

TEST(ApplyStep, ATestInProgressRefusesAChangeOfTheActiveProfilesChannels) {
  Apply apply;
  apply.connect();
  auto running = default_tune_state();
  running.state = "running";
  apply.state().tune().set_state(running);
  const auto before = apply.state().config;
  const auto pending_before = apply.pending();

  auto changed = base_config();
  changed.channels[0].curve.points[0].pwm_pct = 35;
  auto refused = apply.apply(changed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "tuning");
  EXPECT_EQ(apply.state().config, before);
  // This refusal comes before a save revision is taken. A save that fails does use one up, as
  // WhatTheCallerIsAnswered shows with its 1 for read-only settings.
  EXPECT_EQ(apply.state().save_revision, 0u);
  EXPECT_EQ(apply.pending().revision, pending_before.revision);
  EXPECT_EQ(apply.pending().config, pending_before.config);
  EXPECT_FALSE(std::filesystem::exists(apply.settings_file()));
  EXPECT_TRUE(apply.requests().empty());

  // A change beside the channels goes through during the test.
  auto beside = base_config();
  beside.engine.telemetry_interval_ms = 500;
  auto accepted = apply.apply(beside);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(apply.state().config.engine.telemetry_interval_ms, 500u);
  EXPECT_EQ(apply.pushed().size(), 1u);
}

// The request differs from what may be stored in three ways: another rig, a named active profile
// and points in falling order. After the correction the same curve must reach the state, the slot,
// the engine and the file.
TEST(ApplyStep, StoresWithTheRigInForceWithoutProfileActiveAndWithSortedPoints) {
  EngineStateInit init;
  init.config = base_config();
  init.config.rig.tower_size = "full";
  Apply apply(std::move(init));
  apply.connect();

  auto next = base_config();
  next.rig.tower_size = "mini";
  next.engine.profile_active = "Gaming";
  // After the swap the points are (70, 100) and (30, 20), so index 1 is the 30 °C point and
  // becomes (30, 25). Sorting brings it to the front; unsorted, first_point would give (70, 100).
  std::swap(next.channels[0].curve.points[0], next.channels[0].curve.points[1]);
  next.channels[0].curve.points[1].pwm_pct = 25;  // now the 30 °C point
  auto result = apply.apply(next);
  ASSERT_TRUE(result) << result.error();

  const auto& stored = apply.state().config;
  EXPECT_EQ(stored.rig.tower_size, "full");
  EXPECT_FALSE(stored.engine.profile_active);
  EXPECT_EQ(first_point(stored), (std::pair<double, double>{30, 25}));

  auto pending = apply.pending();
  ASSERT_TRUE(pending.config);
  EXPECT_EQ(pending.revision, 1u);
  EXPECT_FALSE(pending.config->engine.profile_active);
  EXPECT_EQ(first_point(*pending.config), (std::pair<double, double>{30, 25}));

  auto pushed = apply.pushed();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(first_point(pushed[0]), (std::pair<double, double>{30, 25}));
  // Absent is written as null; the base profile is in force.
  EXPECT_TRUE(pushed[0].find("engine")->find("profileActive")->is_null());

  auto saved = apply.saved_config();
  ASSERT_TRUE(saved);
  EXPECT_EQ(first_point(*saved), (std::pair<double, double>{30, 25}));
  EXPECT_EQ(saved->find("rig")->find("towerSize")->as_string(), "full");
}

// Gaming is active at the start. If the request still has it, its override is merged into the
// channels that are pushed, giving 60. If the request drops it, the active name is cleared,
// profile_auto turns false and the base curve goes out, giving 20.
TEST(ApplyStep, TheActiveProfileIsKeptWhileItExistsAndElseTheBaseIsUsed) {
  struct Case {
    bool keep_gaming;
    std::string active_after;
    bool auto_after;
    double pushed_pwm;
  };
  for (const auto& c : {Case{true, "Gaming", true, 60}, Case{false, "", false, 20}}) {
    EngineStateInit init;
    init.config = base_config();
    init.active_profile = "Gaming";
    Apply apply(std::move(init));
    apply.state().profile_auto = true;
    apply.connect();
    auto next = base_config();
    if (!c.keep_gaming) next.profiles.clear();
    auto result = apply.apply(next);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(apply.state().active_profile, c.active_after);
    EXPECT_EQ(apply.state().profile_auto, c.auto_after);
    ASSERT_EQ(apply.pushed().size(), 1u);
    EXPECT_EQ(first_point(apply.pushed()[0]).second, c.pushed_pwm);
    EXPECT_EQ(first_point(*apply.pending().config).second, c.pushed_pwm);
  }
}

// The save decides first: if it fails, its error is the answer and the engine is not asked. If it
// succeeds, an engine's refusal or silence is still an error, but one that says the change was
// saved; having no engine at all is a success.
TEST(ApplyStep, WhatTheCallerIsAnswered) {
  const std::string read_only = "settings not saved: settings.json could not be read at startup; restart Kestrova to load it";
  struct Case {
    const char* name;
    bool linked;
    Reply reply;
    bool settings_read_only;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"accepted", true, Reply{}, false, std::nullopt},
      {"no engine", false, Reply{}, false, std::nullopt},
      // Saved, but not in force in the engine: said so, with the engine's or the request's words.
      {"refused", true, Reply{.error = "bad config"}, false, "saved, not applied by the engine: bad config"},
      {"refused without a text", true, Reply{.bare_refusal = true}, false,
       "saved, not applied by the engine: engine returned ok:false"},
      {"engine gone quiet", true, Reply{.silent = true}, false, "saved, not applied by the engine: request 1 timed out"},
      // Not saved: the save's error comes first, whatever the engine answered.
      {"read-only settings", true, Reply{}, true, read_only},
      {"read-only settings, no engine", false, Reply{}, true, read_only},
      {"read-only settings, refused", true, Reply{.error = "bad config"}, true, read_only},
  };
  for (const auto& c : cases) {
    EngineStateInit init;
    init.config = base_config();
    init.settings_read_only = c.settings_read_only;
    Apply apply(std::move(init));
    if (c.linked) apply.connect();
    apply.script("setControlConfig", c.reply);
    auto next = base_config();
    next.channels[0].curve.points[0].pwm_pct = 33;
    next.smart.ceiling_c = 77;
    auto task = apply.begin(next);
    // A silent engine ends only by the request's time limit, which 5 s on the clock is enough to
    // pass.
    apply.advance(5s);
    ASSERT_TRUE(task.finished()) << c.name;
    auto result = task.wait().value();
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(result->ceiling_c, 77.0) << c.name;
    }
    // Saved: the configuration is in force and waits for the next connection, whatever the engine
    // answered. Not saved: it was taken back, and nothing reached the engine.
    const bool saved = !c.settings_read_only;
    EXPECT_EQ(first_point(apply.state().config).second, saved ? 33 : 20) << c.name;
    if (saved) {
      EXPECT_EQ(first_point(*apply.pending().config).second, 33) << c.name;
    }
    // Read-only settings leave this at 0 even with an engine linked, so the scripted refusal in
    // the last case is never sent.
    EXPECT_EQ(apply.pushed().size(), c.linked && saved ? 1u : 0u) << c.name;
    EXPECT_EQ(apply.saved_config().has_value(), !c.settings_read_only) << c.name;
    // A revision is used up whether or not the save succeeds.
    EXPECT_EQ(apply.state().save_revision, 1u) << c.name;
  }
}

TEST(ApplyStep, AnOlderConfigurationNeverOverwritesANewerOneAtTheEngine) {
  Apply apply;
  apply.connect();
  auto older = base_config();
  older.channels[0].curve.points[0].pwm_pct = 31;
  auto newer = base_config();
  newer.channels[0].curve.points[0].pwm_pct = 42;
  // Both are built before either is saved or pushed.
  auto first = apply.begin(older);
  auto second = apply.begin(newer);
  apply.settle();
  ASSERT_TRUE(first.finished());
  ASSERT_TRUE(second.finished());
  EXPECT_TRUE(first.wait().value());
  EXPECT_TRUE(second.wait().value());

  // The older configuration may or may not reach the engine, so only the last push is checked. The
  // slot, the file and the state must all hold 42, from the step started second.
  auto pushed = apply.pushed();
  ASSERT_FALSE(pushed.empty());
  EXPECT_EQ(first_point(pushed.back()).second, 42);
  EXPECT_EQ(apply.pending().revision, 2u);
  EXPECT_EQ(first_point(*apply.pending().config).second, 42);
  EXPECT_EQ(first_point(*apply.saved_config()).second, 42);
  EXPECT_EQ(first_point(apply.state().config).second, 42);
}

// Works on the slot and the push directly, with revisions 5 and 4 set by hand, so the late arrival
// of an older configuration does not depend on how tasks interleave.
TEST(ApplyStep, AnOlderConfigurationIsNeitherStoredNorPushedOnceANewerOneIsPending) {
  Apply apply;
  apply.connect();
  auto newer = base_config();
  newer.channels[0].curve.points[0].pwm_pct = 42;
  auto stored = apply.runtime.block_on(store_pending_config(apply.shared(), PendingConfig{newer, 5})).value();
  EXPECT_TRUE(stored);
  auto older = base_config();
  older.channels[0].curve.points[0].pwm_pct = 31;
  stored = apply.runtime.block_on(store_pending_config(apply.shared(), PendingConfig{older, 4})).value();
  EXPECT_FALSE(stored);
  EXPECT_EQ(apply.pending().revision, 5u);
  EXPECT_EQ(first_point(*apply.pending().config).second, 42);

  auto push = send_config(apply.ctx, apply.shared(), older, 4);
  auto task = apply.runtime.spawn(std::move(push));
  apply.settle();
  ASSERT_TRUE(task.finished());
  // Skipping an outdated push counts as success: the newer configuration in the slot has replaced
  // it, so there is nothing to report.
  EXPECT_TRUE(task.wait().value());
  EXPECT_TRUE(apply.pushed().empty());

  // The same revision again is the newest: it is pushed.
  auto again = send_config(apply.ctx, apply.shared(), newer, 5);
  auto again_task = apply.runtime.spawn(std::move(again));
  apply.settle();
  ASSERT_TRUE(again_task.finished());
  EXPECT_TRUE(again_task.wait().value());
  EXPECT_EQ(apply.pushed().size(), 1u);
}

// A snapshot is taken on entering Active, not on each apply while in it. The count goes from 0 to
// 1 on the first apply, stays 1 on the repeat, and reaches 2 after leaving for Trial and coming
// back. No engine is connected, so this needs none.
TEST(ApplyStep, SwitchingSmartToActiveKeepsOneCurvesSnapshot) {
  Apply apply;
  auto next = base_config();
  next.smart.mode = schema::SmartMode::Active;
  ASSERT_TRUE(apply.apply(next));
  EXPECT_EQ(apply.smart.snapshots, 1);
  ASSERT_TRUE(apply.apply(next));
  EXPECT_EQ(apply.smart.snapshots, 1);
  next.smart.mode = schema::SmartMode::Trial;
  ASSERT_TRUE(apply.apply(next));
  next.smart.mode = schema::SmartMode::Active;
  ASSERT_TRUE(apply.apply(next));
  EXPECT_EQ(apply.smart.snapshots, 2);
}

// The base configuration with a smart model "t1" in force.
EngineStateInit with_model_in_force() {
  EngineStateInit init;
  init.config = base_config();
  schema::SmartModel model;
  model.tune_id = "t1";
  model.fingerprint = "fp";
  // Only the starting state gets the model. Requests built from base_config() have none, which is
  // what lets the tests tell keeping from forgetting.
  init.config.smart.model = model;
  return init;
}

// A request without a model is ambiguous by itself; the forget flag decides. With it, the model is
// archived under its tune id, the configuration loses it and tune_text_slot gives nothing.
TEST(ApplyStep, ForgettingArchivesTheModelInForce) {
  Apply apply(with_model_in_force());
  auto next = base_config();
  ASSERT_TRUE(apply.apply(next, /*forget=*/true));
  EXPECT_EQ(apply.smart.archived, std::vector<std::string>{"t1 forgotten"});
  EXPECT_FALSE(apply.state().config.smart.model);
  EXPECT_FALSE(tune_text_slot(apply.state().tune()));

  // Without the forget flag a push without a model keeps the model in force.
  Apply kept(with_model_in_force());
  ASSERT_TRUE(kept.apply(base_config()));
  EXPECT_TRUE(kept.smart.archived.empty());
  ASSERT_TRUE(kept.state().config.smart.model);
  EXPECT_EQ(tune_text_slot(kept.state().tune()), "t1");
}

// A model the archive could never take is not forgotten: it would be gone after a restart. The
// change is refused whole, and a change that forgets nothing goes through.
TEST(ApplyStep, AForgetTheArchiveCouldNeverHoldIsRefused) {
  Apply apply(with_model_in_force());
  apply.smart.archive_refusal = "models.json is too big";
  auto next = base_config();
  next.channels[0].curve.points[0].pwm_pct = 37;
  auto refused = apply.apply(next, /*forget=*/true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "models: models.json is too big");
  ASSERT_TRUE(apply.state().config.smart.model);
  EXPECT_EQ(apply.state().config.smart.model->tune_id, "t1");
  EXPECT_NE(first_point(apply.state().config).second, 37);
  EXPECT_TRUE(apply.smart.archived.empty());

  // The same request without the flag succeeds while the archive still refuses: nothing has to be
  // archived, so the refusal is not met.
  ASSERT_TRUE(apply.apply(next));
  EXPECT_EQ(first_point(apply.state().config).second, 37);
  ASSERT_TRUE(apply.state().config.smart.model);
}

// A change the disk refuses (full, or the settings read-only since the start) is taken back
// whole: memory, the active profile, the engine, the pending slot, the snapshot and the archive
// stay as they were, so a restart finds what the page is shown (never a model both in force and
// archived as forgotten).
TEST(ApplyStep, AChangeTheDiskRefusesIsTakenBackWhole) {
  struct Case {
    const char* name;
    bool read_only;
  };
  for (const auto& c : {Case{"a full disk", false}, Case{"read-only settings", true}}) {
    SCOPED_TRACE(c.name);
    auto init = with_model_in_force();
    init.settings_read_only = c.read_only;
    init.active_profile = "Gaming";
    Apply apply(std::move(init));
    apply.connect();
    const auto before = apply.state().config;
    const auto pending_before = apply.pending();
    // The request touches everything that would need undoing: a curve, the active profile through
    // the cleared list, a snapshot through the switch to Active, and the model through the forget
    // flag.
    auto next = base_config();
    next.channels[0].curve.points[0].pwm_pct = 37;
    next.profiles.clear();
    next.smart.mode = schema::SmartMode::Active;
    if (!c.read_only) apply.disk.fill_disk(true);
    auto refused = apply.apply(next, /*forget=*/true);
    ASSERT_FALSE(refused);
    if (c.read_only) {
      EXPECT_EQ(refused.error(), settings::kReadOnlyRefusal);
    }
    EXPECT_EQ(apply.state().config, before);
    EXPECT_EQ(apply.state().active_profile, "Gaming");
    EXPECT_EQ(tune_text_slot(apply.state().tune()), "t1");
    EXPECT_TRUE(apply.smart.archived.empty());
    EXPECT_EQ(apply.smart.snapshots, 0);
    EXPECT_TRUE(apply.pushed().empty());
    EXPECT_EQ(apply.pending().revision, pending_before.revision);
    EXPECT_EQ(apply.pending().config, pending_before.config);
    EXPECT_FALSE(std::filesystem::exists(apply.settings_file()));
  }
}

// What is logged depends on whether an answer came back. A reply with an error or a bare refusal
// is logged as the engine's refusal; a timeout or a closed pipe as a failed push. Without a link
// nothing is logged or sent.
TEST(ConfigPush, FailuresAreLoggedAsTheEnginesRefusalOrAsAFailedRequest) {
  struct Case {
    bool linked;
    Reply reply;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {false, Reply{}, {}},
      {true, Reply{}, {}},
      // The engine's own words decide nothing, however they read.
      {true, Reply{.error = "request too large"},
       {"smart: the engine refused the config (request too large); applied on reconnect"}},
      {true, Reply{.error = "pipe config invalid"},
       {"smart: the engine refused the config (pipe config invalid); applied on reconnect"}},
      {true, Reply{.bare_refusal = true},
       {"smart: the engine refused the config (engine returned ok:false); applied on reconnect"}},
      {true, Reply{.silent = true}, {"smart: live push failed (request 1 timed out); applied on reconnect"}},
      {true, Reply{.close = true}, {"smart: live push failed (pipe closed before response); applied on reconnect"}},
  };
  for (const auto& c : cases) {
    Apply apply;
    if (c.linked) apply.connect();
    apply.script("setControlConfig", c.reply);
    auto push = push_config_to_engine(apply.ctx, apply.shared(), base_config(), 1, "smart");
    auto task = apply.runtime.spawn(std::move(push));
    apply.advance(5s);
    ASSERT_TRUE(task.finished());
    EXPECT_EQ(apply.program_log(), c.logged) << (c.reply.error ? *c.reply.error : "");
    // The request reaches a linked engine in each of these cases, even where the pipe closes
    // before the answer.
    EXPECT_EQ(apply.pushed().size(), c.linked ? 1u : 0u);
  }
}

}  // namespace
}  // namespace kestrova::sidecar::test
