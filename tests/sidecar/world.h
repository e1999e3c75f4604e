#pragma once

// Supervision on a virtual clock against engines the test plays (see support/fake_supervision.h),
// with a smart store that only records what it is handed and tasks of the test that unwind before
// the world goes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_supervision.h"

namespace kestrova::sidecar::test {

using namespace std::chrono_literals;
using test_support::Reply;

// Records what supervision hands to the smart store; nothing is written.
class SmartRecorder final : public SmartHandoffs {
 public:
  void start_trial_retention() override { ++retention_starts; }
  void record_trial_minute(const json::Object&, std::uint64_t) override { ++trial_minutes; }
  void maybe_weekly_snapshot(const json::Object&, std::optional<std::string> tune_id, std::uint64_t) override {
    weekly_tune_ids.push_back(std::move(tune_id));
  }
  rt::Async<void> adopt_learned_model(pipe::SmartModelEvent event) override;
  rt::Async<void> handle_model_promotion(std::string tune_id) override;
  Result<std::string> archive_model(const schema::SmartModel& model, std::string_view reason,
                                    std::uint64_t at_ms) override;
  void save_curves_snapshot(const schema::KestrovaConfig& config, std::uint64_t at_ms) override;
  Status archive_room() override { return archive_refusal.empty() ? Status{} : fail(archive_refusal); }

  int retention_starts = 0;
  int trial_minutes = 0;
  std::vector<std::optional<std::string>> weekly_tune_ids;
  std::vector<std::string> adopted_reasons;
  std::vector<std::string> promotions;
  std::vector<std::string> archived;
  int snapshots = 0;
  // Set: the archive could never take another model, for this reason.
  std::string archive_refusal;
};

class World : public test_support::FakeSupervision {
 public:
  World();
  ~World();

  // The next connection attempt reaches a new engine that the world plays; its peer is `pid`.
  std::shared_ptr<platform::FakeEnginePipe> accept_next(std::uint32_t pid = 4242);

  SmartRecorder smart;
  SupervisionContext ctx = context(smart, "1.2.3");

 protected:
  // Tasks of the test, aborted and unwound before the world goes.
  std::vector<rt::TaskHandle<void>> tasks_;
};

}  // namespace kestrova::sidecar::test
