/*
 * Exercises a folder of tuning reports, one JSON file per id, beside an index.json that holds
 * their rows. Storing, deciding and deleting change the report files, and reading the index brings
 * it back in line with the folder, so the tests can edit files directly and then look at the rows.
 * Ids are checked before they become paths, old reports are dropped past a limit unless protected,
 * and a write goes through a temporary file and a rename. The tests run on real files in temporary
 * folders.
 */
#include "smart/tune_reports.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "platform/fake/files_fake.h"
#include "support/temp_folder.h"

namespace kestrova::smart {
namespace {

namespace fs = std::filesystem;

class TuneReportStore : public ::testing::Test {
 protected:
  test_support::TempFolder temp{"tune-reports"};
  std::unique_ptr<platform::Files> files = platform::make_system_files();
  // Built from temp, so it must be declared after it. The folder does not exist yet; the first
  // successful store creates it.
  fs::path dir = temp.path() / "smart" / "tunes";

  json::Value report(std::string id, std::uint64_t started, std::size_t padding = 0) {
    json::Object o{{"tuneId", id}, {"kind", "standard"}, {"startedAtMs", started}, {"outcome", "completed"},
                   {"accepted", true}, {"confidence", "high"}};
    if (padding) o.set("pad", std::string(padding, 'x'));
    return o;
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& row : read_tune_report_index(*files, dir)) out.push_back(row.id);
    return out;
  }
};

TEST(TuneReportIds, PathSafeIdsOnly) {
  for (const std::string& id : std::vector<std::string>{"a.b-c_1", "X", std::string(80, 'a')}) EXPECT_TRUE(is_valid_tune_id(id)) << id;
  // 81 characters is one past the longest accepted id. "index" is refused in upper, lower and
  // mixed case, since its report would land on index.json, also where file names ignore case.
  for (const std::string& id : std::vector<std::string>{"", std::string(81, 'a'), ".hidden", "a/b", "..", "../x", "a b", "caf\xc3\xa9", "a\\b", "index", "INDEX", "Index"})
    EXPECT_FALSE(is_valid_tune_id(id)) << id;
  EXPECT_EQ(invalid_tune_id("a\"b\\c\nd"), "invalid tuneId \"a\\\"b\\\\c\\nd\"");
}

TEST_F(TuneReportStore, StoresAndIndexesNewestFirstWithTheRowsFields) {
  json::Object r = report("t1", 100).as_object();
  r.set("abort", json::Object{{"level", "soft"}, {"reason", "user"}});
  r.set("headline", json::Object{{"gainC", 3.5}});
  ASSERT_EQ(store_tune_report(*files, dir, r, std::nullopt), "t1");
  ASSERT_EQ(store_tune_report(*files, dir, report("t2", 200), std::nullopt), "t2");
  ASSERT_EQ(store_tune_report(*files, dir, report("t0", 200), std::nullopt), "t0");
  EXPECT_EQ(ids(), (std::vector<std::string>{"t2", "t0", "t1"}));

  auto index = test_support::read_text(dir / "index.json");
  auto stored = test_support::read_text(dir / "t1.json");
  // The row lifts level and reason out of abort, keeps headline whole, and fills decision and
  // drill though the report lacks them; bytes is the size of the stored file. Text is compared, so
  // member order counts.
  EXPECT_NE(index.find(R"({"id":"t1","kind":"standard","startedAtMs":100,"outcome":"completed","level":"soft",)"
                       R"("reason":"user","accepted":true,"confidence":"high","headline":{"gainC":3.5},)"
                       R"("decision":null,"drill":false,"bytes":)" + std::to_string(stored.size()) + "}"),
            std::string::npos)
      << index;
  EXPECT_EQ(stored.find(' '), std::string::npos);
  EXPECT_EQ(load_tune_report(*files, dir, "t1"), json::Value(r));
}

TEST_F(TuneReportStore, RefusesUnsafeIdsBeforeTouchingAPath) {
  for (const std::string& id : std::vector<std::string>{"../escape", "a/b", ".x", "caf\xc3\xa9", ""}) {
    auto stored = store_tune_report(*files, dir, report(id, 1), std::nullopt);
    ASSERT_FALSE(stored) << id;
    EXPECT_EQ(stored.error(), invalid_tune_id(id));
    EXPECT_FALSE(load_tune_report(*files, dir, id));
    EXPECT_FALSE(tune_report_exists(*files, dir, id));
    EXPECT_EQ(delete_tune_report(*files, dir, id, std::nullopt).error(), invalid_tune_id(id));
  }
  EXPECT_FALSE(fs::exists(temp.path() / "escape.json"));
  // Not even the folder is made: the id is refused before store creates it.
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(TuneReportStore, KeepsTwentyAndNeverTheProtectedOne) {
  // The oldest is protected: all 21 stay.
  for (int i = 0; i < 21; ++i) ASSERT_TRUE(store_tune_report(*files, dir, report("p" + std::to_string(i), 1000 + i, 1024), "p0"));
  EXPECT_EQ(ids().size(), 21u);
  EXPECT_TRUE(fs::exists(dir / "p0.json"));

  // A newer one is protected: it counts toward the twenty, the oldest goes.
  test_support::TempFolder other{"tune-reports-b"};
  auto dir2 = other.path() / "tunes";
  for (int i = 0; i < 21; ++i)
    ASSERT_TRUE(store_tune_report(*files, dir2, report("q" + std::to_string(i), 1000 + i, 1024), "q10"));
  auto rows = read_tune_report_index(*files, dir2);
  ASSERT_EQ(rows.size(), 20u);
  // q10 is already among the twenty newest, so protecting it buys no extra place: q0 goes and q1
  // becomes the oldest.
  EXPECT_EQ(rows.back().id, "q1");
  EXPECT_FALSE(fs::exists(dir2 / "q0.json"));
}

TEST_F(TuneReportStore, AReportAboveTheByteCapIsStoredThenRemoved) {
  auto big = report("big", 5, kMaxTuneReportBytes + 10);
  // The id comes back even though the file is dropped at once, so success does not mean that the
  // report can be loaded later.
  EXPECT_EQ(store_tune_report(*files, dir, big, std::nullopt), "big");
  EXPECT_FALSE(fs::exists(dir / "big.json"));
  EXPECT_TRUE(ids().empty());
}

TEST_F(TuneReportStore, HandEditsOfTheFolderRebuildTheIndex) {
  ASSERT_TRUE(store_tune_report(*files, dir, report("a", 1), std::nullopt));
  ASSERT_TRUE(store_tune_report(*files, dir, report("b", 2), std::nullopt));
  fs::remove(dir / "a.json");
  EXPECT_EQ(ids(), (std::vector<std::string>{"b"}));
  // Must come after ids(), since that call is what writes the corrected index to disk.
  EXPECT_EQ(test_support::read_text(dir / "index.json").find("\"a\""), std::string::npos);

  // A copied-in file without its own tuneId takes the file's name; a damaged file is listed as
  // damaged (and stays); hidden files and the temporary file are no reports.
  ASSERT_TRUE(files->write_file(dir / "c.json", R"({"startedAtMs":9})", false));
  ASSERT_TRUE(files->write_file(dir / "bad.json", "{not json", false));
  ASSERT_TRUE(files->write_file(dir / ".h.json", "{}", false));
  ASSERT_TRUE(files->write_file(dir / "tmp-1", "{}", false));
  // c starts at 9 and b at 2; bad has no readable start and sorts last.
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "b", "bad"}));
  EXPECT_EQ(read_tune_report_index(*files, dir).back().outcome, "damaged");
  EXPECT_TRUE(fs::exists(dir / "bad.json"));

  // A link is no report, wherever it points.
  test_support::TempFolder elsewhere("tune-report-elsewhere");
  // A well-formed report with start 10: if the link were followed, d would be listed first.
  ASSERT_TRUE(files->write_file(elsewhere.path() / "secret.json", R"({"tuneId":"d","startedAtMs":10})", false));
  fs::create_symlink(elsewhere.path() / "secret.json", dir / "d.json");
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "b", "bad"}));
  EXPECT_FALSE(load_tune_report(*files, dir, "d"));

  // A damaged index is rebuilt silently.
  ASSERT_TRUE(files->write_file(dir / "index.json", R"([{"id":"b","id":"b"}])", false));
  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "b", "bad"}));
}

TEST_F(TuneReportStore, DecisionsReplaceEarlierOnesAndDeletionSparesTheModelInForce) {
  ASSERT_TRUE(store_tune_report(*files, dir, report("a", 1), std::nullopt));
  ASSERT_TRUE(record_tune_decision(*files, dir, "a", "trial", 10));
  auto updated = record_tune_decision(*files, dir, "a", "apply", 20);
  ASSERT_TRUE(updated);
  EXPECT_EQ(*updated->as_object().find("decision"), json::Value("apply"));
  EXPECT_EQ(*updated->as_object().find("decidedAtMs"), json::Value(20u));
  EXPECT_EQ(read_tune_report_index(*files, dir).front().decision, "apply");
  EXPECT_EQ(record_tune_decision(*files, dir, "zz", "apply", 1).error(), "no report zz");

  EXPECT_EQ(delete_tune_report(*files, dir, "a", std::string("a")).error(), "modelInForce");
  // Deleting a report that is not there succeeds, so a repeated delete is no error.
  EXPECT_TRUE(delete_tune_report(*files, dir, "nofile", std::nullopt));
  EXPECT_TRUE(delete_tune_report(*files, dir, "a", std::nullopt));
  EXPECT_TRUE(ids().empty());
}

TEST_F(TuneReportStore, AFailedRenameKeepsThePreviousFileAndNoTemporary) {
  ASSERT_TRUE(store_tune_report(*files, dir, report("a", 1), std::nullopt));
  auto before = test_support::read_text(dir / "a.json");
  platform::FaultyFiles faulty(*files);
  // The fault strikes the rename, when the new content is already in a temporary file, so both the
  // old report and the cleanup are put to the test.
  faulty.fail(platform::FaultyFiles::Op::RenameReplace, 1, {platform::FileErrorKind::Other, "denied"}, "a.json");
  // Start 99 makes the new content differ from the stored one, so an overwrite would show.
  auto stored = store_tune_report(faulty, dir, report("a", 99), std::nullopt);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "rename " + (dir / "a.json").string() + ": denied");
  EXPECT_EQ(test_support::read_text(dir / "a.json"), before);
  for (const auto& entry : fs::directory_iterator(dir)) EXPECT_FALSE(entry.path().filename().string().starts_with("tmp-"));
}

}  // namespace
}  // namespace kestrova::smart
