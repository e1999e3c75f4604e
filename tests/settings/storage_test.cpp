/*
 * Checks the steps underneath a settings save: replacing a file through a temporary sibling,
 * moving a damaged file to a free name, the real file layer, locating the data folder and merging
 * JSON. The write and move tests make a chosen file operation fail through io_ and then look at
 * the bytes and names left behind. The SystemFiles tests work on the real disk in a folder with a
 * random name and remove it at the end. The two groups meet in the error kinds: moving a file
 * aside tries the next name on AlreadyExists and gives up on Other, so the real layer has to tell
 * these apart.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <random>

#include "settings/json_merge.h"
#include "settings/storage.h"
#include "settings/support.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kestrova::settings {
namespace {

using namespace test_support;
using platform::FaultyFiles;
using platform::FileErrorKind;
using ::testing::ElementsAre;

using AtomicWriteTest = DataFolderTest;

TEST_F(AtomicWriteTest, WritesThroughTheTemporarySiblingAndCreatesTheFolders) {
  ASSERT_TRUE(write_file_atomic(io_, settings_path_, "{\"a\": 1}", true));
  EXPECT_EQ(read_bytes(settings_path_), "{\"a\": 1}");
  EXPECT_THAT(names_in(dir_), ElementsAre("settings.json"));
  // The order matters as much as the calls. The data is written and synced under the temporary
  // name first, so the rename can only give the final name to a finished file. The last argument
  // of write_file_atomic is what adds "sync" to the write.
  EXPECT_THAT(files_.calls(), ElementsAre("mkdir com.quorel.kestrova", "write settings.json.tmp sync",
                                          "rename settings.json.tmp settings.json"));
}

TEST_F(AtomicWriteTest, RenameRetriesFollowTheLadderThenSucceed) {
  write_bytes(settings_path_, "old");
  // Three renames fail and the fourth succeeds, so there are three pauses, 175 in all. Recovering
  // this way logs nothing.
  files_.fail(FaultyFiles::Op::RenameReplace, 3, {FileErrorKind::Other, "Permission denied"});
  ASSERT_TRUE(write_file_atomic(io_, settings_path_, "new", false));
  EXPECT_EQ(read_bytes(settings_path_), "new");
  EXPECT_THAT(pause_.pauses, ElementsAre(25, 50, 100));
  EXPECT_EQ(log_text(), "");
}

TEST_F(AtomicWriteTest, SevenFailedRenamesFallBackToWritingInPlace) {
  write_bytes(settings_path_, "old");
  // Seven renames are tried, with six doubling pauses between them that add up to 1575. Only after
  // that is the target written directly, which gives up the protection of the rename and is
  // therefore logged.
  files_.fail(FaultyFiles::Op::RenameReplace, 7, {FileErrorKind::Other, "Permission denied"});
  ASSERT_TRUE(write_file_atomic(io_, settings_path_, "new", true));
  EXPECT_EQ(read_bytes(settings_path_), "new");
  EXPECT_THAT(pause_.pauses, ElementsAre(25, 50, 100, 200, 400, 800));
  EXPECT_THAT(names_in(dir_), ElementsAre("settings.json"));  // the .tmp is gone
  EXPECT_THAT(log_lines(), ElementsAre("settings: atomic rename of " + settings_path_.string() +
                                       " kept failing (Permission denied); writing in place"));
  // The fallback still honours the sync request.
  EXPECT_EQ(files_.calls().back(), "write settings.json sync");
}

TEST_F(AtomicWriteTest, FailedInPlaceWriteIsReported) {
  write_bytes(settings_path_, "old");
  // Both routes are closed here: seven failures use up the renames, and the write under the final
  // name then fails. The caller gets the error of that last write, not that of the rename.
  files_.fail(FaultyFiles::Op::RenameReplace, 7);
  files_.fail(FaultyFiles::Op::Write, 1, {FileErrorKind::Other, "disk full"}, "settings.json");
  auto r = write_file_atomic(io_, settings_path_, "new", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "disk full");
}

TEST_F(AtomicWriteTest, ShortWriteLeavesTheTargetAloneAndRemovesTheSibling) {
  write_bytes(settings_path_, "old content");
  // No name is given, so the fault hits the first write, the one to the temporary sibling. The
  // short count is turned into an error before the rename, and the partial sibling is removed.
  files_.short_writes(1);
  auto r = write_file_atomic(io_, settings_path_, "new content that is long", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no space left on device");
  EXPECT_EQ(read_bytes(settings_path_), "old content");
  EXPECT_THAT(names_in(dir_), ElementsAre("settings.json"));
}

TEST_F(AtomicWriteTest, UncreatableFolderIsReported) {
  // Creating the folder comes first, so a failure there leaves nothing on disk.
  files_.fail(FaultyFiles::Op::CreateDirectories, 1, {FileErrorKind::Other, "Read-only file system"});
  auto r = write_file_atomic(io_, settings_path_, "x", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Read-only file system");
  EXPECT_FALSE(fs::exists(dir_));
}

// Whatever step the process dies at, the target holds the old or the new bytes, never a mix.
TEST_F(AtomicWriteTest, CrashAtAnyStepKeepsOldOrNewContent) {
  // An ordinary write makes three file calls (mkdir, write, rename); the values 0 to 3 go one past
  // that number.
  for (int step = 0; step < 4; ++step) {
    SCOPED_TRACE(step);
    write_bytes(settings_path_, "old old old old");
    // Each round gets its own fault layer over the real files, so a crash in one round does not
    // carry over into the next or into files_.
    FaultyFiles dying(*real_);
    SettingsIo io{dying, clock_, pause_, log_};
    dying.crash_after(step);
    (void)write_file_atomic(io, settings_path_, "new new new new", true);
    // The result of the write is ignored, since a process that died would not see it. Only the
    // bytes in the target count, and either complete version is accepted.
    const std::string after = read_bytes(settings_path_);
    EXPECT_TRUE(after == "old old old old" || after == "new new new new") << after;
  }
}

using CorruptNameTest = DataFolderTest;

TEST_F(CorruptNameTest, RecoveriesInOneSecondCountUpAndNeverReplace) {
  // The clock is not advanced in this test, so all three moves want the same name. The first gets
  // it bare, the later ones get "-1" and "-2".
  const std::string secs = std::to_string(platform::unix_now_ms(clock_) / 1000);
  for (int i = 0; i < 3; ++i) {
    write_bytes(settings_path_, "damaged " + std::to_string(i));
    auto moved = move_aside_as_corrupt(io_, settings_path_);
    ASSERT_TRUE(moved) << moved.error();
  }
  EXPECT_THAT(names_in(dir_), ElementsAre("settings.json.corrupt-" + secs, "settings.json.corrupt-" + secs + "-1",
                                          "settings.json.corrupt-" + secs + "-2"));
  // The bare name still holds the first damaged file, so later recoveries did not overwrite it.
  EXPECT_EQ(read_bytes(dir_ / ("settings.json.corrupt-" + secs)), "damaged 0");
  EXPECT_EQ(read_bytes(dir_ / ("settings.json.corrupt-" + secs + "-2")), "damaged 2");
}

TEST_F(CorruptNameTest, AFolderOrARaceTakingTheNameIsSkipped) {
  const std::string secs = std::to_string(platform::unix_now_ms(clock_) / 1000);
  fs::create_directories(dir_ / ("settings.json.corrupt-" + secs));
  write_bytes(settings_path_, "damaged");
  // Another program takes "-1" between our check and our rename.
  files_.fail(FaultyFiles::Op::RenameNoReplace, 1, {FileErrorKind::AlreadyExists, "File exists"});
  // The folder takes the bare name and the rename to "-1" is refused, so "-2" is the third
  // candidate. A check for existing names cannot be enough on its own; the rename that refuses to
  // replace has the last word.
  auto moved = move_aside_as_corrupt(io_, settings_path_);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->filename().string(), "settings.json.corrupt-" + secs + "-2");
  EXPECT_EQ(read_bytes(*moved), "damaged");
}

TEST_F(CorruptNameTest, SecondsComeFromTheInjectedClockAndStartAtZeroBeforeTheEpoch) {
  // Five seconds before the epoch would give a negative number; the name uses 0 instead.
  clock_.set_wall(platform::Clock::SystemTime(std::chrono::seconds(-5)));
  write_bytes(settings_path_, "damaged");
  auto moved = move_aside_as_corrupt(io_, settings_path_);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->filename().string(), "settings.json.corrupt-0");
}

TEST_F(CorruptNameTest, FailedRenameIsReportedAndTheFileStays) {
  write_bytes(settings_path_, "damaged");
  // Only AlreadyExists leads to another name. With any other kind the search ends at once, and the
  // damaged file stays where it was.
  files_.fail(FaultyFiles::Op::RenameNoReplace, 1, {FileErrorKind::Other, "Sharing violation"});
  auto moved = move_aside_as_corrupt(io_, settings_path_);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "Sharing violation");
  EXPECT_THAT(names_in(dir_), ElementsAre("settings.json"));
}

TEST(SystemFiles, ReportsTheKindsCallersDecideOn) {
  auto files = platform::make_system_files();
  const fs::path dir = fs::temp_directory_path() / ("kestrova-files-" + std::to_string(std::random_device{}()));
  fs::remove_all(dir);
  ASSERT_TRUE(files->create_directories(dir / "sub"));
  // Creating a folder that already exists has to succeed, because the atomic write asks for its
  // folder without checking first.
  ASSERT_TRUE(files->create_directories(dir / "sub"));

  auto missing = files->read_file(dir / "nothing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, FileErrorKind::NotFound);
  // A missing parent folder must give the same kind as a missing file: on a first start neither
  // exists, and both mean that there is nothing to load.
  auto missing_folder = files->read_file(dir / "no" / "thing", 100);
  ASSERT_FALSE(missing_folder);
  EXPECT_EQ(missing_folder.error().kind, FileErrorKind::NotFound);

  ASSERT_TRUE(files->write_file(dir / "b", "bee", true));
  ASSERT_TRUE(files->write_file(dir / "a", "", false));
  EXPECT_EQ(*files->read_file(dir / "b", 100), "bee");
  // A file of zero bytes is a successful read with empty content, not an error.
  EXPECT_EQ(*files->read_file(dir / "a", 100), "");

  auto refused = files->rename_no_replace(dir / "a", dir / "b");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FileErrorKind::AlreadyExists);
  // A folder blocks the name just as a file does, which the search for a free corrupt name depends
  // on.
  auto onto_folder = files->rename_no_replace(dir / "a", dir / "sub");
  ASSERT_FALSE(onto_folder);
  EXPECT_EQ(onto_folder.error().kind, FileErrorKind::AlreadyExists);
  ASSERT_TRUE(files->rename_no_replace(dir / "a", dir / "c"));
  // Unlike the call before it, this rename overwrites: "c" held the empty content of "a" and now
  // holds "bee".
  ASSERT_TRUE(files->rename_replace(dir / "b", dir / "c"));
  EXPECT_EQ(*files->read_file(dir / "c", 100), "bee");

  // The list gives bare names, folders included; "a" and "b" are gone because both were renamed.
  EXPECT_THAT(*files->list(dir), ElementsAre("c", "sub"));
  ASSERT_TRUE(files->remove(dir / "c"));
  EXPECT_FALSE(files->exists(dir / "c"));
  EXPECT_EQ(files->remove(dir / "c").error().kind, FileErrorKind::NotFound);
  fs::remove_all(dir);
}

#ifndef _WIN32
// A read takes only a regular file, and only as much as it is told: a pipe is refused at once
// (never waited for), a link to a device that never ends is refused, and so is a file longer than
// the bound. A new file is created only where nothing has the name, a link included.
TEST(SystemFiles, ReadsOnlyRegularFilesWithinTheirBoundAndCreatesOnlyNewFiles) {
  auto files = platform::make_system_files();
  const fs::path dir = fs::temp_directory_path() / ("kestrova-files-" + std::to_string(std::random_device{}()));
  fs::remove_all(dir);
  ASSERT_TRUE(files->create_directories(dir));
  // Opening a pipe for reading normally blocks until a writer appears, so without the check for a
  // regular file this test would hang.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "endless");
  ASSERT_TRUE(files->write_file(dir / "ten", "0123456789", false));
  const struct {
    const char* name;
    FileErrorKind kind;
    const char* message;
  } refusals[] = {
      {"pipe", FileErrorKind::NotAFile, "is not a regular file"},
      {"endless", FileErrorKind::NotAFile, "is not a regular file"},
      {"ten", FileErrorKind::TooLarge, "is 10 bytes, more than the 9 read"},
  };
  // With a bound of 9 the ten-byte file is one byte too long. It is refused outright rather than
  // cut short, while the read below with a bound of 10 shows that the bound itself is allowed.
  for (const auto& r : refusals) {
    auto read = files->read_file(dir / r.name, 9);
    ASSERT_FALSE(read) << r.name;
    EXPECT_EQ(read.error().kind, r.kind) << r.name;
    EXPECT_EQ(read.error().message, r.message) << r.name;
  }
  EXPECT_EQ(*files->read_file(dir / "ten", 10), "0123456789");

  ASSERT_TRUE(files->write_file(dir / "target", "kept", false));
  fs::create_symlink(dir / "target", dir / "link");
  // The link counts as a taken name even though the file it points to is a different one.
  EXPECT_EQ(files->create_file(dir / "link", "new", false).error().kind, FileErrorKind::AlreadyExists);
  EXPECT_EQ(files->create_file(dir / "ten", "new", false).error().kind, FileErrorKind::AlreadyExists);
  // Here the link is removed and a regular file is created in its place, so "target" keeps its
  // bytes.
  ASSERT_TRUE(platform::write_new_file(*files, dir / "link", "new", false));
  EXPECT_EQ(*files->read_file(dir / "target", 100), "kept");
  EXPECT_FALSE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(*files->read_file(dir / "link", 100), "new");
  fs::remove_all(dir);
}
#endif

TEST(AppDataDir, IsAppdataJoinedWithTheIdentifier) {
  platform::FakeEnvironment env;
  // Without the variable there is no folder to name; the caller has to handle the empty optional.
  EXPECT_EQ(app_data_dir(env), std::nullopt);
  env.set("APPDATA", "");
  EXPECT_EQ(app_data_dir(env), std::nullopt);
  env.set("APPDATA", "/home/u/.config");
  EXPECT_EQ(app_data_dir(env), fs::path("/home/u/.config/com.quorel.kestrova"));
}

TEST(MergeJsonValue, MergesObjectsAndReplacesEverythingElse) {
  struct Case {
    const char* target;
    const char* source;
    const char* expected;
  };
  // In the first case "b" is an object on both sides and is merged key by key: "c" stays 2, "d"
  // goes from 3 to 4 and "e" is added. Arrays are replaced whole, so [1,2,3] becomes [9]. A null
  // is stored as a value and does not delete the key, unlike in a JSON Merge Patch. If either side
  // is not an object, the source wins entirely.
  const Case cases[] = {
      {R"({"a":1,"b":{"c":2,"d":3}})", R"({"b":{"d":4,"e":5}})", R"({"a":1,"b":{"c":2,"d":4,"e":5}})"},
      {R"({"points":[1,2,3]})", R"({"points":[9]})", R"({"points":[9]})"},
      {R"({"a":{"b":1}})", R"({"a":null})", R"({"a":null})"},
      {R"({"a":{"b":1}})", R"({"a":[1]})", R"({"a":[1]})"},
      {R"({"a":1})", R"({"z":{"y":{}}})", R"({"a":1,"z":{"y":{}}})"},
      {R"({"a":1})", R"({})", R"({"a":1})"},
      {R"([1,2])", R"({"a":1})", R"({"a":1})"},
      {R"({"a":1})", R"("text")", R"("text")"},
      {R"({"a":1})", R"(null)", R"(null)"},
      {R"(3)", R"(4.5)", R"(4.5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " <- " + c.source);
    auto target = *json::parse(c.target);
    // The merge changes target in place, so each case parses its own copy.
    merge_json_value(target, *json::parse(c.source));
    EXPECT_EQ(json::to_compact(target), c.expected);
  }
}

}  // namespace
}  // namespace kestrova::settings
