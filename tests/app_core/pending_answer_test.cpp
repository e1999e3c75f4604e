// The pending "apply" answer on a finished test, honoured once at start-up.

#include <gtest/gtest.h>

#include "app/run_app.h"
#include "app_core/harness.h"
#include "json/reader.h"
#include "schema/smart_model.h"

namespace kestrova::app::testing {
namespace {

// Settings as loaded at start-up with the user's request still open: a finished test "t1" and
// active_requested set. With accepted false the request is not acted on.
schema::Settings pending(schema::SmartMode mode, bool accepted = true) {
  schema::Settings s;
  s.config = schema::default_control_config();
  s.ui = schema::default_ui_settings();
  auto model = schema::default_smart_model();
  model.tune_id = "t1";
  model.accepted = accepted;
  // The model is copied in, so its id and accepted flag have to be set before this line.
  s.config.smart.model = model;
  s.config.smart.mode = mode;
  s.config.smart.active_requested = true;
  return s;
}

TEST(PendingSmartAnswer, TrialTurnsActiveWithItsPrudentDaySavedAndSnapshot) {
  AppOverFakes fx;
  auto loaded = pending(schema::SmartMode::Trial);
  apply_pending_answer_at_startup(loaded, fx.io, fx.store, fx.smart, 1000);
  EXPECT_EQ(loaded.config.smart.mode, schema::SmartMode::Active);
  EXPECT_FALSE(loaded.config.smart.active_requested);
  EXPECT_EQ(loaded.config.smart.prudent_tune_id, "t1");
  // The start time of 1000 ms plus 24 h, which is 86,400,000 ms, gives 86,401,000.
  EXPECT_EQ(loaded.config.smart.prudent_until_ms, 86'401'000u);
  // The change must reach the disk as well as the loaded settings, or the next start would find
  // the request open again.
  EXPECT_NE(read_text(fx.settings_path()).find("\"mode\": \"active\""), std::string::npos) << fx.log_text() << read_text(fx.settings_path());
  EXPECT_TRUE(fs::exists(fx.temp.path() / "roaming" / "com.quorel.kestrova" / "smart" / "curves-snapshot.json"));
  EXPECT_NE(fx.log_text().find("supervisor: smart: S3 \"Appliquer\" honoured — Active, prudent for 24 h"),
            std::string::npos);
}

TEST(PendingSmartAnswer, OffOnlyClearsTheFlagAndOthersDoNothing) {
  AppOverFakes fx;
  auto off = pending(schema::SmartMode::Off);
  apply_pending_answer_at_startup(off, fx.io, fx.store, fx.smart, 1000);
  EXPECT_EQ(off.config.smart.mode, schema::SmartMode::Off);
  EXPECT_FALSE(off.config.smart.active_requested);
  EXPECT_NE(fx.log_text().find("honoured — Smart stays off (turned off since)"), std::string::npos);

  // A second application with its own folder, so the missing settings file is judged apart from
  // the first half.
  AppOverFakes other;
  auto rejected = pending(schema::SmartMode::Trial, false);
  apply_pending_answer_at_startup(rejected, other.io, other.store, other.smart, 1000);
  // A model that was not accepted leaves the mode alone and writes no settings.
  EXPECT_EQ(rejected.config.smart.mode, schema::SmartMode::Trial);
  EXPECT_FALSE(fs::exists(other.settings_path()));
}

TEST(PendingSmartAnswer, ReadOnlySettingsAreChangedInMemoryOnly) {
  AppOverFakes fx;
  auto loaded = pending(schema::SmartMode::Trial);
  // The flag on the loaded settings is what holds back the write; the harness itself is not opened
  // read-only here.
  loaded.settings_read_only = true;
  apply_pending_answer_at_startup(loaded, fx.io, fx.store, fx.smart, 1000);
  EXPECT_EQ(loaded.config.smart.mode, schema::SmartMode::Active);
  EXPECT_FALSE(fs::exists(fx.settings_path()));
}

}  // namespace
}  // namespace kestrova::app::testing
