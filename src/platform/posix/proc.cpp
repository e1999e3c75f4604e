/*
 * Reads single entries of a process's /proc folder and turns them into a name, a state, a parent
 * id or a program path. Asking for the program's name tries the exe link first and falls back to
 * the stat record, whose short name may still be readable when the link is not. An entry that
 * cannot be opened or parsed gives nullopt, and no state is kept between calls.
 */
#include "platform/posix/proc.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string_view>

namespace kestrova::platform {

namespace {

std::filesystem::path proc_entry(std::uint32_t pid, const char* name) {
  return std::filesystem::path("/proc") / std::to_string(pid) / name;
}

}  // namespace

std::optional<ProcStat> read_proc_stat(std::uint32_t pid) {
  std::ifstream in(proc_entry(pid, "stat"), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // "pid (name) state ppid ...": the name may hold blanks and parentheses, so it ends at the
  // last ')'.
  auto open = text.find('(');
  auto close = text.rfind(')');
  // The state letter stands two places after ')' and the parent id four: in "7 (a) S 1" close is
  // 4, the state is at 6 and the parent id starts at 8.
  if (open == std::string::npos || close == std::string::npos || close < open || close + 4 > text.size()) {
    return std::nullopt;
  }
  ProcStat stat;
  stat.name = text.substr(open + 1, close - open - 1);
  stat.state = text[close + 2];
  std::string_view rest(text);
  rest.remove_prefix(close + 4);
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), stat.parent_pid);
  if (ec != std::errc()) return std::nullopt;
  return stat;
}

std::optional<std::filesystem::path> proc_image_path(std::uint32_t pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(proc_entry(pid, "exe"), ec);
  if (ec || target.empty()) return std::nullopt;
  // A program file replaced or removed since it was started.
  static constexpr std::string_view kDeleted = " (deleted)";
  auto text = target.string();
  if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
  return std::filesystem::path(text);
}

std::optional<std::string> proc_image_name(std::uint32_t pid) {
  if (auto path = proc_image_path(pid)) return path->filename().string();
  if (auto stat = read_proc_stat(pid)) return stat->name;
  return std::nullopt;
}

}  // namespace kestrova::platform
