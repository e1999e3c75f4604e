// Starts `/bin/sh -c 'sleep 30'` in a containment, prints its process id, and waits until its
// standard input ends; the test kills it meanwhile.

#include <cstdio>
#include <iostream>
#include <string>

#include "platform/process.h"

int main() {
  using namespace kestrova::platform;
  auto processes = make_system_processes();
  auto containment = processes->create_containment({});
  if (!containment) return 2;
  ProcessOptions options{.program = "/bin/sh", .arguments = {"-c", "sleep 30"}};
  options.standard_input = StreamMode::Discard;
  auto child = processes->start(**containment, options);
  if (!child) {
    std::cerr << child.error() << "\n";
    return 3;
  }
  std::cout << (*child)->process_id() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
