/*
 * Packs a launch into one byte string and unpacks it again, the working folder first and the
 * arguments after it.
 */
#include "platform/single_instance.h"

namespace kestrova::platform {

std::string encode_launch_request(const LaunchRequest& request) {
  std::string message = request.working_folder;
  message += '\0';
  for (const auto& argument : request.arguments) {
    message += argument;
    message += '\0';
  }
  return message;
}

std::optional<LaunchRequest> decode_launch_request(std::string_view message) {
  if (message.empty() || message.back() != '\0') return std::nullopt;
  LaunchRequest request;
  bool first = true;
  while (!message.empty()) {
    // A NUL turns up on each pass: the last byte was checked to be one, so what remains is empty
    // or still ends in one.
    auto end = message.find('\0');
    std::string part(message.substr(0, end));
    message.remove_prefix(end + 1);
    if (first) request.working_folder = std::move(part);
    else request.arguments.push_back(std::move(part));
    first = false;
  }
  return request;
}

}  // namespace kestrova::platform
