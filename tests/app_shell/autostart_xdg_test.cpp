/*
 * Checks how the Linux autostart entry is written and read: a command becomes the Exec line of a
 * desktop file in the XDG autostart folder and is split back into its arguments. Writing goes
 * through a .tmp file that is then renamed, so a failure keeps the earlier entry. Reading has
 * three outcomes that callers must tell apart: a command, no entry (missing or switched off), and
 * an error for a damaged file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/autostart.h"
#include "app_shell/test_folder.h"
#include "platform/posix/autostart_xdg.h"
#include "platform/fake/files_fake.h"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;

TEST(DesktopExec, QuotingAndEscapesRoundTrip) {
  struct Case {
    std::vector<std::string> arguments;
    std::string exec;
  };
  // The program is quoted in each case, a later argument only when it needs it: --minimized and
  // 50%% stay bare, while an empty argument, a space, ;, ~ or ' brings quotes. One backslash in a
  // path ends up as four: quoting makes it two and the file format doubles those. A real line
  // break becomes \n with a single backslash, since that escape belongs to the file format alone.
  const Case cases[] = {
      {{"/opt/kestrova/kestrova"}, R"("/opt/kestrova/kestrova")"},
      {{"/opt/kestrova/kestrova", "--minimized"}, R"("/opt/kestrova/kestrova" --minimized)"},
      {{"/home/me/My Apps/kestrova", "--minimized"}, R"("/home/me/My Apps/kestrova" --minimized)"},
      // Inside quotes ", `, $ and \ get a backslash; the file format then doubles every backslash.
      {{R"(/opt/a"b`c$d\e)"}, R"("/opt/a\\"b\\`c\\$d\\\\e")"},
      // A percent sign would start a field code.
      {{"/opt/100%/kestrova"}, R"("/opt/100%%/kestrova")"},
      {{"/opt/k", "50%"}, R"("/opt/k" 50%%)"},
      {{"/opt/line\nbreak\tand\rreturn"}, R"("/opt/line\nbreak\tand\rreturn")"},
      {{"/opt/k", "a b", "", "x;y", "~", "it's"}, R"("/opt/k" "a b" "" "x;y" "~" "it's")"},
      {{"/opt/é/kestrova"}, "\"/opt/é/kestrova\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_exec_value(c.arguments), c.exec);
    // A failed split is shown as the argument "<error>", so it turns up as a plain mismatch.
    EXPECT_EQ(split_desktop_exec(c.exec).value_or(std::vector<std::string>{"<error>"}), c.arguments) << c.exec;
  }
  EXPECT_FALSE(split_desktop_exec(R"("/opt/unterminated)"));
  // \s is the file format's escape for a space. It is decoded before the splitting, so it
  // separates like the other spaces, and extra ones make no empty arguments.
  EXPECT_EQ(split_desktop_exec(R"(\s"/opt/k"  --minimized )").value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"/opt/k", "--minimized"}));
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two separate folders, so a test can tell from the location which variable was used.
    env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
    env_.set("HOME", (dir_ / "home").string());
  }

  static std::string read(const fs::path& p) { return test_support::read_whole_file(p); }
  fs::path entry() const { return dir_ / "config" / "autostart" / "kestrova.desktop"; }
  // The entry as read back; a read error shows as a command of that text.
  std::optional<AutostartCommand> read_entry() {
    auto entry = autostart_->read();
    // Keeps a read error apart from "no entry", which comes back as an empty optional.
    if (!entry) return AutostartCommand{"<error> " + entry.error(), {}};
    return *entry;
  }

  // Later members refer to earlier ones: `dir_` to the folder, `files_` to `real_`, and the
  // autostart to the environment and files.
  test_support::TestFolder folder_{"autostart"};
  const fs::path& dir_ = folder_.path();
  FakeEnvironment env_;
  std::unique_ptr<Files> real_ = make_system_files();
  FaultyFiles files_{*real_};
  std::unique_ptr<Autostart> autostart_ = make_xdg_autostart(env_, files_);
};

TEST_F(XdgAutostartTest, WritesTheDesktopEntryAndReadsItBack) {
  AutostartCommand command{"/home/me/My Apps/kestrova", {"--minimized"}};
  ASSERT_TRUE(autostart_->write(command));
  EXPECT_EQ(read(entry()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Kestrova\n"
            "Exec=\"/home/me/My Apps/kestrova\" --minimized\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(read_entry(), std::optional(command));
  // The rename must have moved the temporary file away, not copied it.
  EXPECT_FALSE(fs::exists(entry().string() + ".tmp"));

  ASSERT_TRUE(autostart_->remove());
  EXPECT_FALSE(fs::exists(entry()));
  EXPECT_EQ(read_entry(), std::optional<AutostartCommand>());
  ASSERT_TRUE(autostart_->remove()) << "no entry is success";
}

TEST_F(XdgAutostartTest, FolderFromHomeWhenTheConfigVariableIsUnsetOrRelative) {
  // The XDG rules call for absolute paths, so a relative value is treated like an unset one and
  // the entry goes below HOME/.config.
  for (std::string config : {"", "relative/config"}) {
    if (config.empty()) env_.unset("XDG_CONFIG_HOME");
    else env_.set("XDG_CONFIG_HOME", config);
    ASSERT_TRUE(autostart_->write({"/opt/k", {}})) << config;
    EXPECT_TRUE(fs::exists(dir_ / "home" / ".config" / "autostart" / "kestrova.desktop")) << config;
    // Removed so that the second round cannot pass on the file left by the first.
    fs::remove_all(dir_ / "home");
  }
  env_.unset("XDG_CONFIG_HOME");
  env_.unset("HOME");
  EXPECT_EQ(autostart_->write({"/opt/k", {}}).error(), "failed to open autostart folder: HOME is not set");
}

TEST_F(XdgAutostartTest, AFailedWriteKeepsTheEarlierEntry) {
  ASSERT_TRUE(autostart_->write({"/opt/k", {"--minimized"}}));
  const std::string before = read(entry());
  // By the time of the rename the new text is complete in the .tmp file. The failure must leave
  // the old entry untouched and clear that file away.
  files_.fail(FaultyFiles::Op::RenameReplace, 1, {FileErrorKind::Other, "No space left on device"});
  EXPECT_EQ(autostart_->write({"/opt/k", {}}).error(),
            "failed to write autostart entry " + entry().string() + ": No space left on device");
  EXPECT_EQ(read(entry()), before);
  EXPECT_FALSE(fs::exists(entry().string() + ".tmp"));

  // A write that stores only part of the text has to count as a failure; otherwise the rename
  // would put a cut-off entry in place.
  files_.short_writes(1);
  EXPECT_FALSE(autostart_->write({"/opt/k", {}}));
  EXPECT_EQ(read(entry()), before);

  files_.fail(FaultyFiles::Op::Remove, 1, {FileErrorKind::Other, "Permission denied"}, "kestrova.desktop");
  EXPECT_EQ(autostart_->remove().error(),
            "failed to remove autostart entry " + entry().string() + ": Permission denied");
}

TEST_F(XdgAutostartTest, ProgramPathsThatCannotBeWrittenAreRefused) {
  // The byte 0xff cannot occur in UTF-8, and the control character 0x01 has no escape in the file
  // format. Both are refused before an entry exists.
  EXPECT_FALSE(autostart_->write({"/opt/bad\xff/kestrova", {}}));
  EXPECT_FALSE(autostart_->write({"/opt/bad\x01/kestrova", {}}));
  EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(XdgAutostartTest, EntriesTheDesktopSwitchedOffOrDamaged) {
  fs::create_directories(entry().parent_path());
  // Either switch, Hidden=true or the GNOME key set to false, makes the entry count as absent even
  // though its Exec line is good.
  std::ofstream(entry()) << "[Desktop Entry]\nExec=\"/opt/k\" --minimized\nHidden=true\n";
  EXPECT_EQ(read_entry(), std::optional<AutostartCommand>());
  std::ofstream(entry()) << "[Desktop Entry]\nExec = \"/opt/k\" --minimized\nX-GNOME-Autostart-enabled=false\n";
  EXPECT_EQ(read_entry(), std::optional<AutostartCommand>());
  // Windows line ends and spaces around the = are accepted, and the Exec of another group must not
  // replace the one from [Desktop Entry].
  std::ofstream(entry()) << "[Desktop Entry]\r\nExec = \"/opt/k\" --minimized\r\n[Other]\r\nExec=/bin/false\r\n";
  EXPECT_EQ(read_entry(), std::optional(AutostartCommand{"/opt/k", {"--minimized"}}));
  // An enabled entry without an Exec line, and below it one with an open quote, are errors, not
  // "no entry".
  std::ofstream(entry()) << "[Desktop Entry]\nName=Kestrova\n";
  EXPECT_FALSE(autostart_->read());
  std::ofstream(entry()) << "[Desktop Entry]\nExec=\"/opt/k\n";
  EXPECT_FALSE(autostart_->read());
}

TEST_F(XdgAutostartTest, ProgramPathIsThisExecutable) {
  auto path = autostart_->program_path();
  ASSERT_TRUE(path);
  // Both sides are resolved, so a symbolic link on the way to the program makes no difference.
  EXPECT_EQ(fs::canonical(*path), fs::canonical("/proc/self/exe"));
}

TEST_F(XdgAutostartTest, AppLevelChoiceOverTheDesktopEntry) {
  ASSERT_TRUE(app::set_autostart(*autostart_, true, true));
  EXPECT_EQ(app::get_autostart(*autostart_), (app::AutostartChoice{true, true}));
  // The double unwrapping relies on the check above having found an entry.
  EXPECT_EQ(autostart_->read()->value().program, *autostart_->program_path());
  ASSERT_TRUE(app::set_autostart(*autostart_, false, true));
  EXPECT_EQ(app::get_autostart(*autostart_), app::AutostartChoice{});
}

}  // namespace
}  // namespace kestrova::platform
