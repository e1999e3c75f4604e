/*
 * Runs the sidecar's commands against a scripted engine and compares the text of the answers,
 * where "null" means success and "error: " introduces a refusal. A typical test connects, scripts
 * an engine reply, runs a command, and then looks at the stored configuration, the pending slot,
 * the recorded requests, the emitted events and the settings file. The place of connect() in a
 * test matters: a command run before it finds no link in the slot. Tests that need a different
 * initial state, such as read-only settings, build a second harness beside the fixture's own. Time
 * is virtual, so timeouts are reached by advancing the runtime.
 */
#include <gtest/gtest.h>

#include "sidecar/commands.h"
#include "sidecar/health.h"
#include "sidecar/status.h"
#include "sidecar_commands/harness.h"

namespace kestrova::sidecar {
namespace {

using test::Harness;
using test::Reply;

class Commands : public ::testing::Test {
 protected:
  Commands() : h(EngineStateInit{.config = test::sample_config()}) {}

  std::string reply(rt::Async<CommandReply> body) { return h.reply(std::move(body)); }
  EngineState& state() { return h.state(); }

  // Marks a test as running without starting one: the tune state is copied, its state word changed
  // and the copy stored back, so its other fields keep their values.
  void start_test() {
    auto tune = state().supervisor.shared().tune;
    auto s = tune->state();
    s.state = "running";
    tune->set_state(s);
  }

  // The stored configuration with the 30 °C point of fan1 (the first once sorted) at `pwm`.
  schema::KestrovaConfig with_fan_pwm(double pwm) {
    // A copy, so the state's own configuration stays as it is until a command stores the new one.
    auto config = state().config;
    // The point is found by its temperature because the sample lists 70 °C before 30 °C; an index
    // would pick a different point before and after sorting.
    for (auto& p : config.channels[0].curve.points)
      if (p.temp_c == 30) p.pwm_pct = pwm;
    return config;
  }

  // The duty now stored for the 30 °C point, 20 for the untouched sample; -1 means the curve has
  // no such point.
  double stored_pwm() {
    for (const auto& p : state().config.channels[0].curve.points)
      if (p.temp_c == 30) return p.pwm_pct;
    return -1;
  }


  Harness h;
};

// ---------------------------------------------------------------------------------------------
// Configuration

TEST_F(Commands, GetConfigAnswersTheStoredConfiguration) {
  EXPECT_EQ(reply(get_config(h.cell())), schema::control_config_to_json(state().config));
}

TEST_F(Commands, SetConfigReachesTheEngineAndTheFile) {
  // With a link in the slot the change is pushed at once; without one it would only wait for the
  // next connection.
  h.connect();
  auto config = with_fan_pwm(35);
  config.rig.zones.clear();
  // Copied before the command runs, since state().config is what the command replaces. The
  // submitted configuration has its zones cleared, and the stored rig must still equal this copy.
  const auto rig = state().config.rig;
  ShellHooks hooks;
  int hook_calls = 0;
  hooks.smart_settings_stored = [&](const schema::SmartSettings&) { ++hook_calls; };
  EXPECT_EQ(reply(set_config(h.ctx, h.cell(), config, false, &hooks)), "null");
  ASSERT_EQ(h.requests_of("setControlConfig").size(), 1u);
  // first_fan_pwm() reads the first point as sent. The sample begins with 70 °C at 100, so 35 also
  // shows that the points were sorted before the push.
  EXPECT_EQ(test::first_fan_pwm(*h.requests_of("setControlConfig")[0].find("config")), 35);
  EXPECT_EQ(state().config.channels[0].curve.points[0].pwm_pct, 35) << "stored with its points sorted";
  EXPECT_EQ(state().config.rig, rig) << "the rig changes only through the rig command";
  EXPECT_NE(h.settings_text().find("\"pwmPct\": 35"), std::string::npos) << h.settings_text();
  EXPECT_EQ(hook_calls, 1);
}

TEST_F(Commands, SetConfigAnnouncesSmartSettingsOnlyWhenTheyCameBackChanged) {
  auto config = state().config;
  config.smart = schema::default_smart_settings();
  // Normalised beforehand, so the command's own normalisation finds nothing to change and there is
  // no event to send.
  schema::normalise_smart_settings(config.smart);
  EXPECT_EQ(reply(set_config(h.ctx, h.cell(), config, false)), "null");
  EXPECT_TRUE(h.emitter.named("smart-config").empty());

  config.smart.ceiling_c = 1000;  // clamped by the normalisation
  EXPECT_EQ(reply(set_config(h.ctx, h.cell(), config, false)), "null");
  auto sent = h.emitter.named("smart-config");
  // The first call sent none, so this one event belongs to the second call. Its payload is the
  // stored, clamped settings and not the 1000 that was submitted.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload, schema::serialize_smart_settings(state().config.smart));
}

TEST_F(Commands, SetConfigWhileOfflineWaitsInTheSlot) {
  EXPECT_EQ(reply(set_config(h.ctx, h.cell(), with_fan_pwm(44), false)), "null");
  // With no engine the command still succeeds, because the new configuration is stored and the
  // slot holds it for the next connection.
  EXPECT_EQ(h.pending_pwm(), 44);
  EXPECT_TRUE(h.requests().empty());
}

TEST_F(Commands, DuringATestACurveChangeIsRefusedAndOtherChangesPass) {
  h.connect();
  // Storing the unchanged configuration first creates the settings file, so the comparison after
  // the refusal is made against real content.
  ASSERT_EQ(reply(set_config(h.ctx, h.cell(), state().config, false)), "null");
  const auto before = h.settings_text();
  // Drops the push made by the call above; any request seen after the refusal would then come from
  // the refused change.
  h.clear_requests();
  start_test();
  EXPECT_EQ(reply(set_config(h.ctx, h.cell(), with_fan_pwm(90), false)), "error: tuning");
  EXPECT_EQ(h.settings_text(), before);
  EXPECT_TRUE(h.requests().empty());
  // Still the sample's 20: the refusal came before the submitted 90 reached the state.
  EXPECT_EQ(stored_pwm(), 20);

  // The test is still marked as running here, but the curves are equal to the stored ones, so the
  // change of the noise target goes through.
  auto quieter = state().config;
  quieter.noise_budget.target_dba = 25;
  EXPECT_EQ(reply(set_config(h.ctx, h.cell(), quieter, false)), "null");
  EXPECT_EQ(state().config.noise_budget.target_dba, 25);
}

TEST_F(Commands, SetConfigRefusalsTellASavedChangeTheEngineRefusedFromOneNotSaved) {
  // Saved, then refused by the engine: the refusal says so and keeps the engine's own words.
  h.connect();
  h.script("setControlConfig", Reply{.error = "channel fan9 unknown"});
  EXPECT_EQ(reply(set_config(h.ctx, h.cell(), with_fan_pwm(50), false)),
            "error: saved, not applied by the engine: channel fan9 unknown");
  // The engine's refusal does not empty the slot: 50 stays both in the file and in line for the
  // next connection.
  EXPECT_EQ(h.pending_pwm(), 50) << "stored and waiting for the next connection";
  EXPECT_TRUE(std::filesystem::exists(h.settings_path()));

  // Not saved: the save's own error, even when the engine refused the change as well.
  Harness ro(EngineStateInit{.config = test::sample_config(), .settings_read_only = true});
  ro.connect();
  ro.script("setControlConfig", Reply{.error = "channel fan9 unknown"});
  // run() gives two layers: the outer result says whether the task ended properly, the inner one
  // is the command's own answer.
  auto r = ro.run(set_config(ro.ctx, ro.cell(), with_fan_pwm(60), false));
  ASSERT_TRUE(r);
  // Both the save and the push fail here, and the save's error wins. The "saved, not applied"
  // wording would be untrue for a change that is not on disk.
  EXPECT_EQ(*r, CommandReply(fail(std::string(settings::kReadOnlyRefusal))));
}

TEST_F(Commands, ImportConfigRefusals) {
  auto newer = state().config;
  // One above the version 1 named in the message, the smallest number that counts as newer.
  newer.schema_version = 2;
  EXPECT_EQ(reply(import_config(h.ctx, h.cell(), newer)),
            "error: config schemaVersion 2 is newer than this Kestrova understands (1)");
  start_test();
  EXPECT_EQ(reply(import_config(h.ctx, h.cell(), with_fan_pwm(1))), "error: tuning");
  EXPECT_EQ(stored_pwm(), 20);
  // Nothing else in this test saves, so a file here would mean that one of the two refused imports
  // had been written.
  EXPECT_FALSE(std::filesystem::exists(h.settings_path()));
}

TEST_F(Commands, ImportConfigStoresSavesAndPushes) {
  h.connect();
  // The selected profile is one the import lacks. Afterwards both the name and the automatic flag
  // must be cleared, or the state would point at a profile that no longer exists.
  state().active_profile = "Quiet";
  state().profile_auto = true;
  auto imported = with_fan_pwm(15);
  imported.profiles.erase("Quiet");
  imported.engine.boot_control = true;  // the stored configuration has it off
  // The opposite of set_config, which keeps the stored rig whatever the submitted one says.
  imported.rig.zones.clear();
  EXPECT_EQ(reply(import_config(h.ctx, h.cell(), imported)), "null");
  EXPECT_FALSE(state().config.engine.boot_control) << "an import never switches boot control on";
  EXPECT_TRUE(state().config.rig.zones.empty()) << "the rig comes with the import";
  EXPECT_EQ(state().active_profile, "");
  EXPECT_FALSE(state().profile_auto);
  ASSERT_EQ(h.requests_of("setControlConfig").size(), 1u);
  EXPECT_EQ(test::first_fan_pwm(*h.requests_of("setControlConfig")[0].find("config")), 15);
  EXPECT_NE(h.settings_text().find("\"pwmPct\": 15"), std::string::npos);
}

TEST_F(Commands, AnImportTheEngineRefusesIsReported) {
  h.connect();
  h.script("setControlConfig", Reply{.error = "too many channels"});
  // The engine's words come back bare, without the "saved, not applied by the engine" prefix that
  // set_config puts before them.
  EXPECT_EQ(reply(import_config(h.ctx, h.cell(), with_fan_pwm(15))), "error: too many channels");
  EXPECT_NE(h.log_text().find("[kestrova] import_config: engine refused the imported config (too many channels)"),
            std::string::npos);
  EXPECT_EQ(stored_pwm(), 15) << "stored, and waiting in the slot";
  EXPECT_EQ(h.pending_pwm(), 15);

  // A push that does not get through is applied on reconnect: success, and a log line.
  h.script("setControlConfig", Reply{.silent = true});
  // Spawned instead of run through reply(): the engine stays silent, so the test itself has to
  // move the clock past the request timeout before the command can end.
  auto task = h.runtime.spawn(import_config(h.ctx, h.cell(), with_fan_pwm(16)));
  h.advance(5s);
  ASSERT_TRUE(task.finished());
  EXPECT_EQ(task.wait().value(), CommandReply(std::string("null")));
  // The search text stops before the request number, so the check does not depend on how many
  // requests went out earlier.
  EXPECT_NE(h.log_text().find("[kestrova] import_config: live push failed (request "), std::string::npos);
}

TEST_F(Commands, AnImportThatCannotBeSavedIsStillPushed) {
  Harness ro(EngineStateInit{.config = test::sample_config(), .settings_read_only = true});
  ro.connect();
  auto imported = test::sample_config();
  // All points get the same duty, so the imported curve differs from the sample's whatever the
  // order of its points.
  for (auto& p : imported.channels[0].curve.points) p.pwm_pct = 77;
  auto r = ro.run(import_config(ro.ctx, ro.cell(), imported));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, CommandReply(fail(std::string(settings::kReadOnlyRefusal))));
  // The answer is the save's error, yet the push went out: a failed save does not keep the import
  // from the running engine.
  ASSERT_EQ(ro.requests_of("setControlConfig").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Engine status

TEST_F(Commands, StatusBeforeTheEngineWasEverReached) {
  EXPECT_EQ(reply(get_engine_status(h.cell())),
            R"({"connected":false,"elevated":false,"pawnIoInstalled":false,"controllableCount":0,"conflictors":[],"summary":"engine not connected"})");
  // The answers are JSON texts, so a single word comes with its quotes.
  EXPECT_EQ(reply(engine_health(h.cell())), R"("disconnected")");
  EXPECT_EQ(reply(get_engine_runtime(h.cell())), pipe::serialize_engine_runtime(pipe::EngineRuntime{}));
  EXPECT_EQ(reply(get_boot_info(h.ctx, h.cell())),
            R"({"autoReconnect":true,"serviceStatus":"not_installed","engineHealth":"disconnected","settingsRepaired":false,"settingsReadOnly":false,"serviceAvailable":true})");

  // connect() fills the link slot but stores no driver health, which is why the status reads
  // connected and still "connecting…" until the health is stored below.
  h.connect();
  EXPECT_NE(reply(get_engine_status(h.cell())).find(R"("connected":true)"), std::string::npos);
  EXPECT_NE(reply(get_engine_status(h.cell())).find(R"("summary":"engine connecting…")"), std::string::npos);
  store_driver_health(h.shared(), pipe::DriverHealth{.elevated = true, .controllable_count = 4, .conflictors = {"fanapp"}, .summary = "ok"});
  EXPECT_EQ(reply(get_engine_status(h.cell())),
            R"({"connected":true,"elevated":true,"pawnIoInstalled":false,"controllableCount":4,"conflictors":["fanapp"],"summary":"ok"})");
  EXPECT_EQ(reply(get_engine_health_snapshot(h.cell())), pipe::serialize_health_snapshot(build_health_snapshot(h.shared())));
}

// Pins the order of the checks: no link gives "disconnected", then a fail-safe or an old loop
// gives "degraded", and the rest is "connected".
TEST(EngineHealthWord, FollowsConnectionFailSafeAndLoopAge) {
  struct Case {
    bool connected;
    bool failsafe;
    std::optional<std::uint64_t> loop_age;
    std::string_view word;
  };
  // The limit is 5000 ms and belongs to the degraded side: an age of 5000 is degraded, 4999 is
  // not. An unknown age counts as connected.
  const std::vector<Case> cases = {
      {false, false, std::nullopt, "disconnected"}, {true, false, std::nullopt, "connected"},
      {true, true, 10, "degraded"},                {true, false, 5000, "degraded"},
      {true, false, 4999, "connected"},
  };
  for (const auto& c : cases) {
    EngineStatus s;
    s.connected = c.connected;
    s.stale_ms = 5000;
    s.loop_age_ms = c.loop_age;
    if (c.failsafe) s.failsafe = pipe::LastFailsafe{.reason = "x"};
    EXPECT_EQ(engine_health_word(s), c.word);
  }
}

TEST_F(Commands, BootInfoReportsTheServiceAndTheLoadFlags) {
  Harness ro(EngineStateInit{.auto_reconnect = false, .settings_repaired = true, .settings_read_only = true});
  // Installed in a state reported as "other"; the earlier test, with no service installed, gets
  // "not_installed".
  ro.services.install("KestrovaEngine", platform::ServiceState::Other);
  auto r = ro.run(get_boot_info(ro.ctx, ro.cell()));
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r,
            R"({"autoReconnect":false,"serviceStatus":"other","engineHealth":"disconnected","settingsRepaired":true,"settingsReadOnly":true,"serviceAvailable":true})");
}

// ---------------------------------------------------------------------------------------------
// Telemetry and sensors

TEST_F(Commands, TelemetryFrameAndTheFastRate) {
  EXPECT_EQ(reply(get_telemetry(h.cell())), R"({"ts":0,"values":{}})");
  {
    // The inner scope releases the telemetry lock before the command below needs it. The values go
    // in as b, a and come out sorted by key.
    auto s = h.shared();
    auto guard = s.telemetry->mutex.try_lock();
    s.telemetry->replace(TelemetryCache{.ts = 17, .values = {{"b", 2.5}, {"a", 40.0}}});
  }
  EXPECT_EQ(reply(get_telemetry(h.cell())), R"({"ts":17,"values":{"a":40.0,"b":2.5}})");
  // Polled, the next frame's text is written as it comes; not polled, at the next call: either way
  // the answer is the latest frame.
  auto replace = [&](TelemetryCache frame) {
    auto s = h.shared();
    auto guard = s.telemetry->mutex.try_lock();
    s.telemetry->replace(std::move(frame));
  };
  replace(TelemetryCache{.ts = 18, .values = {{"a", 41.0}}});
  // Frame 18 is replaced before anyone asks for it, so the next answer must be 19, with no trace
  // of the older text.
  replace(TelemetryCache{.ts = 19, .values = {{"a", 42.0}, {"c", 1.0}}});
  EXPECT_EQ(reply(get_telemetry(h.cell())), R"({"ts":19,"values":{"a":42.0,"c":1.0}})");
  // An empty frame replaces the values as well; nothing is carried over from frame 19.
  replace(TelemetryCache{.ts = 20, .values = {}});
  EXPECT_EQ(reply(get_telemetry(h.cell())), R"({"ts":20,"values":{}})");
  replace(TelemetryCache{.ts = 21, .values = {{"b", 3.0}}});
  EXPECT_EQ(reply(get_telemetry(h.cell())), R"({"ts":21,"values":{"b":3.0}})");

  // Without an engine the flag is only remembered.
  EXPECT_EQ(reply(set_telemetry_fast(h.ctx, h.cell(), true)), "null");
  EXPECT_TRUE(h.shared().telemetry_fast->load());
  // The flag was set to true while offline, so the same request after connecting changes nothing
  // and sends nothing.
  h.connect();
  EXPECT_EQ(reply(set_telemetry_fast(h.ctx, h.cell(), true)), "null");
  EXPECT_TRUE(h.requests().empty()) << "unchanged: the engine is not asked";

  struct Case {
    std::uint32_t configured;
    bool on;
    std::uint64_t sent;
  };
  // A configured interval of 100 ms is sent as it is, fast or not. With 0 the rate depends on the
  // flag: 1000 ms normally, 250 ms when fast.
  for (const auto& c : std::vector<Case>{{100, false, 100}, {100, true, 100}, {0, false, 1000}, {0, true, 250}}) {
    {
      auto s = h.shared();
      auto guard = s.pending_config->mutex.try_lock();
      s.pending_config->content.config->engine.telemetry_interval_ms = c.configured;
      // The flag starts as the opposite of what is asked for; an equal value would count as
      // unchanged and no subscribe would go out.
      s.telemetry_fast->store(!c.on);
    }
    h.clear_requests();
    EXPECT_EQ(reply(set_telemetry_fast(h.ctx, h.cell(), c.on)), "null");
    ASSERT_EQ(h.requests_of("subscribe").size(), 1u);
    EXPECT_EQ(h.requests_of("subscribe")[0].find("intervalMs")->as_uint(), c.sent) << c.configured << " " << c.on;
  }

  h.script("subscribe", Reply{.error = "busy"});
  // The last case left the flag true, so this is a real change and reaches the engine, which
  // refuses it.
  EXPECT_EQ(reply(set_telemetry_fast(h.ctx, h.cell(), false)), "error: busy");
  EXPECT_FALSE(h.shared().telemetry_fast->load()) << "the flag stays for the next connection";
}

TEST_F(Commands, ListSensors) {
  EXPECT_EQ(reply(list_sensors(h.ctx, h.cell())), "error: engine not connected (degraded — fans on BIOS)");
  h.connect();
  EXPECT_EQ(reply(list_sensors(h.ctx, h.cell())), R"({"hardware":[]})");
  EXPECT_EQ(h.log_text().find("list_sensors"), std::string::npos);

  // An object where an array belongs: the answer is the same empty list as before, but this time
  // the log says why.
  h.script("enumerate", Reply{.members = R"("hardware":{"id":"x"})"});
  EXPECT_EQ(reply(list_sensors(h.ctx, h.cell())), R"({"hardware":[]})");
  EXPECT_NE(h.log_text().find("[kestrova] list_sensors: failed to parse `hardware` array ("), std::string::npos);

  h.script("enumerate", Reply{.members = R"("hardware":[{"id":"/cpu/0","kind":"Cpu","name":"CPU","sensors":[]}])"});
  auto listed = reply(list_sensors(h.ctx, h.cell()));
  EXPECT_NE(listed.find(R"("id":"/cpu/0")"), std::string::npos) << listed;

  h.script("enumerate", Reply{.error = "no hardware access"});
  EXPECT_EQ(reply(list_sensors(h.ctx, h.cell())), "error: no hardware access");
}

TEST(Orderings, StableByRank) {
  struct Finding {
    std::string severity;
    int n;
  };
  // "Bad" with a capital and "other" have no rank, so they go last in their input order, 3 before
  // 6. The two "bad" entries also keep theirs, 2 before 5.
  std::vector<Finding> findings = {{"info", 1}, {"bad", 2}, {"other", 3}, {"warn", 4}, {"bad", 5}, {"Bad", 6}};
  sort_findings_by_severity(findings);
  std::vector<int> order;
  for (const auto& f : findings) order.push_back(f.n);
  EXPECT_EQ(order, (std::vector<int>{2, 5, 4, 1, 3, 6}));

  // The ranked keys come first as coolant, vrm, case; "x" and "a" have no rank and stay in input
  // order, not alphabetical.
  std::vector<std::string> keys = {"vrm", "x", "coolant", "case", "a"};
  sort_sensor_keys(keys);
  EXPECT_EQ(keys, (std::vector<std::string>{"coolant", "vrm", "case", "x", "a"}));
}

// ---------------------------------------------------------------------------------------------
// Channel relays and lab injection

TEST_F(Commands, RelaysNeedALinkAndPassTheirArgumentsOn) {
  EXPECT_EQ(reply(set_channel_manual(h.ctx, h.cell(), "fan1", 150, 0)),
            "error: engine not connected (degraded — fans on BIOS)");
  EXPECT_EQ(reply(set_emergency(h.ctx, h.cell(), true)), "error: engine not connected (degraded — fans on BIOS)");
  h.connect();
  // The duty of -5 reaches the engine unchanged: the relay passes the number on and does not limit
  // it.
  EXPECT_EQ(reply(set_channel_manual(h.ctx, h.cell(), "fan1", -5, 3000)), "null");
  EXPECT_EQ(reply(clear_channel_manual(h.ctx, h.cell(), "fan1")), "null");
  EXPECT_EQ(reply(identify_fan(h.ctx, h.cell(), "fan2", 20000)), "null");
  EXPECT_EQ(reply(stop_identify(h.ctx, h.cell(), "fan2")), "null");
  std::vector<std::string> lines;
  // Compared as text, which pins the member order and the ids too. The ids begin at 1, as the two
  // calls refused before connect() used none.
  for (const auto& r : h.requests()) lines.push_back(json::to_compact(json::Value(r)));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       R"({"cmd":"setManual","control":"fan1","duty":-5.0,"holdMs":3000,"id":1})",
                       R"({"cmd":"clearManual","control":"fan1","id":2})",
                       R"({"cmd":"identify","control":"fan2","holdMs":20000,"id":3})",
                       R"({"cmd":"identifyStop","control":"fan2","id":4})",
                   }));

  h.script("identify", Reply{.silent = true});
  auto waiting = h.runtime.spawn(identify_fan(h.ctx, h.cell(), "fan2", 1));
  h.advance(5s);
  ASSERT_TRUE(waiting.finished());
  // Four requests went before it on this link, so the silent one is number 5.
  EXPECT_EQ(waiting.wait().value(), CommandReply(fail(std::string("request 5 timed out"))));
}

TEST_F(Commands, EmergencyShowsInTheStatusOnlyOnceAccepted) {
  h.connect();
  h.script("emergency", Reply{.error = "refused"});
  EXPECT_EQ(reply(set_emergency(h.ctx, h.cell(), true)), "error: refused");
  // The flag follows the engine's answer, not the request; otherwise the status would show an
  // emergency the engine had refused.
  EXPECT_FALSE(copy_engine_status(h.shared()).emergency);
  h.script("emergency", Reply{});
  EXPECT_EQ(reply(set_emergency(h.ctx, h.cell(), true)), "null");
  EXPECT_TRUE(build_health_snapshot(h.shared()).emergency);
}

TEST_F(Commands, LabInjectionOnlyInLabMode) {
  // Without a runtime snapshot that reports lab mode this refusal comes first, even though the
  // link is missing too.
  EXPECT_EQ(reply(lab_inject_sensor(h.ctx, h.cell(), "cpu", "value", 90.0, std::nullopt)), "error: LAB engine required");
  h.connect();
  EXPECT_EQ(reply(lab_inject_sensor(h.ctx, h.cell(), "cpu", "value", 90.0, std::nullopt)), "error: LAB engine required");
  EXPECT_TRUE(h.requests().empty());

  pipe::EngineRuntime lab;
  lab.sentinel = pipe::SentinelRuntime{.lab = true};
  store_runtime_snapshot(h.shared(), lab);
  EXPECT_EQ(reply(lab_inject_sensor(h.ctx, h.cell(), "cpu", "stuck", std::nullopt, std::nullopt)), "[]");
  h.script("injectSensor",
           Reply{.members = R"("injected":[{"sensorId":"cpu","mode":"value","value":90.0,"untilMs":61000}])"});
  auto listed = reply(lab_inject_sensor(h.ctx, h.cell(), "cpu", "value", 90.0, 0));
  EXPECT_NE(listed.find(R"("sensorId":"cpu")"), std::string::npos) << listed;
  auto sent = h.requests_of("injectSensor");
  ASSERT_EQ(sent.size(), 2u);
  // The first request gave neither value nor lifetime: the value is sent as null and the lifetime
  // becomes 60000 ms. An explicit 0, as in the second, is sent as 0 and not replaced by that
  // default.
  EXPECT_TRUE(sent[0].find("value")->is_null());
  EXPECT_EQ(sent[0].find("ttlMs")->as_uint(), 60000u);
  EXPECT_EQ(sent[1].find("ttlMs")->as_uint(), 0u);

  // The stored snapshot still says lab, so the lab check passes and the missing link is now what
  // refuses the command.
  h.disconnect();
  EXPECT_EQ(reply(lab_inject_sensor(h.ctx, h.cell(), "cpu", "clear", std::nullopt, std::nullopt)),
            "error: engine not connected (degraded — fans on BIOS)");
}

}  // namespace
}  // namespace kestrova::sidecar
