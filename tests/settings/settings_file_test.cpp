/*
 * Checks how settings are read at startup and merged into settings.json on a save, with file
 * faults, clock and pauses supplied by the fixture. Most tests put a file in place, run a load or
 * save through store_, then compare the bytes on disk, the names in the folder and the log. A load
 * that could not read the file sets settings_read_only, and the caller has to pass that flag on to
 * persist_settings, which then refuses. The store remembers the revision that last supplied a
 * part, so the outcome of a request depends on the requests run before it on the same store_.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings/settings_file.h"
#include "settings/support.h"

namespace kestrova::settings {
namespace {

using namespace test_support;
using namespace std::chrono_literals;
using platform::FaultyFiles;
using platform::FileErrorKind;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Only these two fields are set on top of the default control config, so comparing a whole config
// with config_with(...) also covers the fields a test does not mention.
schema::KestrovaConfig config_with(std::uint32_t tick_rate, std::string tower = "mid") {
  schema::KestrovaConfig c = schema::default_control_config();
  c.engine.tick_rate_hz = tick_rate;
  c.rig.tower_size = std::move(tower);
  return c;
}

schema::Settings settings_with(std::uint32_t tick_rate, std::string active = "") {
  schema::Settings s = schema::default_settings();
  s.config = config_with(tick_rate);
  s.active_profile = std::move(active);
  return s;
}

class SettingsFileTest : public SettingsFolderTest {
 protected:
  // Parses the file afresh, so a test sees what was really written and not what the store holds.
  // Call it only when the file exists and parses.
  schema::Settings on_disk() { return *schema::read_settings_text(read_bytes(settings_path_)); }
  // Writes the same serialized form that saved files are compared with, so byte comparisons hold
  // without reformatting.
  void put(const schema::Settings& s) { write_bytes(settings_path_, schema::serialize_settings(s)); }
};

TEST_F(SettingsFileTest, NoFileLoadsDefaultsAndTheFirstSaveWritesNoBackup) {
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_EQ(loaded, schema::default_settings());
  // A missing file is a normal first start, not damage: neither flag is set, and saving stays
  // allowed.
  EXPECT_FALSE(loaded.settings_repaired);
  EXPECT_FALSE(loaded.settings_read_only);

  SettingsSaveRequest request;
  request.active_profile = "Quiet";
  request.revision = 1;
  // The last argument is the read-only flag. The request carries no config or ui, so the merge
  // takes those from the defaults and the file still comes out complete. With no earlier content
  // there is nothing to back up.
  ASSERT_TRUE(persist_settings(store_, request, false));
  EXPECT_THAT(names_in(dir_), ElementsAre("settings.json"));
  schema::Settings expected = schema::default_settings();
  expected.active_profile = "Quiet";
  EXPECT_EQ(read_bytes(settings_path_), schema::serialize_settings(expected));
}

TEST_F(SettingsFileTest, LoadKeepsWhatTheFileHolds) {
  put(settings_with(9, "Quiet"));
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_EQ(loaded, settings_with(9, "Quiet"));
  EXPECT_FALSE(loaded.settings_repaired);
  EXPECT_THAT(corrupt_files(), IsEmpty());
}

TEST_F(SettingsFileTest, ChangingSaveKeepsThePreviousContentAsBackup) {
  put(settings_with(4));
  const std::string before = read_bytes(settings_path_);
  SettingsSaveRequest request;
  request.config = config_with(10);
  request.revision = 1;
  ASSERT_TRUE(save_settings_file(store_, request));
  // The backup is the whole file as it stood before the save, byte for byte. No temporary sibling
  // may remain next to it.
  EXPECT_EQ(read_bytes(dir_ / "settings.json.bak"), before);
  EXPECT_EQ(on_disk().config.engine.tick_rate_hz, 10u);
  EXPECT_THAT(names_in(dir_), ElementsAre("settings.json", "settings.json.bak"));
}

TEST_F(SettingsFileTest, UnchangedMergeWritesNothingNotEvenTheBackup) {
  put(settings_with(4, "Quiet"));
  SettingsSaveRequest request;
  request.config = config_with(4);
  request.active_profile = "Quiet";
  request.revision = 1;
  files_.clear_calls();
  ASSERT_TRUE(save_settings_file(store_, request));
  // The read is needed to find out that the merge changes nothing; the save must then stop before
  // the backup step. Otherwise a save without changes would overwrite the .bak with a copy of the
  // current content and lose the older one.
  EXPECT_THAT(files_.calls(), ElementsAre("read settings.json"));
  EXPECT_THAT(names_in(dir_), ElementsAre("settings.json"));
}

TEST_F(SettingsFileTest, SavesRunOutOfOrderKeepTheNewerParts) {
  put(settings_with(4));
  // Built A then B (revisions 1 and 2), run B then A.
  SettingsSaveRequest a;
  a.config = config_with(5, "full");
  a.active_profile = "from A";
  a.revision = 1;
  SettingsSaveRequest b;
  b.active_profile = "from B";
  b.ui = schema::default_ui_settings();
  b.ui->ui_lang = "fr";
  b.revision = 2;
  // Revisions are compared for each part, not for the whole file. After b, the profile and ui
  // stand at revision 2 but no request has supplied a config yet, so a at revision 1 is too old
  // for the profile and still good for the config.
  ASSERT_TRUE(save_settings_file(store_, b));
  ASSERT_TRUE(save_settings_file(store_, a));

  schema::Settings s = on_disk();
  EXPECT_EQ(s.active_profile, "from B");   // B carried it too: A's is dropped
  EXPECT_EQ(s.ui.ui_lang, "fr");           // B's
  EXPECT_EQ(s.config, config_with(5, "full"));  // only A carried it: applied
}

TEST_F(SettingsFileTest, OlderConfigurationLeavesANewerRigAlone) {
  put(settings_with(4));
  // The rig is stored inside the config, so this request and the next one overlap in config.rig
  // while each keeps its own revision.
  SettingsSaveRequest rig;
  rig.rig = schema::default_rig_config();
  rig.rig->tower_size = "full";
  rig.revision = 2;
  SettingsSaveRequest config;
  config.config = config_with(7, "mini");
  config.revision = 1;
  ASSERT_TRUE(save_settings_file(store_, rig));
  // The config at revision 1 is applied for its tick rate of 7, but its "mini" rig is older than
  // the rig from revision 2, so "full" stays.
  ASSERT_TRUE(save_settings_file(store_, config));
  EXPECT_EQ(on_disk().config.engine.tick_rate_hz, 7u);
  EXPECT_EQ(on_disk().config.rig.tower_size, "full");

  // A later configuration brings its own rig again.
  config.config = config_with(8, "mini");
  // Revision 3 is above both the rig's 2 and the config's 1, so tick rate and rig are both taken
  // from this request.
  config.revision = 3;
  ASSERT_TRUE(save_settings_file(store_, config));
  EXPECT_EQ(on_disk().config, config_with(8, "mini"));
}

TEST_F(SettingsFileTest, SmartSaveChangesOnlyTheSmartSection) {
  put(settings_with(6, "Quiet"));
  schema::SmartSettings smart = schema::default_smart_settings();
  smart.mode = schema::SmartMode::Active;
  // This save carries no revision. It replaces config.smart in what the file holds, and the
  // comparison of the whole settings below catches a change anywhere else.
  ASSERT_TRUE(save_smart_settings(store_, smart));
  schema::Settings expected = settings_with(6, "Quiet");
  expected.config.smart = smart;
  EXPECT_EQ(on_disk(), expected);
}

TEST_F(SettingsFileTest, SixFailedReadsGiveReadOnlyModeWithARateLimitedRefusal) {
  put(settings_with(9));
  // Six failures use up every read the load attempts; the test with five failures shows that the
  // sixth read still counts.
  files_.fail(FaultyFiles::Op::Read, 6, {FileErrorKind::Other, "Sharing violation"}, "settings.json");
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_EQ(loaded.config, schema::default_control_config());
  EXPECT_TRUE(loaded.settings_repaired);
  EXPECT_TRUE(loaded.settings_read_only);
  // Five pauses lie between six reads, each twice the one before, 1550 in all. There is no pause
  // after the last failure.
  EXPECT_THAT(pause_.pauses, ElementsAre(50, 100, 200, 400, 800));
  EXPECT_THAT(log_lines(), ElementsAre("settings: load failed (" + settings_path_.string() +
                                       ": Sharing violation); running on defaults, nothing will be saved "
                                       "this session"));

  const std::string refusal =
      "settings not saved: settings.json could not be read at startup; restart Kestrova to load it";
  SettingsSaveRequest request;
  request.config = config_with(1);
  request.revision = 1;
  // The injected faults are used up by now, so the file could be read again. The empty call list
  // below shows that the refusal comes from the flag alone and touches no file.
  files_.clear_calls();
  // The refusals fall at 0, 20 and 40 s. Each returns the error to its caller, but only the first
  // is logged.
  for (int i = 0; i < 3; ++i) {
    auto saved = persist_settings(store_, request, loaded.settings_read_only);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), refusal);
    clock_.advance(20s);
  }
  clock_.advance(1s);  // 61 s after the first refusal
  (void)persist_settings(store_, request, loaded.settings_read_only);
  EXPECT_THAT(files_.calls(), IsEmpty());
  EXPECT_EQ(read_bytes(settings_path_), schema::serialize_settings(settings_with(9)));
  auto lines = log_lines();
  // One line from the failed load, one from the first refusal, and one from the refusal at 61 s,
  // which also reports the two held back at 20 and 40 s.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], refusal);
  EXPECT_EQ(lines[2], refusal + " (+2 similar suppressed)");
}

#ifndef _WIN32
// settings.json linked to a device that never ends is refused at once, never read into memory:
// the session runs on defaults without saving, and the link is left as it was.
TEST_F(SettingsFileTest, ASettingsFileLinkedToAnEndlessDeviceIsNotRead) {
  fs::create_directories(dir_);
  fs::create_symlink("/dev/zero", settings_path_);
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_TRUE(loaded.settings_read_only);
  EXPECT_EQ(loaded.config, schema::default_control_config());
  EXPECT_NE(log_text().find(settings_path_.string() + ": is not a regular file"), std::string::npos) << log_text();
  EXPECT_TRUE(fs::is_symlink(settings_path_));
}

// Temporary siblings are made new: a link planted under settings.json.tmp or
// settings.json.bak.tmp is removed, never written through, so the file it points to keeps its bytes.
TEST_F(SettingsFileTest, ASaveNeverWritesThroughALinkPlantedAsItsTemporaryFile) {
  put(settings_with(4));
  const fs::path outside = root_ / "outside.txt";
  write_bytes(outside, "not yours");
  fs::create_symlink(outside, dir_ / "settings.json.tmp");
  fs::create_symlink(outside, dir_ / "settings.json.bak.tmp");
  SettingsSaveRequest request;
  request.config = config_with(10);
  request.revision = 1;
  ASSERT_TRUE(save_settings_file(store_, request));
  EXPECT_EQ(read_bytes(outside), "not yours");
  EXPECT_EQ(on_disk().config.engine.tick_rate_hz, 10u);
  // A rename moves a link itself, not what it points to, so a link left at the temporary name
  // would have ended up as settings.json.
  EXPECT_FALSE(fs::is_symlink(settings_path_));
  EXPECT_EQ(read_bytes(dir_ / "settings.json.bak"), schema::serialize_settings(settings_with(4)));
  EXPECT_THAT(names_in(dir_), ElementsAre("settings.json", "settings.json.bak"));
}
#endif

TEST_F(SettingsFileTest, FiveFailedReadsThenSuccessLoadsTheFile) {
  put(settings_with(9));
  // One failure fewer than the load tolerates: the sixth read succeeds, and a passing lock leaves
  // neither a flag nor a log line.
  files_.fail(FaultyFiles::Op::Read, 5, {FileErrorKind::Other, "Sharing violation"}, "settings.json");
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_EQ(loaded.config.engine.tick_rate_hz, 9u);
  EXPECT_FALSE(loaded.settings_read_only);
  EXPECT_FALSE(loaded.settings_repaired);
  EXPECT_EQ(log_text(), "");
}

TEST_F(SettingsFileTest, WithoutAppdataLoadUsesDefaultsAndSavesFail) {
  env_.unset("APPDATA");
  schema::Settings loaded = load_settings_at_startup(store_);
  EXPECT_EQ(loaded, schema::default_settings());
  // Having no folder is not a failed read, so the session is not read-only. The save below gets
  // past that check and fails with its own reason.
  EXPECT_FALSE(loaded.settings_read_only);
  SettingsSaveRequest request;
  request.revision = 1;
  auto saved = persist_settings(store_, request, false);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "APPDATA is not set");
}

TEST_F(SettingsFileTest, UnreadableFileDuringASaveWritesNothingAndKeepsTheRevisions) {
  put(settings_with(4));
  // One fault is enough here, since a save does not repeat a failed read as the startup load does.
  // Saving without knowing the current content would lose the parts the request does not carry.
  files_.fail(FaultyFiles::Op::Read, 1, {FileErrorKind::Other, "Access is denied"}, "settings.json");
  SettingsSaveRequest request;
  request.active_profile = "x";
  request.revision = 5;
  auto saved = save_settings_file(store_, request);
  ASSERT_FALSE(saved);
  const std::string expected = "settings not saved: " + settings_path_.string() + ": Access is denied";
  EXPECT_EQ(saved.error(), expected);
  EXPECT_THAT(log_lines(), ElementsAre("settings: " + expected));
  EXPECT_THAT(names_in(dir_), ElementsAre("settings.json"));

  // The failed save applied nothing, so the same revision still goes through.
  ASSERT_TRUE(save_settings_file(store_, request));
  EXPECT_EQ(on_disk().active_profile, "x");
}

TEST_F(SettingsFileTest, BackupFailureIsOnlyLogged) {
  put(settings_with(4));
  // The fault is tied to the backup's temporary name, so the write of the main file goes ahead and
  // the save still reports success.
  files_.fail(FaultyFiles::Op::Write, 1, {FileErrorKind::Other, "disk quota exceeded"}, "settings.json.bak.tmp");
  SettingsSaveRequest request;
  request.config = config_with(12);
  request.revision = 1;
  ASSERT_TRUE(save_settings_file(store_, request));
  EXPECT_EQ(on_disk().config.engine.tick_rate_hz, 12u);
  EXPECT_THAT(log_lines(), ElementsAre("settings: could not write " + (dir_ / "settings.json.bak").string() +
                                       ": disk quota exceeded"));
}

TEST_F(SettingsFileTest, MainWriteFailureFailsTheSaveAndKeepsTheOldFile) {
  put(settings_with(4));
  const std::string before = read_bytes(settings_path_);
  // The short write hits the temporary sibling before any rename, which is why settings.json keeps
  // its old bytes.
  files_.short_writes(1, "settings.json.tmp");
  SettingsSaveRequest request;
  request.config = config_with(12);
  request.revision = 1;
  auto saved = save_settings_file(store_, request);
  ASSERT_FALSE(saved);
  const std::string expected = "write " + settings_path_.string() + ": no space left on device";
  EXPECT_EQ(saved.error(), expected);
  EXPECT_THAT(log_lines(), ElementsAre("settings: save failed: " + expected));
  EXPECT_EQ(read_bytes(settings_path_), before);
}

TEST_F(SettingsFileTest, UncreatableFolderFailsWithItsName) {
  // There is no settings file here, which the save accepts, so it gets as far as creating the
  // folder. The error names the folder, not the file.
  files_.fail(FaultyFiles::Op::CreateDirectories, 1, {FileErrorKind::Other, "Permission denied"});
  SettingsSaveRequest request;
  request.active_profile = "x";
  request.revision = 1;
  auto saved = save_settings_file(store_, request);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "create " + dir_.string() + ": Permission denied");
}

TEST_F(SettingsFileTest, PendingModelIsSavedOnceAndAFailureIsLogged) {
  int asked = 0;
  // An empty answer means nothing is pending: that counts as success and creates no file.
  EXPECT_TRUE(save_pending_model(store_, [&]() -> std::optional<PendingModelSave> {
    ++asked;
    return std::nullopt;
  }));
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(fs::exists(settings_path_));

  PendingModelSave pending;
  pending.request.config = config_with(3);
  pending.request.active_profile = "";
  pending.request.revision = 1;
  EXPECT_TRUE(save_pending_model(store_, [&] { return std::optional(pending); }));
  EXPECT_EQ(on_disk().config.engine.tick_rate_hz, 3u);

  // The read-only flag travels with the pending save, and the higher revision makes sure the
  // refusal is not about an outdated request.
  pending.read_only = true;
  pending.request.revision = 2;
  EXPECT_EQ(save_pending_model(store_, [&] { return std::optional(pending); }),
            fail("settings not saved: settings.json could not be read at startup; restart Kestrova to load it"));
  EXPECT_EQ(log_lines().back(),
            "supervisor: smart: learned model not saved (settings not saved: settings.json could not be read at "
            "startup; restart Kestrova to load it); kept in memory");
}

}  // namespace
}  // namespace kestrova::settings
