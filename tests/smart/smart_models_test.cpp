/*
 * Runs the model archive against a models.json in a temporary folder: ids, key order and the limit
 * of five on writing, tolerance on reading, and what becomes of a file that is damaged or cannot
 * be read. Archived models then feed two functions tested in memory: build_model_lineage, which
 * lists them behind the model in force and says which can be used, and prepare_rollback_model,
 * which renumbers one so that it can take over. The engine's fingerprint decides in both whether a
 * model fits the rig.
 */
#include "smart/smart_models.h"

#include <gtest/gtest.h>

#include <fstream>

#include "json/reader.h"
#include "platform/fake/files_fake.h"
#include "platform/fake/virtual_clock.h"
#include "support/temp_folder.h"

namespace kestrova::smart {
namespace {

namespace fs = std::filesystem;

// Models built here carry this fingerprint, so passing it as the engine's means the same rig; the
// tests use other repeated letters for a changed one.
const std::string kPrint(64, 'c');

schema::SmartModel model(std::uint32_t epoch, std::uint32_t revision, std::string tune_id = "t1",
                         bool accepted = true) {
  auto m = schema::default_smart_model();
  m.epoch = epoch;
  m.revision = revision;
  m.tune_id = std::move(tune_id);
  m.accepted = accepted;
  m.fingerprint = kPrint;
  m.params["uaRef"] = schema::ModelParam{.value = 10, .status = schema::ParamStatus::Fitted};
  return m;
}

class ModelArchive : public ::testing::Test {
 protected:
  test_support::TempFolder temp{"model-archive"};
  std::unique_ptr<platform::Files> files = platform::make_system_files();
  platform::VirtualClock clock;
  AppLog log{clock, [this] { return std::optional<fs::path>(temp.path() / "logs"); }};
  fs::path path = temp.path() / "smart" / "models.json";

  // Reads the file again on each call, so the ids are those on disk, in file order with the oldest
  // first.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& e : read_model_archive(*files, path, log)) out.push_back(e.id);
    return out;
  }
  std::string log_text() {
    std::string all;
    // With the error code, a logs folder that does not exist yet gives an empty listing instead of
    // an exception.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(temp.path() / "logs", ec)) all += test_support::read_text(entry.path());
    return all;
  }
};

TEST_F(ModelArchive, WritesSortedKeysKeepsFiveAndMakesIdsUnique) {
  // An id is built from the time, epoch and revision. The same three values again would collide,
  // so the later entries get -2 and -3, whatever their reason.
  EXPECT_EQ(archive_smart_model(*files, path, log, model(3, 17), "replaced", 900), "m900-e3r17");
  EXPECT_EQ(archive_smart_model(*files, path, log, model(3, 17), "forgotten", 900), "m900-e3r17-2");
  EXPECT_EQ(archive_smart_model(*files, path, log, model(3, 17), "rollback", 900), "m900-e3r17-3");
  auto text = test_support::read_text(path);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  // Keys are written in alphabetical order at both levels: "entries" before "v", and within an
  // entry id, model, reason, savedAtMs. The searches below start at the first id so that they stay
  // within the first entry.
  EXPECT_LT(text.find("\"entries\""), text.find("\"v\": 1"));
  auto id = text.find("\"id\"");
  EXPECT_LT(id, text.find("\"model\"", id));
  EXPECT_LT(text.find("\"model\"", id), text.find("\"reason\"", id));
  EXPECT_LT(text.find("\"reason\"", id), text.find("\"savedAtMs\"", id));
  EXPECT_EQ(text.substr(0, 16), "{\n  \"entries\": [");

  for (std::uint32_t r = 20; r < 23; ++r) (void)archive_smart_model(*files, path, log, model(3, r), "replaced", 1000);
  // Three entries at 900 and three at 1000 make six, one more than is kept, so the oldest,
  // m900-e3r17, is gone.
  EXPECT_EQ(ids(), (std::vector<std::string>{"m900-e3r17-2", "m900-e3r17-3", "m1000-e3r20", "m1000-e3r21", "m1000-e3r22"}));
  EXPECT_FALSE(fs::exists(temp.path() / "smart" / "models.tmp"));
  EXPECT_EQ(archive_smart_model(*files, std::nullopt, log, model(1, 1), "replaced", 1), std::nullopt);
}

TEST_F(ModelArchive, ReadsLenientlyAndDamagedFilesAsEmpty) {
  fs::create_directories(path.parent_path());
  const std::string good_model = R"({"version":1,"revision":1,"tuneId":"a"})";
  std::string entries;
  for (int i = 0; i < 7; ++i)
    entries += (i ? "," : "") + std::string(R"({"id":"e)") + std::to_string(i) + R"(","model":)" + good_model +
               R"(,"reason":"demoted","savedAtMs":-5})";
  // The entry without a model is skipped. Of the seven good ones, e0 to e6, the last five are
  // kept, which makes e2 the first.
  std::ofstream(path) << R"({"entries":[{"id":"","model":{}},{"id":"nomodel"},)" + entries + "]}";
  auto read = read_model_archive(*files, path, log);
  ASSERT_EQ(read.size(), 5u);
  EXPECT_EQ(read.front().id, "e2");
  // An unknown reason such as "demoted" is read as "replaced", and a negative time as 0; neither
  // costs the entry its model.
  EXPECT_EQ(read.front().reason, "replaced");
  EXPECT_EQ(read.front().saved_at_ms, 0u);

  std::ofstream(path, std::ios::trunc) << "[]";
  EXPECT_TRUE(read_model_archive(*files, path, log).empty());
  std::ofstream(path, std::ios::trunc) << "{not json";
  EXPECT_TRUE(read_model_archive(*files, path, log).empty());
  auto logged = log_text();
  EXPECT_NE(logged.find("supervisor: smart models: " + path.string() + " has no entries; read as empty"),
            std::string::npos);
  // Rate-limited: the second damaged read in the same minute writes no line of its own.
  EXPECT_EQ(logged.find("is not JSON"), std::string::npos);
}

// Whatever the damage, the next archive keeps the damaged bytes beside the new file, and says so;
// the models still whole in the damaged file are carried into the new one.
TEST_F(ModelArchive, DamagedArchiveIsMovedAsideBeforeTheNextWrite) {
  ASSERT_TRUE(archive_smart_model(*files, path, log, model(1, 1), "replaced", 1));
  ASSERT_TRUE(archive_smart_model(*files, path, log, model(1, 2), "replaced", 2));
  const std::string whole = test_support::read_text(path);
  std::string bad_byte = whole;
  // Hits the third letter of the first "reason" key. The model of that entry comes earlier and is
  // intact, so both models are still expected to be carried over.
  bad_byte[whole.find("\"reason\"") + 3] = '\xff';
  // Damage, then thousands of entries after it: what came before is still read, in one pass.
  std::string then_many = whole.substr(0, whole.rfind(']')) + R"(, {"id": nope})";
  for (int i = 0; i < 5000; ++i) then_many += R"(, {"id": "x", "model": {}})";
  then_many += "]}";
  const struct {
    const char* name;
    std::string bytes;
    const char* line;
    std::size_t whole_models;
  } cases[] = {
      {"one byte that is not UTF-8", bad_byte, "is not UTF-8", 2},
      {"cut short", whole.substr(0, whole.size() / 2), "is not JSON", 1},
      {"damage with thousands of entries after it", then_many, "is not JSON", 2},
      {"a list, not the document", "[]", "has no entries; read as empty", 0},
      {"entries that are not a list", R"({"entries": {"id": "m1"}, "v": 1})", "has no entries; read as empty", 0},
      {"empty", "", "is not JSON", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder folder("model-archive-damaged");
    // Each case has its own folder and log, so the expected line must come from that case; in a
    // shared log an earlier line could satisfy the search or the rate limit could hold the new one
    // back.
    AppLog fresh{clock, [&] { return std::optional<fs::path>(folder.path() / "logs"); }};
    const auto target = folder.path() / "models.json";
    // Binary mode keeps line ends as they are, since the file moved aside is compared byte for
    // byte with what was written here.
    std::ofstream(target, std::ios::binary) << c.bytes;
    EXPECT_EQ(archive_smart_model(*files, target, fresh, model(1, 3), "forgotten", 7000), "m7000-e1r3");
    EXPECT_EQ(test_support::read_text(folder.path() / "models.json.corrupt-7000"), c.bytes);
    // The carried models plus the one just archived: the file cut short gives 1 + 1 = 2, the one
    // with a bad byte 2 + 1 = 3.
    ASSERT_EQ(read_model_archive(*files, target, fresh).size(), c.whole_models + 1);
    std::string logged;
    for (const auto& entry : fs::directory_iterator(folder.path() / "logs")) logged += test_support::read_text(entry.path());
    EXPECT_NE(logged.find(c.line), std::string::npos) << logged;
    EXPECT_NE(logged.find("moved aside to " + (folder.path() / "models.json.corrupt-7000").string()), std::string::npos);
  }
}

// A file that cannot be read at all may hold every model: it is never replaced.
TEST_F(ModelArchive, UnreadableArchiveIsNeverOverwritten) {
  ASSERT_TRUE(archive_smart_model(*files, path, log, model(1, 1), "replaced", 1));
  const auto before = test_support::read_text(path);
  platform::FaultyFiles faulty(*files);
  // Fails one read of models.json with an error other than "not found". Were that taken as an
  // empty archive, the write after it would replace the model already stored.
  faulty.fail(platform::FaultyFiles::Op::Read, 1, {platform::FileErrorKind::Other, "sharing violation"}, "models.json");
  EXPECT_FALSE(archive_smart_model(faulty, path, log, model(1, 2), "replaced", 2));
  EXPECT_EQ(test_support::read_text(path), before);
  EXPECT_NE(log_text().find("cannot be read (sharing violation)"), std::string::npos);

  // Nor is a folder of that name (the rename of the new file over it must not be tried).
  test_support::TempFolder other("model-archive-folder");
  fs::create_directories(other.path() / "models.json" / "inside");
  EXPECT_FALSE(archive_smart_model(*files, other.path() / "models.json", log, model(1, 3), "replaced", 3));
  EXPECT_TRUE(fs::is_directory(other.path() / "models.json" / "inside"));
  EXPECT_TRUE(read_model_archive(*files, other.path() / "models.json", log).empty());
}

TEST(ModelLineage, CurrentFirstThenNewestArchivedWithUsability) {
  std::vector<ArchivedModel> archive = {
      {"A", 1, "replaced", model(1, 1)}, {"B", 2, "forgotten", model(1, 2, "t1", false)}, {"C", 3, "rollback", model(1, 3)}};
  // Gives C a fingerprint unlike kPrint, while B was built as not accepted, so that each reason
  // for being unusable has a row and A stays usable.
  archive[2].model.fingerprint = std::string(64, 'd');
  auto in_force = model(2, 9);
  in_force.updated_at = 77;
  // The archive runs from oldest to newest and the rows are the reverse: current, C, B, A. The
  // current row takes its time from updated_at, here 77.
  auto rows = build_model_lineage(in_force, archive, kPrint);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].id, "current");
  EXPECT_EQ(rows[0].saved_at_ms, 77u);
  EXPECT_EQ(rows[1].id, "C");
  EXPECT_EQ(rows[1].why, "rigChanged");
  EXPECT_EQ(rows[2].why, "rejected");
  EXPECT_TRUE(rows[3].usable);
  // Without an engine fingerprint no row is marked for another rig.
  EXPECT_TRUE(build_model_lineage(std::nullopt, archive, std::nullopt)[0].usable);
  EXPECT_EQ(lineage_json({rows[2]}),
            R"([{"id":"B","savedAtMs":2,"reason":"forgotten","revision":2,"epoch":1,"tuneId":"t1","tunedAt":0,)"
            R"("confidence":"none","source":"tune","usable":false,"why":"rejected","relearn":false}])");
}

TEST(RollbackModel, RenumbersAboveEverythingAndRestartsTheDay) {
  auto in_force = model(5, 41);
  ArchivedModel entry{"x", 1, "replaced", model(3, 12, "t0")};
  entry.model.learn = schema::LearnState{};
  entry.model.learn->day.count = 4;
  // The new numbers go one above the highest known: revision max(41, 12, 40) + 1 = 42 and epoch
  // max(5, 3, 6) + 1 = 7. Going from "t1" to "t0" changes the test, hence the re-arm. The day
  // starts again at 9000 with count 0 and takes its values from the entry's own parameters.
  auto rolled = prepare_rollback_model(&in_force, entry, kPrint, 40, 6, 9000);
  ASSERT_TRUE(rolled) << rolled.error();
  EXPECT_EQ(rolled->model.revision, 42u);
  EXPECT_EQ(rolled->model.epoch, 7u);
  EXPECT_EQ(rolled->model.updated_at, 9000);
  EXPECT_TRUE(rolled->rearm);
  EXPECT_EQ(rolled->model.learn->day.count, 0u);
  EXPECT_EQ(rolled->model.learn->day.start_ms, 9000u);
  EXPECT_EQ(rolled->model.learn->day.values.at("uaRef"), 10);

  // The same test: no re-arm; the learn base and witness come from the model in force.
  in_force.learn = schema::LearnState{};
  in_force.learn->base.values["uaRef"] = 11;
  in_force.learn->frozen = {schema::LearnNode::Gpu};
  entry.model.tune_id = "t1";
  auto same = prepare_rollback_model(&in_force, entry, kPrint, 0, 0, 1);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->rearm);
  EXPECT_EQ(same->model.learn->base.values.at("uaRef"), 11);
  EXPECT_EQ(same->model.learn->frozen, std::vector<schema::LearnNode>{schema::LearnNode::Gpu});

  // The same entry was accepted just above, so each refusal here comes from the one thing changed:
  // no engine fingerprint, a different one, or a model that is not accepted.
  EXPECT_EQ(prepare_rollback_model(&in_force, entry, std::nullopt, 0, 0, 1).error(), "engineOffline");
  EXPECT_EQ(prepare_rollback_model(&in_force, entry, std::string(64, 'e'), 0, 0, 1).error(), "rigChanged");
  entry.model.accepted = false;
  EXPECT_EQ(prepare_rollback_model(&in_force, entry, kPrint, 0, 0, 1).error(), "rejected");
}

}  // namespace
}  // namespace kestrova::smart
