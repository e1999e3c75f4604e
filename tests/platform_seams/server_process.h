#pragma once

// A server program the test starts for itself (an X server, a message bus), contained so that
// it ends with the test. It is ready once it printed its first line.

#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"

namespace kestrova::platform::testing {

struct ServerProcess {
  std::unique_ptr<Processes> processes;
  std::unique_ptr<Containment> containment;
  std::unique_ptr<ChildProcess> process;
  // The first line it printed.
  std::string first_line;
};

// Nullopt when the program is missing or said nothing before it ended.
std::unique_ptr<ServerProcess> start_server(std::string program, std::vector<std::string> arguments);

}  // namespace kestrova::platform::testing
