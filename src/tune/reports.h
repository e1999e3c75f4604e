#pragma once

// Storing a finished test's report and telling the interface (`tune-result`), the session's store
// task, and the recovery of a report that was never stored because the program was closed or
// restarted during the test.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "rt/async.h"
#include "rt/channel.h"
#include "tune/runner.h"

namespace kestrova::tune {

// The id the report was stored under, or none; a report the disk refused is kept in memory
// (under kept_report_key) and stored, then announced, once the disk allows.
rt::Async<std::optional<std::string>> store_report_and_announce(std::shared_ptr<TuneRunner> runner, json::Value report);
std::string kept_report_key(std::string_view id);
// Stores and posts the outcome to the session as ReportStored.
rt::Async<void> store_report_task(std::shared_ptr<TuneRunner> runner, json::Value report, rt::Sender<TuneMessage> inbox);
// Fetches the engine's report of `tune_id` (for at most 360 s) and stores it; clears the
// recovery-running flag when it ends.
rt::Async<void> recover_tune_report(std::shared_ptr<TuneRunner> runner, std::string tune_id);

}  // namespace kestrova::tune
