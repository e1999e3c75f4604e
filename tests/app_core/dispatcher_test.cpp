// The command dispatcher: the names, the argument checks that run before any body, and the bodies
// of the shell's own commands (rig, interface settings, quit acknowledgement, links).

#include <gtest/gtest.h>

#include <set>

#include "app/command_table.h"
#include "app/rig_commands.h"
#include "app_core/harness.h"
#include "schema/settings.h"
#include "schema/rig.h"
#include "settings/settings_file.h"

namespace kestrova::app::testing {
namespace {

// Both counts are needed: a name listed twice in place of another would keep the table at 66
// entries but shrink the set.
TEST(CommandTable, HoldsTheSixtySixCommandsOnce) {
  std::set<std::string_view> names;
  for (const auto& entry : command_table()) names.insert(entry.name);
  EXPECT_EQ(command_table().size(), 66u);
  EXPECT_EQ(names.size(), 66u);
  for (auto name : {"ack_quit_flush", "quit_retry", "quit_anyway", "quit_unsaved", "get_config", "set_config", "list_sensors", "tune_start", "uninstall_service"})
    EXPECT_TRUE(names.contains(name)) << name;
}

struct DispatchCase {
  const char* name;
  const char* command;
  const char* args;
  // "unknown", or the exact answer: "ok:<json>" or "err:<text>".
  const char* expected;
};

class DispatchTable : public ::testing::TestWithParam<DispatchCase> {};

// Runs one row of the table against a fixture of its own, so nothing a command changes can reach
// the next row. The whole answer is compared, which pins the exact wording of the error texts.
TEST_P(DispatchTable, AnswersAsDeclared) {
  const auto& c = GetParam();
  AppOverFakes fx;
  Answer answer;
  bool handled = fx.call(c.command, c.args, answer);
  // For an unknown name the dispatcher must return false and also leave the answer untouched.
  if (std::string_view(c.expected) == "unknown") {
    EXPECT_FALSE(handled);
    EXPECT_TRUE(answer.left_alone);
    return;
  }
  ASSERT_TRUE(handled);
  // The first run starts the command's task, the wait lets work on the blocking pool finish, and
  // the second run resumes whatever was waiting for that work. Without the last two steps, a
  // command that uses the pool could still be unanswered below.
  fx.runtime.run_until_idle();
  fx.runtime.blocking().wait_idle();
  fx.runtime.run_until_idle();
  ASSERT_TRUE(answer.answered());
  // The outer dereference opens the optional reply, the inner one the successful result, so a
  // failure takes the other branch and reads the error text.
  std::string got = *answer.reply ? "ok:" + **answer.reply : "err:" + answer.reply->error();
  EXPECT_EQ(got, c.expected);
}

// The first rows show that names are matched exactly, by case and without trimming. In the rows
// about wrong arguments the expected text names the key and the type. Rows that expect "engine not
// connected" prove that the arguments were accepted, because that answer comes from the body. The
// value 4294967296 is one more than a u32 can hold. A row's first field becomes part of the test's
// name, so it has to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchTable,
    ::testing::Values(
        DispatchCase{"OtherCase", "Get_config", "{}", "unknown"},
        DispatchCase{"TrailingSpace", "get_config ", "{}", "unknown"},
        DispatchCase{"Empty", "", "{}", "unknown"},
        DispatchCase{"HoldWithFraction", "identify_fan", R"({"control":"fan1","holdMs":20000.5})",
                     "err:invalid args `holdMs` for command `identify_fan`: invalid type: floating point `20000.5`, "
                     "expected u64"},
        DispatchCase{"HoldNegative", "identify_fan", R"({"control":"fan1","holdMs":-1})",
                     "err:invalid args `holdMs` for command `identify_fan`: invalid value: integer `-1`, expected u64"},
        DispatchCase{"HoldMissing", "identify_fan", R"({"control":"fan1"})",
                     "err:command identify_fan missing required key holdMs"},
        DispatchCase{"ControlNull", "identify_fan", R"({"control":null,"holdMs":5})",
                     "err:invalid args `control` for command `identify_fan`: invalid type: null, expected a string"},
        DispatchCase{"ReachesTheBody", "identify_fan", R"({"control":"fan1","holdMs":20000})",
                     "err:engine not connected (degraded — fans on BIOS)"},
        DispatchCase{"UpdateOffTheHost", "install_update", R"({"url":"https://example.org/k.msi"})",
                     "err:refused: update URL must be on updates.kestrova.app"},
        DispatchCase{"KeysAreCaseSensitive", "set_emergency", R"({"On":true})",
                     "err:command set_emergency missing required key on"},
        DispatchCase{"StepsAboveU32", "calibrate_channel", R"({"control":"c","steps":4294967296,"dwellMs":1})",
                     "err:invalid args `steps` for command `calibrate_channel`: invalid value: integer `4294967296`, "
                     "expected u32"},
        DispatchCase{"CalibrationReachesTheBody", "calibrate_channel", R"({"control":"c","steps":0,"dwellMs":0})",
                     "err:engine not connected (degraded — fans on BIOS)"},
        DispatchCase{"BatchReachesTheBody", "calibrate_batch", R"({"controls":["a","b"],"steps":3,"dwellMs":1})",
                     "err:engine not connected (degraded — fans on BIOS)"},
        DispatchCase{"CancelReachesTheBody", "calibrate_cancel", R"({"control":"c"})",
                     "err:engine not connected (degraded — fans on BIOS)"},
        DispatchCase{"ListOfNonTexts", "calibrate_batch", R"({"controls":["a",1],"steps":3,"dwellMs":1})",
                     "err:invalid args `controls` for command `calibrate_batch`: invalid type: integer `1`, expected a "
                     "string"},
        DispatchCase{"OptionalArgumentsAbsentOrNull", "smart_history", R"({"fromMs":null})", "ok:[]"},
        DispatchCase{"OptionalNumberOfWrongType", "lab_inject_sensor",
                     R"({"sensorId":"s","mode":"fixed","value":"hot"})",
                     "err:invalid args `value` for command `lab_inject_sensor`: invalid type: string \"hot\", expected f64"},
        DispatchCase{"RequiredWindowNotNull", "smart_trial_series", R"({"fromMs":null,"toMs":5})",
                     "err:invalid args `fromMs` for command `smart_trial_series`: invalid type: null, expected u64"},
        DispatchCase{"TuneStartKindMissing", "tune_start", R"({"hardwareChanged":true,"allowBusy":false})",
                     "err:command tune_start missing required key kind"},
        DispatchCase{"SetConfigWithoutConfig", "set_config", R"({"forgetModel":true})",
                     "err:command set_config missing required key config"},
        DispatchCase{"ForgetModelOfWrongType", "set_config", R"({"config":{},"forgetModel":"yes"})",
                     "err:invalid args `forgetModel` for command `set_config`: invalid type: string \"yes\", expected a "
                     "boolean"},
        DispatchCase{"RigOfWrongKind", "set_rig", R"({"rig":5})",
                     "err:invalid args `rig` for command `set_rig`: invalid type: integer `5`, expected struct RigConfig"},
        DispatchCase{"AckWithoutQuit", "ack_quit_flush", "{}", "ok:null"},
        DispatchCase{"UrlNotAText", "open_url", R"({"url":42})",
                     "err:invalid args `url` for command `open_url`: invalid type: integer `42`, expected a string"}),
    [](const ::testing::TestParamInfo<DispatchCase>& info) { return std::string(info.param.name); });

// A 10 MB text where a number belongs comes back as its first 200 characters and "…".
TEST(Dispatcher, AHugeWrongArgumentIsQuotedShort) {
  AppOverFakes fx;
  Answer answer;
  const std::string huge(10 * 1024 * 1024, 'h');
  ASSERT_TRUE(fx.call("identify_fan", R"({"control":"fan1","holdMs":")" + huge + R"("})", answer));
  // No wait for the blocking pool here: the refusal must come from the runtime's own tasks.
  fx.runtime.run_until_idle();
  ASSERT_TRUE(answer.answered());
  // Has to hold before the error is read, since a successful result has no error text.
  ASSERT_FALSE(*answer.reply);
  EXPECT_EQ(answer.reply->error(), "invalid args `holdMs` for command `identify_fan`: invalid type: string \"" +
                                       std::string(200, 'h') + "…\", expected u64");
}

// The runtime is never run in this test, so an answer that needed a queued task would still be
// missing when it is checked.
TEST(Dispatcher, SynchronousCommandsAnswerInsideTheDispatch) {
  AppOverFakes fx;
  Answer ack;
  ASSERT_TRUE(fx.call("ack_quit_flush", "{}", ack));
  ASSERT_TRUE(ack.answered());
  EXPECT_EQ(**ack.reply, "null");

  Answer url;
  ASSERT_TRUE(fx.call("open_url", R"({"url":"file:///etc/passwd"})", url));
  ASSERT_TRUE(url.answered());
  EXPECT_FALSE(*url.reply);
  // Checking the error alone would not be enough: the fake opener must also have seen no call, so
  // the link was refused before anything was launched.
  EXPECT_TRUE(fx.shell_open.calls().empty());
}

// The counterpart of the synchronous case: `get_config` is accepted at once but stays unanswered
// until the runtime runs. A page therefore cannot count on a reply within the dispatch.
TEST(Dispatcher, TasksAnswerOnlyWhenTheRuntimeRunsThem) {
  AppOverFakes fx;
  Answer answer;
  ASSERT_TRUE(fx.call("get_config", "{}", answer));
  EXPECT_FALSE(answer.answered());
  fx.runtime.run_until_idle();
  ASSERT_TRUE(answer.answered());
  EXPECT_EQ(**answer.reply, schema::control_config_to_json(schema::default_control_config()));
}

// Each key fills the member it names: of two flags side by side, each lands where it belongs.
TEST(Dispatcher, EachKeyReachesItsOwnMember) {
  struct Case {
    const char* args;
    bool entry;
    bool minimized;
  };
  // The second case swaps the order of the keys, so filling members by position would be noticed.
  // The third asks for a minimised start while disabled and must leave no entry at all.
  for (const auto& c : {Case{R"({"enabled":true,"minimized":false})", true, false},
                        Case{R"({"minimized":true,"enabled":true})", true, true},
                        Case{R"({"enabled":false,"minimized":true})", false, false}}) {
    // A fresh fixture per case keeps an entry registered by an earlier case from satisfying a
    // later one.
    AppOverFakes fx;
    auto reply = fx.call_now("set_launch_at_startup", c.args);
    ASSERT_TRUE(reply) << c.args << ": " << reply.error();
    auto entry = fx.autostart.entry();
    ASSERT_EQ(entry.has_value(), c.entry) << c.args;
    if (entry) {
      // A minimised start shows up as exactly one argument on the entry, a normal start as none.
      EXPECT_EQ(entry->arguments.size(), c.minimized ? 1u : 0u) << c.args;
    }
  }
}

// The configuration is read before and after the refused call, and the absent settings file shows
// that nothing was saved either.
TEST(Dispatcher, SetConfigWithoutConfigChangesNothing) {
  AppOverFakes fx;
  auto before = fx.call_now("get_config", "{}");
  EXPECT_FALSE(fx.call_now("set_config", "{}"));
  EXPECT_EQ(fx.call_now("get_config", "{}"), before);
  EXPECT_FALSE(fs::exists(fx.settings_path()));
}

// Leaving out `forgetModel` is allowed, whereas leaving out `config` is an error. The file's
// existence shows that the change reached the disk and not only memory.
TEST(Dispatcher, SetConfigWithoutForgetModelIsAcceptedAndSaved) {
  AppOverFakes fx;
  auto reply = fx.call_now("set_config", R"({"config":{"profileRules":[]}})");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "null");
  EXPECT_TRUE(fs::exists(fx.settings_path()));
}

// The main tray's menu shows the new smart ceiling as soon as set_config answers, before any
// refresh pass runs.
TEST(Dispatcher, SetConfigRedrawsTheTraysSmartItemsAtOnce) {
  AppOverFakes fx;
  // The tray has to exist before the command and starts with an empty menu, so the labels found
  // later can only come from a redraw.
  host::TrayIconSpec main{.id = "main-tray", .tooltip = "Kestrova", .icon = {}, .menu = platform::TrayMenu{}};
  ASSERT_TRUE(fx.shell.create_tray(main));
  auto reply = fx.call_now("set_config", R"({"config":{"smart":{"version":1,"mode":"trial","ceilingC":72}}})");
  ASSERT_TRUE(reply) << reply.error();
  auto tray = fx.shell.fake_trays().icon("main-tray");
  // Asserted because the loop below dereferences the menu.
  ASSERT_TRUE(tray && tray->menu);
  std::vector<std::string> labels;
  for (const auto& entry : *tray->menu) labels.push_back(entry.label);
  EXPECT_NE(std::ranges::find(labels, "Ceiling 72 °C + 1"), labels.end()) << ::testing::PrintToString(labels);
  EXPECT_NE(std::ranges::find(labels, "✓ Smart: Trial"), labels.end()) << ::testing::PrintToString(labels);
}

// --- rig ---------------------------------------------------------------------------------------

constexpr std::string_view kRig = R"({"towerSize":"full","version":1})";

TEST(RigCommands, SetRigReplacesTheRigAndSavesItAlone) {
  AppOverFakes fx;
  // Wraps the rig's text as `{"rig":{...}}`, the argument object the command expects.
  auto set = fx.call_now("set_rig", std::string(R"({"rig":)") + std::string(kRig) + "}");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(*set, "null");
  // The expected rig goes through the same reader and writer as the command's, so the comparison
  // does not hang on the key order or spacing of the literal.
  auto expected = schema::read_rig_config(*json::parse(kRig));
  ASSERT_TRUE(expected);
  EXPECT_EQ(fx.call_now("get_rig", "{}"), schema::serialize_rig(*expected));
  auto saved = schema::read_settings_text(read_text(fx.settings_path()));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(saved->config.rig, *expected);
  // The revision starts at 0, so 1 means that a single save was recorded.
  EXPECT_EQ((*fx.cell->try_lock())->save_revision, 1u);
}

TEST(RigCommands, RefusedWhileATestRunsAndNothingChanges) {
  AppOverFakes fx;
  // The lock taken here is a temporary that ends with this statement. Keeping it would block the
  // commands below, as the test with two calls in a row shows.
  auto tune = (*fx.cell->try_lock())->supervisor.shared().tune;
  auto running = tune->state();
  running.state = "running";
  // Only the state text is changed, on a copy that is then put back; no real test has to run for
  // the refusal to apply.
  tune->set_state(running);
  auto before = fx.call_now("get_rig", "{}");
  EXPECT_EQ(fx.call_now("set_rig", std::string(R"({"rig":)") + std::string(kRig) + "}"), fail(std::string("tuning")));
  EXPECT_EQ(fx.call_now("get_rig", "{}"), before);
  // Memory, the revision and the disk are each checked, because a refusal that came too late could
  // have changed one of them.
  EXPECT_EQ((*fx.cell->try_lock())->save_revision, 0u);
  EXPECT_FALSE(fs::exists(fx.settings_path()));
}

// Differs from the refusal during a test: here the call also fails, yet the new rig is in force
// and `get_rig` returns it. Only the file is left alone.
TEST(RigCommands, ReadOnlySettingsKeepTheRigInMemoryAndRefuseTheSave) {
  AppOverFakes fx(AppOverFakes::Options{.read_only = true});
  auto set = fx.call_now("set_rig", std::string(R"({"rig":)") + std::string(kRig) + "}");
  EXPECT_EQ(set, fail(std::string(settings::kReadOnlyRefusal)));
  auto expected = schema::read_rig_config(*json::parse(kRig));
  EXPECT_EQ(fx.call_now("get_rig", "{}"), schema::serialize_rig(*expected));
  EXPECT_FALSE(fs::exists(fx.settings_path()));
}

TEST(RigCommands, TwoCallsInARowWaitForTheLockInTurn) {
  AppOverFakes fx;
  // Holding the lock from the test makes both calls queue up behind it.
  auto held = fx.cell->try_lock();
  ASSERT_TRUE(held);
  Answer first, second;
  ASSERT_TRUE(fx.call("set_rig", R"({"rig":{"towerSize":"first"}})", first));
  ASSERT_TRUE(fx.call("set_rig", R"({"rig":{"towerSize":"second"}})", second));
  fx.runtime.run_until_idle();
  // Neither call may fail or answer just because the lock is taken; both have to wait.
  EXPECT_FALSE(first.answered());
  EXPECT_FALSE(second.answered());
  held.reset();
  // Two rounds of waiting are run because the second call can go on only after the first lets go
  // of the lock, and may then hand its own work to the pool.
  fx.runtime.run_until_idle();
  fx.runtime.blocking().wait_idle();
  fx.runtime.run_until_idle();
  fx.runtime.blocking().wait_idle();
  fx.runtime.run_until_idle();
  ASSERT_TRUE(first.answered());
  ASSERT_TRUE(second.answered());
  // The last call wins, and revision 2 shows that the first was applied as well and not skipped or
  // merged.
  EXPECT_EQ((*fx.cell->try_lock())->config.rig.tower_size, "second");
  EXPECT_EQ((*fx.cell->try_lock())->save_revision, 2u);
  auto saved = schema::read_settings_text(read_text(fx.settings_path()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->config.rig.tower_size, "second");
}

// --- interface settings ------------------------------------------------------------------------

TEST(UiSettingsCommands, EmptyRecordStoresTheDefaultsAndRedrawsTheTrayInEnglish) {
  AppOverFakes fx;
  (*fx.cell->try_lock())->ui.ui_lang = "fr";
  // The language was set to French just before, so the English menu and the defaults checked below
  // cannot be mere leftovers of the starting state.
  fx.shell.fake_trays().add("main-tray");
  auto set = fx.call_now("set_ui_settings", R"({"ui":{}})");
  ASSERT_TRUE(set) << set.error();
  EXPECT_EQ(fx.call_now("get_ui_settings", "{}"), schema::serialize_ui_settings(schema::default_ui_settings()));
  auto tray = fx.shell.fake_trays().icon("main-tray");
  ASSERT_TRUE(tray && tray->menu && !tray->menu->empty());
  EXPECT_EQ(tray->menu->front().id, "tray_show");
  // Compared with the menu builder's own English label, so rewording the item does not break this
  // test.
  EXPECT_EQ(tray->menu->front().label, build_tray_menu(TrayLanguage::English, false, TrayCache()).front().label);
  EXPECT_EQ(tray->tooltip, "Kestrova");
  auto saved = schema::read_settings_text(read_text(fx.settings_path()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->ui, schema::default_ui_settings());
}

TEST(UiSettingsCommands, ArrayFormSetsLeadingFieldsAndAWrongKindChangesNothing) {
  AppOverFakes fx;
  // Values are taken by position: the first is the language, the second the default view. The
  // third field is not given and keeps its default, "cooling".
  ASSERT_TRUE(fx.call_now("set_ui_settings", R"({"ui":["fr","graph"]})"));
  // A copy taken under the lock, used below to show that the refused call changed no field.
  auto held = (*fx.cell->try_lock())->ui;
  EXPECT_EQ(held.ui_lang, "fr");
  EXPECT_EQ(held.default_view, "graph");
  EXPECT_EQ(held.last_workspace, "cooling");

  auto refused = fx.call_now("set_ui_settings", R"({"ui":{"uiLang":7}})");
  ASSERT_FALSE(refused);
  // Only the beginning is compared; the reader's own description of the wrong kind may change.
  EXPECT_TRUE(refused.error().starts_with("invalid args `ui` for command `set_ui_settings`: ")) << refused.error();
  EXPECT_EQ((*fx.cell->try_lock())->ui, held);
}

// A change the disk refuses is taken back: the page (which is told it failed), the tray and a
// restart all find the interface settings that were in force.
TEST(UiSettingsCommands, AChangeTheDiskRefusesLeavesTheSettingsInForce) {
  struct Case {
    const char* name;
    bool read_only;
  };
  for (const auto& c : {Case{"a full disk", false}, Case{"read-only settings", true}}) {
    SCOPED_TRACE(c.name);
    AppOverFakes fx(HarnessOptions{.read_only = c.read_only});
    fx.shell.fake_trays().add("main-tray");
    const auto held = (*fx.cell->try_lock())->ui;
    // Makes sure that the switch to "fr" below is a real change; otherwise an unchanged record
    // would prove nothing.
    ASSERT_EQ(held.ui_lang, "en");
    // Filled only after the fixture is set up, so the first write to meet the full disk is the
    // command's own.
    if (!c.read_only) fx.files.fill_disk(true);
    auto refused = fx.call_now("set_ui_settings", R"({"ui":{"uiLang":"fr","defaultView":"2d"}})");
    ASSERT_FALSE(refused);
    EXPECT_EQ((*fx.cell->try_lock())->ui, held);
    EXPECT_EQ(fx.call_now("get_ui_settings", "{}"), schema::serialize_ui_settings(held));
    auto tray = fx.shell.fake_trays().icon("main-tray");
    ASSERT_TRUE(tray);
    // The tray may have no menu yet, or one in the old language. Only a menu that starts with the
    // French label would show that the refused change got through.
    EXPECT_FALSE(tray->menu && !tray->menu->empty() &&
                 tray->menu->front().label == build_tray_menu(TrayLanguage::French, false, TrayCache()).front().label);
    // A failed save must not leave a settings file behind, or a restart would read it.
    EXPECT_FALSE(fs::exists(fx.settings_path()));
  }
}

}  // namespace
}  // namespace kestrova::app::testing
