/*
 * Checks the start-with-the-system setting and the opening of the log folder, both over fakes that
 * record calls and can be told to fail. Enabling asks for the program's path and writes one
 * command line, with --minimized when wanted; reading the setting takes both flags back from that
 * entry. The log folder is derived from LOCALAPPDATA, created if missing and only then handed to
 * the shell, so an earlier failure opens nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/autostart.h"
#include "app_shell/test_folder.h"
#include "platform/fake/autostart_fake.h"
#include "platform/fake/files_fake.h"
#include "platform/fake/shell_open_fake.h"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, EnablingWritesTheQuotedProgramAndTheLastFlagWins) {
  platform::FakeAutostart autostart;
  autostart.set_program_path(fs::path("/opt/my apps/kestrova"));
  // The first flag is enabled, the second minimised.
  ASSERT_TRUE(set_autostart(autostart, true, true));
  ASSERT_TRUE(set_autostart(autostart, true, false));
  // Each enabling asks for the path again and replaces the whole entry, which is how turning the
  // second flag off drops --minimized. The quotes keep the space in "my apps" from splitting the
  // path.
  EXPECT_EQ(autostart.calls(), (std::vector<std::string>{"program", R"(write "/opt/my apps/kestrova" --minimized)",
                                                         "program", R"(write "/opt/my apps/kestrova")"}));
  EXPECT_EQ(get_autostart(autostart), (AutostartChoice{true, false}));
  ASSERT_TRUE(set_autostart(autostart, true, true));
  EXPECT_EQ(get_autostart(autostart), (AutostartChoice{true, true}));
}

TEST(Autostart, DisablingRemovesAndNeedsNoProgramPath) {
  platform::FakeAutostart autostart;
  // A path that cannot be had would fail the call if it were asked for.
  autostart.set_program_path(fail("unused"));
  ASSERT_TRUE(set_autostart(autostart, false, true));
  EXPECT_EQ(autostart.calls(), std::vector<std::string>{"remove"});
  // The minimised flag lives in the entry alone, so the `true` passed above is gone once the entry
  // is removed.
  EXPECT_EQ(get_autostart(autostart), AutostartChoice{});
}

TEST(Autostart, FailuresComeBackAsTheirTexts) {
  platform::FakeAutostart autostart;
  autostart.set_program_path(fail("No such file or directory"));
  EXPECT_EQ(set_autostart(autostart, true, false).error(), "current_exe failed: No such file or directory");
  // The path is needed before the write, so its failure leaves no entry behind.
  EXPECT_EQ(autostart.entry(), std::nullopt);

  autostart.set_program_path(fs::path("/opt/kestrova/kestrova"));
  ASSERT_TRUE(set_autostart(autostart, true, false));
  // The two injected faults each hit a single call. The entry from the successful write must
  // outlast both, as the last check shows.
  autostart.fail_next_write("failed to write Run value (code 5)");
  EXPECT_EQ(set_autostart(autostart, true, true).error(), "failed to write Run value (code 5)");
  autostart.fail_next_remove("failed to remove Run value (code 5)");
  EXPECT_EQ(set_autostart(autostart, false, false).error(), "failed to remove Run value (code 5)");
  EXPECT_EQ(get_autostart(autostart), (AutostartChoice{true, false})) << "the entry stays as it was";
}

TEST(AutostartRunValue, ProgramInQuotesThenTheArguments) {
  // The program is quoted even when it has no space, as the second case shows; a plain argument
  // such as --minimized is not.
  EXPECT_EQ(platform::run_value_text({R"(C:\Program Files\Kestrova\kestrova.exe)", {"--minimized"}}),
            R"("C:\Program Files\Kestrova\kestrova.exe" --minimized)");
  EXPECT_EQ(platform::run_value_text({"/opt/kestrova", {}}), R"("/opt/kestrova")");
}

class LogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override { env_.set("LOCALAPPDATA", dir_.string()); }

  // The order matters: `dir_` refers into `folder_`, and `files_` passes its calls on to `real_`.
  test_support::TestFolder folder_{"logfolder"};
  const fs::path& dir_ = folder_.path();
  platform::FakeEnvironment env_;
  std::unique_ptr<platform::Files> real_ = platform::make_system_files();
  platform::FaultyFiles files_{*real_};
  platform::FakeShellOpen shell_;
};

TEST_F(LogFolderTest, FirstRunCreatesTheFolderChainAndOpensIt) {
  ASSERT_TRUE(open_log_folder(env_, files_, shell_));
  const fs::path logs = dir_ / "com.quorel.kestrova" / "logs";
  EXPECT_TRUE(fs::is_directory(logs));
  EXPECT_EQ(shell_.calls(), std::vector<std::string>{"folder " + logs.string()});
  ASSERT_TRUE(open_log_folder(env_, files_, shell_)) << "an existing folder is no failure";
}

TEST_F(LogFolderTest, NoLocalAppDataStartsNothing) {
  env_.unset("LOCALAPPDATA");
  EXPECT_EQ(open_log_folder(env_, files_, shell_).error(), "LOCALAPPDATA is not set");
  EXPECT_TRUE(shell_.calls().empty());
}

TEST_F(LogFolderTest, FolderThatCannotBeMadeOrOpened) {
  const fs::path logs = dir_ / "com.quorel.kestrova" / "logs";
  // The fault is used up by one call, so the second half of the test gets past the creation and
  // reaches the shell's failure.
  files_.fail(platform::FaultyFiles::Op::CreateDirectories, 1, {platform::FileErrorKind::Other, "Permission denied"});
  EXPECT_EQ(open_log_folder(env_, files_, shell_).error(), "create " + logs.string() + ": Permission denied");
  EXPECT_TRUE(shell_.calls().empty());

  shell_.set_failure("xdg-open: No such file or directory");
  EXPECT_EQ(open_log_folder(env_, files_, shell_).error(),
            "could not open " + logs.string() + ": xdg-open: No such file or directory");
}

}  // namespace
}  // namespace kestrova::app
