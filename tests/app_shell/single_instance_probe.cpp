// A later launch of the program as the single-instance guard sees it: claims the guard in the
// folder given as the first argument, sends the remaining arguments, and exits with 0 when another
// copy was told (printing what the shell prints), 3 when it became the first, 4 when the holder
// could not be reached, 5 on an error.

#include <cstdio>
#include <filesystem>

#include "platform/posix/single_instance_posix.h"

int main(int argc, char** argv) {
  using namespace kestrova::platform;
  if (argc < 2) return 5;
  LaunchRequest self;
  for (int i = 2; i < argc; ++i) self.arguments.emplace_back(argv[i]);
  self.working_folder = std::filesystem::current_path().string();
  auto claim = make_posix_single_instance(argv[1], {.connect_attempts = 1})->claim(self, nullptr);
  if (!claim) {
    std::fprintf(stderr, "%s\n", claim.error().c_str());
    return 5;
  }
  switch (claim->role) {
    case InstanceRole::Secondary:
      std::fprintf(stderr, "%s\n", std::string(kAnotherInstanceRunning).c_str());
      return 0;
    case InstanceRole::Primary: return 3;
    case InstanceRole::Unreachable: return 4;
  }
  return 5;
}
