/*
 * Applies one change to the smart settings under the state's lock, then carries the result to
 * disk, the engine and the interface. The edit works on a merged view of base and profile
 * override, then splits the result back into the two. Revert and promotion only supply a different
 * change to that same edit. The asynchronous path copies what it needs while it holds the lock and
 * does the slow work after releasing it. A refused edit returns before a save, a push or an event
 * is started.
 */
#include "smart/smart_edit.h"

#include "json/writer.h"
#include "platform/clock.h"
#include "sidecar/config_push.h"
#include "sidecar/smart_handoffs.h"

namespace kestrova::smart {

namespace {

// Two empty values are equal, and an empty one differs from a set one. Set values are compared
// exactly, with no tolerance.
bool same_optional(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || *a == *b;
}

}  // namespace

std::string edit_profile_name(const schema::KestrovaConfig& config, std::string_view active_profile) {
  if (!active_profile.empty() && config.profiles.contains(std::string(active_profile))) return std::string(active_profile);
  return {};
}

bool profile_smart_changed(const std::optional<schema::ProfileSmart>& before,
                           const std::optional<schema::ProfileSmart>& after) {
  if (before.has_value() != after.has_value()) return true;
  // Presence is equal by now, so an absent `before` means both are absent. This return keeps the
  // dereferences below valid.
  if (!before) return false;
  return !same_optional(before->ceiling_c, after->ceiling_c) || before->character != after->character ||
         !same_optional(before->noise.cap_dba, after->noise.cap_dba);
}

Result<std::optional<schema::KestrovaConfig>> smart_edit(schema::KestrovaConfig& config, std::string_view profile,
                                                         std::uint64_t now_ms, const SmartChange& change, AppLog& log) {
  if (config.smart.too_new()) return fail("smartTooNew");
  const schema::SmartSettings previous = config.smart;
  const auto old_mode = previous.mode;

  // Stays null when there is no profile name, no such profile or a profile without an override;
  // the change then goes straight to the base settings.
  schema::ProfileConfig* owner = nullptr;
  if (!profile.empty()) {
    auto it = config.profiles.find(std::string(profile));
    if (it != config.profiles.end() && it->second.smart) owner = &it->second;
  }
  if (owner) {
    const schema::ProfileSmart o = *owner->smart;
    schema::SmartSettings w = previous;
    schema::apply_profile_smart(w, o);
    // The change sees the values in effect for the profile. With a base ceiling of 80 and an
    // override of 70, it reads 70; if it writes 75, the override becomes 75 and the base gets its
    // 80 back. A field the override leaves unset stays unset there, and its new value remains in
    // `w` for the base.
    change(w);
    schema::ProfileSmart next_override;
    if (o.ceiling_c) {
      next_override.ceiling_c = w.ceiling_c;
      w.ceiling_c = previous.ceiling_c;
    }
    if (o.character) {
      next_override.character = w.character;
      w.character = previous.character;
    }
    if (o.noise.cap_dba) {
      // A change that clears the cap does not clear the override: with an override of 35 and a
      // cleared `w`, the profile keeps 35. The base cap is restored on the next line either way.
      next_override.noise.cap_dba = w.noise.cap_dba ? w.noise.cap_dba : o.noise.cap_dba;
      w.noise.cap_dba = previous.noise.cap_dba;
    }
    schema::normalise_profile_smart(next_override);
    owner->smart = next_override;
    config.smart = std::move(w);
  } else {
    change(config.smart);
  }

  // Only the smart part of `before` is filled in; its other fields hold their defaults, so just
  // the smart settings can be compared with it.
  schema::KestrovaConfig before;
  before.smart = previous;
  (void)sidecar::note_model_push(before, config, false, log);
  schema::normalise_smart_settings(config.smart);
  schema::start_prudent_period(config.smart, now_ms);
  // Only a move into active mode yields a copy; an edit made while already active yields none. The
  // mode is tested after normalising, and the copy therefore carries the normalised settings and
  // the prudent period.
  if (old_mode != schema::SmartMode::Active && !config.smart.too_new() && config.smart.mode == schema::SmartMode::Active)
    return std::optional<schema::KestrovaConfig>(config);
  return std::optional<schema::KestrovaConfig>();
}

Result<std::optional<schema::KestrovaConfig>> smart_settings_after_revert(schema::KestrovaConfig& config,
                                                                          std::string_view profile,
                                                                          std::uint64_t now_ms, AppLog& log) {
  return smart_edit(config, profile, now_ms, [](schema::SmartSettings& s) { s.mode = schema::SmartMode::Off; }, log);
}

// An empty `group` is refused first, since it would otherwise match empty tune ids.
bool promotion_armed(const schema::SmartSettings& s, std::string_view group) {
  return !group.empty() && !s.too_new() && s.first_day_prudent && s.model && !s.model->too_new() &&
         s.model->tune_id == group && s.prudent_tune_id == group && s.prudent_until_ms != 0;
}

Result<std::optional<schema::KestrovaConfig>> smart_settings_after_promotion(schema::KestrovaConfig& config,
                                                                             std::string_view profile,
                                                                             std::uint64_t now_ms,
                                                                             std::string_view group, AppLog& log) {
  std::string g(group);
  return smart_edit(
      config, profile, now_ms,
      [g](schema::SmartSettings& s) {
        // The check runs inside the change, on the settings as the profile sees them at that
        // moment. When the promotion is no longer armed the edit still succeeds, with this flag
        // left as it was.
        if (promotion_armed(s, g)) s.first_day_prudent = false;
      },
      log);
}

void announce_smart_settings(sidecar::SupervisionContext& ctx, const schema::SmartSettings& smart) {
  (void)ctx.emitter.emit("smart-config", schema::serialize_smart_settings(smart));
  ctx.smart.settings_stored(smart);
}

rt::Async<Result<SmartEditOutcome>> apply_smart_edit(sidecar::SupervisionContext& ctx, sidecar::EngineStateCell& cell,
                                                     SmartEditFn edit) {
  auto lines = sidecar::warning_lines(ctx);
  const auto now_ms = platform::unix_now_ms(ctx.runtime.clock());
  std::optional<schema::KestrovaConfig> snapshot;
  std::optional<std::string> profile_payload;
  schema::KestrovaConfig effective;
  sidecar::SettingsSave save;
  sidecar::EngineShared shared;
  schema::SmartSettings smart;
  {
    auto locked = co_await cell.lock();
    auto& state = *locked;
    const auto name = edit_profile_name(state.config, state.active_profile);
    std::optional<schema::ProfileSmart> before;
    if (auto it = state.config.profiles.find(name); it != state.config.profiles.end()) before = it->second.smart;
    auto edited = edit(state.config, name, now_ms);
    // The `co_return` also ends the lock's scope, and nothing has been prepared for saving or
    // pushing yet.
    if (!edited) co_return fail(std::move(edited).error());
    snapshot = std::move(*edited);
    std::optional<schema::ProfileSmart> after;
    if (auto it = state.config.profiles.find(name); it != state.config.profiles.end()) after = it->second.smart;
    if (profile_smart_changed(before, after)) {
      // Built under the lock from the override just compared. `smart` is null when the profile has
      // no override left after the edit.
      json::Object payload{{"name", name},
                           {"smart", after ? schema::serialize_profile_smart(*after) : json::Value(nullptr)}};
      profile_payload = json::to_compact(json::Value(std::move(payload)));
    }
    effective = settings::sorted_effective_config(state.config, state.active_profile, lines);
    save = sidecar::prepare_config_push(state);
    shared = state.supervisor.shared();
    smart = state.config.smart;
  }

  // Read before `save` is moved into the persist call; the pending slot and the push must carry
  // the same revision as the save.
  const auto revision = save.request.revision;
  // `effective` and `shared` are copied for the pending slot because the originals are moved into
  // the push further down.
  sidecar::PendingConfig pending{.config = effective, .revision = revision};
  auto pending_shared = shared;
  auto storing = sidecar::store_pending_config(std::move(pending_shared), std::move(pending));
  (void)co_await std::move(storing);
  auto persisting = sidecar::persist_settings_async(ctx, std::move(save));
  // A failed save does not stop the steps below; its status is handed back in the outcome.
  auto saved = co_await std::move(persisting);
  auto pushing = sidecar::push_config_to_engine(ctx, std::move(shared), std::move(effective), revision, "smart");
  co_await std::move(pushing);
  if (snapshot) {
    auto saving = sidecar::save_curves_snapshot_async(ctx, std::move(*snapshot), now_ms);
    co_await std::move(saving);
  }
  (void)ctx.emitter.emit("smart-config", schema::serialize_smart_settings(smart));
  if (profile_payload) (void)ctx.emitter.emit("profile-smart", std::move(*profile_payload));
  // Must come before the return, which moves `smart` out.
  ctx.smart.settings_stored(smart);
  co_return SmartEditOutcome{.smart = std::move(smart), .saved = std::move(saved)};
}

}  // namespace kestrova::smart
