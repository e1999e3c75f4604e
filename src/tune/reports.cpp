/*
 * Gets finished test reports onto the disk and announces them to the interface as "tune-result".
 * Reports arrive by two paths, store_report_task and recover_tune_report, which fetches one from
 * the engine; both go through store_report_and_announce. That function writes on the blocking
 * pool, announces only after a successful write, and hands a report that could not be written to
 * sidecar::keep_unwritten for a later try.
 */
#include "tune/reports.h"

#include "pipe/protocol.h"
#include "rt/timers.h"
#include "sidecar/config_push.h"
#include "smart/tune_reports.h"
#include "tune/records.h"

namespace kestrova::tune {

namespace {

using namespace std::chrono_literals;

std::string report_id_of(const json::Value& report) {
  const auto* id = report.is_object() ? report.as_object().find("tuneId") : nullptr;
  return id && id->is_string() ? id->as_string() : std::string();
}

constexpr auto kRecoveryLimit = 360s;
constexpr auto kRecoveryRetry = 2s;
constexpr auto kReportTimeout = 3s;

// Clears the recovery-running flag however the recovery ends.
struct RecoveryDone {
  sidecar::TuneContext& tune;
  ~RecoveryDone() { tune.recovery_running.store(false); }
};

}  // namespace

// Gives a value only when the report was written in this call. No reports folder, a failed write
// and a report kept for later all return nothing.
rt::Async<std::optional<std::string>> store_report_and_announce(std::shared_ptr<TuneRunner> runner, json::Value report) {
  auto handles = runner->handles();
  if (!handles || !handles->reports_dir) co_return std::nullopt;
  // Copied, so the blocking job and the later retry do not depend on `handles`.
  auto folder = *handles->reports_dir;
  auto protected_id = sidecar::tune_text_slot(runner->context());
  auto& files = runner->deps().files;
  auto job = runner->runtime().blocking().run(
      [&files, folder, report, protected_id] { return smart::store_tune_report(files, folder, report, protected_id); });
  auto stored = co_await std::move(job);
  if (stored) {
    runner->emit("tune-result", serialize_tune_result(tune_result_summary(report)));
    co_return *stored;
  }
  // A failed blocking job itself says nothing; the store's own refusal is logged.
  if (!stored.error().starts_with("blocking task failed")) runner->log_line("store failed: " + stored.error());
  const auto id = report_id_of(report);
  // The kept entry is keyed by the id, so a report without a valid one is not kept.
  if (!smart::is_valid_tune_id(id)) co_return std::nullopt;
  // The measured test is kept in memory (it can be opened meanwhile) and stored once the disk
  // allows; the interface hears of it then.
  runner->log_line("report " + id + " kept in memory until it can be stored");
  // `files` is captured by reference and must outlive the retry; the folder, the report and the
  // slot are held by the closure itself.
  auto store = [&files, folder, report, protected_id]() -> Status {
    TRY(smart::store_tune_report(files, folder, report, protected_id));
    return {};
  };
  auto announce = [runner, report, id] {
    runner->log_line("report " + id + " stored on a later try");
    runner->emit("tune-result", serialize_tune_result(tune_result_summary(report)));
  };
  sidecar::keep_unwritten(runner->supervision(), {.key = kept_report_key(id), .write = std::move(store),
                                                  .landed = std::move(announce), .content = report});
  co_return std::nullopt;
}

// The id "t-1" gives "tunes/t-1.json".
std::string kept_report_key(std::string_view id) { return "tunes/" + std::string(id) + ".json"; }

// The message goes out whether or not the report was stored, with an empty id if not, so the
// receiver learns of both outcomes. A failed send is ignored.
rt::Async<void> store_report_task(std::shared_ptr<TuneRunner> runner, json::Value report, rt::Sender<TuneMessage> inbox) {
  auto storing = store_report_and_announce(runner, std::move(report));
  auto id = co_await std::move(storing);
  (void)inbox.send(ReportStored{std::move(id)});
}

rt::Async<void> recover_tune_report(std::shared_ptr<TuneRunner> runner, std::string tune_id) {
  // Lives in the coroutine's frame, so the flag is cleared on every co_return and also when the
  // frame is destroyed during a wait.
  RecoveryDone done{runner->context()};
  runner->log_line("recovery: fetching the report of " + tune_id + " (Kestrova closed during the test?)");
  auto& timers = runner->runtime().timers();
  const auto deadline = timers.now() + kRecoveryLimit;
  auto link = runner->engine_link();
  for (;;) {
    // Tested only between rounds: a request begun just before the deadline may still finish and
    // have its report stored.
    if (timers.now() >= deadline) co_return;
    if (link->engine_link_is_connected()) {
      auto command = pipe::EngineCommand{pipe::cmd::TuneReport{tune_id}};
      auto requesting = link->engine_link_request(std::move(command), kReportTimeout);
      auto reply = co_await std::move(requesting);
      // An accepted reply without a report object, a failed request and any other error lead to
      // another try after two seconds; only "noSuchTune" ends the search early.
      if (reply && reply->ok) {
        const auto* report = reply->payload.find("report");
        if (report && report->is_object()) {
          auto completed = report->as_object();
          // Members the engine did not send are added with empty values; those it did send are
          // left alone.
          for (const char* key : {"shell", "whea", "decision"})
            if (!completed.contains(key)) completed.set(key, nullptr);
          if (!completed.contains("decidedAtMs")) completed.set("decidedAtMs", 0);
          auto storing = store_report_and_announce(runner, json::Value(std::move(completed)));
          (void)co_await std::move(storing);
          // Ends here even if the write failed, because store_report_and_announce has then
          // arranged the later try itself where the id allows it.
          co_return;
        }
      } else if (reply && reply->error == "noSuchTune") {
        co_return;
      }
    }
    auto waiting = rt::sleep_for(timers, kRecoveryRetry);
    co_await std::move(waiting);
  }
}

}  // namespace kestrova::tune
