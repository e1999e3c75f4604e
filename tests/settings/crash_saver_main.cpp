// The saving process of the crash-safety test.
//
//   settings_crash_saver APPDATA
//
// For every line "go" on standard input it starts a saver: a child process that loads the
// settings as the program does at start-up and then saves generation after generation until it is
// killed. Starting savers by fork keeps each start cheap, so that the test can kill hundreds of
// them. Standard output, unbuffered, one line each:
//   "pid P"                        the saver's process id (the test kills it), its first line
//   "loaded G repaired R"          what the saver's start found (R is 0 or 1)
//   "begin G" / "done G"           before and after each save of generation G
//   "error TEXT"                   a save failed; the saver stops
//   "ended P SIGNAL"               the saver is gone (SIGNAL 0 when it exited by itself)

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "log/program_log.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"
#include "settings/crash_generation.h"
#include "settings/settings_file.h"

namespace {

void say(const std::string& line) {
  std::string text = line + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

[[noreturn]] void run_saver(const std::string& appdata) {
  using namespace kestrova;
  say("pid " + std::to_string(::getpid()));
  platform::FakeEnvironment env;
  env.set("APPDATA", appdata);
  auto files = platform::make_system_files();
  platform::SystemClock clock;
  settings::ThreadPause pause;
  AppLog log(clock, [&] { return std::optional(std::filesystem::path(appdata) / "logs"); });
  settings::SettingsStore store({*files, clock, pause, log}, env);

  schema::Settings loaded = settings::load_settings_at_startup(store);
  std::uint64_t generation = settings::test_support::generation_of(loaded);
  say("loaded " + std::to_string(generation) + " repaired " + (loaded.settings_repaired ? "1" : "0"));
  for (std::uint64_t revision = 1;; ++revision) {
    ++generation;
    say("begin " + std::to_string(generation));
    auto saved = settings::persist_settings(
        store, settings::test_support::save_for_generation(generation, revision), loaded.settings_read_only);
    if (!saved) {
      say("error " + saved.error());
      std::_Exit(1);
    }
    say("done " + std::to_string(generation));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: settings_crash_saver APPDATA\n");
    return 2;
  }
  const std::string appdata = argv[1];
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command != "go") continue;
    pid_t pid = ::fork();
    if (pid < 0) return 1;
    if (pid == 0) run_saver(appdata);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    say("ended " + std::to_string(pid) + " " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0));
  }
  return 0;
}
