/*
 * Damages settings files on disk and checks what a start, or a save, makes of them. The damaged
 * file is moved aside first; then a usable backup is restored, or else the readable parts are
 * salvaged and written back, and text that is not JSON gives the defaults. A file that cannot be
 * moved stays in place and leads to read-only mode. The tests write settings.json and often its
 * backup, run load_settings_at_startup or save_settings_file on the fixture's store, then compare
 * the settings, the files left behind and the log.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/recovery.h"
#include "settings/settings_file.h"
#include "settings/support.h"

namespace kestrova::settings {
namespace {

using namespace test_support;
using platform::FaultyFiles;
using platform::FileErrorKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;
using ::testing::EndsWith;
using ::testing::HasSubstr;

class RecoveryTest : public SettingsFolderTest {
 protected:
  // The number in the name of a file moved aside, in whole seconds of the fixture's clock. Tests
  // compute it after the load, so it matches only while that clock stays within the same second.
  std::string secs() const { return std::to_string(platform::unix_now_ms(clock_) / 1000); }
  // Content for a valid backup, with recognisable values so that a restored backup cannot pass for
  // the defaults.
  schema::Settings good_settings() const {
    schema::Settings s = schema::default_settings();
    s.config.engine.tick_rate_hz = 7;
    s.active_profile = "Quiet";
    s.ui.ui_lang = "fr";
    return s;
  }
  // Ids in list order, so that one comparison shows channels that were lost, added or reordered.
  std::vector<std::string> channel_ids(const schema::KestrovaConfig& c) const {
    std::vector<std::string> ids;
    for (const auto& ch : c.channels) ids.push_back(ch.channel_id);
    return ids;
  }
};

// A usable backup is preferred to salvaging: settings.json ends up with the backup's exact bytes,
// and the damaged bytes survive in the file moved aside.
TEST_F(RecoveryTest, TruncatedFileWithAGoodBackupIsRestoredExactly) {
  const std::string damaged = fixture("truncated.json");
  const std::string backup = schema::serialize_settings(good_settings());
  write_bytes(settings_path_, damaged);
  write_bytes(dir_ / "settings.json.bak", backup);

  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_TRUE(loaded.settings_repaired);
  EXPECT_FALSE(loaded.settings_read_only);
  EXPECT_EQ(loaded.config, good_settings().config);
  EXPECT_EQ(read_bytes(settings_path_), backup);
  EXPECT_EQ(read_bytes(dir_ / "settings.json.bak"), backup);
  // An ASSERT, because the lines below index the first entry.
  ASSERT_THAT(corrupt_files(), ElementsAre("settings.json.corrupt-" + secs()));
  EXPECT_EQ(read_bytes(dir_ / corrupt_files()[0]), damaged);

  auto lines = log_lines();
  ASSERT_THAT(lines, SizeIs(2));
  EXPECT_THAT(lines[0], StartsWith("settings: " + settings_path_.string() + " failed to parse (EOF while parsing"));
  EXPECT_THAT(lines[0], EndsWith("; kept as " + (dir_ / corrupt_files()[0]).string()));
  EXPECT_EQ(lines[1], "settings: restored " + settings_path_.string() + " from " +
                          (dir_ / "settings.json.bak").string());

  // The next save keeps the restored text as its backup.
  SettingsSaveRequest request;
  request.active_profile = "Loud";
  request.revision = 1;
  ASSERT_TRUE(save_settings_file(store_, request));
  EXPECT_EQ(read_bytes(dir_ / "settings.json.bak"), backup);
}

// Each round restores settings.json from the backup, and the next one damages it again. All three
// are expected under one second's number, so the plain name is followed by -1 and -2. The text
// found in -1 shows that the second damaged file kept its own content.
TEST_F(RecoveryTest, RecoveriesWithinOneSecondNeverOverwriteEachOther) {
  write_bytes(dir_ / "settings.json.bak", schema::serialize_settings(good_settings()));
  for (int i = 0; i < 3; ++i) {
    write_bytes(settings_path_, "{ damaged " + std::to_string(i));
    EXPECT_TRUE(load_settings_at_startup(store_).settings_repaired);
  }
  const std::string s = secs();
  EXPECT_THAT(corrupt_files(), ElementsAre("settings.json.corrupt-" + s, "settings.json.corrupt-" + s + "-1",
                                           "settings.json.corrupt-" + s + "-2"));
  EXPECT_EQ(read_bytes(dir_ / ("settings.json.corrupt-" + s + "-1")), "{ damaged 1");
}

// There is no backup here, so the file is salvaged. The unreadable channel goes, while the other
// channels and the sections checked below keep their values from the file.
TEST_F(RecoveryTest, OneBadChannelCostsOnlyThatChannel) {
  write_bytes(settings_path_, fixture("bad_channel.json"));
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_TRUE(loaded.settings_repaired);

  EXPECT_THAT(channel_ids(loaded.config), ElementsAre("cpu_fan", "pump"));
  ASSERT_THAT(loaded.config.channels[0].curve.points, SizeIs(2));
  EXPECT_EQ(loaded.config.channels[0].curve.points[1].pwm_pct, 80.0);
  EXPECT_EQ(loaded.config.engine.tick_rate_hz, 8u);
  EXPECT_EQ(loaded.config.engine.profile_active, "Quiet");
  EXPECT_THAT(loaded.config.virtual_sensors, SizeIs(1));
  EXPECT_TRUE(loaded.config.profiles.contains("Quiet"));
  EXPECT_THAT(loaded.config.profile_rules, SizeIs(1));
  EXPECT_EQ(loaded.config.rig.tower_size, "full");
  EXPECT_TRUE(loaded.config.noise_budget.enabled);
  EXPECT_EQ(loaded.config.noise_budget.target_dba, 28.5);
  EXPECT_EQ(loaded.config.sentinel.limits.coolant_c, 50.0);
  EXPECT_EQ(loaded.config.smart.mode, schema::SmartMode::Trial);
  EXPECT_EQ(loaded.ui.ui_lang, "fr");
  EXPECT_FALSE(loaded.auto_reconnect);
  EXPECT_EQ(loaded.active_profile, "Quiet");

  // Written back without the bad channel; the next start reads it as it is.
  EXPECT_EQ(read_bytes(settings_path_), schema::serialize_settings(loaded));
  EXPECT_THAT(log_lines().back(), "settings: salvaged " + settings_path_.string() + " field by field and wrote it back");
  // The file written back loads without repair, so the loss happens once and is not reported again
  // at the next start.
  schema::Settings again = restart_and_load();
  EXPECT_FALSE(again.settings_repaired);
  EXPECT_EQ(again.config, loaded.config);
}

// Profiles are salvaged as one unit, unlike channels. Names that point to lost profiles are kept:
// a rule and active_profile still say Loud although no profile is left.
TEST_F(RecoveryTest, OneBadProfileLosesAllProfilesButKeepsTheReadableRules) {
  write_bytes(settings_path_, fixture("bad_profile.json"));
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_TRUE(loaded.settings_repaired);
  EXPECT_THAT(loaded.config.profiles, IsEmpty());
  ASSERT_THAT(loaded.config.profile_rules, SizeIs(2));
  EXPECT_EQ(loaded.config.profile_rules[0].profile, "Loud");
  EXPECT_EQ(loaded.config.profile_rules[1].match.fullscreen, true);
  EXPECT_THAT(channel_ids(loaded.config), ElementsAre("cpu_fan"));
  EXPECT_EQ(loaded.active_profile, "Loud");
}

// Salvage goes one level deeper for the rig: an unreadable pump costs neither the tower size nor
// the probes, and the remaining pumps, p1 and p3, stay in order.
TEST_F(RecoveryTest, RigIsSalvagedMemberByMember) {
  write_bytes(settings_path_, fixture("bad_rig_pump.json"));
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_TRUE(loaded.settings_repaired);
  const auto& rig = loaded.config.rig;
  EXPECT_EQ(rig.tower_size, "full");
  ASSERT_THAT(rig.pumps, SizeIs(2));
  EXPECT_EQ(rig.pumps[0].id, "p1");
  EXPECT_EQ(rig.pumps[1].id, "p3");
  ASSERT_THAT(rig.probes, SizeIs(1));
  EXPECT_EQ(rig.probes[0].id, "probe-a");
  EXPECT_TRUE(loaded.config.noise_budget.enabled);
}

// These texts are valid JSON but hold no settings object, so salvage has nothing to take and
// yields the defaults. Unlike text that is not JSON, they still lead to a new settings.json.
TEST_F(RecoveryTest, WholeFileOfTheWrongShapeGivesDefaultsWrittenBack) {
  for (const char* text : {"42", "\"settings\"", "[1, 2, 3, 4, 5]", "[true]", "null"}) {
    SCOPED_TRACE(text);
    write_bytes(settings_path_, text);
    schema::Settings loaded = load_settings_at_startup(store_);
    EXPECT_TRUE(loaded.settings_repaired);
    schema::Settings defaults = schema::default_settings();
    // The flag takes part in the comparison, so the expected value needs it. The file is compared
    // with the text of defaults that do not have it set, since the flag describes this load.
    defaults.settings_repaired = true;
    EXPECT_EQ(loaded, defaults);
    EXPECT_EQ(read_bytes(settings_path_), schema::serialize_settings(schema::default_settings()));
  }
}

// A member of the wrong type costs only itself: the text "no" leaves autoReconnect at true, and
// null leaves the profile name empty.
TEST_F(RecoveryTest, LenientMembersAndRepeatedMembersAreSalvaged) {
  write_bytes(settings_path_, R"({"autoReconnect": "no", "activeProfile": null, "config": {"schemaVersion": 7}})");
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_TRUE(loaded.settings_repaired);
  EXPECT_TRUE(loaded.auto_reconnect);
  EXPECT_EQ(loaded.active_profile, "");
  EXPECT_EQ(loaded.config.schema_version, 7u);  // the whole config read: nothing checks the version

  // A repeated member counts as damage, yet the text can still be salvaged and is not replaced by
  // the defaults.
  write_bytes(settings_path_, fixture("duplicate_member.json"));
  loaded = load_settings_at_startup(store_);
  EXPECT_TRUE(loaded.settings_repaired);
  EXPECT_EQ(loaded.active_profile, "second");
  EXPECT_EQ(loaded.config.engine.tick_rate_hz, 2u);
}

// Not JSON at all and nothing to restore: the user's settings are replaced by the defaults, which
// is reported as a repair; the damaged file stays aside and no settings.json is written yet.
TEST_F(RecoveryTest, TextThatIsNotJsonIsReportedAsRepaired) {
  // Neither this text nor the backup parses, so there is nothing to restore and nothing to
  // salvage.
  write_bytes(settings_path_, "this is not json");
  write_bytes(dir_ / "settings.json.bak", "{ also broken");
  schema::Settings loaded = load_settings_at_startup(store_);
  schema::Settings defaults = schema::default_settings();
  defaults.settings_repaired = true;
  EXPECT_EQ(loaded, defaults);
  EXPECT_FALSE(fs::exists(settings_path_));
  ASSERT_THAT(corrupt_files(), SizeIs(1));
  EXPECT_EQ(read_bytes(dir_ / corrupt_files()[0]), "this is not json");
  EXPECT_EQ(log_lines().back(), "settings: not even valid JSON and no usable backup; starting from defaults");

  // The next save writes a fresh file and leaves the old backup alone.
  SettingsSaveRequest request;
  request.active_profile = "x";
  request.revision = 1;
  // The damaged file was moved away, so this save finds no previous settings.json that could take
  // the backup's place.
  ASSERT_TRUE(save_settings_file(store_, request));
  EXPECT_EQ(read_bytes(dir_ / "settings.json.bak"), "{ also broken");
}

// Both texts are refused by the parser itself. Salvage needs a parsed value to pick from, so only
// the defaults remain.
TEST_F(RecoveryTest, NestingBeyondTheLimitAndOverflowingNumbersGoToRecovery) {
  struct Case {
    std::string name;
    std::string text;
  };
  // 200 brackets inside 5 objects make 205 levels, which is refused; the text at the end of the
  // test has 100 brackets, so 105 levels, and loads.
  const Case cases[] = {
      // Deep inside a member that takes any JSON, so only the nesting limit can refuse it.
      {"nesting", R"({"config": {"profiles": {"P": {"channelOverrides": {"cpu": )" + std::string(200, '[') +
                      std::string(200, ']') + "}}}}}"},
      // A member that takes any number: refused, never read as infinity and written back as null.
      {"overflow", fixture("number_overflow.json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(settings_path_, c.text);
    schema::Settings loaded = load_settings_at_startup(store_);
    EXPECT_TRUE(loaded.settings_repaired);
    EXPECT_EQ(loaded.config, schema::default_control_config());
    EXPECT_EQ(log_lines().back(), "settings: not even valid JSON and no usable backup; starting from defaults");
  }
  // One file from each case: the second recovery did not replace what the first had put aside.
  EXPECT_THAT(corrupt_files(), SizeIs(2));

  // Within the limit the same file loads as it is.
  write_bytes(settings_path_, R"({"config": {"profiles": {"P": {"channelOverrides": {"cpu": )" + std::string(100, '[') +
                                  std::string(100, ']') + "}}}}}");
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_FALSE(loaded.settings_repaired);
  // The array is kept as the override, although it is not an object with stages.
  EXPECT_TRUE(loaded.config.profiles.at("P").channel_overrides.at("cpu").is_array());
}

// The backup is valid JSON, but an array and not settings. It is not salvaged in place of the main
// file, which still yields two channels, and its own bytes are left alone.
TEST_F(RecoveryTest, UnparsableBackupIsPassedOverForTheSalvage) {
  write_bytes(settings_path_, fixture("bad_channel.json"));
  write_bytes(dir_ / "settings.json.bak", "[1, 2, 3, 4, 5]");
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_THAT(channel_ids(loaded.config), ElementsAre("cpu_fan", "pump"));
  EXPECT_EQ(read_bytes(dir_ / "settings.json.bak"), "[1, 2, 3, 4, 5]");
}

// A good backup exists, but writing it back would destroy the only copy of the damaged bytes. The
// program runs on defaults without saving instead.
TEST_F(RecoveryTest, FileThatCannotBeMovedAsideIsLeftInPlaceAndLeadsToReadOnlyMode) {
  const std::string damaged = fixture("truncated.json");
  write_bytes(settings_path_, damaged);
  write_bytes(dir_ / "settings.json.bak", schema::serialize_settings(good_settings()));
  files_.fail(FaultyFiles::Op::RenameNoReplace, 6, {FileErrorKind::Other, "Sharing violation"});
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_TRUE(loaded.settings_read_only);
  EXPECT_TRUE(loaded.settings_repaired);
  EXPECT_EQ(read_bytes(settings_path_), damaged);
  EXPECT_THAT(corrupt_files(), IsEmpty());
  auto lines = log_lines();
  // The first of the seven lines reports the failed move and the last one the failed load.
  ASSERT_THAT(lines, SizeIs(7));
  EXPECT_THAT(lines[0], HasSubstr("and could not be moved aside (Sharing violation); running on defaults without saving"));
  EXPECT_THAT(lines[6], StartsWith("settings: load failed (corrupt settings file kept in place: EOF while parsing"));
}

// The damaged file is moved aside before the backup is written back, so a failed write leaves no
// settings.json at all. The settings still come from the backup, in memory.
TEST_F(RecoveryTest, BackupThatCannotBeWrittenBackIsUsedInMemory) {
  write_bytes(settings_path_, fixture("truncated.json"));
  write_bytes(dir_ / "settings.json.bak", schema::serialize_settings(good_settings()));
  // The fault is tied to the temporary file through which settings.json is written, so moving the
  // damaged file aside still works.
  files_.fail(FaultyFiles::Op::Write, 1, {FileErrorKind::Other, "disk full"}, "settings.json.tmp");
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_TRUE(loaded.settings_repaired);
  EXPECT_EQ(loaded.config, good_settings().config);
  EXPECT_FALSE(fs::exists(settings_path_));
  EXPECT_EQ(log_lines().back(), "settings: using " + (dir_ / "settings.json.bak").string() +
                                    " (could not restore it: disk full)");

  // The next save has no previous bytes, so the good backup stays as it is.
  SettingsSaveRequest request;
  request.active_profile = "x";
  request.revision = 1;
  ASSERT_TRUE(save_settings_file(store_, request));
  EXPECT_EQ(read_bytes(dir_ / "settings.json.bak"), schema::serialize_settings(good_settings()));
}

// The write fails after the damaged file has been moved, so the salvaged settings exist only in
// memory until a later save.
TEST_F(RecoveryTest, SalvageThatCannotBeWrittenBackIsUsedInMemory) {
  write_bytes(settings_path_, fixture("bad_channel.json"));
  files_.fail(FaultyFiles::Op::Write, 1, {FileErrorKind::Other, "disk full"}, "settings.json.tmp");
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_THAT(channel_ids(loaded.config), ElementsAre("cpu_fan", "pump"));
  EXPECT_FALSE(fs::exists(settings_path_));
  EXPECT_EQ(log_lines().back(), "settings: salvaged " + settings_path_.string() + " but could not write it back (disk full)");
}

// The request carries just a profile name, so the rest must come from disk. Repairing first gives
// the merge the backup's tick rate of 7 and its language fr; merging with defaults would lose
// both.
TEST_F(RecoveryTest, DamageFoundDuringASaveIsRepairedBeforeTheMerge) {
  write_bytes(settings_path_, fixture("truncated.json"));
  write_bytes(dir_ / "settings.json.bak", schema::serialize_settings(good_settings()));
  SettingsSaveRequest request;
  request.active_profile = "Loud";
  request.revision = 1;
  ASSERT_TRUE(save_settings_file(store_, request));
  schema::Settings expected = good_settings();
  expected.active_profile = "Loud";
  EXPECT_EQ(read_bytes(settings_path_), schema::serialize_settings(expected));
  // The damaged text is kept aside during a save just as it is at a start.
  EXPECT_THAT(corrupt_files(), SizeIs(1));
}

}  // namespace
}  // namespace kestrova::settings
