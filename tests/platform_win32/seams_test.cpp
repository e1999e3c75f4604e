// The Windows layers against the real system (run under Wine here): files, folders from the
// environment, processes in jobs, snapshots, the instance guard, the Run key, the service
// manager, tokens and power messages.

// Asio brings winsock2.h, which must come before windows.h.
#include <asio/io_context.hpp>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/files.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/process_snapshot.h"
#include "platform/service_manager.h"
#include "platform/test_host.h"
#include "platform/win32/autostart.h"
#include "platform/win32/engine_pipe.h"
#include "platform/win32/shell_open.h"
#include "platform/win32/single_instance.h"

namespace kestrova::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The upper bound shared by the polling helper, the waits for child processes and the pipe
// exchange. These return as soon as their condition is met, so a passing run does not spend the
// whole 20 seconds.
constexpr auto kPatience = 20s;

// Waits for a condition with a generous bound, never a fixed pause.
template <class F>
bool eventually(F done) {
  // The steady clock keeps the deadline in place when the system time is changed during a run.
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the deadline, so a condition that came true during the final 10 ms sleep
  // still counts.
  return done();
}

// Finds the folder of the running test program, where the child program is expected to lie as
// well. A failure is recorded here and gives an empty path, so callers go on with a bare file name
// instead of dereferencing an error.
fs::path program_folder() {
  auto self = make_run_key_autostart()->program_path();
  EXPECT_TRUE(self) << self.error();
  return self ? self->parent_path() : fs::path();
}

// A folder for one test, removed with its contents when the object goes out of scope. The process
// id keeps parallel runs apart, and the counter keeps folders of the same run apart, as in
// "kestrova-win32-4120-0" and "kestrova-win32-4120-1".
class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() / ("kestrova-win32-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                         std::to_string(counter_++));
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    // The overload with an error code reports a failed removal without throwing, which matters in
    // a destructor. A file that is still held open may leave the folder behind.
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  // Shared by all folders of the process and not synchronised, so folders must be made from one
  // thread at a time.
  static inline int counter_ = 0;
  fs::path path_;
};

// ---- files

TEST(Win32Files, StepsReportWhatHappened) {
  TempFolder dir;
  auto files = make_system_files();
  const fs::path a = dir.path() / "a.json";
  const fs::path b = dir.path() / "b.json";
  // The explicit length carries the string past its zero byte. Built from the pointer alone, it
  // would stop after the 12 bytes that end in \r\n, and the test would no longer cover embedded
  // zeros.
  const std::string bytes("{\"k\":\"\xC3\xA9\"}\r\n\0tail", 16);

  ASSERT_TRUE(files->write_file(a, bytes, true));
  auto back = files->read_file(a, 1024);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bytes);  // bytes exactly as written: no text-mode translation

  ASSERT_TRUE(files->write_file(b, "old", false));
  // The refused rename must leave both files as they were: the old text of b is read back next,
  // and a must still exist for the replacing rename that follows.
  auto refused = files->rename_no_replace(a, b);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, FileErrorKind::AlreadyExists);
  EXPECT_EQ(*files->read_file(b, 1024), "old");

  ASSERT_TRUE(files->rename_replace(a, b));
  EXPECT_EQ(*files->read_file(b, 1024), bytes);
  EXPECT_FALSE(files->exists(a));

  auto listing = files->list(dir.path());
  ASSERT_TRUE(listing);
  EXPECT_EQ(*listing, std::vector<std::string>{"b.json"});

  ASSERT_TRUE(files->remove(b));
  EXPECT_FALSE(files->exists(b));

  // Bounded reads, and files created only new.
  ASSERT_TRUE(files->write_file(a, "0123456789", false));
  // The file is one byte over the limit. A bounded read fails as a whole here and does not hand
  // back the first 9 bytes, so a caller cannot mistake a cut file for a complete one.
  auto longer = files->read_file(a, 9);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().kind, FileErrorKind::TooLarge);
  EXPECT_EQ(longer.error().message, "is 10 bytes, more than the 9 read");
  // create_file refuses a name that is taken and keeps the old content, while write_new_file below
  // succeeds on the same name and leaves the new content in place.
  EXPECT_EQ(files->create_file(a, "new", false).error().kind, FileErrorKind::AlreadyExists);
  EXPECT_EQ(*files->read_file(a, 1024), "0123456789");
  ASSERT_TRUE(write_new_file(*files, a, "new", false));
  EXPECT_EQ(*files->read_file(a, 1024), "new");
  ASSERT_TRUE(files->create_file(b, "fresh", true));
  EXPECT_EQ(*files->read_file(b, 1024), "fresh");
}

// A device under the name is no file: NUL reads nothing forever, and is refused at once.
TEST(Win32Files, ADeviceIsNotReadAsAFile) {
  auto files = make_system_files();
  auto read = files->read_file(L"\\\\.\\NUL", 1024);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, FileErrorKind::NotAFile);
}

// The program's own logs append to a regular file only: each open adds after what is there, and a
// device, a folder or a link under the name is refused, never written through.
TEST(Win32Files, AppendedFilesAreRegularFilesOnly) {
  TempFolder dir;
  const auto log = dir.path() / "kestrova.log";
  for (const char* line : {"one\n", "two\n"}) {
    auto opened = open_append_file(log);
    ASSERT_TRUE(opened) << opened.error().message;
    // The opened stream belongs to the caller. Closing it in each round flushes the line, and
    // makes the second round a real reopening that has to keep "one".
    EXPECT_EQ(std::fputs(line, *opened), 0);
    EXPECT_EQ(std::fclose(*opened), 0);
  }
  EXPECT_EQ(*make_system_files()->read_file(log, 1024), "one\ntwo\n");

  fs::create_directories(dir.path() / "folder");
  const auto outside = dir.path() / "outside.txt";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // link is made and the file is read again.
  std::ofstream(outside, std::ios::binary) << "not yours";
  const auto link = dir.path() / "link.log";
  (void)::CreateSymbolicLinkW(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  std::vector<fs::path> refused{L"\\\\.\\NUL", dir.path() / "folder"};
  // A system that cannot make the link here (Wine answers the call without making one) has none
  // to plant.
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  // The attributes are those of the link itself, not of its target. The comparison with
  // INVALID_FILE_ATTRIBUTES has to be there because that value has all bits set and would pass the
  // reparse point test for a link that does not exist.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) refused.push_back(link);
  for (const auto& path : refused) {
    SCOPED_TRACE(path.string());
    auto opened = open_append_file(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, FileErrorKind::NotAFile) << opened.error().message;
  }
  // Refusing the link is not enough: its target must not have been truncated or appended to on the
  // way.
  EXPECT_EQ(*make_system_files()->read_file(outside, 1024), "not yours");
}

TEST(Win32Files, MissingFilesAndFoldersReadAsNotFound) {
  TempFolder dir;
  auto files = make_system_files();
  struct Case {
    const char* what;
    FileStatus result;
  };
  auto read = files->read_file(dir.path() / "none.json", 1024);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, FileErrorKind::NotFound);
  // The three operations run while this list is being built, before the first check. Each fails
  // for want of a file or folder, which also shows that write_file does not create a missing
  // parent folder.
  for (const auto& c : std::vector<Case>{
           {"remove", files->remove(dir.path() / "none.json")},
           {"write into a missing folder", files->write_file(dir.path() / "no" / "x.json", "x", false)},
           {"rename a missing file", files->rename_replace(dir.path() / "none", dir.path() / "other")},
       }) {
    ASSERT_FALSE(c.result) << c.what;
    EXPECT_EQ(c.result.error().kind, FileErrorKind::NotFound) << c.what << ": " << c.result.error().message;
    EXPECT_FALSE(c.result.error().message.empty()) << c.what;
  }
  auto listing = files->list(dir.path() / "nothing");
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().kind, FileErrorKind::NotFound);
}

TEST(Win32Files, NestedFoldersAreCreatedAndListedInByteOrder) {
  TempFolder dir;
  auto files = make_system_files();
  const fs::path deep = dir.path() / "smart" / "trial";
  ASSERT_TRUE(files->create_directories(deep));
  ASSERT_TRUE(files->create_directories(deep));  // existing: success
  // Four names make three files: "B.jsonl" overwrites the content of "b.jsonl", and the entry
  // keeps the spelling it was first created with.
  for (const char* name : {"b.jsonl", "B.jsonl", "a.jsonl", "2026-01-02.jsonl"}) {
    // Windows folds letter case in names: B.jsonl and b.jsonl are one file.
    ASSERT_TRUE(files->write_file(deep / name, name, false));
  }
  auto listing = files->list(deep);
  ASSERT_TRUE(listing);
  // Byte order puts digits before lower-case letters: '2' is 0x32, 'a' is 0x61 and 'b' is 0x62.
  EXPECT_EQ(*listing, (std::vector<std::string>{"2026-01-02.jsonl", "a.jsonl", "b.jsonl"}));
}

// ---- environment

TEST(Win32Environment, FolderNamesAlwaysAnswer) {
  ProcessEnvironment env;
  for (const char* name : {"APPDATA", "LOCALAPPDATA", "ProgramData", "TEMP"}) {
    auto v = env.get(name);
    ASSERT_TRUE(v && !v->empty()) << name;
    EXPECT_TRUE(fs::path(*v).is_absolute()) << name << ": " << *v;
  }
  // An unset folder variable falls back to the system's known folder.
  std::string saved = *env.get("LOCALAPPDATA");
  // A null value deletes the variable for the whole process, not just for this test.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr));
  // The answer is only stored here and checked after the variable has been restored. An assertion
  // placed in between could leave the test early and let later tests run without the variable.
  auto fallback = env.get("LOCALAPPDATA");
  ::SetEnvironmentVariableW(L"LOCALAPPDATA", fs::path(saved).wstring().c_str());
  ASSERT_TRUE(fallback && !fallback->empty());
  EXPECT_FALSE(env.get("KESTROVA_SURELY_UNSET_VARIABLE"));
}

TEST(Win32Environment, ValuesArriveAsUtf8) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"KESTROVA_TEST_TEXT", L"caf\u00e9 \u2603"));
  ProcessEnvironment env;
  // The wide text holds U+00E9, which becomes the two bytes C3 A9, and U+2603, which becomes the
  // three bytes E2 98 83.
  EXPECT_EQ(env.get("KESTROVA_TEST_TEXT"), "caf\xC3\xA9 \xE2\x98\x83");
  ::SetEnvironmentVariableW(L"KESTROVA_TEST_TEXT", nullptr);
}

// ---- the engine pipe

// One server instance of a named pipe, as the engine makes it.
HANDLE make_pipe_server(const std::wstring& name) {
  // The 1 after the mode flags is the highest number of instances. It makes a second client meet a
  // busy pipe while the first is connected.
  return ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096,
                            4096, 0, nullptr);
}

TEST(Win32EnginePipe, LinesCrossBothWaysAndTheServerIsKnown) {
  const std::string name = "\\\\.\\pipe\\kestrova-test-" + std::to_string(::GetCurrentProcessId());
  // The name is plain ASCII, so widening it character by character is enough. The pipe is created
  // before the thread starts, so the client finds it whether or not the thread has reached
  // ConnectNamedPipe.
  HANDLE server = make_pipe_server(std::wstring(name.begin(), name.end()));
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::string heard;
  // Plays the engine for one exchange: it reads up to a newline, answers and hangs up. The flush
  // before the disconnect waits until the client has read the answer, because disconnecting
  // discards bytes that are still unread.
  std::thread engine([&] {
    ::ConnectNamedPipe(server, nullptr);
    char buffer[64];
    DWORD got = 0;
    // A line may arrive in several pieces, so reading goes on until a newline has been collected.
    // A failed or empty read ends the loop too, and the thread does not hang on a client that has
    // left.
    while (heard.find('\n') == std::string::npos && ::ReadFile(server, buffer, sizeof buffer, &got, nullptr) && got > 0)
      heard.append(buffer, got);
    DWORD put = 0;
    const std::string answer = "{\"id\":1,\"ok\":true}\n";
    ::WriteFile(server, answer.data(), static_cast<DWORD>(answer.size()), &put, nullptr);
    ::FlushFileBuffers(server);
    ::DisconnectNamedPipe(server);
    ::CloseHandle(server);
  });

  asio::io_context io;
  Win32EnginePipeConnector connector;
  auto stream = connector.open(io.get_executor(), name);
  ASSERT_TRUE(stream) << stream.error().message;
  // The server is this very process: supervision compares this with the engine it expects.
  EXPECT_EQ((*stream)->peer_process_id(), current_process_id());

  // A second client finds the only instance taken.
  auto second = connector.open(io.get_executor(), name);
  // No request has been written yet, so the engine thread is still waiting in its read and holds
  // its one instance for the first client.
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().busy) << second.error().message;

  const std::string request = "{\"id\":1,\"cmd\":\"ping\"}\n";
  std::string reply;
  bool ended = false;
  char buffer[64];
  // Each completed read starts the next one, so a single read is pending at a time and one buffer
  // is enough. The handlers refer to this function, the buffer and the reply by reference, so all
  // of them must outlive the run of the io_context.
  std::function<void()> read_more = [&] {
    (*stream)->async_read_some(asio::buffer(buffer), {io.get_executor(), {}, [&](std::error_code ec, std::size_t n) {
                                                        ASSERT_FALSE(ec) << ec.message();
                                                        // The end of the stream arrives as zero bytes
                                                        // without an error. No further read is started,
                                                        // which leaves the io_context without work and lets
                                                        // run_for return early.
                                                        if (n == 0) {
                                                          ended = true;
                                                          return;
                                                        }
                                                        reply.append(buffer, n);
                                                        read_more();
                                                      }});
  };
  (*stream)->async_write(asio::buffer(request), {io.get_executor(), {}, [&](std::error_code ec, std::size_t n) {
                                                   ASSERT_FALSE(ec) << ec.message();
                                                   EXPECT_EQ(n, request.size());
                                                   // Reading starts once the whole request has been
                                                   // written, so the two operations do not overlap.
                                                   read_more();
                                                 }});
  // The handlers run on this thread inside this call, so the reply and the flag need no lock.
  io.run_for(kPatience);
  // The engine thread writes the heard text, which may be read here only after the join.
  engine.join();
  EXPECT_EQ(heard, request);
  EXPECT_EQ(reply, "{\"id\":1,\"ok\":true}\n");
  EXPECT_TRUE(ended);  // the engine's end of the pipe reads as the end of the stream
  (*stream)->close();
}

TEST(Win32EnginePipe, NoServerIsNotBusy) {
  asio::io_context io;
  Win32EnginePipeConnector connector;
  auto stream = connector.open(io.get_executor(), "\\\\.\\pipe\\kestrova-test-nobody-listens");
  ASSERT_FALSE(stream);
  EXPECT_FALSE(stream.error().busy);
  EXPECT_NE(stream.error().message.find("code 2"), std::string::npos) << stream.error().message;
}

// ---- processes and jobs

class Win32Processes_ : public ::testing::Test {
 protected:
  // Each test gets a containment of its own. A failed assertion here makes the framework skip the
  // test body, so the tests can use the containment without checking it.
  void SetUp() override {
    auto c = processes_->create_containment({});
    ASSERT_TRUE(c) << c.error();
    containment_ = std::move(*c);
  }

  ProcessOptions child(std::vector<std::string> arguments) {
    return ProcessOptions{.program = program_folder() / "win32_seam_child.exe", .arguments = std::move(arguments)};
  }

  // Starts a child in the test's containment. A failure is recorded here and answered with null,
  // which the callers check before they use the child.
  std::unique_ptr<ChildProcess> start(const ProcessOptions& o) {
    auto started = processes_->start(*containment_, o);
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
  }

  // Runs a child to its end and returns what it printed. The pipe is drained before the wait: a
  // child that fills the pipe blocks in its write, and waiting first would then last until the
  // time limit.
  std::string output_of(ProcessOptions o) {
    o.standard_output = StreamMode::Pipe;
    auto c = start(o);
    if (!c) return "<not started>";
    auto out = c->take_stdout();
    std::string text;
    char buffer[4096];
    for (;;) {
      auto n = out->read_some(buffer, sizeof buffer);
      if (!n || *n == 0) break;
      text.append(buffer, *n);
    }
    auto code = c->wait_for(kPatience);
    // Two things are checked: that the wait itself worked, and that it brought an exit code. An
    // empty value means that time ran out with the child still running.
    EXPECT_TRUE(code && *code) << "the program did not end";
    // The child prints in text mode, where the Windows runtime turns \n into \r\n. Dropping \r
    // lets the expected texts use \n alone.
    std::erase(text, '\r');
    return text;
  }

  std::unique_ptr<Processes> processes_ = make_system_processes();
  std::unique_ptr<ProcessSnapshots> snapshots_ = make_system_process_snapshots();
  // Declared last and so destroyed first, while the object that made it still exists. Its end also
  // ends any child a test left running.
  std::unique_ptr<Containment> containment_;
};

TEST_F(Win32Processes_, ArgumentsArriveExactlyAsGiven) {
  // Windows hands a process one command line, which the child splits again, so these are the cases
  // where quoting matters. The empty argument has to be quoted to exist at all, and in the path
  // with a space the last backslash must be doubled or it would escape the closing quote. %PATH%
  // must stay as it is, since no shell takes part.
  const std::vector<std::string> arguments{
      "plain", "two words", "", "say \"hi\"", R"(C:\path\)", R"(C:\path with space\)", R"(a\\"b)", "tab\there", "%PATH%"};
  std::vector<std::string> all{"args"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::string expected;
  // The brackets, which the child prints too, make an empty argument visible as "[]".
  for (const auto& a : arguments) expected += "[" + a + "]\n";
  EXPECT_EQ(output_of(child(all)), expected);
}

TEST_F(Win32Processes_, ExitCodesAreReportedAsTheProgramEnds) {
  // Exit codes have 32 bits here: 70000 would come back as 112 if it were cut to one byte, and as
  // 4464 if cut to two.
  for (std::uint32_t code : {0u, 3u, 255u, 70000u}) {
    auto c = start(child({"exit", std::to_string(code)}));
    ASSERT_TRUE(c);
    auto ended = c->wait_for(kPatience);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(*ended, code);
    EXPECT_EQ(*c->exit_code(), code);  // stays readable
  }
}

TEST_F(Win32Processes_, StandardStreamsAndEnvironmentReachTheChild) {
  auto o = child({"cat"});
  o.standard_input = StreamMode::Pipe;
  o.standard_output = StreamMode::Pipe;
  auto c = start(o);
  ASSERT_TRUE(c);
  auto in = c->take_stdin();
  auto out = c->take_stdout();
  ASSERT_TRUE(in && out);
  EXPECT_FALSE(c->take_stdin());  // once only
  ASSERT_TRUE(in->write_all("{\"cmd\":\"hello\"}\n"));
  // The child copies lines until its input ends. With this end of the pipe still open it would go
  // on waiting, and the read loop below would not finish.
  in.reset();  // the child sees the end of its input
  std::string text;
  char buffer[256];
  for (auto n = out->read_some(buffer, sizeof buffer); n && *n > 0; n = out->read_some(buffer, sizeof buffer))
    text.append(buffer, *n);
  std::erase(text, '\r');
  EXPECT_EQ(text, "{\"cmd\":\"hello\"}\n");

  auto e = child({"env", "KESTROVA_CHILD_VALUE"});
  // The same name is given twice on purpose: the later entry must win.
  e.environment = {{"KESTROVA_CHILD_VALUE", "first"}, {"KESTROVA_CHILD_VALUE", "second one"}};
  EXPECT_EQ(output_of(e), "second one\n");
}

TEST_F(Win32Processes_, ASuspendedStartRunsNothingUntilResumed) {
  TempFolder dir;
  const fs::path mark = dir.path() / "ran.txt";
  auto o = child({"touch", mark.string()});
  o.suspended = true;
  auto c = start(o);
  ASSERT_TRUE(c);
  // An empty value means the child has not ended within the time given. The pause gives a child
  // that was wrongly running the chance to create its file, which is checked next.
  EXPECT_EQ(*c->wait_for(300ms), std::nullopt);
  EXPECT_FALSE(fs::exists(mark));
  ASSERT_TRUE(c->resume());
  ASSERT_TRUE(c->resume());  // a second call does nothing
  EXPECT_EQ(*c->wait_for(kPatience), 0u);
  EXPECT_TRUE(fs::exists(mark));
}

TEST_F(Win32Processes_, ClosingTheContainmentEndsEveryProcessInIt) {
  auto first = start(child({"sleep"}));
  auto second = start(child({"sleep"}));
  ASSERT_TRUE(first && second);
  const std::uint32_t pids[] = {first->process_id(), second->process_id()};
  for (auto pid : pids) EXPECT_TRUE(snapshots_->is_alive(pid));
  containment_.reset();
  // The children sleep for five minutes, far longer than the polling bound, so an end seen here
  // comes from closing the containment. Polling allows for an end that is not immediate.
  for (auto pid : pids) EXPECT_TRUE(eventually([&] { return !snapshots_->is_alive(pid); })) << pid;
  EXPECT_EQ(*first->exit_code(), kContainmentClosedExitCode);
}

TEST_F(Win32Processes_, TerminateEndsOneProcessWithItsCode) {
  auto c = start(child({"sleep"}));
  auto other = start(child({"sleep"}));
  ASSERT_TRUE(c && other);
  ASSERT_TRUE(c->terminate(42));
  EXPECT_EQ(*c->wait_for(kPatience), 42u);
  ASSERT_TRUE(c->terminate(7));  // ended already: success
  // The second child has no exit code yet, so terminating the first did not reach its neighbour in
  // the same containment.
  EXPECT_EQ(*other->exit_code(), std::nullopt);
}

TEST_F(Win32Processes_, AProgramThatCannotStartSaysWhy) {
  auto started = processes_->start(*containment_, ProcessOptions{.program = program_folder() / "no-such-program.exe"});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("code 2"), std::string::npos) << started.error();
}

// ---- snapshots

TEST(Win32Snapshots, TheSnapshotShowsThisProgramAndItsChildren) {
  auto snapshots = make_system_process_snapshots();
  auto processes = make_system_processes();
  auto containment = processes->create_containment({});
  ASSERT_TRUE(containment);
  auto c = processes->start(**containment, ProcessOptions{.program = program_folder() / "win32_seam_child.exe",
                                                          .arguments = {"sleep"}});
  ASSERT_TRUE(c) << c.error();
  auto list = snapshots->snapshot();
  ASSERT_TRUE(list) << list.error();
  EXPECT_TRUE(std::is_sorted(list->processes.begin(), list->processes.end(),
                             [](const auto& a, const auto& b) { return a.process_id < b.process_id; }));
  // The pointer refers into the snapshot's own list, so it is valid only as long as that list
  // lives unchanged.
  auto find = [&](std::uint32_t pid) -> const ProcessEntry* {
    for (const auto& p : list->processes)
      if (p.process_id == pid) return &p;
    return nullptr;
  };
  const ProcessEntry* self = find(current_process_id());
  ASSERT_NE(self, nullptr);
  // This is the file name of the built test program. Renaming the build target means changing it
  // here and in the autostart test.
  EXPECT_EQ(self->image_name, "test_platform_win32.exe");
  const ProcessEntry* kid = find((*c)->process_id());
  ASSERT_NE(kid, nullptr);
  EXPECT_EQ(kid->parent_process_id, current_process_id());
  EXPECT_EQ(kid->image_name, "win32_seam_child.exe");
  ASSERT_TRUE(kid->image_path);
  EXPECT_EQ(kid->image_path->filename(), "win32_seam_child.exe");

  ASSERT_TRUE(snapshots->terminate((*c)->process_id(), 9));
  EXPECT_TRUE(eventually([&] { return !snapshots->is_alive((*c)->process_id()); }));
  // Ending a process by its id fails once the process is gone, unlike terminate on a child object,
  // which reports success then.
  EXPECT_FALSE(snapshots->terminate((*c)->process_id(), 9));
}

// ---- single instance

TEST(Win32SingleInstance, ALaterLaunchReachesTheFirstAndEnds) {
  const std::string name = "kestrova-test-" + std::to_string(::GetCurrentProcessId());
  auto guard = make_win32_single_instance({.name = name});
  // The callback may be called from another thread, so the list is guarded. Both are declared
  // before the claim and therefore outlive the guard that can still call back.
  std::mutex m;
  std::vector<LaunchRequest> heard;
  auto first = guard->claim({{"kestrova.exe"}, "C:\\"}, [&](LaunchRequest r) {
    std::lock_guard lock(m);
    heard.push_back(std::move(r));
  });
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->role, InstanceRole::Primary);
  ASSERT_TRUE(first->guard);

  const LaunchRequest second_launch{{"kestrova.exe", "--minimized", "caf\xC3\xA9 folder"}, "D:\\work dir"};
  auto second = make_win32_single_instance({.name = name})->claim(second_launch, {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->role, InstanceRole::Secondary);
  EXPECT_FALSE(second->guard);
  {
    // There is no polling here: the request must have reached the first instance by the time the
    // second claim returns, because a real second launch ends right after it.
    std::lock_guard lock(m);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], second_launch);
  }

  // Letting go of the guard gives up the primary role, so the same name can be claimed afresh.
  first->guard.reset();
  auto third = make_win32_single_instance({.name = name})->claim({{"kestrova.exe"}, "C:\\"}, {});
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->role, InstanceRole::Primary);
}

// ---- autostart

TEST(Win32Autostart, TheRunValueIsWrittenReadAndRemoved) {
  // A key of the test's own, with the process id in its name, keeps the user's real Run key
  // untouched and parallel runs apart.
  const RunKeyOptions where{.key = "Software\\KestrovaTests\\Run" + std::to_string(::GetCurrentProcessId()),
                            .value = "Kestrova"};
  auto autostart = make_run_key_autostart(where);
  // A missing key or value is a successful read with nothing in it, not an error.
  EXPECT_EQ(*autostart->read(), std::nullopt);
  ASSERT_TRUE(autostart->remove());  // nothing there: success

  // The path contains spaces and is followed by an argument, so the value compares equal only if
  // both are separated again at the right place.
  const AutostartCommand command{R"(C:\Program Files\Kestrova\kestrova.exe)", {"--minimized"}};
  ASSERT_TRUE(autostart->write(command));
  auto back = autostart->read();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, command);

  ASSERT_TRUE(autostart->remove());
  EXPECT_EQ(*autostart->read(), std::nullopt);
  ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\KestrovaTests");
}

TEST(Win32Autostart, TheProgramPathIsThisProgram) {
  auto path = make_run_key_autostart()->program_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->filename(), "test_platform_win32.exe");
}

// ---- shell open

TEST(Win32ShellOpen, AFailureCarriesTheShellCode) {
  TempFolder dir;
  // The target does not exist in the fresh folder, so the shell has to fail and no program is
  // opened during the test.
  auto opened = make_win32_shell_open()->open_url((dir.path() / "no such file.kestrova-none").string());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("ShellExecute code ")) << opened.error();
}

// ---- service manager

TEST(Win32Services, AnUnknownServiceReadsAsNotInstalled) {
  auto services = make_system_service_manager();
  EXPECT_EQ(services->query_state("KestrovaNoSuchService"), ServiceState::NotInstalled);
  // Asking for the state of an unknown service gives an ordinary answer, while starting or
  // stopping it is an error of the matching kind.
  for (auto result : {services->start("KestrovaNoSuchService"), services->stop("KestrovaNoSuchService")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ServiceErrorKind::NotInstalled) << result.error().message;
  }
}

// ---- tokens, power

TEST(Win32Tokens, OwnTokenAndAChildsTokenAreRead) {
  ProcessEnvironment env;
  auto tokens = make_system_tokens(env);
  auto own = tokens->own();
  ASSERT_TRUE(own) << own.error();
  EXPECT_GE(own->integrity_rid, 0x1000u);
  auto self = tokens->of_process(current_process_id());
  ASSERT_TRUE(self) << self.error();
  // Reading this process by its id must give the same result as reading its own token directly.
  EXPECT_EQ(*self, *own);
  EXPECT_FALSE(tokens->of_process(0xFFFFFFF0u));
}

TEST(Win32Signers, AnUnsignedProgramHasNoSigner) {
  auto self = make_run_key_autostart()->program_path();
  ASSERT_TRUE(self);
  // The test program serves as its own unsigned sample, so signing the test build would make this
  // check fail.
  EXPECT_EQ(make_system_signers()->signer_certificate(*self), std::nullopt);
}

TEST(Win32Power, WindowMessagesBecomePowerEventsInOrder) {
  ProcessEnvironment env;
  auto power = make_system_power_events(env);
  std::mutex m;
  std::vector<PowerEvent> seen;
  auto subscription = power->subscribe([&](PowerEvent e) {
    std::lock_guard lock(m);
    seen.push_back(e);
  });
  HWND window = nullptr;
  // The window may appear some time after subscribing, so it is polled for by its class name. The
  // handle found is kept for the messages below.
  ASSERT_TRUE(eventually([&] { return (window = ::FindWindowW(L"KestrovaPowerMessages", nullptr)) != nullptr; }));
  ::SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  ::SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  ::SendMessageW(window, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0);  // not one of ours
  ::SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
  EXPECT_EQ(::SendMessageW(window, WM_QUERYENDSESSION, 0, 0), TRUE);  // the answer is never changed
  {
    std::lock_guard lock(m);
    // Five messages make four events, because the power status change is dropped. SendMessageW
    // returns after the window has handled a message, so the list is complete and in sending order
    // without waiting.
    EXPECT_EQ(seen, (std::vector<PowerEvent>{PowerEvent::Suspend, PowerEvent::ResumeAutomatic, PowerEvent::ResumeUser,
                                             PowerEvent::QueryEndSession}));
  }
  // Ending the subscription must also take the message window away, which is polled for because it
  // may happen a little later.
  subscription.reset();
  EXPECT_TRUE(eventually([] { return ::FindWindowW(L"KestrovaPowerMessages", nullptr) == nullptr; }));
}

}  // namespace
}  // namespace kestrova::platform
