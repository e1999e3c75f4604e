/*
 * Renders system errors as text and quotes single command-line arguments so that the usual Windows
 * splitting gives back the same text.
 */
#include "platform/service_control.h"

#include "platform/command_line.h"

namespace kestrova::platform {

std::string system_error_text(const SystemError& error) {
  return error.message + " (os error " + std::to_string(error.code) + ")";
}

std::string quote_command_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(argument);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // A backslash run before the closing quote is doubled, or its last one would escape that quote:
  // `C:\a b\` becomes `"C:\a b\\"`.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

}  // namespace kestrova::platform
