/*
 * Joins a command into one line of UTF-8 text: the quoted program, then its arguments, unquoted,
 * after single spaces.
 */
#include "platform/autostart.h"

namespace kestrova::platform {

std::string run_value_text(const AutostartCommand& command) {
  const std::u8string program = command.program.u8string();
  std::string text = "\"";
  text.append(program.begin(), program.end());
  text += '"';
  for (const auto& argument : command.arguments) {
    text += ' ';
    text += argument;
  }
  return text;
}

}  // namespace kestrova::platform
