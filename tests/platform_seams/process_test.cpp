// The Linux process layer against real processes: arguments, streams, exit codes, suspended
// starts, and containments that take every process down with them.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "child_watch.h"
#include "platform/process.h"

namespace kestrova::platform {
namespace {

using std::chrono::milliseconds;
using testing::ends_within;
using testing::kPatience;
using testing::read_all;
using testing::read_line;

// Runs real programs, mostly one-line shell scripts, and judges the process layer by what they
// leave behind: exit codes, pipe contents, files and vanished process ids. The script helper adds
// "sh" after the script, which becomes $0, so further arguments begin at $1. The fixture gives
// every test a new containment and folder, and its start method places children in that
// containment, so teardown ends whatever still runs there. Output is read to its end before the
// exit is awaited, since a child blocked on a full pipe would never finish.
ProcessOptions shell(std::string script, std::vector<std::string> more = {}) {
  ProcessOptions o{.program = "/bin/sh", .arguments = {"-c", std::move(script), "sh"}};
  for (auto& m : more) o.arguments.push_back(std::move(m));
  return o;
}

// processes_ is declared before containment_ and so is destroyed after it. The folder name carries
// the process id, which keeps test programs running at the same time apart.
class Processes_ : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = processes_->create_containment({});
    ASSERT_TRUE(c) << c.error();
    containment_ = std::move(*c);
    folder_ = std::filesystem::temp_directory_path() / ("kestrova-seams-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  // The containment goes first, so that its processes are ended before the folder they may be
  // using is removed.
  void TearDown() override {
    containment_.reset();
    std::filesystem::remove_all(folder_);
  }

  // A failed start is recorded here but does not stop the test; callers get null and must check it
  // before using the child.
  std::unique_ptr<ChildProcess> start(const ProcessOptions& o) {
    auto child = processes_->start(*containment_, o);
    EXPECT_TRUE(child) << child.error();
    return child ? std::move(*child) : nullptr;
  }

  // The output of a program that writes to a pipe and ends.
  std::string output_of(ProcessOptions o) {
    o.standard_output = StreamMode::Pipe;
    auto child = start(o);
    if (!child) return "<not started>";
    auto out = child->take_stdout();
    auto text = read_all(*out);
    auto code = child->wait_for(kPatience);
    // The first test asks whether waiting worked, the second whether an exit code is there at all.
    // It is an optional, so an exit code of 0 still passes.
    EXPECT_TRUE(code && *code) << "the program did not end";
    return text;
  }

  std::unique_ptr<Processes> processes_ = make_system_processes();
  std::unique_ptr<Containment> containment_;
  std::filesystem::path folder_;
};

TEST_F(Processes_, ExitCodesAreReportedAsTheProgramEnds) {
  struct Case {
    std::string script;
    std::uint32_t code;
  };
  // The last script kills its own shell with SIGTERM. A death by signal is reported as 128 plus
  // the signal number, here 128 + 15 = 143.
  for (const auto& c : std::vector<Case>{{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", 143}}) {
    auto child = start(shell(c.script));
    ASSERT_TRUE(child);
    auto code = child->wait_for(kPatience);
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, c.code) << c.script;
    // The code stays readable after the end.
    EXPECT_EQ(child->exit_code().value(), c.code) << c.script;
  }
}

TEST_F(Processes_, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // Each argument holds something a shell would split, expand or drop, and the brackets in the
  // output make even the empty one visible.
  std::vector<std::string> args{"a b", "\"quoted\"", "$HOME", "", "back\\slash", "semi;colon", "*"};
  EXPECT_EQ(output_of(shell(R"(for a in "$@"; do printf '[%s]' "$a"; done)", args)),
            "[a b][\"quoted\"][$HOME][][back\\slash][semi;colon][*]");
}

TEST_F(Processes_, EnvironmentIsInheritedWithTheGivenVariablesOnTop) {
  ::setenv("KESTROVA_SEAMS_INHERITED", "from-parent", 1);
  auto o = shell(R"(printf '%s|%s|%s' "$KESTROVA_SEAMS_INHERITED" "$KESTROVA_SEAMS_SET" "$KESTROVA_SEAMS_TWICE")");
  // The same name given twice: the later value must win, and the child must not see the first.
  o.environment = {{"KESTROVA_SEAMS_SET", "set here"}, {"KESTROVA_SEAMS_TWICE", "first"}, {"KESTROVA_SEAMS_TWICE", "second"}};
  EXPECT_EQ(output_of(o), "from-parent|set here|second");
  ::unsetenv("KESTROVA_SEAMS_INHERITED");
}

TEST_F(Processes_, WorkingFolderAndRelativeProgramPath) {
  auto o = shell("pwd -P");
  o.working_folder = folder_;
  // pwd -P prints the path with links resolved, so the expected folder is resolved as well; the
  // temporary folder may lie behind a link.
  EXPECT_EQ(output_of(o), std::filesystem::canonical(folder_).string() + "\n");

  // A relative program path is this program's, not the child's working folder.
  auto cwd = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back at the end of the test.
  std::filesystem::current_path("/bin");
  auto relative = shell("echo ran");
  relative.program = "sh";
  relative.working_folder = folder_;
  // The child starts in folder_, which holds no sh. The program is found only if "sh" is resolved
  // against /bin, this program's folder.
  EXPECT_EQ(output_of(relative), "ran\n");
  std::filesystem::current_path(cwd);
}

TEST_F(Processes_, PipesCarryBytesBothWaysAndEndWhenClosed) {
  auto o = ProcessOptions{.program = "/bin/cat"};
  o.standard_input = StreamMode::Pipe;
  o.standard_output = StreamMode::Pipe;
  auto child = start(o);
  ASSERT_TRUE(child);
  auto in = child->take_stdin();
  auto out = child->take_stdout();
  ASSERT_TRUE(in && out);
  // A stream can be taken once; afterwards, or when it was never set up as a pipe, the result is
  // null.
  EXPECT_EQ(child->take_stdin(), nullptr);
  EXPECT_EQ(child->take_stderr(), nullptr);
  ASSERT_TRUE(in->write_all("line one\n"));
  EXPECT_EQ(read_line(*out), "line one");
  // One MiB is far more than a pipe normally holds. If one thread wrote it all before reading, cat
  // would block on its full output, stop reading its input, and both sides would wait forever.
  // Hence the separate writer.
  std::string big(1 << 20, 'x');
  std::thread writer([&] {
    EXPECT_TRUE(in->write_all(big));
    in.reset();  // the end of the input ends cat
  });
  auto echoed = read_all(*out);
  writer.join();
  EXPECT_EQ(echoed.size(), big.size());
  EXPECT_EQ(child->wait_for(kPatience).value(), 0u);
}

TEST_F(Processes_, StandardErrorPipeAndDiscardedStreams) {
  auto o = shell("echo out; echo err >&2; cat");
  // The script ends in cat, which finishes only because a discarded input is at its end from the
  // start.
  o.standard_input = StreamMode::Discard;
  o.standard_output = StreamMode::Discard;
  o.standard_error = StreamMode::Pipe;
  auto child = start(o);
  ASSERT_TRUE(child);
  EXPECT_EQ(read_all(*child->take_stderr()), "err\n");
  EXPECT_EQ(child->wait_for(kPatience).value(), 0u);
}

TEST_F(Processes_, WritingToAnEndedChildFailsWithoutEndingThisProgram) {
  auto o = shell("exit 0");
  o.standard_input = StreamMode::Pipe;
  auto child = start(o);
  ASSERT_TRUE(child);
  auto in = child->take_stdin();
  // Waiting first makes sure the reading end is gone. Writing to such a pipe raises SIGPIPE, whose
  // default action ends the writer, so this program surviving with an error in hand is the point
  // of the test.
  ASSERT_EQ(child->wait_for(kPatience).value(), 0u);
  auto written = in->write_all("nobody reads this\n");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("pipe"), std::string::npos) << written.error();
}

TEST_F(Processes_, StartFailuresAreReportedAndLeaveNothingRunning) {
  struct Case {
    ProcessOptions options;
    std::string error_part;
  };
  auto in_missing_folder = shell("exit 0");
  in_missing_folder.working_folder = folder_ / "missing";
  // A folder exists but cannot be executed, which gives a different error from a missing file.
  auto not_executable = ProcessOptions{.program = folder_};
  // The length of 8 is needed to keep the NUL and the b after it. A program receives its arguments
  // as NUL-ended strings, so this one would arrive cut short.
  auto nul_argument = shell(std::string("echo a\0b", 8));
  auto bad_variable = shell("exit 0");
  // An equals sign in the name would make the entry "A=B=c", which reads as variable A with the
  // value "B=c".
  bad_variable.environment = {{"A=B", "c"}};
  std::vector<Case> cases{
      {ProcessOptions{.program = folder_ / "no-such-program"}, "No such file"},
      {in_missing_folder, "working folder: No such file"},
      {not_executable, "Permission denied"},
      {ProcessOptions{}, "no program"},
      {nul_argument, "NUL"},
      {bad_variable, "environment"},
  };
  for (const auto& c : cases) {
    auto child = processes_->start(*containment_, c.options);
    ASSERT_FALSE(child) << c.error_part;
    EXPECT_NE(child.error().find(c.error_part), std::string::npos) << child.error();
  }
  // A script the system cannot run after all (no interpreter line, not a binary) fails as well.
  auto script = folder_ / "not-a-program";
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the escape. The file starts like a binary but has no usable header, so only the attempt to run
  // it can fail.
  std::ofstream(script) << "\x7f" "ELF garbage";
  // Without the execute permission the start would fail for that reason instead of for the format.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto child = processes_->start(*containment_, ProcessOptions{.program = script});
  ASSERT_FALSE(child);
  EXPECT_NE(child.error().find("format"), std::string::npos) << child.error();
}

TEST_F(Processes_, WaitGivesUpAfterItsLimitAndTerminateSetsTheExitCode) {
  auto child = start(shell("sleep 30"));
  ASSERT_TRUE(child);
  auto early = child->wait_for(milliseconds(20));
  ASSERT_TRUE(early);
  // Running out of time is no error: the call succeeds and holds an empty exit code.
  EXPECT_FALSE(*early);
  EXPECT_FALSE(child->exit_code().value());
  ASSERT_TRUE(child->terminate(7));
  EXPECT_EQ(child->wait_for(kPatience).value(), 7u);
  // Terminating an ended process is success and keeps its code.
  EXPECT_TRUE(child->terminate(9));
  EXPECT_EQ(child->exit_code().value(), 7u);
}

TEST_F(Processes_, ClosingTheContainmentEndsEveryProcessAndItsDescendants) {
  // The shell prints the id of its background sleep and then waits, which gives a running process
  // that was not started through this layer and for which the test has no handle.
  auto o = shell("sleep 30 & echo $!; wait");
  o.standard_output = StreamMode::Pipe;
  auto first = start(o);
  auto second = start(shell("sleep 30"));
  ASSERT_TRUE(first && second);
  auto out = first->take_stdout();
  auto grandchild = static_cast<std::uint32_t>(std::stoul(read_line(*out)));
  auto first_pid = first->process_id();
  auto second_pid = second->process_id();

  containment_.reset();
  EXPECT_TRUE(ends_within(grandchild, kPatience));
  EXPECT_TRUE(ends_within(first_pid, kPatience));
  // Once the process ids are gone, the handles must still answer, so an exit code cannot depend on
  // the containment being there.
  EXPECT_TRUE(ends_within(second_pid, kPatience));
  // The handles outlive the containment and tell how their processes ended.
  EXPECT_EQ(first->exit_code().value(), kContainmentClosedExitCode);
  EXPECT_EQ(second->wait_for(kPatience).value(), kContainmentClosedExitCode);
  EXPECT_TRUE(second->terminate(3));
}

TEST_F(Processes_, TerminateAllEndsEveryProcessWithTheCodeAndKeepsTheContainment) {
  auto a = start(shell("sleep 30"));
  auto b = start(shell("sleep 30"));
  ASSERT_TRUE(a && b);
  containment_->terminate_all(5);
  EXPECT_EQ(a->wait_for(kPatience).value(), 5u);
  EXPECT_EQ(b->wait_for(kPatience).value(), 5u);
  // A new child in the same containment shows that terminate_all ended its processes without
  // closing it.
  auto c = start(shell("exit 4"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->wait_for(kPatience).value(), 4u);
}

TEST_F(Processes_, ReleasingAHandleLeavesTheProcessToItsContainment) {
  auto child = start(shell("sleep 30"));
  ASSERT_TRUE(child);
  auto pid = child->process_id();
  child.reset();
  // That something does not happen can only be watched for a while; 50 ms keeps the test short.
  EXPECT_FALSE(ends_within(pid, milliseconds(50)));
  containment_.reset();
  EXPECT_TRUE(ends_within(pid, kPatience));
}

TEST_F(Processes_, SuspendedProcessRunsNothingUntilResumed) {
  auto marker = folder_ / "ran";
  auto o = shell("touch \"$1\"", {marker.string()});
  o.suspended = true;
  auto child = start(o);
  ASSERT_TRUE(child);
  // The wait must time out. Had the script been running, it would have ended quickly and left the
  // marker, which is checked next.
  EXPECT_FALSE(child->wait_for(milliseconds(50)).value());
  EXPECT_FALSE(std::filesystem::exists(marker));
  ASSERT_TRUE(child->resume());
  EXPECT_EQ(child->wait_for(kPatience).value(), 0u);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_TRUE(child->resume());  // a second resume does nothing
}

TEST_F(Processes_, SuspendedProcessWhoseProgramVanishedFailsToResume) {
  auto copy = folder_ / "sh-copy";
  // Works on a copy, so that the program can be deleted between start and resume.
  std::filesystem::copy_file("/bin/sh", copy);
  auto o = shell("exit 0");
  o.program = copy;
  o.suspended = true;
  auto child = start(o);
  ASSERT_TRUE(child);
  std::filesystem::remove(copy);
  // Starting succeeded while the file was there; the program is run only now, so the failure comes
  // from resume. The waiting process then ends with 127, the code shells use for a command that
  // was not found.
  auto resumed = child->resume();
  ASSERT_FALSE(resumed);
  EXPECT_NE(resumed.error().find("No such file"), std::string::npos) << resumed.error();
  EXPECT_EQ(child->wait_for(kPatience).value(), 127u);
}

TEST_F(Processes_, SuspendedProcessEndsWithItsContainment) {
  auto o = shell("exit 0");
  o.suspended = true;
  auto child = start(o);
  ASSERT_TRUE(child);
  auto pid = child->process_id();
  containment_.reset();
  EXPECT_TRUE(ends_within(pid, kPatience));
  // The script would have exited with 0, so this code shows that it never got to run.
  EXPECT_EQ(child->exit_code().value(), kContainmentClosedExitCode);
}

TEST_F(Processes_, ChildrenDieWithThisProgram) {
  ProcessOptions o{.program = SEAMS_SPAWN_HELPER};
  o.standard_input = StreamMode::Pipe;
  o.standard_output = StreamMode::Pipe;
  auto helper = start(o);
  ASSERT_TRUE(helper);
  // Held until the end of the test, so the helper's input does not close while its child is being
  // watched.
  auto keep_open = helper->take_stdin();
  auto out = helper->take_stdout();
  auto line = read_line(*out);
  ASSERT_FALSE(line.empty()) << "the helper did not start its child";
  // The helper's first line is taken as the process id of the child it started.
  auto grandchild = static_cast<std::uint32_t>(std::stoul(line));
  EXPECT_FALSE(ends_within(grandchild, milliseconds(20)));

  // Killed outright: no destructor of the helper runs, the system takes its child down.
  ASSERT_TRUE(helper->terminate(9));
  EXPECT_TRUE(ends_within(grandchild, kPatience));
}

TEST_F(Processes_, NoDescriptorOfThisProgramLeaksIntoAChild) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately inheritable
  // The script gets both descriptor numbers as arguments and looks them up among its own under
  // /proc. With neither open, only the newline of the last echo is left.
  auto text = output_of(shell("for fd in \"$@\"; do [ -e /proc/$$/fd/$fd ] && printf 'open:%s ' $fd; done; echo",
                              {std::to_string(fds[0]), std::to_string(fds[1])}));
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_EQ(text, "\n");
}

TEST_F(Processes_, LimitsAreAppliedOrReportedAsNotApplied) {
  ContainmentLimits limits{.single_process = true,
                           .below_normal_priority = true,
                           .memory_bytes = 1ull << 30,
                           .cpu_rate = 7500,
                           .no_user_interface = true};
  auto limited = processes_->create_containment(limits).value();
  std::vector<ContainmentLimit> reported;
  for (const auto& n : limited->not_applied()) {
    reported.push_back(n.limit);
    EXPECT_FALSE(n.reason.empty());
  }
  // Of the five limits asked for, three must be reported as not applied, in this order. The other
  // two, priority and memory, are checked through the child below.
  EXPECT_EQ(reported, (std::vector{ContainmentLimit::SingleProcess, ContainmentLimit::CpuRate,
                                   ContainmentLimit::NoUserInterface}));

  ::setenv("DISPLAY", ":77", 1);
  // The raw string needs the sh delimiter because the script itself contains a closing parenthesis
  // followed by a quote. ${DISPLAY-none} prints "none" only when the variable is unset, not when
  // it is empty.
  auto o = shell(R"sh(printf '%s|%s|%s' "$(ulimit -d)" "$(nice)" "${DISPLAY-none}")sh");
  o.standard_output = StreamMode::Pipe;
  auto child = processes_->start(*limited, o).value();
  auto text = read_all(*child->take_stdout());
  ::unsetenv("DISPLAY");
  // ulimit counts in KiB, so 2^30 bytes show as 1048576; 10 is the child's nice value. DISPLAY was
  // set in this program, so "none" means it was taken out for the child.
  EXPECT_EQ(text, std::to_string((1ull << 30) / 1024) + "|10|none");
}

TEST_F(Processes_, StartRefusesAContainmentOfAnotherSystem) {
  // Implements the interface without coming from this layer's create_containment. Start must
  // return an error instead of treating it as one of its own.
  struct Foreign final : Containment {
    const std::vector<LimitNotApplied>& not_applied() const override { return none; }
    void terminate_all(std::uint32_t) override {}
    std::vector<LimitNotApplied> none;
  } foreign;
  EXPECT_FALSE(processes_->start(foreign, shell("exit 0")));
}

}  // namespace
}  // namespace kestrova::platform
