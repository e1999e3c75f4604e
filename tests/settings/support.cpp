/*
 * Builds and removes a temporary data folder for settings tests, and reads back what the code
 * under test left there. Each fixture object gets its own root, from which the settings and log
 * paths are derived, and a guard member deletes that root last. Files come back as raw bytes and
 * folder contents as sorted names, so tests can compare them exactly. A restart is played by
 * loading through a second store over the real file system.
 */
#include "settings/support.h"

#include <fstream>
#include <random>
#include <sstream>

namespace kestrova::settings::test_support {

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

fs::path fresh_root() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "-" + info->name();
  // Parameterised test names hold slashes, which would make nested folders.
  for (char& c : name)
    if (c == '/') c = '_';
  fs::path root = fs::temp_directory_path() / ("kestrova-settings-" + std::to_string(std::random_device{}()) + "-" + name);
  fs::remove_all(root);
  return root;
}

}  // namespace

// Members start in declaration order: root_ copies the guard's path, and files_, which refers to
// *real_, is built after real_.
DataFolderTest::DataFolderTest()
    : removed_last_{fresh_root()},
      root_(removed_last_.path),
      dir_(root_ / "appdata" / "com.quorel.kestrova"),
      settings_path_(dir_ / "settings.json"),
      real_(platform::make_system_files()),
      log_dir_(root_ / "logs") {}

DataFolderTest::~DataFolderTest() = default;

DataFolderTest::RemovedLast::~RemovedLast() {
  // Never throws from here: on Windows a file still open elsewhere keeps its folder.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

std::string DataFolderTest::log_text() const { return read_bytes(log_dir_ / "kestrova.log"); }

std::vector<std::string> DataFolderTest::log_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(log_text());
  std::string line;
  // "YYYY-MM-DD HH:MM:SS.mmmZ " precedes every message.
  while (std::getline(in, line)) lines.push_back(line.size() > 25 ? line.substr(25) : line);
  return lines;
}

std::string SettingsFolderTest::fixture(const std::string& name) {
  return read_bytes(fs::path(KESTROVA_FIXTURES) / "settings" / name);
}

std::vector<std::string> SettingsFolderTest::corrupt_files() const {
  std::vector<std::string> out;
  for (auto& name : names_in(dir_))
    if (name.starts_with("settings.json.corrupt-")) out.push_back(name);
  return out;
}

schema::Settings SettingsFolderTest::restart_and_load() {
  SettingsIo io{*real_, clock_, pause_, log_};
  SettingsStore store(io, env_);
  return load_settings_at_startup(store);
}

}  // namespace kestrova::settings::test_support
