// Each smart reader over the damage a disk, a sync tool or a hand edit leaves: a byte that is not
// UTF-8, a line cut inside a character, a file cut short, a huge row or file, a link, a folder, a
// pipe and a link to a device that never ends in place of the file (read at once, never waited
// for or read without end). None of them loses what the other rows or files hold, and no damaged file
// is removed.

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "json/reader.h"
#include "platform/fake/virtual_clock.h"
#include "platform/process.h"
#include "schema/smart_model.h"
#include "sidecar/smart_handoffs.h"
#include "smart/curves_snapshot.h"
#include "smart/health.h"
#include "smart/smart_models.h"
#include "smart/smart_paths.h"
#include "smart/trial_log.h"
#include "smart/tune_reports.h"
#include "support/temp_folder.h"

namespace kestrova::smart {
namespace {

namespace fs = std::filesystem;

enum class Fault { BadByte, TornCharacter, CutShort, HugeRow, TooBig, Link, Folder, Pipe, Device };

struct FaultCase {
  const char* name;
  Fault fault;
};

constexpr FaultCase kFaults[] = {
    {"a byte that is not UTF-8", Fault::BadByte}, {"cut inside a character", Fault::TornCharacter},
    {"cut short", Fault::CutShort},                {"a huge row", Fault::HugeRow},
    {"bigger than its reader takes", Fault::TooBig}, {"a link to a file elsewhere", Fault::Link},
    {"a folder in its place", Fault::Folder},
    {"a pipe in its place", Fault::Pipe},
    {"a link to a device that never ends", Fault::Device},
};

class DamagedFiles : public ::testing::Test {
 protected:
  DamagedFiles() { env.set("APPDATA", (temp.path() / "appdata").string()); }

  // Writes `good` at `path` with the fault done to it, a little past its middle; `too_big` is the
  // most its reader takes.
  void damage(const fs::path& path, std::string good, Fault fault, std::uint64_t too_big) {
    fs::create_directories(path.parent_path());
    fs::remove_all(path);
    const auto at = good.size() / 2 + 5;
    switch (fault) {
      case Fault::BadByte:
        good.insert(at, "\xff");
        break;
      case Fault::TornCharacter:
        // A line that ended inside a character, and the rest written after it.
        good.insert(at, "caf\xc3\n");
        break;
      case Fault::CutShort:
        good = good.substr(0, at);
        break;
      case Fault::HugeRow:
        good += std::string(300'000, 'x') + "\n";
        break;
      case Fault::TooBig:
        std::ofstream(path, std::ios::binary) << good;
        fs::resize_file(path, too_big + 1);
        return;
      case Fault::Link: {
        const auto outside = temp.path() / ("elsewhere-" + path.filename().string());
        std::ofstream(outside, std::ios::binary) << good;
        fs::create_symlink(outside, path);
        return;
      }
      case Fault::Folder:
        fs::create_directories(path);
        return;
      case Fault::Pipe:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return;
      case Fault::Device:
        fs::create_symlink("/dev/zero", path);
        return;
    }
    std::ofstream(path, std::ios::binary) << good;
  }
  std::string log_text() {
    std::string all;
    if (fs::exists(temp.path() / "logs"))
      for (const auto& entry : fs::directory_iterator(temp.path() / "logs")) all += test_support::read_text(entry.path());
    return all;
  }

  test_support::TempFolder temp{"kestrova-damaged"};
  platform::FakeEnvironment env;
  std::unique_ptr<platform::Files> files = platform::make_system_files();
  platform::VirtualClock clock;
  AppLog log{clock, [this] { return std::optional<fs::path>(temp.path() / "logs"); }};
};

schema::SmartModel model(std::uint32_t revision, std::string tune_id) {
  return *schema::read_smart_model(
      json::parse(R"({"version":1,"revision":)" + std::to_string(revision) + R"(,"epoch":1,"tuneId":")" + tune_id +
                  R"(","accepted":true,"params":{}})")
          .value());
}

// The archive: whatever the fault, the next archive write loses no file the user had, and the
// models still whole in it stay listed: a damaged archive is moved aside whole and what comes
// before the damage is carried over, one that cannot be read (a folder, a file too big) is never
// written over, and a link's target is left as it was.
TEST_F(DamagedFiles, ModelArchive) {
  const auto path = *smart_models_path(env);
  const auto good = model_archive_text({ArchivedModel{"m1", 1, "replaced", model(1, "t-1")},
                                        ArchivedModel{"m2", 2, "replaced", model(2, "t-2")},
                                        ArchivedModel{"m3", 3, "replaced", model(3, "t-3")}});
  for (const auto& c : kFaults) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path.parent_path());
    damage(path, good, c.fault, kMaxArchiveBytes);
    const auto before = fs::is_regular_file(path) ? fs::file_size(path) : 0;
    const auto listed = read_model_archive(*files, path, log);
    const auto id = archive_smart_model(*files, path, log, model(9, "t-9"), "forgotten", 5);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) names.push_back(entry.path().filename().string());
    std::vector<std::string> tests;
    for (const auto& row : read_model_archive(*files, path, log)) tests.push_back(row.model.tune_id);
    switch (c.fault) {
      case Fault::TooBig:
      case Fault::Folder:
      case Fault::Pipe:
      case Fault::Device:
        EXPECT_FALSE(id);
        EXPECT_TRUE(listed.empty());
        ASSERT_TRUE(fs::exists(fs::symlink_status(path)));
        if (c.fault == Fault::TooBig) {
          EXPECT_EQ(fs::file_size(path), before);
        }
        EXPECT_NE(log_text().find("cannot be read"), std::string::npos);
        break;
      case Fault::Link:
        EXPECT_EQ(tests, (std::vector<std::string>{"t-1", "t-2", "t-3", "t-9"}));
        EXPECT_EQ(test_support::read_text(temp.path() / "elsewhere-models.json"), good);
        break;
      default: {
        EXPECT_TRUE(id);
        // Listed before the write as after it, and the damaged bytes kept aside.
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(listed.front().model.tune_id, "t-1");
        ASSERT_GE(tests.size(), 2u);
        EXPECT_EQ(tests.front(), "t-1");
        EXPECT_EQ(tests.back(), "t-9");
        if (c.fault == Fault::HugeRow) {
          EXPECT_EQ(tests.size(), 4u);
        }
        ASSERT_EQ(names.size(), 2u);
        EXPECT_TRUE(std::ranges::any_of(names, [](const std::string& n) { return n.starts_with("models.json.corrupt-"); }));
        break;
      }
    }
    clock.advance(std::chrono::minutes(2));
  }
}

// Only a regular file is a day file: a pipe, a link to one, a link to a file elsewhere or a folder
// under today's name is refused at once, never waited for or written through, and left as it is.
TEST_F(DamagedFiles, TrialMinutesAreNeverWrittenIntoAPipeOrThroughALink) {
  const auto folder = *trial_dir(env);
  SmartTrialMinute minute;
  minute.v = 1;
  minute.t = 1'700'006'400'000;
  const auto day = utc_day_name(minute.t);
  const auto path = folder / (day + ".jsonl");
  const auto outside = temp.path() / "outside.jsonl";
  const auto pipe = temp.path() / "pipe";
  enum class Plant { Pipe, LinkToPipe, LinkToFile, Folder };
  const struct {
    const char* name;
    Plant plant;
    fs::file_type left;
  } cases[] = {{"a pipe", Plant::Pipe, fs::file_type::fifo},
               {"a link to a pipe", Plant::LinkToPipe, fs::file_type::symlink},
               {"a link to a file", Plant::LinkToFile, fs::file_type::symlink},
               {"a folder", Plant::Folder, fs::file_type::directory}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::remove(pipe);
    fs::create_directories(folder);
    std::ofstream(outside, std::ios::binary) << "not yours\n";
    switch (c.plant) {
      case Plant::Pipe:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Plant::LinkToPipe:
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        fs::create_symlink(pipe, path);
        break;
      case Plant::LinkToFile:
        fs::create_symlink(outside, path);
        break;
      case Plant::Folder:
        fs::create_directories(path);
        break;
    }
    auto appended = append_trial_line(folder, day, minute);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error(), "open " + path.string() + ": is not a regular file");
    EXPECT_EQ(fs::symlink_status(path).type(), c.left);
    EXPECT_EQ(test_support::read_text(outside), "not yours\n");
  }
}

// The smart files' temporaries are made new: a link planted under models.tmp or a report's tmp-
// name is removed, never written through.
TEST_F(DamagedFiles, TemporaryFilesNeverGoThroughAPlantedLink) {
  const auto outside = temp.path() / "outside.txt";
  std::ofstream(outside, std::ios::binary) << "not yours";
  const auto archive = *smart_models_path(env);
  const auto reports = *tune_reports_dir(env);
  fs::create_directories(archive.parent_path());
  fs::create_directories(reports);
  fs::create_symlink(outside, archive.parent_path() / "models.tmp");
  fs::create_symlink(outside, reports / ("tmp-" + std::to_string(platform::current_process_id())));
  ASSERT_TRUE(archive_smart_model(*files, archive, log, model(1, "t-1"), "forgotten", 5));
  ASSERT_TRUE(store_tune_report(*files, reports,
                                json::parse(R"({"tuneId":"t-1","kind":"standard","startedAtMs":1,"outcome":"completed"})")
                                    .value(),
                                {}));
  EXPECT_EQ(test_support::read_text(outside), "not yours");
  EXPECT_EQ(read_model_archive(*files, archive, log).size(), 1u);
  EXPECT_TRUE(load_tune_report(*files, reports, "t-1"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(archive.parent_path() / "models.tmp")));
}

// The weekly history: a bad row costs that row; a file bigger than its reader takes is skipped
// with a log line and nothing is appended to it; a folder reads as no history.
TEST_F(DamagedFiles, WeeklyHistory) {
  const auto path = *smart_history_path(env);
  std::string good;
  for (std::uint64_t week = 1; week <= 4; ++week) {
    WeeklySnapshot s;
    s.v = 1;
    s.at_ms = week * kWeekMs;
    s.tune_id = "t-1";
    good += schema::to_compact(s) + "\n";
  }
  for (const auto& c : kFaults) {
    SCOPED_TRACE(c.name);
    damage(path, good, c.fault, kMaxHistoryBytes);
    const auto rows = read_smart_history(*files, path, &log);
    switch (c.fault) {
      case Fault::TooBig:
        EXPECT_TRUE(rows.empty());
        EXPECT_NE(log_text().find("skipped: is "), std::string::npos);
        EXPECT_FALSE(append_weekly_snapshot(*files, path, WeeklySnapshot{}));
        EXPECT_EQ(fs::file_size(path), kMaxHistoryBytes + 1);
        break;
      case Fault::Folder:
      case Fault::Pipe:
      case Fault::Device:
        EXPECT_TRUE(rows.empty());
        EXPECT_FALSE(append_weekly_snapshot(*files, path, WeeklySnapshot{}));
        EXPECT_EQ(fs::symlink_status(path).type(), c.fault == Fault::Folder ? fs::file_type::directory
                                                   : c.fault == Fault::Pipe   ? fs::file_type::fifo
                                                                              : fs::file_type::symlink);
        break;
      case Fault::HugeRow:
      case Fault::Link:
        EXPECT_EQ(rows.size(), 4u);
        break;
      case Fault::CutShort:
        EXPECT_EQ(rows.size(), 2u);
        break;
      default:
        // The row the fault falls in, and only that one, is lost.
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows.front().at_ms, kWeekMs);
        EXPECT_EQ(rows.back().at_ms, 4 * kWeekMs);
        break;
    }
    clock.advance(std::chrono::minutes(2));
  }
}

// The test reports: a damaged report file is listed (from the index, or as damaged when the index
// is built again) and kept, also when new reports need room; links and folders are no reports.
TEST_F(DamagedFiles, TuneReports) {
  const auto dir = *tune_reports_dir(env);
  auto report = [](const std::string& id, std::uint64_t at) {
    return json::parse(R"({"tuneId":")" + id + R"(","kind":"standard","startedAtMs":)" + std::to_string(at) +
                       R"(,"outcome":"completed","accepted":true,"confidence":"high"})")
        .value();
  };
  for (const auto& c : kFaults) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    ASSERT_TRUE(store_tune_report(*files, dir, report("t-1", 10), {}));
    ASSERT_TRUE(store_tune_report(*files, dir, report("t-2", 20), {}));
    const auto good = test_support::read_text(dir / "t-1.json");
    damage(dir / "t-1.json", good, c.fault, kMaxTuneReportFileBytes);
    // As the index still says, then with the index lost as well.
    std::vector<std::string> listed;
    for (const auto& row : read_tune_report_index(*files, dir)) listed.push_back(row.id);
    fs::remove(dir / "index.json");
    std::vector<std::pair<std::string, std::string>> rebuilt;
    for (const auto& row : read_tune_report_index(*files, dir)) rebuilt.emplace_back(row.id, row.outcome);
    if (c.fault == Fault::Link || c.fault == Fault::Folder || c.fault == Fault::Pipe || c.fault == Fault::Device) {
      EXPECT_EQ(listed, std::vector<std::string>{"t-2"});
      EXPECT_FALSE(load_tune_report(*files, dir, "t-1"));
      continue;
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"t-2", "t-1"}));
    EXPECT_EQ(rebuilt, (std::vector<std::pair<std::string, std::string>>{{"t-2", "completed"}, {"t-1", "damaged"}}));
    // New reports that fill the store make room among the sound ones only.
    for (std::uint64_t n = 3; n < 3 + kMaxTuneReports; ++n)
      ASSERT_TRUE(store_tune_report(*files, dir, report("t-" + std::to_string(n), n * 10), {}));
    EXPECT_TRUE(fs::exists(dir / "t-1.json"));
    const auto after = read_tune_report_index(*files, dir);
    EXPECT_EQ(after.size(), kMaxTuneReports + 1);
    EXPECT_TRUE(std::ranges::any_of(after, [](const TuneReportMeta& row) { return row.id == "t-1"; }));
  }
  // An index too big for its reader is built again from the reports.
  fs::resize_file(dir / "index.json", kMaxTuneIndexBytes + 1);
  EXPECT_FALSE(read_tune_report_index(*files, dir).empty());
  EXPECT_LT(fs::file_size(dir / "index.json"), kMaxTuneIndexBytes);
}

// The curves snapshot: any damage reads as no snapshot, and the file stays as it was.
TEST_F(DamagedFiles, CurvesSnapshot) {
  const auto path = *curves_snapshot_path(env);
  auto config = schema::default_control_config();
  const auto good = sidecar::curves_snapshot_text(config, 7);
  ASSERT_TRUE(files->create_directories(path.parent_path()));
  ASSERT_TRUE(files->write_file(path, good, false));
  ASSERT_TRUE(load_curves_snapshot(*files, env));
  for (const auto& c : kFaults) {
    SCOPED_TRACE(c.name);
    damage(path, good, c.fault, kMaxCurvesSnapshotBytes);
    const auto loaded = load_curves_snapshot(*files, env);
    EXPECT_EQ(loaded.has_value(), c.fault == Fault::Link);
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
  }
}

}  // namespace
}  // namespace kestrova::smart
