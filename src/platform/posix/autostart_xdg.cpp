// The XDG autostart entry: a desktop entry file that the desktop session starts at log-on.

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "json/reader.h"
#include "platform/posix/autostart_xdg.h"
#include "platform/posix/fd.h"

namespace kestrova::platform {

namespace {

constexpr std::string_view kEntryName = "kestrova.desktop";
// An entry is a few lines; anything longer is no entry of ours.
constexpr std::uint64_t kMaxEntryBytes = 64 * 1024;
// An argument with one of these must be quoted. The percent sign is not among them, because
// desktop_exec_value doubles it with or without quotes.
constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";

// An empty argument needs quotes too, or it would vanish between two spaces when the line is split
// again.
bool needs_quotes(std::string_view argument) {
  return argument.empty() || argument.find_first_of(kReservedInExec) != std::string_view::npos;
}

// Control characters other than the three the format escapes cannot be written in an entry.
bool writable_in_entry(std::string_view text) {
  if (!json::is_valid_utf8(text)) return false;
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
  }
  return true;
}

std::string path_text(const std::filesystem::path& path) { return path.string(); }

Result<std::filesystem::path> autostart_folder(const Environment& env) {
  // XDG says a relative XDG_CONFIG_HOME is to be ignored.
  if (auto config = env_path(env, "XDG_CONFIG_HOME"); config && config->is_absolute()) return *config / "autostart";
  // Reached when XDG_CONFIG_HOME is unset or relative; the folder is then .config/autostart under
  // HOME.
  if (auto home = env_path(env, "HOME")) return *home / ".config" / "autostart";
  return fail("failed to open autostart folder: HOME is not set");
}

struct EntryKeys {
  std::optional<std::string> exec;
  bool switched_off = false;
};

// The keys of the [Desktop Entry] group that matter here; other groups are ignored.
EntryKeys read_entry_keys(std::string_view text) {
  EntryKeys keys;
  bool in_main_group = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline; the rest is then empty and the loop ends after this
    // line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches the flag off again, so an Exec in a later action group
      // does not replace the program's own.
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // When the key is repeated, the last value wins. The value is kept raw here, and
    // split_desktop_exec undoes its escapes.
    if (key == "Exec") keys.exec = std::string(value);
    // Either key is enough to switch the entry off, and a later line does not switch it on again.
    if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      keys.switched_off = true;
    }
  }
  return keys;
}

class XdgAutostart final : public Autostart {
 public:
  // Both are kept by reference, so they must outlive this object.
  XdgAutostart(const Environment& env, Files& files) : env_(env), files_(files) {}

  Result<std::filesystem::path> program_path() override {
    std::string buffer(4096, '\0');
    for (;;) {
      ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (n < 0) return fail(system_error_text(errno));
      // readlink cuts a long path without an error and adds no terminator. A result that fills the
      // buffer may thus be cut, so only a shorter one is accepted; otherwise the buffer doubles,
      // from 4096 to 8192 and so on.
      if (static_cast<std::size_t>(n) < buffer.size()) {
        buffer.resize(static_cast<std::size_t>(n));
        break;
      }
      buffer.resize(buffer.size() * 2);
    }
    // A program file replaced under the running program (an update) reads back with this mark;
    // the new file at the same path is the one to start next time.
    constexpr std::string_view kDeleted = " (deleted)";
    // The exists check keeps the name of a program whose file really ends in this mark.
    if (buffer.ends_with(kDeleted) && !files_.exists(buffer)) buffer.resize(buffer.size() - kDeleted.size());
    return std::filesystem::path(buffer);
  }

  Status write(const AutostartCommand& command) override {
    TRY_ASSIGN(auto folder, autostart_folder(env_));
    const auto entry = folder / kEntryName;
    std::vector<std::string> arguments{path_text(command.program)};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    // The check covers the program and each argument, and runs before the folder is made, so a
    // refused command leaves the disk as it was.
    for (const auto& argument : arguments) {
      if (!writable_in_entry(argument)) {
        return fail("failed to write autostart entry " + path_text(entry) + ": the program path is not plain text");
      }
    }
    if (auto made = files_.create_directories(folder); !made) {
      return fail("failed to open autostart folder " + path_text(folder) + ": " + made.error().message);
    }
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Kestrova\n"
        "Exec=" + desktop_exec_value(arguments) + "\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    auto temporary = folder / (std::string(kEntryName) + ".tmp");
    // The text is synced under the temporary name before the rename, so the entry is replaced in
    // one step by a complete file. If either step fails, the old entry stays and the temporary
    // file is removed.
    auto written = files_.write_file(temporary, text, true);
    if (written) written = files_.rename_replace(temporary, entry);
    if (!written) {
      (void)files_.remove(temporary);
      return fail("failed to write autostart entry " + path_text(entry) + ": " + written.error().message);
    }
    return {};
  }

  Status remove() override {
    TRY_ASSIGN(auto folder, autostart_folder(env_));
    const auto entry = folder / kEntryName;
    auto removed = files_.remove(entry);
    // An entry that is already gone counts as removed, so calling this twice succeeds both times.
    if (!removed && removed.error().kind != FileErrorKind::NotFound) {
      return fail("failed to remove autostart entry " + path_text(entry) + ": " + removed.error().message);
    }
    return {};
  }

  Result<std::optional<AutostartCommand>> read() override {
    TRY_ASSIGN(auto folder, autostart_folder(env_));
    const auto entry = folder / kEntryName;
    auto text = files_.read_file(entry, kMaxEntryBytes);
    if (!text) {
      // No entry is an ordinary answer, not an error; one that is switched off answers the same
      // way below. Other read failures, including a file over the size bound, are errors.
      if (text.error().kind == FileErrorKind::NotFound) return std::nullopt;
      return fail("failed to read autostart entry " + path_text(entry) + ": " + text.error().message);
    }
    EntryKeys keys = read_entry_keys(*text);
    if (keys.switched_off) return std::nullopt;
    if (!keys.exec) return fail("autostart entry " + path_text(entry) + " has no Exec line");
    auto arguments = split_desktop_exec(*keys.exec);
    // An Exec line of nothing but spaces splits into no arguments and is refused here, so front()
    // below has an element.
    if (!arguments || arguments->empty()) {
      return fail("autostart entry " + path_text(entry) + " has an unreadable Exec line");
    }
    AutostartCommand command{std::filesystem::path(arguments->front()), {}};
    command.arguments.assign(arguments->begin() + 1, arguments->end());
    return command;
  }

 private:
  const Environment& env_;
  Files& files_;
};

}  // namespace

// Escapes in two layers, which split_desktop_exec undoes in reverse order: first the quoting of
// each argument, then the escapes of the file format. A backslash in the program path becomes two
// by quoting and four in the value.
std::string desktop_exec_value(const std::vector<std::string>& arguments) {
  std::string quoted;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) quoted += ' ';
    // The program is always quoted, like the Windows value, so that its path reads as one word.
    const bool quote = i == 0 || needs_quotes(arguments[i]);
    if (quote) quoted += '"';
    for (char c : arguments[i]) {
      // A single percent sign would start a field code in an Exec line, so 50% is written as 50%%.
      if (c == '%') {
        quoted += "%%";
        continue;
      }
      // Inside quotes these four keep a special meaning unless a backslash stands before them. An
      // argument written without quotes holds none of them, since needs_quotes looks for each.
      if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
      quoted += c;
    }
    if (quote) quoted += '"';
  }
  // The value is also a string of the file format, whose escapes are undone before the quoting.
  std::string value;
  // This pass runs over the finished text, so it also doubles the backslashes that the quoting
  // just added.
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

// Reads a value in three steps: the file format's escapes over the whole text, then splitting at
// spaces outside quotes, then the percent signs of each argument. The escapes must go first,
// because the quoting below expects its backslashes single again.
Result<std::vector<std::string>> split_desktop_exec(std::string_view value) {
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': text += ' '; break;
      case 'n': text += '\n'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case '\\': text += '\\'; break;
      // An unknown escape keeps both its backslash and the character after it.
      default:
        text += '\\';
        text += value[i];
    }
  }

  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Before any other character the backslash is an ordinary one and stays in the argument.
        if (c == '\\' && i < text.size() && std::string_view("\"`$\\").find(text[i]) != std::string_view::npos) {
          c = text[i++];
        }
        argument += c;
      }
      if (!closed) return fail("unterminated quoted argument");
    } else {
      while (i < text.size() && text[i] != ' ') argument += text[i++];
    }
    std::string plain;
    for (std::size_t k = 0; k < argument.size(); ++k) {
      plain += argument[k];
      // Each pair gives one percent sign, so 50%% reads as 50%. A lone one stays, and a field code
      // such as %f comes back as plain text.
      if (argument[k] == '%' && k + 1 < argument.size() && argument[k + 1] == '%') ++k;
    }
    arguments.push_back(std::move(plain));
  }
  return arguments;
}

std::unique_ptr<Autostart> make_xdg_autostart(const Environment& env, Files& files) {
  return std::make_unique<XdgAutostart>(env, files);
}

}  // namespace kestrova::platform
