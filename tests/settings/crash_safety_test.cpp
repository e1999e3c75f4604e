// Savers writing settings.json in a loop are killed with SIGKILL at random moments; after every
// kill the next start must find the old or the new settings, whole, without any recovery.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <thread>

#include "settings/crash_generation.h"
#include "settings/support.h"

namespace kestrova::settings {
namespace {

using namespace test_support;

constexpr int kKills = 240;

// The saver program (see crash_saver_main.cpp) on two pipes.
class SaverHost {
 public:
  explicit SaverHost(const fs::path& appdata) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      const std::string dir = appdata.string();
      ::execl(KESTROVA_CRASH_SAVER, KESTROVA_CRASH_SAVER, dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~SaverHost() {
    if (to_ >= 0) ::close(to_);  // the host ends at the end of its input
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0 && to_ >= 0; }

  bool start_saver() { return ::write(to_, "go\n", 3) == 3; }

  // The next whole line, or nothing once the host is gone.
  std::optional<std::string> line() {
    while (true) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      char buf[256];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
};

std::pair<std::string, std::string> split(const std::string& line) {
  auto space = line.find(' ');
  if (space == std::string::npos) return {line, ""};
  return {line.substr(0, space), line.substr(space + 1)};
}

struct LaneResult {
  int kills = 0;
  int mid_write = 0;  // kills that left a temporary sibling behind
  std::uint64_t generations = 0;
  std::string failure;  // empty when every check held
};

// One data folder with its own savers: start, let it save a little, kill, check; `rounds` times.
LaneResult run_lane(const fs::path& appdata, int rounds, unsigned seed) {
  LaneResult result;
  auto failed = [&](std::string why) {
    result.failure = "after " + std::to_string(result.kills) + " kills: " + why;
    return result;
  };
  std::mt19937 random(seed);
  const fs::path dir = appdata / "com.quorel.kestrova";
  const fs::path path = dir / "settings.json";

  auto files = platform::make_system_files();
  platform::SystemClock clock;
  ThreadPause pause;
  AppLog log(clock, [&] { return std::optional(appdata / "checker-logs"); });
  platform::FakeEnvironment env;
  env.set("APPDATA", appdata.string());

  SaverHost host(appdata);
  if (!host.started()) return failed("the saver host did not start");
  std::uint64_t on_disk = 0;  // the generation the last check found
  for (int round = 0; round < rounds; ++round) {
    if (!host.start_saver()) return failed("the saver host stopped reading");
    auto pid_line = host.line();
    if (!pid_line || split(*pid_line).first != "pid") return failed("no saver started");
    const pid_t pid = static_cast<pid_t>(std::stol(split(*pid_line).second));
    // The saver's own start is the next start after the previous kill.
    auto loaded_line = host.line();
    const std::string expected = "loaded " + std::to_string(on_disk) + " repaired 0";
    if (loaded_line != expected) return failed("saver start found \"" + loaded_line.value_or("") + "\", not \"" + expected + "\"");

    // The moment of the kill: after a random number of progress lines, then a random part of a
    // save's duration. The pause only chooses that moment; nothing waits on it for a result.
    std::uint64_t begun = on_disk;
    const int lines_before_kill = std::uniform_int_distribution<int>(0, 3)(random);
    for (int i = 0; i < lines_before_kill; ++i) {
      auto l = host.line();
      if (!l || split(*l).first == "error") return failed("saver: " + l.value_or("(gone)"));
      if (split(*l).first == "begin") begun = std::stoull(split(*l).second);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 25'000)(random)));
    ::kill(pid, SIGKILL);
    while (true) {
      auto l = host.line();
      if (!l) return failed("the saver host died");
      auto [word, rest] = split(*l);
      if (word == "error") return failed("saver: " + *l);
      if (word == "begin") begun = std::stoull(rest);
      if (word == "ended") {
        if (rest != std::to_string(pid) + " " + std::to_string(SIGKILL)) return failed("saver ended with " + rest);
        break;
      }
    }
    ++result.kills;
    if (fs::exists(dir / "settings.json.tmp") || fs::exists(dir / "settings.json.bak.tmp")) ++result.mid_write;

    // Checked through the library on the real files, as the program's next start reads them.
    if (!fs::exists(path) && on_disk > 0) return failed("settings.json was lost");
    SettingsStore store({*files, clock, pause, log}, env);
    schema::Settings loaded = load_settings_at_startup(store);
    if (loaded.settings_repaired) return failed("the start had to repair the file");
    for (const auto& name : names_in(dir))
      if (name.starts_with("settings.json.corrupt-")) return failed("a file was moved aside: " + name);
    const std::uint64_t found = generation_of(loaded);
    if (found < on_disk) return failed("generation " + std::to_string(found) + " came back after " + std::to_string(on_disk));
    if (found > begun) return failed("generation " + std::to_string(found) + " was never saved");
    const auto expected_config = found == 0 ? schema::default_control_config() : *save_for_generation(found, 1).config;
    if (loaded.config != expected_config) return failed("torn settings");
    if (found >= 2) {
      auto bak = schema::read_settings_text(read_bytes(dir / "settings.json.bak"));
      if (!bak) return failed("torn backup: " + bak.error());
    }
    on_disk = found;
  }
  if (fs::exists(appdata / "checker-logs")) return failed("the checker logged: " + read_bytes(appdata / "checker-logs" / "kestrova.log"));
  result.generations = on_disk;
  return result;
}

using CrashSafetyTest = SettingsFolderTest;

// Several data folders at once, so that hundreds of kills fit in a few seconds.
TEST_F(CrashSafetyTest, KilledSaverAlwaysLeavesOldOrNewSettings) {
  constexpr int kLanes = 4;
  const unsigned seed = static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed());
  std::vector<LaneResult> results(kLanes);
  std::vector<std::thread> lanes;
  for (int i = 0; i < kLanes; ++i)
    lanes.emplace_back([&, i] {
      results[i] = run_lane(root_ / ("lane-" + std::to_string(i)), (kKills + kLanes - 1) / kLanes, seed + i);
    });
  for (auto& t : lanes) t.join();

  int kills = 0;
  int mid_write = 0;
  std::uint64_t generations = 0;
  for (const auto& r : results) {
    EXPECT_EQ(r.failure, "");
    kills += r.kills;
    mid_write += r.mid_write;
    generations += r.generations;
  }
  std::printf("crash safety: %d kills, %d during a write, %llu generations saved\n", kills, mid_write,
              static_cast<unsigned long long>(generations));
  EXPECT_GE(kills, 200);
}

}  // namespace
}  // namespace kestrova::settings
