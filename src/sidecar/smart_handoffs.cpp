/*
 * Decides which learned model survives a configuration push, reads model revisions out of loosely
 * typed JSON, and writes the curves snapshot. The JSON readers and the push decision do no file
 * work, whereas the snapshot and archive calls block. The two coroutines at the end therefore run
 * the archive calls on the blocking pool and resume with the result. The base class's model
 * handlers do nothing or refuse, leaving the real work to overrides.
 */
#include "sidecar/smart_handoffs.h"

#include <algorithm>
#include <cmath>
#include "sidecar/text.h"
#include <limits>

#include "json/writer.h"
#include "rt/blocking.h"
#include "settings/curve_merge.h"

namespace kestrova::sidecar {

namespace {

// A double holds 4294967295 exactly, so clamping to it loses nothing.
constexpr double kU32Max = std::numeric_limits<std::uint32_t>::max();

// A finite, integral, non-negative number, saturated to 32 bits.
std::optional<std::uint32_t> integral_u32(const json::Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  switch (v->kind()) {
    case json::Kind::UInt:
      // Clamped before the cast, because 4294967296 would otherwise wrap to 0 and make a high
      // revision look like the lowest.
      return static_cast<std::uint32_t>(std::min<std::uint64_t>(v->as_uint(), std::numeric_limits<std::uint32_t>::max()));
    case json::Kind::Int:
      if (v->as_int() < 0) return std::nullopt;
      return static_cast<std::uint32_t>(std::min<std::int64_t>(v->as_int(), std::numeric_limits<std::uint32_t>::max()));
    default: {
      double d = v->as_double();
      // Accepts 3.0 but refuses 3.5, -1, NaN and infinity.
      if (!std::isfinite(d) || d < 0 || d != std::floor(d)) return std::nullopt;
      // Converting a double beyond the target's range is undefined behaviour, so the clamp must
      // come first.
      return static_cast<std::uint32_t>(std::min(d, kU32Max));
    }
  }
}

// Epoch 2 and revision 7 read as "e2/r7".
std::string epoch_revision(const schema::SmartModel& m) { return text_of("e", m.epoch, "/r", m.revision); }

}  // namespace

// A missing or unusable number becomes 0, so only a value that is not an object gives no summary.
std::optional<ModelSummary> model_schema_summary(const json::Value& model) {
  if (!model.is_object()) return std::nullopt;
  const auto& o = model.as_object();
  return ModelSummary{.epoch = integral_u32(o.find("epoch")).value_or(0),
                      .revision = integral_u32(o.find("revision")).value_or(0)};
}

// The pair is revision first, epoch second, the reverse of ModelSummary's order. With 4 in `model`
// and 6 in `learn` the revision is 6; with 6 and 4 it stays 6. Without a usable `learn` the epoch
// is 0.
std::pair<std::uint32_t, std::uint32_t> engine_model_revision(const json::Value* smart) {
  if (!smart || !smart->is_object()) return {0, 0};
  const auto& s = smart->as_object();
  std::uint32_t revision = 0;
  if (const auto* model = s.find("model"); model && model->is_object())
    revision = integral_u32(model->as_object().find("revision")).value_or(0);
  std::uint32_t epoch = 0;
  // The summary of the engine's learn section.
  if (const auto* learn = s.find("learn"); learn && learn->is_object()) {
    const auto& l = learn->as_object();
    if (auto r = integral_u32(l.find("revision")); r && *r > revision) revision = *r;
    epoch = integral_u32(l.find("epoch")).value_or(0);
  }
  return {revision, epoch};
}

// May change `next`, and never `in_force`. The returned model is a copy for the caller to archive,
// and comes back only when a forget leaves the push with no model at all.
std::optional<schema::SmartModel> note_model_push(const schema::KestrovaConfig& in_force,
                                                  schema::KestrovaConfig& next, bool forget, AppLog& log) {
  const auto& p = in_force.smart;
  auto& n = next.smart;
  // Settings marked too new are left exactly as they were pushed.
  if (p.too_new() || n.too_new()) return std::nullopt;
  const schema::SmartModel* old_model = p.model ? &*p.model : nullptr;
  const schema::SmartModel* new_model = n.model ? &*n.model : nullptr;
  const schema::SmartModel* chosen = schema::pick_newer_model(old_model, new_model, forget);
  // The pushed model stands, so `next` already holds the right one and nothing needs archiving.
  if (new_model && (chosen == nullptr || chosen != old_model)) return std::nullopt;
  if (chosen) {
    if (!new_model) {
      log.app_log("supervisor: smart: a push without a model (not a Forget) — kept " + epoch_revision(*chosen));
    } else {
      log.app_log(text_of("supervisor: smart: pushed model ", epoch_revision(*new_model), " is older than ",
                          epoch_revision(*chosen), " — kept the newer"));
    }
    n.model = *chosen;
    return std::nullopt;
  }
  // No model was chosen and none was pushed, so the old one is about to disappear from the
  // configuration. One that is marked too new is not handed over.
  if (forget && old_model && !old_model->too_new()) return *old_model;
  return std::nullopt;
}

std::string model_label(const schema::SmartModel& model) {
  return model.tune_id.empty() ? model.fingerprint : model.tune_id;
}

std::string curves_snapshot_text(const schema::KestrovaConfig& config, std::uint64_t at_ms) {
  std::string out;
  json::Writer w(out, json::Style::Pretty);
  w.begin_object();
  w.key("v");
  w.unsigned_integer(1);
  w.key("atMs");
  w.unsigned_integer(at_ms);
  w.key("channels");
  w.begin_array();
  for (const auto& channel : config.channels) {
    // Channels without an id are left out; the count logged by save_curves_snapshot uses the same
    // test.
    if (channel.channel_id.empty()) continue;
    // Members are taken from the channel's serialised form, and one that is absent there is
    // written as null, so the four keys get a value for every channel.
    auto value = schema::to_value(channel);
    auto member = [&](std::string_view key) {
      const auto* found = value.is_object() ? value.as_object().find(key) : nullptr;
      return found ? *found : json::Value(nullptr);
    };
    settings::SnapshotChannel entry{.channel_id = channel.channel_id,
                                    .curve = member("curve"),
                                    .output = member("output"),
                                    .slew = member("slew"),
                                    .feed_forward = member("feedForward")};
    settings::SnapshotChannel::schema().write(entry, w);
  }
  w.end_array();
  w.end_object();
  out += '\n';
  return out;
}

rt::Async<void> SmartHandoffs::adopt_learned_model(pipe::SmartModelEvent /*event*/) { co_return; }

rt::Async<void> SmartHandoffs::handle_model_promotion(std::string /*tune_id*/) { co_return; }

// Returns an error, not an empty id, so archive_model_in_force logs the model as not archived.
Result<std::string> SmartHandoffs::archive_model(const schema::SmartModel& /*model*/, std::string_view /*reason*/,
                                                 std::uint64_t /*at_ms*/) {
  return fail("the model archive is not available");
}

void SmartHandoffs::save_curves_snapshot(const schema::KestrovaConfig& config, std::uint64_t at_ms) {
  if (!io_) return;
  // Limited to one line per 60 seconds, so a lasting disk problem does not flood the log.
  auto report_failure = [&](std::string_view why) {
    io_->log.log_rate_limited("smart-snapshot", std::chrono::seconds(60),
                              "supervisor: smart: snapshot failed: " + std::string(why));
  };
  if (!smart_dir_) {
    report_failure("APPDATA is not set");
    return;
  }
  if (auto made = io_->files.create_directories(*smart_dir_); !made) {
    report_failure(text_of("create ", smart_dir_->string(), ": ", made.error().message));
    return;
  }
  // The snapshot is what the user's curves can be restored from: the old file stays whole until
  // a new one is whole, so a rename that fails is never followed by a write in place.
  const auto target = *smart_dir_ / kCurvesSnapshotFile;
  // The temporary file sits beside the target, which keeps the rename within one folder.
  const auto temp = settings::with_suffix(target, ".tmp");
  if (auto written = platform::write_new_file(io_->files, temp, curves_snapshot_text(config, at_ms), true); !written) {
    (void)io_->files.remove(temp);
    report_failure(text_of("write ", temp.string(), ": ", written.error().message));
    return;
  }
  if (auto renamed = io_->files.rename_replace(temp, target); !renamed) {
    (void)io_->files.remove(temp);
    report_failure(text_of("rename ", target.string(), ": ", renamed.error().message));
    return;
  }
  auto named = std::ranges::count_if(config.channels, [](const auto& c) { return !c.channel_id.empty(); });
  io_->log.app_log(text_of("supervisor: smart: curves snapshot saved (", named, " channel(s))"));
}

void SmartHandoffs::set_settings_stored(std::function<void(const schema::SmartSettings&)> hook) {
  std::lock_guard lock(hook_mutex_);
  settings_stored_ = std::move(hook);
}

// Copies the hook under the lock and calls it after releasing it, so a hook may itself call
// set_settings_stored without deadlocking. A hook replaced at that moment can still run once more.
void SmartHandoffs::settings_stored(const schema::SmartSettings& smart) {
  std::function<void(const schema::SmartSettings&)> hook;
  {
    std::lock_guard lock(hook_mutex_);
    hook = settings_stored_;
  }
  if (hook) hook(smart);
}

// The job holds `smart` by reference, so the object must stay alive until the coroutine has
// finished.
rt::Async<Status> check_archive_room(SmartHandoffs& smart, rt::BlockingPool& pool) {
  auto job = pool.run([&smart] { return smart.archive_room(); });
  auto room = co_await std::move(job);
  if (!room) co_return fail("models: " + room.error());
  co_return Status{};
}

// Model and reason are taken by value because the coroutine can outlive the caller's own copies;
// `smart`, `pool` and `log` are references and must outlast it.
rt::Async<void> archive_model_in_force(SmartHandoffs& smart, rt::BlockingPool& pool, pipe::SupervisorLog& log,
                                       schema::SmartModel model, std::string reason, std::uint64_t at_ms) {
  // Copied before the model is moved into the job, since the log lines still need both afterwards.
  auto label = model.tune_id;
  auto revision = model.revision;
  auto job = [&smart, model = std::move(model), reason, at_ms] { return smart.archive_model(model, reason, at_ms); };
  auto running = pool.run(std::move(job));
  auto archived = co_await std::move(running);
  if (archived) {
    log.line(text_of("smart: model ", label, " r", revision, " archived as ", *archived, " (", reason, ")"));
  } else {
    log.line(text_of("smart: model ", label, " r", revision, " not archived (", reason, ")"));
  }
}

}  // namespace kestrova::sidecar
