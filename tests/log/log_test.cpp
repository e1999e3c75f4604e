#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log/program_log.h"
#include "platform/fake/virtual_clock.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kestrova-log-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    env_.set("LOCALAPPDATA", dir_.string());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path logs() const { return dir_ / "com.quorel.kestrova" / "logs"; }
  std::string read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir_;
  platform::FakeEnvironment env_;
  platform::VirtualClock clock_{platform::Clock::SystemTime(std::chrono::milliseconds(1'700'000'000'123))};
};

TEST(LogTimestamp, CivilDatesInUtc) {
  EXPECT_EQ(format_log_timestamp(0), "1970-01-01 00:00:00.000Z");
  EXPECT_EQ(format_log_timestamp(1'700'000'000'123), "2023-11-14 22:13:20.123Z");
  EXPECT_EQ(format_log_timestamp(951'782'400'000), "2000-02-29 00:00:00.000Z");
  EXPECT_EQ(format_log_timestamp(253'402'300'799'999), "9999-12-31 23:59:59.999Z");
  EXPECT_EQ(format_log_timestamp(253'402'300'800'000), "10000-01-01 00:00:00.000Z");
}

TEST(LogEscape, ControlCharactersBecomeEscapesAndTheRestStays) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  const Case cases[] = {
      {"plain text, ünïcode ✓", "plain text, ünïcode ✓"},
      {"a\nb", "a\\nb"},
      {"a\r\nb", "a\\r\\nb"},
      {"tab\there", "tab\\there"},
      {std::string_view("nul\0byte", 8), "nul\\x00byte"},
      {"esc\x1b[31mred", "esc\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"back\\slash stays", "back\\slash stays"},
  };
  for (const Case& c : cases) EXPECT_EQ(escape_log_text(c.text), c.written) << c.text;
}

TEST_F(LogTest, FirstLineCreatesTheFolderChain) {
  AppLog log(clock_, env_);
  log.app_log("supervisor: hello\nsecond line");
  // One call, one physical line: the line feed inside is written as an escape.
  EXPECT_EQ(read(logs() / "kestrova.log"), "2023-11-14 22:13:20.123Z supervisor: hello\\nsecond line\n");
}

TEST_F(LogTest, NoFolderVariableDropsLinesWithoutDisabling) {
  env_.unset("LOCALAPPDATA");
  AppLog log(clock_, env_);
  log.app_log("lost");
  EXPECT_FALSE(log.disabled());
  env_.set("LOCALAPPDATA", dir_.string());
  log.app_log("kept");
  EXPECT_NE(read(logs() / "kestrova.log").find("kept"), std::string::npos);
}

TEST_F(LogTest, RotatesWhenTheLimitWouldBePassed) {
  constexpr std::size_t kPrefix = 25;  // timestamp and space
  fs::create_directories(logs());
  const std::string old_text(kLogSizeLimit - 576, 'x');
  std::ofstream(logs() / "kestrova.log", std::ios::binary) << old_text;
  std::ofstream(logs() / "kestrova.log.1", std::ios::binary) << "older";

  AppLog log(clock_, env_);
  // 576 bytes fill the file exactly: no rotation.
  log.app_log(std::string(576 - kPrefix - 1, 'a'));
  EXPECT_EQ(fs::file_size(logs() / "kestrova.log"), kLogSizeLimit);
  EXPECT_EQ(read(logs() / "kestrova.log.1"), "older");
  // One more byte rotates; the line opens the new file.
  log.app_log("b");
  EXPECT_EQ(fs::file_size(logs() / "kestrova.log.1"), kLogSizeLimit);
  EXPECT_EQ(read(logs() / "kestrova.log"), "2023-11-14 22:13:20.123Z b\n");
}

// Outside text of any length makes one short line that says it was cut: a 200 kB engine reason
// no longer writes a 200 kB line (nor rotates the log away at once).
TEST_F(LogTest, LongMessagesAreCutToOneBoundedLine) {
  struct Case {
    std::string name;
    std::string message;
    std::string written;
  };
  const std::string at_limit(kLogMessageLimit, 'a');
  // "é" is two bytes: the limit falls inside it, and the cut keeps no half of it.
  const std::string split = std::string(kLogMessageLimit - 1, 'b') + "é" + "tail";
  const Case cases[] = {
      {"at the limit", at_limit, at_limit},
      {"engine reason", "supervisor: engine fail-safe: " + std::string(200'000, 'r'),
       "supervisor: engine fail-safe: " + std::string(kLogMessageLimit - 30, 'r') + " … [cut, 200030 bytes in all]"},
      {"inside a character", split,
       std::string(kLogMessageLimit - 1, 'b') + " … [cut, " + std::to_string(split.size()) + " bytes in all]"},
      {"control characters", std::string(kLogMessageLimit + 1, '\n'),
       [] {
         std::string e;
         for (std::size_t i = 0; i < kLogMessageLimit; ++i) e += "\\n";
         return e + " … [cut, " + std::to_string(kLogMessageLimit + 1) + " bytes in all]";
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(bounded_log_text(c.message), c.written) << c.name;

  AppLog log(clock_, env_);
  log.app_log("first");
  log.app_log(cases[1].message);
  log.app_log("after");
  const auto text = read(logs() / "kestrova.log");
  EXPECT_EQ(text, "2023-11-14 22:13:20.123Z first\n2023-11-14 22:13:20.123Z " + cases[1].written +
                      "\n2023-11-14 22:13:20.123Z after\n");
  EXPECT_FALSE(fs::exists(logs() / "kestrova.log.1"));
}

TEST_F(LogTest, UnopenableFolderDisablesForTheProcess) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "com.quorel.kestrova") << "a file where the folder should be";
  AppLog log(clock_, env_);
  log.app_log("one");
  EXPECT_TRUE(log.disabled());
  fs::remove(dir_ / "com.quorel.kestrova");
  log.app_log("two");
  EXPECT_FALSE(fs::exists(logs()));
  AppLog fresh(clock_, env_);
  fresh.app_log("three");
  EXPECT_TRUE(fs::exists(logs() / "kestrova.log"));
}

// Only a regular file is the log. A pipe planted under its name, or a link to one, is never
// waited for (a reader is open here, so a write would not wait either: it must not happen at
// all), and a link to a file elsewhere never receives the lines. The log is off for the process
// and the caller goes on.
TEST_F(LogTest, APlantedPipeOrLinkIsNeverWrittenThrough) {
  enum class Plant { Pipe, LinkToPipe, LinkToFile };
  const struct {
    const char* name;
    Plant plant;
  } cases[] = {{"a pipe", Plant::Pipe}, {"a link to a pipe", Plant::LinkToPipe}, {"a link to a file", Plant::LinkToFile}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(logs());
    const auto log_file = logs() / "kestrova.log";
    const auto pipe = c.plant == Plant::Pipe ? log_file : dir_ / "pipe";
    const auto outside = dir_ / "outside.txt";
    int reader = -1;
    if (c.plant == Plant::LinkToFile) {
      std::ofstream(outside, std::ios::binary) << "not yours\n";
      fs::create_symlink(outside, log_file);
    } else {
      ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
      reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
      if (c.plant == Plant::LinkToPipe) fs::create_symlink(pipe, log_file);
    }

    AppLog log(clock_, env_);
    log.app_log("line");
    EXPECT_TRUE(log.disabled());
    if (reader >= 0) {
      char byte = 0;
      EXPECT_LE(::read(reader, &byte, 1), 0);
      ::close(reader);
    } else {
      EXPECT_EQ(read(outside), "not yours\n");
    }
    EXPECT_EQ(fs::symlink_status(log_file).type(),
              c.plant == Plant::Pipe ? fs::file_type::fifo : fs::file_type::symlink);
  }
}

TEST_F(LogTest, RateLimiterCountsSuppressedLines) {
  AppLog log(clock_, env_);
  log.log_rate_limited("ping-failed", 60s, "m1");
  for (int i = 0; i < 3; ++i) {
    clock_.advance(10s);
    log.log_rate_limited("ping-failed", 60s, "held");
  }
  log.log_rate_limited("Ping-failed", 60s, "other key");
  clock_.advance(30s);  // 60 s since the first line
  log.log_rate_limited("ping-failed", 60s, "m2");
  clock_.advance(60s);
  log.log_rate_limited("ping-failed", 60s, "m3");
  std::string text = read(logs() / "kestrova.log");
  EXPECT_NE(text.find(" m1\n"), std::string::npos);
  EXPECT_EQ(text.find("held"), std::string::npos);
  EXPECT_NE(text.find(" other key\n"), std::string::npos);
  EXPECT_NE(text.find(" m2 (+3 similar suppressed)\n"), std::string::npos);
  EXPECT_NE(text.find(" m3\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrova
