/*
 * Answers the smart-mode commands: model lineage, rollback and forget, revert, the curves
 * snapshot, health, history, the trial log and a few questions relayed to the engine. File work
 * runs on the blocking pool, while the engine state cell is locked only for short stretches that
 * copy or change settings. Rollback and forget change the settings in memory under that lock,
 * collect what follows in a ModelChange and leave the rest to finish_model_change. If the disk
 * refuses the save, take_back_model_change undoes the change in memory. Failures go back to the
 * caller as short words or as messages with a prefix.
 */
#include "smart/commands_smart.h"

#include <cmath>

#include "json/writer.h"
#include "pipe/link.h"
#include "platform/clock.h"
#include "sidecar/config_push.h"
#include "sidecar/engine_ask.h"
#include "sidecar/status.h"
#include "sidecar/text.h"
#include "sidecar/tune_state.h"
#include "smart/curves_snapshot.h"
#include "smart/smart_models.h"
#include "smart/smart_paths.h"
#include "smart/successor.h"
#include "smart/trial_summary.h"
#include "smart/tune_choice.h"

namespace kestrova::smart {

using sidecar::text_of;

namespace {

// Empty when the engine has no runtime snapshot yet or the snapshot has no smart part; lineage and
// rollback pass that on as an unknown fingerprint.
std::optional<std::string> runtime_fingerprint(const sidecar::EngineShared& shared) {
  auto runtime = sidecar::copy_runtime_snapshot(shared);
  if (!runtime || !runtime->smart) return std::nullopt;
  return read_map_fingerprint(json::Value(*runtime->smart));
}

// The archive, read on the blocking pool; "models: {}" when the job fails.
rt::Async<Result<std::vector<ArchivedModel>>> read_archive(SmartStore& store, SupervisionContext& ctx) {
  auto path = smart_models_path(store.env());
  // Without a path the archive counts as empty and not as an error, so a rollback then ends in
  // "notFound". The store is captured by reference and must outlive the job.
  auto job = ctx.runtime.blocking().run([&store, path] {
    return path ? read_model_archive(store.files(), *path, store.log()) : std::vector<ArchivedModel>{};
  });
  auto read = co_await std::move(job);
  if (!read) co_return fail("models: " + read.error());
  co_return std::move(*read);
}

// What rollback and forget do after the lock: save, then pending slot, archive, push, announce.
struct ModelChange {
  // This goes to the pending slot and the engine, while the save below goes to disk. Both are made
  // under the same lock hold and share the save's revision.
  schema::KestrovaConfig effective;
  sidecar::SettingsSave save;
  sidecar::EngineShared shared;
  // The smart settings exactly as this change left them: the announcement, the reply, and the mark
  // by which a later change is noticed.
  schema::SmartSettings smart;
  // The model to archive; empty when none was in force or when it was too_new().
  std::optional<schema::SmartModel> previous;
  // The smart settings and the deferred-save flag before the change, put back when the disk
  // refuses the save.
  schema::SmartSettings before;
  bool save_was_pending = false;
};

// A change the disk refused is taken back whole (unless another change came on top of it, whose
// own save then carries both): memory, settings.json and the archive keep agreeing.
rt::Async<void> take_back_model_change(SupervisionContext& ctx, EngineStateCell& cell, ModelChange& change,
                                       std::string_view label, std::string_view error) {
  auto locked = co_await cell.lock();
  auto& state = *locked;
  // Example: a rollback puts model A in force, the ceiling is edited while the save runs, and the
  // save fails. The settings now differ from change.smart, so nothing is taken back and the edit
  // survives.
  if (state.config.smart != change.smart) co_return;
  state.config.smart = std::move(change.before);
  state.model_save_pending = change.save_was_pending;
  const auto& smart = state.config.smart;
  // The command had already set the text slot for its new state, so the slot must follow the
  // settings back; without a readable model it becomes empty.
  std::optional<std::string> in_force;
  if (!smart.too_new() && smart.model) in_force = smart.model->tune_id;
  sidecar::set_tune_text_slot(state.tune(), in_force);
  ctx.log.app_log(text_of("supervisor: ", label, " not saved (", error, "); the model in force stays as it was"));
}

rt::Async<CommandReply> finish_model_change(SupervisionContext& ctx, EngineStateCell& cell, ModelChange change,
                                            std::string reason, std::string label, std::uint64_t now_ms) {
  // Read before the save is moved away; the pending slot and the push need the same revision as
  // the file.
  const auto revision = change.save.request.revision;
  auto persisting = sidecar::persist_settings_async(ctx, std::move(change.save));
  auto saved = co_await std::move(persisting);
  // The save comes first because nothing else has left memory yet: on a refusal there is no
  // pending config, archive entry or push to undo. The caller gets the disk's error once the
  // settings are back.
  if (!saved) {
    auto taking_back = take_back_model_change(ctx, cell, change, label, saved.error());
    co_await std::move(taking_back);
    co_return fail(std::move(saved).error());
  }
  sidecar::PendingConfig pending{.config = change.effective, .revision = revision};
  // A copy, because the push below still needs change.shared.
  auto pending_shared = change.shared;
  auto storing = sidecar::store_pending_config(std::move(pending_shared), std::move(pending));
  (void)co_await std::move(storing);
  // Archived only once the save has landed, so a refused change leaves no archive entry for a
  // model that is still in force.
  if (change.previous) {
    auto archiving = sidecar::archive_model_in_force(ctx.smart, ctx.runtime.blocking(), ctx.supervisor_log,
                                                     std::move(*change.previous), std::move(reason), now_ms);
    co_await std::move(archiving);
  }
  auto pushing = sidecar::push_config_to_engine(ctx, std::move(change.shared), std::move(change.effective), revision,
                                                std::move(label));
  co_await std::move(pushing);
  announce_smart_settings(ctx, change.smart);
  // Built from the change and not from the cell, which another command may have altered during the
  // awaits.
  co_return schema::serialize_smart_settings(change.smart);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Lineage, rollback, forget, revert

rt::Async<CommandReply> smart_models(SmartStore& store, SupervisionContext& ctx, EngineStateCell& cell) {
  // The model and the shared handles are copied under the lock, so the archive can be read and the
  // lineage built without holding up other commands.
  std::optional<schema::SmartModel> in_force;
  sidecar::EngineShared shared;
  {
    auto locked = co_await cell.lock();
    const auto& smart = locked->config.smart;
    if (!smart.too_new() && smart.model) in_force = smart.model;
    shared = locked->supervisor.shared();
  }
  auto reading = read_archive(store, ctx);
  auto entries = co_await std::move(reading);
  if (!entries) co_return fail(std::move(entries).error());
  co_return lineage_json(build_model_lineage(in_force, *entries, runtime_fingerprint(shared)));
}

rt::Async<CommandReply> smart_rollback(SmartStore& store, SupervisionContext& ctx, EngineStateCell& cell,
                                       std::string id) {
  auto reading = read_archive(store, ctx);
  auto entries = co_await std::move(reading);
  if (!entries) co_return fail(std::move(entries).error());
  // The id is that of an archive entry, not a tuneId; both appear in the log line below.
  auto entry = std::ranges::find_if(*entries, [&](const ArchivedModel& e) { return e.id == id; });
  if (entry == entries->end()) co_return fail("notFound");
  const auto now_ms = platform::unix_now_ms(ctx.runtime.clock());
  auto lines = sidecar::warning_lines(ctx);
  // Asked before the lock, because the answer must be awaited and the locked block below runs
  // without a further await. A failure is not reported yet: it matters only if there is a model to
  // archive.
  auto checking = sidecar::check_archive_room(ctx.smart, ctx.runtime.blocking());
  auto room = co_await std::move(checking);

  ModelChange change;
  {
    auto locked = co_await cell.lock();
    auto& state = *locked;
    change.shared = state.supervisor.shared();
    auto fingerprint = runtime_fingerprint(change.shared);
    const auto newest = sidecar::copy_model_watermark(change.shared);
    auto& smart = state.config.smart;
    const schema::SmartModel* in_force = smart.model ? &*smart.model : nullptr;
    // All refusals come before the first write to the settings, so an early return leaves them
    // untouched. When several apply, the caller sees the first: a model that cannot be prepared,
    // then "smartTooNew", then "tuning", then missing archive room.
    auto prepared = prepare_rollback_model(in_force, *entry, fingerprint, newest.revision, newest.epoch, now_ms);
    if (!prepared) co_return fail(std::move(prepared).error());
    if (smart.too_new()) co_return fail("smartTooNew");
    if (sidecar::is_tune_active(change.shared.tune)) co_return fail("tuning");
    // Copied now, because in_force points into the settings and would show the new model after the
    // assignment below.
    if (in_force && !in_force->too_new()) change.previous = *in_force;
    if (change.previous && !room) co_return fail(std::move(room).error());
    // Taken after the last refusal and before the first edit, so it is the exact state to go back
    // to.
    change.before = smart;
    change.save_was_pending = state.model_save_pending;
    smart.model = prepared->model;
    // The tune id and end time of an earlier prudent period are cleared, so that
    // start_prudent_period below does not find them.
    if (prepared->rearm) {
      smart.first_day_prudent = true;
      smart.prudent_tune_id.clear();
      smart.prudent_until_ms = 0;
    }
    schema::normalise_smart_settings(smart);
    schema::start_prudent_period(smart, now_ms);
    // The save prepared below takes over a deferred one; if the disk refuses it, the old flag
    // comes back from save_was_pending.
    state.model_save_pending = false;
    sidecar::set_tune_text_slot(state.tune(), prepared->model.tune_id);
    ctx.log.app_log(text_of("supervisor: smart: rollback to ", id, " (", prepared->model.tune_id, " r",
                            prepared->model.revision, ")", prepared->rearm ? " — first day prudent again" : ""));
    // These come after the last edit and under the same lock. A further edit to the smart settings
    // after the copy into change.smart would look like someone else's change and stop a refused
    // save from being taken back.
    change.effective = settings::sorted_effective_config(state.config, state.active_profile, lines);
    change.save = sidecar::prepare_config_push(state);
    change.smart = smart;
  }
  auto finishing = finish_model_change(ctx, cell, std::move(change), "rollback", "smart: rollback", now_ms);
  co_return co_await std::move(finishing);
}

// Takes the same path as rollback, but leaves no model in force. With no model to forget it still
// switches active_requested off, saves, pushes and replies; only the archive step falls away.
rt::Async<CommandReply> smart_forget_model(SmartStore&, SupervisionContext& ctx, EngineStateCell& cell) {
  const auto now_ms = platform::unix_now_ms(ctx.runtime.clock());
  auto lines = sidecar::warning_lines(ctx);
  auto checking = sidecar::check_archive_room(ctx.smart, ctx.runtime.blocking());
  auto room = co_await std::move(checking);
  ModelChange change;
  {
    auto locked = co_await cell.lock();
    auto& state = *locked;
    auto& smart = state.config.smart;
    // As in rollback, the refusals stand before the first edit.
    if (smart.too_new()) co_return fail("smartTooNew");
    change.shared = state.supervisor.shared();
    if (sidecar::is_tune_active(change.shared.tune)) co_return fail("tuning");
    // A model the archive could never take is not forgotten: it would be gone after a restart.
    if (smart.model && !smart.model->too_new() && !room) co_return fail(std::move(room).error());
    change.before = smart;
    change.save_was_pending = state.model_save_pending;
    auto model = std::move(smart.model);
    // Moving from an optional leaves it holding a moved-from value, so the reset is what really
    // removes the model.
    smart.model.reset();
    if (model && !model->too_new()) change.previous = std::move(model);
    smart.active_requested = false;
    schema::normalise_smart_settings(smart);
    state.model_save_pending = false;
    // With no model in force there is no tuneId to name, so the slot is emptied along with it.
    sidecar::set_tune_text_slot(state.tune(), std::nullopt);
    if (change.previous)
      ctx.log.app_log(text_of("supervisor: smart: model ", change.previous->tune_id, " e", change.previous->epoch, "/r",
                              change.previous->revision, " forgotten"));
    change.effective = settings::sorted_effective_config(state.config, state.active_profile, lines);
    change.save = sidecar::prepare_config_push(state);
    change.smart = smart;
  }
  auto finishing = finish_model_change(ctx, cell, std::move(change), "forgotten", "smart: forget", now_ms);
  co_return co_await std::move(finishing);
}

rt::Async<CommandReply> smart_revert(SupervisionContext& ctx, EngineStateCell& cell) {
  auto& log = ctx.log;
  // The edit is kept in this coroutine's frame, so it and the log reference it holds last until
  // the await below has ended.
  auto edit = [&log](schema::KestrovaConfig& config, std::string_view profile, std::uint64_t now_ms) {
    return smart_settings_after_revert(config, profile, now_ms, log);
  };
  auto applying = apply_smart_edit(ctx, cell, edit);
  auto outcome = co_await std::move(applying);
  if (!outcome) co_return fail(std::move(outcome).error());
  // The outcome carries the save's result separately from the edit's. An edit that went through
  // but was not saved is still an error for the caller.
  if (!outcome->saved) co_return fail(outcome->saved.error());
  co_return schema::serialize_smart_settings(outcome->smart);
}

// A tray click has no reply to wait for, so the result goes to the log: a refused edit and a
// failed save both read as "refused", with the error in brackets.
rt::Async<void> apply_tray_smart_choice(SupervisionContext& ctx, EngineStateCell& cell, std::string id,
                                        SmartChange change) {
  auto& log = ctx.log;
  auto edit = [&log, change](schema::KestrovaConfig& config, std::string_view profile, std::uint64_t now_ms) {
    return smart_edit(config, profile, now_ms, change, log);
  };
  auto applying = apply_smart_edit(ctx, cell, edit);
  auto outcome = co_await std::move(applying);
  if (!outcome) {
    log.app_log("supervisor: smart: tray " + id + " refused (" + outcome.error() + ")");
    co_return;
  }
  if (!outcome->saved) {
    log.app_log("supervisor: smart: tray " + id + " refused (" + outcome->saved.error() + ")");
    co_return;
  }
  log.app_log(text_of("supervisor: smart: tray ", id, " — mode ", schema::enum_word(outcome->smart.mode), ", ceiling ",
                      plain_number(outcome->smart.ceiling_c), " °C"));
}

// ---------------------------------------------------------------------------------------------
// Curves snapshot

rt::Async<CommandReply> smart_snapshot(SmartStore& store, SupervisionContext& ctx, EngineStateCell& cell) {
  auto job = ctx.runtime.blocking().run([&store] { return load_curves_snapshot(store.files(), store.env()); });
  auto loaded = co_await std::move(job);
  // Three outcomes: the job failed (an error), there is no snapshot (a null reply), or there is
  // one. The first star opens the result, the second the optional inside it.
  if (!loaded) co_return fail("snapshot: " + loaded.error());
  if (!*loaded) co_return std::string(sidecar::kNullReply);
  bool differs = false;
  {
    // The comparison needs the live config, so it runs under the lock; the JSON is built after the
    // release from the loaded snapshot and the flag.
    auto locked = co_await cell.lock();
    differs = snapshot_differs(**loaded, locked->config);
  }
  co_return snapshot_summary_json(**loaded, differs);
}

// Puts the snapshot's curves on top of the current config and applies the result as an ordinary
// config step. Unlike smart_snapshot, a missing snapshot is an error here, since there is nothing
// to restore.
rt::Async<CommandReply> smart_restore_curves(SmartStore& store, SupervisionContext& ctx, EngineStateCell& cell) {
  {
    // Checked in a block of its own, so the lock is released before the disk is read.
    auto locked = co_await cell.lock();
    if (sidecar::is_tune_active(locked->supervisor.shared().tune)) co_return fail("tuning");
  }
  auto job = ctx.runtime.blocking().run([&store] { return load_curves_snapshot(store.files(), store.env()); });
  auto loaded = co_await std::move(job);
  if (!loaded) co_return fail("snapshot: " + loaded.error());
  if (!*loaded) co_return fail("noSnapshot");
  // Refers into loaded, which stays in the coroutine's frame across the awaits, so it is still
  // valid for the log line below.
  const auto& snapshot = **loaded;
  schema::KestrovaConfig restored;
  {
    auto locked = co_await cell.lock();
    restored = apply_curves_snapshot(locked->config, snapshot);
  }
  auto applying = sidecar::apply_config_step(ctx, cell, std::move(restored), false);
  auto applied = co_await std::move(applying);
  if (!applied) co_return fail(std::move(applied).error());
  ctx.log.app_log(text_of("supervisor: smart: curves restored from the snapshot of ", snapshot.at_ms, " (",
                          snapshot.channels.size(), " channel(s)); Smart off"));
  announce_smart_settings(ctx, *applied);
  // Read again from the cell, so that the reply shows the config now in force and not the one
  // handed to the step.
  schema::KestrovaConfig config;
  {
    auto locked = co_await cell.lock();
    config = locked->config;
  }
  co_return schema::control_config_to_json(config);
}

// ---------------------------------------------------------------------------------------------
// Health and history

rt::Async<CommandReply> smart_health(SmartStore& store, SupervisionContext& ctx, EngineStateCell& cell) {
  // Copied out of the cell, because the report takes a pointer to it long after the lock is gone.
  std::optional<schema::SmartModel> model;
  sidecar::EngineShared shared;
  {
    auto locked = co_await cell.lock();
    const auto& smart = locked->config.smart;
    if (!smart.too_new()) model = smart.model;
    shared = locked->supervisor.shared();
  }
  auto runtime = sidecar::copy_runtime_snapshot(shared);
  auto path = smart_history_path(store.env());
  // Without a path the history is empty and the report is still made; only a failed job is an
  // error.
  auto job = ctx.runtime.blocking().run(
      [&store, path] { return path ? read_smart_history(store.files(), *path, &store.log()) : std::vector<WeeklySnapshot>{}; });
  auto history = co_await std::move(job);
  if (!history) co_return fail("history: " + history.error());
  std::optional<ModelSummary> summary;
  // Without a runtime snapshot the summary stays empty, and the report is made from the history
  // and the configured model.
  if (runtime && runtime->smart) {
    json::Value smart(*runtime->smart);
    summary = summarize_smart_model(&smart);
  }
  const auto now_ms = platform::unix_now_ms(ctx.runtime.clock());
  co_return health_report_json(*history, summary, model ? &*model : nullptr, now_ms);
}

rt::Async<CommandReply> smart_history(SmartStore& store, SupervisionContext& ctx, std::optional<std::uint64_t> from_ms,
                                      std::optional<std::uint64_t> to_ms) {
  auto path = smart_history_path(store.env());
  auto job = ctx.runtime.blocking().run([&store, path, from_ms, to_ms] {
    std::vector<WeeklySnapshot> rows;
    if (!path) return rows;
    rows = read_smart_history(store.files(), *path, &store.log());
    std::erase_if(rows, [&](const WeeklySnapshot& s) {
      // The window includes its start and excludes its end, so neighbouring windows share no row:
      // from 100 to 200 keeps 100 and 199 and drops 200. A missing bound leaves that side open,
      // and a start after the end keeps nothing.
      return (from_ms && s.at_ms < *from_ms) || (to_ms && s.at_ms >= *to_ms);
    });
    return rows;
  });
  auto rows = co_await std::move(job);
  if (!rows) co_return fail("history: " + rows.error());
  co_return weekly_history_json(*rows);
}

// ---------------------------------------------------------------------------------------------
// Trial log

rt::Async<CommandReply> smart_trial_report(SmartStore& store, SupervisionContext& ctx,
                                           std::optional<std::uint64_t> from_ms, std::optional<std::uint64_t> to_ms) {
  // Taken before the job is queued, so a wait for the blocking pool does not shift the window.
  const auto now_ms = platform::unix_now_ms(ctx.runtime.clock());
  auto folder = trial_dir(store.env());
  auto& log = store.log();
  auto job = ctx.runtime.blocking().run([folder, from_ms, to_ms, now_ms, &log] {
    auto window = trial_report_window(from_ms, to_ms, now_ms);
    // Without a folder the caller still gets a summary of the same window, made from no entries.
    if (!folder) return summarize_trial({}, window);
    return summarize_trial_log(*folder, window, &log);
  });
  auto report = co_await std::move(job);
  if (!report) co_return fail("trial report failed: " + report.error());
  co_return std::move(*report);
}

rt::Async<CommandReply> smart_trial_series(SmartStore& store, SupervisionContext& ctx, std::uint64_t from_ms,
                                           std::uint64_t to_ms) {
  auto folder = trial_dir(store.env());
  auto& log = store.log();
  auto job = ctx.runtime.blocking().run([folder, from_ms, to_ms, &log] {
    if (!folder) return std::string("[]");
    // An end before the start is raised to the start: from 500 to 200 is read as 500 to 500, so
    // the reader never gets a reversed range.
    return read_trial_series_json(*folder, from_ms, std::max(from_ms, to_ms), kMaxSeriesPoints, &log);
  });
  auto series = co_await std::move(job);
  if (!series) co_return fail("trial series failed: " + series.error());
  co_return std::move(*series);
}

rt::Async<CommandReply> smart_trial_clear(SmartStore& store, SupervisionContext& ctx) {
  auto folder = trial_dir(store.env());
  // The job returns the deletion's error, or nothing on success. The return type is spelled out
  // because the nullopt and string returns could not be deduced to one type.
  auto job = ctx.runtime.blocking().run([&store, folder]() -> std::optional<std::string> {
    // The recorder is reset before the files are deleted, and also when there is no folder.
    store.recorder().reset();
    if (!folder) return std::nullopt;
    auto deleted = delete_trial_files(*folder);
    if (!deleted) return deleted.error();
    return std::nullopt;
  });
  auto cleared = co_await std::move(job);
  if (!cleared) co_return fail("trial clear failed: " + cleared.error());
  // A deletion error goes on as it is; only a failure of the job itself gets the prefix above.
  if (*cleared) co_return fail(std::move(**cleared));
  co_return std::string(sidecar::kNullReply);
}

// ---------------------------------------------------------------------------------------------
// Relayed to the engine

rt::Async<CommandReply> smart_plan(SupervisionContext&, EngineStateCell& cell, json::Value scenario) {
  auto command = pipe::EngineCommand{pipe::cmd::SmartPlan{std::move(scenario)}};
  auto relaying = sidecar::ask_engine(cell, std::move(command), kSmartPlanTimeout);
  auto value = co_await std::move(relaying);
  if (!value) co_return fail(std::move(value).error());
  // The engine's answer is checked before it is passed on, so a reply that fails the check reaches
  // the caller as an error and not as a plan.
  auto plan = sidecar::check_plan_reply(*value);
  if (!plan) co_return fail(std::move(plan).error());
  co_return json::to_compact(json::Value(std::move(*plan)));
}

rt::Async<CommandReply> smart_reset(SupervisionContext&, EngineStateCell& cell) {
  auto command = pipe::EngineCommand{pipe::cmd::SmartReset{}};
  auto relaying = sidecar::ask_engine(cell, std::move(command), kSmartRelayTimeout);
  auto value = co_await std::move(relaying);
  // Only success or failure counts here; the content of the engine's reply is not used.
  if (!value) co_return fail(std::move(value).error());
  co_return std::string(sidecar::kNullReply);
}

// Builds the reply from three fields of the engine's answer and drops the others. A text that is
// missing or of another type becomes empty, and such a row count becomes 0, so the keys are always
// there: path "a" with rows given as the text "12" yields path "a", an empty configPath and rows
// 0.
std::string read_recorder_dump_reply(const json::Object& v) {
  auto text = [&](std::string_view key) {
    const auto* m = v.find(key);
    return m && m->is_string() ? m->as_string() : std::string();
  };
  std::uint64_t rows = 0;
  if (const auto* m = v.find("rows"); m && m->is_integer()) (void)m->get_u64(rows);
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("path");
  w.string(text("path"));
  w.key("configPath");
  w.string(text("configPath"));
  w.key("rows");
  w.unsigned_integer(rows);
  w.end_object();
  return out;
}

rt::Async<CommandReply> smart_recorder_dump(SupervisionContext&, EngineStateCell& cell) {
  auto command = pipe::EngineCommand{pipe::cmd::SmartRecorderDump{}};
  auto relaying = sidecar::ask_engine(cell, std::move(command), kSmartRelayTimeout);
  auto value = co_await std::move(relaying);
  if (!value) co_return fail(std::move(value).error());
  co_return read_recorder_dump_reply(*value);
}

}  // namespace kestrova::smart
