/*
 * Answers the interface's commands for the guided test and its reports, with replies that are JSON
 * texts. Starting, aborting and drills are handed to the runner, while report work runs as jobs on
 * the blocking pool against the report store. The engine state is locked in short blocks that end
 * before such jobs or engine requests are awaited, so whatever is needed later is copied out
 * first. Applying a report ties it all together: the settings change in memory, are saved, then
 * reach the engine, and a refused save is taken back.
 */
#include "tune/commands_tune.h"

#include "json/errors.h"
#include "json/writer.h"
#include "pipe/protocol.h"
#include "platform/clock.h"
#include "schema/codec.h"
#include "schema/smart.h"
#include "settings/effective.h"
#include "sidecar/config_push.h"
#include "sidecar/engine_link.h"
#include "sidecar/smart_handoffs.h"
#include "sidecar/status.h"
#include "sidecar/text.h"
#include "smart/tune_choice.h"
#include "smart/tune_reports.h"
#include "tune/reports.h"

namespace kestrova::tune {

namespace {

using namespace std::chrono_literals;

// Replies are JSON texts, so a command with nothing to tell answers with this literal rather than
// an empty string.
constexpr std::string_view kNull = "null";
constexpr std::string_view kNotFound = "notFound";
constexpr auto kPreflightTimeout = 2s;

CommandReply null_reply() { return std::string(kNull); }

// None when there is no runner or it has no handles yet. Each caller decides what that means: the
// list of reports is then empty, while opening, deleting or applying one is notFound.
std::optional<std::filesystem::path> reports_folder(const std::shared_ptr<TuneRunner>& runner) {
  if (!runner) return std::nullopt;
  auto handles = runner->handles();
  if (!handles) return std::nullopt;
  return handles->reports_dir;
}

// Every check made in this code carries the level "block".
ReadinessCheck shell_check(std::string id, bool ok, std::string detail) {
  return make_readiness_check(std::move(id), ok, "block", std::move(detail));
}

}  // namespace

rt::Async<CommandReply> tune_start(std::shared_ptr<TuneRunner> runner, TuneStartArgs args) {
  if (!runner) co_return fail(std::string(kTuneNotInitialised));
  auto link = runner->engine_link();
  auto starting = start_tune(runner, link, std::move(args));
  auto plan = co_await std::move(starting);
  if (!plan) co_return fail(plan.error());
  co_return serialize_tune_plan(*plan);
}

// Collects checks from three sources in turn: the link to the engine, the engine's own answer, and
// the local probe. A failure at one source becomes a check in the list instead of ending the run,
// so the reply shows all the obstacles found. The runner and the link must not be null.
rt::Async<TunePreflight> run_tune_preflight(std::shared_ptr<TuneRunner> runner, std::shared_ptr<sidecar::EngineLink> link,
                                            std::string kind) {
  TunePreflight out;
  if (!link->engine_link_is_connected()) {
    out.checks.push_back(shell_check("engineLink", false, "the engine is not connected"));
  } else {
    out.checks.push_back(shell_check("engineLink", true, "engine connected"));
    auto asking = link->engine_link_request(pipe::EngineCommand{pipe::cmd::TunePreflight{kind}}, kPreflightTimeout);
    auto reply = co_await std::move(asking);
    if (!reply) {
      // Replaces the entry that said "connected", which is the only one so far, so the list does
      // not hold both a good and a failed engineLink for a request that got no reply.
      out.checks.front() = shell_check("engineLink", false, "tunePreflight: " + reply.error());
    } else if (reply->ok) {
      out.checks.push_back(shell_check("engineSupports", true, "the engine knows tunePreflight"));
      // Each part of the payload is optional: one that is missing or of the wrong kind leaves its
      // default.
      if (const auto* checks = reply->payload.find("checks"); checks && checks->is_array())
        for (const auto& c : checks->as_array()) out.checks.push_back(read_engine_check(c));
      if (const auto* phases = reply->payload.find("phases"); phases && phases->is_array())
        out.phases = phases->as_array();
      if (const auto* total = reply->payload.find("totalS"); total && total->is_number())
        out.total_s = total->to_double();
    } else {
      const std::string error = reply->error.value_or("");
      // The engine's error text is the only sign of a missing command. Any other error shows that
      // the engine knows tunePreflight but could not carry it out, so support is reported as
      // present and the failure as a separate check.
      if (error.find("unknown cmd") != std::string::npos) {
        out.checks.push_back(shell_check("engineSupports", false, "the engine is too old for the guided test"));
      } else {
        out.checks.push_back(shell_check("engineSupports", true, "engine: " + error));
        out.checks.push_back(shell_check("engineLink", false, "tunePreflight failed: " + error));
      }
    }
  }
  // Runs whether or not the engine answered, so local obstacles show up even without a connection.
  auto handles = runner->handles();
  if (handles && handles->probe) {
    auto checking = run_readiness_checks(runner->runtime().blocking(), handles->probe);
    auto local = co_await std::move(checking);
    for (auto& c : local) out.checks.push_back(std::move(c));
  }
  // Worked out last, once the engine's and the probe's checks are in the list; a check added after
  // this line would not count.
  out.ready = collect_blocking_checks(out.checks).empty();
  co_return out;
}

rt::Async<CommandReply> tune_preflight(std::shared_ptr<TuneRunner> runner, std::string kind) {
  // run_tune_preflight uses the runner without a check, so a missing one is refused here.
  if (!runner || !runner->handles()) co_return fail(std::string(kTuneNotInitialised));
  auto normal = parse_tune_kind(kind);
  if (!normal) co_return fail(normal.error());
  auto link = runner->engine_link();
  auto running = run_tune_preflight(runner, link, *normal);
  auto preflight = co_await std::move(running);
  co_return serialize_tune_preflight(preflight);
}

CommandReply tune_abort(const std::shared_ptr<TuneRunner>& runner, std::string_view reason) {
  // The reason is checked first, so an unknown word is an error even when there is no runner.
  if (reason != "esc" && reason != "user" && reason != "smartOff") return fail("unknown reason " + json::excerpt(reason));
  // With no runner there is nothing to stop, which counts as success. The outcome of the request
  // is not passed on either, so the caller cannot tell from the reply whether a test was running.
  if (runner) (void)tune_abort_request(*runner, reason);
  return null_reply();
}

CommandReply tune_ui_alive(const std::shared_ptr<TuneRunner>& runner, bool visible) {
  // The heartbeat is only queued for the runner; the reply does not wait for it to be handled.
  if (runner) (void)runner->post(UiHeartbeat{visible});
  return null_reply();
}

rt::Async<CommandReply> tune_state(sidecar::EngineStateCell& cell) {
  std::shared_ptr<sidecar::TuneContext> tune;
  {
    auto locked = co_await cell.lock();
    // Only the shared pointer is copied under the lock. It keeps the test context alive while the
    // snapshot is taken and written after the lock is released.
    tune = locked->supervisor.shared().tune;
  }
  co_return sidecar::serialize_tune_state(sidecar::tune_state_snapshot(*tune));
}

rt::Async<CommandReply> tune_drill(std::shared_ptr<TuneRunner> runner, std::string kind) {
  if (kind != "muteHelperHb" && kind != "dropPipe") co_return fail("unknown drill " + json::excerpt(kind));
  // Unlike an abort, a drill without a runner is an error, since a null reply would claim that the
  // drill took place.
  if (!runner) co_return fail(std::string("notRunning"));
  auto asking = tune_drill_request(runner, std::move(kind));
  auto done = co_await std::move(asking);
  if (!done) co_return fail(done.error());
  co_return null_reply();
}

rt::Async<CommandReply> tune_reports(std::shared_ptr<TuneRunner> runner) {
  auto folder = reports_folder(runner);
  // No folder means no reports yet, which the interface gets as an empty list and not as an error.
  if (!folder) co_return std::string("[]");
  auto& files = runner->deps().files;
  auto job = runner->runtime().blocking().run([&files, dir = *folder] { return smart::read_tune_report_index(files, dir); });
  auto rows = co_await std::move(job);
  // An error here comes from the blocking job itself; reading the index returns rows in every
  // case, if need be by a rebuild.
  if (!rows) co_return fail("reports: " + rows.error());
  std::string out = "[";
  for (const auto& row : *rows) {
    // The text starts as "[", so a length above 1 means a row has been written and a comma is due.
    if (out.size() > 1) out += ',';
    out += schema::to_compact(row);
  }
  out += ']';
  co_return out;
}

rt::Async<CommandReply> tune_report(std::shared_ptr<TuneRunner> runner, std::string id) {
  auto folder = reports_folder(runner);
  if (!folder) co_return fail(std::string(kNotFound));
  auto& files = runner->deps().files;
  auto job = runner->runtime().blocking().run(
      [&files, dir = *folder, id] { return smart::load_tune_report(files, dir, id); });
  auto report = co_await std::move(job);
  // Two layers are told apart: the outer result fails when the job failed, and the inner optional
  // is empty when the store has no readable report under this id.
  if (!report) co_return fail("report: " + report.error());
  if (!*report) {
    // A report the disk has not taken yet is opened from memory.
    auto kept = runner->supervision().smart.unwritten().content(kept_report_key(id));
    if (!kept) co_return fail(std::string(kNotFound));
    co_return json::to_compact(*kept);
  }
  co_return json::to_compact(**report);
}

rt::Async<CommandReply> tune_report_delete(sidecar::EngineStateCell& cell, std::shared_ptr<TuneRunner> runner,
                                           std::string id) {
  std::optional<std::string> in_force;
  {
    // The id of the model in force is copied out under the lock, and the delete job compares
    // against that copy. Settings or a model marked too new are not read, so they give no id.
    auto locked = co_await cell.lock();
    const auto& smart = locked->config.smart;
    if (!smart.too_new() && smart.model && !smart.model->too_new()) in_force = smart.model->tune_id;
  }
  auto folder = reports_folder(runner);
  if (!folder) co_return fail(std::string(kNotFound));
  auto& files = runner->deps().files;
  auto job = runner->runtime().blocking().run(
      [&files, dir = *folder, id, in_force] { return smart::delete_tune_report(files, dir, id, in_force); });
  auto deleted = co_await std::move(job);
  // The store's own refusals, such as "modelInForce", pass through unchanged as the reply's error.
  if (!deleted) co_return fail(deleted.error());
  runner->context().remember_report_id(id);
  co_return null_reply();
}

namespace {

// A choice the disk refused to save is taken back whole (unless another change came on top of
// it, whose own save then carries both): the settings in force and the protected report id go
// back to what they were, and settings.json, memory and the archive keep agreeing.
rt::Async<void> take_back_tune_choice(sidecar::SupervisionContext& ctx, sidecar::EngineStateCell& cell,
                                      const schema::SmartSettings& chosen, schema::SmartSettings before,
                                      std::optional<std::string> slot_before, std::string_view choice,
                                      std::string_view id, std::string_view error) {
  auto locked = co_await cell.lock();
  auto& state = *locked;
  // The lock was free while the save was awaited, so another command may have changed the
  // settings. Putting the old ones back is right only while the ones in force are still exactly
  // those this choice set.
  if (state.config.smart != chosen) co_return;
  state.config.smart = std::move(before);
  auto shared = state.supervisor.shared();
  if (shared.tune) sidecar::set_tune_text_slot(*shared.tune, std::move(slot_before));
  ctx.log.app_log(
      sidecar::text_of("tune: ", choice, " ", id, " not saved (", error, "); the model in force stays as it was"));
}

}  // namespace

// Runs in a fixed order: read everything slow, decide and change the settings under one lock,
// save, then tell the archive and the engine, and last write the decision into the report. An
// early return before the lock changes nothing. The choice "ignore" skips the save and all that
// hangs on it.
rt::Async<CommandReply> tune_apply(sidecar::SupervisionContext& ctx, sidecar::EngineStateCell& cell,
                                   std::shared_ptr<TuneRunner> runner, std::string id, std::string choice) {
  // 1-2. The tune context and the engine's latest runtime record.
  pipe::EngineRuntimeSnapshot runtime;
  {
    auto locked = co_await cell.lock();
    runtime = sidecar::copy_runtime_snapshot(locked->supervisor.shared());
  }
  auto folder = reports_folder(runner);
  if (!folder) co_return fail(std::string(kNotFound));

  // 3. The report.
  auto& files = runner->deps().files;
  // Only a report on disk can be chosen, not one still held in memory as tune_report allows: the
  // decision is written into that same file at the end.
  auto loading = ctx.runtime.blocking().run([&files, dir = *folder, id] { return smart::load_tune_report(files, dir, id); });
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return fail("report: " + loaded.error());
  if (!*loaded) co_return fail(std::string(kNotFound));
  const json::Value report = std::move(**loaded);

  // 4. The engine's map fingerprint, and now.
  std::optional<std::string> fingerprint;
  // Stays empty when the engine has sent no smart record; apply_tune_choice is then given no
  // fingerprint to compare with.
  if (runtime && runtime->smart) fingerprint = smart::read_map_fingerprint(json::Value(*runtime->smart));
  // Read once, so the prudent period, the archive entry, the curves snapshot and the recorded
  // decision share one time.
  const auto now_ms = platform::unix_now_ms(ctx.runtime.clock());
  // Whether the archive could take the model the choice replaces (asked before the lock).
  auto checking = sidecar::check_archive_room(ctx.smart, ctx.runtime.blocking());
  // Awaited ahead of the lock because it needs the blocking pool. The answer is used only if a
  // model turns out to be replaced.
  auto room = co_await std::move(checking);

  // 5-9. The decision and the configuration change, under the lock.
  schema::SmartSettings reply_settings;
  std::optional<schema::KestrovaConfig> effective;
  std::optional<sidecar::SettingsSave> save;
  std::optional<schema::KestrovaConfig> snapshot;
  std::optional<schema::SmartModel> replaced;
  sidecar::EngineShared shared;
  // The smart settings and the protected report id before the change, put back when the disk
  // refuses the save.
  schema::SmartSettings before;
  std::optional<std::string> slot_before;
  {
    auto locked = co_await cell.lock();
    auto& state = *locked;
    shared = state.supervisor.shared();
    auto newest = sidecar::copy_model_watermark(shared);
    // Decides on the settings as they are now, under the lock, since they may have changed while
    // the report was loading. A refusal returns before anything in the state is altered.
    auto decided = smart::apply_tune_choice(report, state.config.smart, fingerprint, choice, now_ms, newest);
    if (!decided) co_return fail(decided.error());
    if (choice == "ignore") {
      reply_settings = state.config.smart;
    } else {
      auto settings = std::move(*decided);
      schema::start_prudent_period(settings, now_ms);
      // Kept because the settings are overwritten below, and a snapshot depends on whether the
      // mode was already Active before.
      const auto old_mode = state.config.smart.mode;
      // The model this same report put in force is not archived again when it is applied anew.
      if (!state.config.smart.too_new() && state.config.smart.model && !state.config.smart.model->too_new() &&
          state.config.smart.model->tune_id != id)
        replaced = state.config.smart.model;
      // A replaced model the archive could never take would be lost: the choice is refused.
      if (replaced && !room) co_return fail(std::move(room).error());
      // Both copies must be taken before the assignments below, or a refused save would have
      // nothing to go back to.
      before = state.config.smart;
      slot_before = sidecar::tune_text_slot(*shared.tune);
      state.config.smart = settings;
      // Only the switch into Active takes a snapshot, so applying a new model while already Active
      // takes none. The copy is made after the assignment and therefore holds the new smart
      // settings.
      if (old_mode != schema::SmartMode::Active && !settings.too_new() && settings.mode == schema::SmartMode::Active)
        snapshot = state.config;
      auto lines = sidecar::warning_lines(ctx);
      effective = settings::sorted_effective_config(state.config, state.active_profile, lines);
      std::optional<std::string> in_force;
      if (!settings.too_new() && settings.model) in_force = settings.model->tune_id;
      // The slot names the report that the store must not remove when it trims, so it moves to the
      // new model together with the settings, under the same lock.
      sidecar::set_tune_text_slot(*shared.tune, in_force);
      // Prepared under the lock too, so the request and its revision belong to exactly the
      // configuration just set.
      save = sidecar::prepare_config_push(state);
      reply_settings = settings;
    }
  }

  if (save) {
    // 10-11. Save first: a change the disk refuses is taken back whole below, before any later
    // connection, the archive or the engine has seen it.
    const auto revision = save->request.revision;
    // The request is moved away here, which is why its revision was copied out beforehand; the
    // pending configuration and the push both carry that number.
    auto saving = sidecar::persist_settings_async(ctx, std::move(*save));
    auto saved = co_await std::move(saving);
    if (!saved) {
      auto taking_back = take_back_tune_choice(ctx, cell, reply_settings, std::move(before), std::move(slot_before),
                                               choice, id, saved.error());
      co_await std::move(taking_back);
      // Returns before the decision is recorded, so the report does not claim a choice that was
      // never saved.
      co_return fail(saved.error());
    }
    // Every later connection gets the new configuration, even if the push below fails.
    sidecar::PendingConfig pending{.config = *effective, .revision = revision};
    // The configuration is copied into the pending entry, not moved, because the push further down
    // still needs it.
    auto storing = sidecar::store_pending_config(shared, std::move(pending));
    (void)co_await std::move(storing);
    // 13. The replaced model goes to the archive (or waits in memory for it).
    if (replaced) {
      auto archiving = sidecar::archive_model_in_force(ctx.smart, ctx.runtime.blocking(), ctx.supervisor_log,
                                                       std::move(*replaced), "replaced", now_ms);
      co_await std::move(archiving);
    }
    // 12, 14. Snapshot and push: their outcomes are logged by themselves.
    if (snapshot) {
      auto snapshotting = sidecar::save_curves_snapshot_async(ctx, std::move(*snapshot), now_ms);
      co_await std::move(snapshotting);
    }
    auto pushing = sidecar::push_config_to_engine(ctx, shared, std::move(*effective), revision, "tune: apply");
    co_await std::move(pushing);
    // 15.
    const std::uint32_t model_revision =
        !reply_settings.too_new() && reply_settings.model ? reply_settings.model->revision : 0;
    // The logged model revision is 0 when the settings hold no model or are too new to read.
    ctx.log.app_log("tune: " + choice + " " + id + ": model revision " + std::to_string(model_revision) + ", smart " +
                    std::string(schema::enum_word(reply_settings.mode)));
  }

  // 16. The decision, for every choice.
  auto recording = ctx.runtime.blocking().run(
      [&files, dir = *folder, id, choice, now_ms] { return smart::record_tune_decision(files, dir, id, choice, now_ms); });
  auto recorded = co_await std::move(recording);
  // By now the choice is saved and in force, and a failure here does not take it back: it only
  // tells that the report could not be updated. The pool's failures and the store's arrive through
  // the same error text, so the prefix tells them apart.
  if (!recorded) co_return fail(recorded.error().starts_with("blocking task failed") ? "decision: " + recorded.error()
                                                                                     : recorded.error());
  // 17.
  co_return schema::serialize_smart_settings(reply_settings);
}

}  // namespace kestrova::tune
