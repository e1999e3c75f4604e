/*
 * Carries learned models, promotions, trial minutes and snapshots between supervision and the
 * settings, the disk and the engine. Entry points load the context and cell pointers that attach
 * publishes, and do nothing useful until both exist. Model changes are made under the cell's lock,
 * copied out, and then saved, pushed and announced with the lock released. File work for trials
 * and snapshots goes to the blocking pool. Models the archive cannot take wait in a queue with a
 * mutex of its own, and a later try writes them.
 */
#include "smart/smart_store.h"

#include "json/writer.h"
#include "platform/clock.h"
#include "rt/timers.h"
#include "sidecar/config_push.h"
#include "sidecar/text.h"
#include "smart/smart_edit.h"
#include "smart/smart_models.h"
#include "smart/smart_paths.h"
#include "smart/successor.h"

namespace kestrova::smart {

using sidecar::text_of;

namespace {

// Names a model in the log: epoch 3, revision 12 reads "e3/r12".
std::string epoch_revision(const schema::SmartModel& m) { return text_of("e", m.epoch, "/r", m.revision); }

std::string model_json(const schema::SmartModel& m) {
  std::string out;
  json::Writer w(out);
  schema::write_smart_model(m, w);
  return out;
}

}  // namespace

SmartStore::SmartStore(settings::SettingsIo& io, const platform::Environment& env)
    : SmartHandoffs(&io, smart_dir(env)), io_(io), env_(env) {}

SmartStore::~SmartStore() = default;

// The cell is published last here and withdrawn first in detach. Users of both pointers test both,
// so a half-attached store counts as detached.
void SmartStore::attach(sidecar::SupervisionContext& ctx, sidecar::EngineStateCell& cell) {
  set_smart_dir(smart_dir(env_));
  ctx_.store(&ctx);
  cell_.store(&cell);
}

// This affects later loads only. A coroutine that already holds the pointers goes on using them,
// so the context and the cell must outlive it.
void SmartStore::detach() {
  cell_.store(nullptr);
  ctx_.store(nullptr);
}

void SmartStore::start_trial_retention() {
  auto* ctx = ctx_.load();
  auto folder = trial_dir(env_);
  if (!ctx || !folder) return;
  // The time is read before the job is queued, so a wait in the pool does not shift the moment
  // that pruning counts from.
  auto now_ms = platform::unix_now_ms(ctx->runtime.clock());
  auto& log = io_.log;
  auto job = ctx->runtime.blocking().run([folder = *folder, now_ms, &log] { prune_trial_log(folder, now_ms, log); });
  ctx->runtime.spawn(std::move(job));
}

void SmartStore::record_trial_minute(const json::Object& ping_reply, std::uint64_t now_ms) {
  // The recorder takes the reply before the context and folder are checked, so its state moves on
  // even while detached; a minute finished then is dropped.
  auto finished = recorder_.record(ping_reply, now_ms);
  if (!finished) return;
  auto* ctx = ctx_.load();
  auto folder = trial_dir(env_);
  if (!ctx || !folder) return;
  auto& log = io_.log;
  // The file work runs on the blocking pool; the ping loop never waits for it.
  auto job = ctx->runtime.blocking().run(
      [folder = *folder, minute = std::move(*finished), &log] { append_trial_minute(folder, minute, log); });
  ctx->runtime.spawn(std::move(job));
}

void SmartStore::maybe_weekly_snapshot(const json::Object& ping_reply, std::optional<std::string> tune_id,
                                       std::uint64_t now_ms) {
  // The cheap test comes first, so the snapshot is built only when one may be due.
  if (!weekly_.may_be_due(now_ms)) return;
  auto snapshot = learn_point_from_status(ping_reply, tune_id.value_or(""), now_ms);
  if (!snapshot) return;
  auto path = smart_history_path(env_);
  auto* ctx = ctx_.load();
  if (!path || !ctx) return;
  // The claim comes after every other reason to give up. Taken earlier, it would be spent on a
  // reply that gives no snapshot or on a missing path, with nothing written.
  if (!weekly_.claim()) return;
  auto& files = io_.files;
  auto& log = io_.log;
  auto& gate = weekly_;
  // The job refers to the gate inside this store and to the log and files of io_, so all of them
  // must outlive it.
  auto job = ctx->runtime.blocking().run(
      [&files, &log, &gate, path = *path, s = std::move(*snapshot)] { gate.write(files, path, s, log); });
  ctx->runtime.spawn(std::move(job));
}

// Sends the whole queue, not just this model, so that earlier failures go in first. An error does
// not mean the model is lost: it stays queued for a later try, but the caller gets no id for it.
Result<std::string> SmartStore::archive_model(const schema::SmartModel& model, std::string_view reason,
                                              std::uint64_t at_ms) {
  auto path = smart_models_path(env_);
  if (!path) return fail("not archived");
  std::size_t kept = 0;
  {
    std::lock_guard lock(archive_mutex_);
    // Queued before the attempt, so a failure needs no further step to keep the model.
    unarchived_.push_back(ArchiveRequest{model, std::string(reason), at_ms});
    auto ids = archive_smart_models(io_.files, *path, io_.log, unarchived_);
    if (ids) {
      unarchived_.clear();
      // This model was queued last, so its id is the last one: with two already waiting, the third
      // id is returned. This relies on ids coming back in the order of the requests.
      return ids->back();
    }
    kept = unarchived_.size();
  }
  // The model left the configuration already: it waits in memory until the archive can take it.
  auto write = sidecar::UnwrittenFiles::Write{.key = path->string(), .write = [this] { return archive_unarchived(); }};
  // The lock is released by now, and must be: the retry locks archive_mutex_ itself, and a
  // std::mutex cannot be taken twice by one thread.
  if (auto* ctx = ctx_.load()) {
    sidecar::keep_unwritten(*ctx, std::move(write));
  } else {
    unwritten().keep(std::move(write));
  }
  io_.log.app_log(text_of("supervisor: smart models: ", kept, " model(s) kept in memory until the archive can be written"));
  return fail("kept to archive later");
}

Status SmartStore::archive_room() {
  auto path = smart_models_path(env_);
  if (!path) return {};
  // The qualifier is needed, since the member of the same name hides the free function.
  return smart::archive_room(*path);
}

Status SmartStore::archive_unarchived() {
  auto path = smart_models_path(env_);
  std::lock_guard lock(archive_mutex_);
  // An empty queue is a success: a later archive_model call may have written everything before
  // this retry ran.
  if (unarchived_.empty() || !path) return {};
  auto ids = archive_smart_models(io_.files, *path, io_.log, unarchived_);
  // The queue stays whole on failure, so the next try sends the same models in the same order.
  if (!ids) return fail(ids.error());
  std::string list;
  for (const auto& id : *ids) list += (list.empty() ? "" : ", ") + id;
  io_.log.app_log("supervisor: smart models: archived on a later try as " + list);
  unarchived_.clear();
  return {};
}

// Decides one of three plans under the lock, then acts on copies. Adopted stores the model and
// saves it later; Merge keeps the settings and sends them to the engine again; Demotion stores a
// marked copy of the model in force, saves it at once and pushes it.
rt::Async<void> SmartStore::adopt_learned_model(pipe::SmartModelEvent event) {
  auto* ctx = ctx_.load();
  auto* cell = cell_.load();
  if (!ctx || !cell) co_return;
  auto& log = ctx->log;
  auto learned = schema::read_smart_model(event.model);
  if (!learned) {
    log.app_log("supervisor: smart: learned model (" + event.reason + ") is not an object; ignored");
    co_return;
  }
  const auto now_ms = platform::unix_now_ms(ctx->runtime.clock());
  auto lines = sidecar::warning_lines(*ctx);

  enum class Plan { Adopted, Merge, Demotion };
  Plan plan = Plan::Merge;
  bool start_delayed_save = false;
  std::optional<sidecar::SettingsSave> save;
  schema::KestrovaConfig effective;
  schema::SmartSettings smart;
  sidecar::EngineShared shared;
  std::uint64_t revision = 0;
  {
    auto locked = co_await cell->lock();
    auto& state = *locked;
    if (state.config.smart.too_new()) {
      log.app_log(text_of("supervisor: smart: learned model r", learned->revision, " ignored (Smart block too new)"));
      co_return;
    }
    shared = state.supervisor.shared();
    const auto newest = sidecar::copy_model_watermark(shared);
    auto& stored = state.config.smart.model;
    const schema::SmartModel* in_force = stored ? &*stored : nullptr;
    auto checked = check_model_successor(in_force, *learned);
    if (checked) {
      log.app_log(text_of("supervisor: smart: learned model ", epoch_revision(*checked), " adopted (", event.reason, ")"));
      stored = std::move(*checked);
      // Only the first adoption since the last save starts a timer. One adopted four minutes later
      // just replaces the model in the state, and the timer already running saves the newer one.
      start_delayed_save = !state.model_save_pending;
      state.model_save_pending = true;
      plan = Plan::Adopted;
    } else {
      const auto& refusal = checked.error();
      log.app_log(text_of("supervisor: smart: learned model r", learned->revision, " refused (", refusal.reason, ")"));
      // With no model in force there is nothing to demote, so the plan stays Merge.
      if (in_force && refusal.demote) {
        auto demoted = demote_model(*in_force, learned->revision, newest.revision, refusal.reason, refusal.node, now_ms);
        log.app_log(text_of("supervisor: smart: lineage ", demoted.tune_id, " demoted to ", epoch_revision(demoted), " (",
                            schema::enum_word(refusal.node), " relearn: refusedByShell)"));
        stored = std::move(demoted);
        // The save prepared on the next line carries the model, so a delayed save still sleeping
        // finds the flag down and ends.
        state.model_save_pending = false;
        save = sidecar::prepare_config_push(state);
        plan = Plan::Demotion;
      }
    }
    // Taken under the same lock as the change, so the config, the smart settings and the revision
    // describe one state.
    effective = settings::sorted_effective_config(state.config, state.active_profile, lines);
    smart = state.config.smart;
    revision = state.save_revision;
  }

  // Done for all three plans. The config and the shared handle are copied here because two of the
  // plans still move the originals into the push.
  sidecar::PendingConfig pending{.config = effective, .revision = revision};
  auto pending_shared = shared;
  auto storing = sidecar::store_pending_config(std::move(pending_shared), std::move(pending));
  (void)co_await std::move(storing);

  switch (plan) {
    case Plan::Adopted:
      if (start_delayed_save) {
        auto later = save_learned_model_later();
        ctx->runtime.spawn(std::move(later));
      }
      break;
    // Returns before the events at the end, since the smart settings did not change.
    case Plan::Merge: {
      auto pushing = sidecar::push_config_to_engine(*ctx, std::move(shared), std::move(effective), revision, "smart: merge");
      co_await std::move(pushing);
      co_return;
    }
    case Plan::Demotion: {
      auto persisting = sidecar::persist_settings_async(*ctx, std::move(*save));
      auto saved = co_await std::move(persisting);
      // A failed save does not stop the push: the engine must leave the refused model even if the
      // demotion lasts only for this session.
      if (!saved) log.app_log("supervisor: smart: demotion not saved (" + saved.error() + "); applied for this session");
      auto pushing =
          sidecar::push_config_to_engine(*ctx, std::move(shared), std::move(effective), revision, "smart: demotion");
      co_await std::move(pushing);
      break;
    }
  }
  (void)ctx->emitter.emit("smart-config", schema::serialize_smart_settings(smart));
  if (smart.model) (void)ctx->emitter.emit("smart-model", model_json(*smart.model));
}

rt::Async<void> SmartStore::save_learned_model_later() {
  auto* ctx = ctx_.load();
  if (!ctx) co_return;
  auto sleeping = rt::sleep_for(ctx->runtime.timers(), kLearnedModelSaveDelay);
  co_await std::move(sleeping);
  // Loaded again because detach may have run during the sleep; the earlier pointer must not be
  // used after it.
  ctx = ctx_.load();
  auto* cell = cell_.load();
  if (!ctx || !cell) co_return;
  std::optional<sidecar::SettingsSave> save;
  {
    auto locked = co_await cell->lock();
    if (!locked->model_save_pending) co_return;
    // Cleared under the lock and before the save, so a model adopted while the file is being
    // written starts a delayed save of its own.
    locked->model_save_pending = false;
    save = sidecar::prepare_config_push(*locked);
  }
  auto persisting = sidecar::persist_settings_async(*ctx, std::move(*save));
  auto saved = co_await std::move(persisting);
  // The flag is not raised again after a failure; the next adopted model starts another delayed
  // save.
  if (!saved) ctx->log.app_log("supervisor: smart: learned model not saved (" + saved.error() + "); kept in memory");
}

rt::Async<void> SmartStore::handle_model_promotion(std::string group) {
  auto* ctx = ctx_.load();
  auto* cell = cell_.load();
  if (!ctx || !cell) co_return;
  bool armed = false;
  {
    auto locked = co_await cell->lock();
    // Checked under a short lock that is released before the edit, because apply_smart_edit is
    // given the cell itself.
    armed = promotion_armed(locked->config.smart, group);
  }
  if (!armed) {
    ctx->log.app_log("supervisor: smart: promoted " + group + " ignored (not the model in force, or not armed)");
    co_return;
  }
  auto& log = ctx->log;
  // The group is copied into the edit, which applies it to the config it is handed rather than to
  // the one checked above.
  auto edit = [&log, group](schema::KestrovaConfig& config, std::string_view profile, std::uint64_t now_ms) {
    return smart_settings_after_promotion(config, profile, now_ms, group, log);
  };
  auto applying = apply_smart_edit(*ctx, *cell, edit);
  auto outcome = co_await std::move(applying);
  std::optional<std::string> failure;
  // There are two ways to fail: the edit itself, or the save of an edit that went through. Both
  // are logged as not saved.
  if (!outcome) {
    failure = outcome.error();
  } else if (!outcome->saved) {
    failure = outcome->saved.error();
  }
  if (failure) {
    log.app_log("supervisor: smart: promotion of " + group + " not saved (" + *failure + ")");
  } else {
    log.app_log("supervisor: smart: first day done for " + group + " — firstDayPrudent cleared");
  }
}

}  // namespace kestrova::smart
