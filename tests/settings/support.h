#pragma once

// A temporary data folder with the real file system behind a fault-injecting one, a virtual clock
// that the retry pauses move, and a program log that tests can read back.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "log/program_log.h"
#include "platform/fake/files_fake.h"
#include "platform/fake/virtual_clock.h"
#include "settings/settings_file.h"
#include "settings/storage.h"

namespace kestrova::settings::test_support {

namespace fs = std::filesystem;

class VirtualPause final : public Pause {
 public:
  explicit VirtualPause(platform::VirtualClock& clock) : clock_(clock) {}
  void pause(std::chrono::milliseconds d) override {
    pauses.push_back(d.count());
    clock_.advance(d);
  }
  std::vector<long long> pauses;

 private:
  platform::VirtualClock& clock_;
};

std::string read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, std::string_view bytes);
// Names in a folder, ascending; empty when it does not exist.
std::vector<std::string> names_in(const fs::path& folder);

class DataFolderTest : public ::testing::Test {
 protected:
  DataFolderTest();
  ~DataFolderTest() override;

  // The whole program log so far.
  std::string log_text() const;
  // Log lines without their timestamps.
  std::vector<std::string> log_lines() const;

  // Removes the folder once every member below has ended: the log keeps its file open until it
  // ends, and on Windows a file still open holds its folder.
  struct RemovedLast {
    fs::path path;
    ~RemovedLast();
  };
  RemovedLast removed_last_;
  fs::path root_;                   // APPDATA
  fs::path dir_;                    // APPDATA/com.quorel.kestrova
  fs::path settings_path_;          // dir_/settings.json
  std::unique_ptr<platform::Files> real_;
  platform::FaultyFiles files_{*real_};
  platform::VirtualClock clock_;
  VirtualPause pause_{clock_};
  fs::path log_dir_;
  AppLog log_{clock_, [this] { return std::optional<fs::path>(log_dir_); }};
  SettingsIo io_{files_, clock_, pause_, log_};
};

// A data folder with APPDATA pointing at it and a settings store over it.
class SettingsFolderTest : public DataFolderTest {
 protected:
  SettingsFolderTest() { env_.set("APPDATA", (root_ / "appdata").string()); }

  // A fixture file of tests/fixtures/settings.
  static std::string fixture(const std::string& name);
  // The names in the data folder that start with "settings.json.corrupt-".
  std::vector<std::string> corrupt_files() const;
  // What the next start of the program would load, read through the real file system.
  schema::Settings restart_and_load();

  platform::FakeEnvironment env_;
  SettingsStore store_{io_, env_};
};

}  // namespace kestrova::settings::test_support
