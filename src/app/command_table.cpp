#include "app/command_table.h"

#include "app/app.h"
#include "app/autostart.h"
#include "app/links.h"
#include "app/rig_commands.h"
#include "app/tray_menu.h"
#include "app/tray_refresh.h"
#include "app/ui_settings_commands.h"
#include "schema/config.h"
#include "sidecar/commands.h"
#include "sidecar/profiles.h"
#include "smart/commands_smart.h"
#include "tune/commands_calibration.h"

namespace kestrova::app {

namespace {

using K = ArgKind;

constexpr std::string_view kNull = "null";

Result<std::string> null_or_error(const Status& status) {
  if (!status) return fail(status.error());
  return std::string(kNull);
}

// --- synchronous, on the window thread ---------------------------------------------------------

Result<std::string> ack_quit_flush_body(App& app, Args) {
  app.quit_flush().acknowledge();
  return std::string(kNull);
}

Result<std::string> open_url_body(App& app, Args args) {
  return null_or_error(open_url(app.services().shell_open, args.text(0)));
}

// --- tasks -------------------------------------------------------------------------------------

// The engine-facing bodies: each takes what the table read, in order.
#define KESTROVA_RELAY(name, call)                                        \
  rt::Async<Result<std::string>> name##_body(App& app, [[maybe_unused]] Args args) { \
    [[maybe_unused]] auto& ctx = app.supervision();                       \
    [[maybe_unused]] auto& cell = app.state();                            \
    auto running = call;                                                  \
    co_return co_await std::move(running);                                \
  }

KESTROVA_RELAY(get_config, sidecar::get_config(cell))
KESTROVA_RELAY(import_config, sidecar::import_config(ctx, cell, args.take_config(0)))
KESTROVA_RELAY(get_engine_status, sidecar::get_engine_status(cell))
KESTROVA_RELAY(engine_health, sidecar::engine_health(cell))
KESTROVA_RELAY(get_engine_health_snapshot, sidecar::get_engine_health_snapshot(cell))
KESTROVA_RELAY(get_engine_runtime, sidecar::get_engine_runtime(cell))
KESTROVA_RELAY(get_boot_info, sidecar::get_boot_info(ctx, cell))
KESTROVA_RELAY(get_telemetry, sidecar::get_telemetry(cell))
KESTROVA_RELAY(set_telemetry_fast, sidecar::set_telemetry_fast(ctx, cell, args.flag(0)))
KESTROVA_RELAY(list_sensors, sidecar::list_sensors(ctx, cell))
KESTROVA_RELAY(set_channel_manual, sidecar::set_channel_manual(ctx, cell, args.text(0), args.number(1), args.u64(2)))
KESTROVA_RELAY(clear_channel_manual, sidecar::clear_channel_manual(ctx, cell, args.text(0)))
KESTROVA_RELAY(identify_fan, sidecar::identify_fan(ctx, cell, args.text(0), args.u64(1)))
KESTROVA_RELAY(stop_identify, sidecar::stop_identify(ctx, cell, args.text(0)))
KESTROVA_RELAY(set_emergency, sidecar::set_emergency(ctx, cell, args.flag(0)))
KESTROVA_RELAY(lab_inject_sensor, sidecar::lab_inject_sensor(ctx, cell, args.text(0), args.text(1),
                                                             args.optional_number(2), args.optional_u64(3)))
KESTROVA_RELAY(apply_profile, sidecar::apply_profile(ctx, cell, args.text(0)))
KESTROVA_RELAY(get_profiles, sidecar::get_profiles(cell))
KESTROVA_RELAY(active_profile, sidecar::active_profile(ctx, cell, app.services().desktop))
KESTROVA_RELAY(get_active_profile, sidecar::get_active_profile(cell))
KESTROVA_RELAY(get_profile_state, sidecar::get_profile_state(cell))
KESTROVA_RELAY(list_processes, sidecar::list_processes(ctx, app.services().desktop))
KESTROVA_RELAY(calibrate_channel, tune::calibrate_channel(cell, args.text(0), static_cast<std::uint32_t>(args.u64(1)), args.u64(2)))
KESTROVA_RELAY(calibrate_batch, tune::calibrate_batch(cell, args.texts(0), static_cast<std::uint32_t>(args.u64(1)), args.u64(2)))
KESTROVA_RELAY(calibrate_cancel, tune::calibrate_cancel(cell, args.text(0)))

#undef KESTROVA_RELAY

// The smart commands reach the smart store through the application's services.
#define KESTROVA_SMART(name, call)                                                        \
  rt::Async<Result<std::string>> name##_body(App& app, [[maybe_unused]] Args args) {      \
    auto* store_ptr = app.services().smart;                                              \
    if (!store_ptr) co_return fail(std::string("engine state unavailable"));             \
    [[maybe_unused]] auto& store = *store_ptr;                                           \
    [[maybe_unused]] auto& ctx = app.supervision();                                      \
    [[maybe_unused]] auto& cell = app.state();                                           \
    auto running = call;                                                                 \
    co_return co_await std::move(running);                                               \
  }

KESTROVA_SMART(smart_models, smart::smart_models(store, ctx, cell))
KESTROVA_SMART(smart_rollback, smart::smart_rollback(store, ctx, cell, args.text(0)))
KESTROVA_SMART(smart_forget_model, smart::smart_forget_model(store, ctx, cell))
KESTROVA_SMART(smart_revert, smart::smart_revert(ctx, cell))
KESTROVA_SMART(smart_snapshot, smart::smart_snapshot(store, ctx, cell))
KESTROVA_SMART(smart_restore_curves, smart::smart_restore_curves(store, ctx, cell))
KESTROVA_SMART(smart_health, smart::smart_health(store, ctx, cell))
KESTROVA_SMART(smart_history, smart::smart_history(store, ctx, args.optional_u64(0), args.optional_u64(1)))
KESTROVA_SMART(smart_trial_report, smart::smart_trial_report(store, ctx, args.optional_u64(0), args.optional_u64(1)))
KESTROVA_SMART(smart_trial_series, smart::smart_trial_series(store, ctx, args.u64(0), args.u64(1)))
KESTROVA_SMART(smart_trial_clear, smart::smart_trial_clear(store, ctx))
KESTROVA_SMART(smart_plan, smart::smart_plan(ctx, cell, args.json(0)))
KESTROVA_SMART(smart_reset, smart::smart_reset(ctx, cell))
KESTROVA_SMART(smart_recorder_dump, smart::smart_recorder_dump(ctx, cell))

#undef KESTROVA_SMART

// The tray's smart items follow the stored smart settings at once, not at the next refresh pass.
rt::Async<Result<std::string>> set_config_body(App& app, Args args) {
  std::optional<schema::SmartSettings> stored;
  sidecar::ShellHooks hooks{.smart_settings_stored = [&stored](const schema::SmartSettings& s) { stored = s; }};
  auto running = sidecar::set_config(app.supervision(), app.state(), args.take_config(0), args.flag(1), &hooks);
  auto reply = co_await std::move(running);
  if (stored && app.tray_cache().refresh(*stored) && app.has_shell()) {
    std::string lang;
    sidecar::EngineShared shared;
    {
      auto locked = co_await app.state().lock();
      lang = locked->ui.ui_lang;
      shared = locked->supervisor.shared();
    }
    auto tune = tray_tune_status(sidecar::tune_state_snapshot(*shared.tune));
    rebuild_tray_menu(app.shell().trays(), app.tray_cache(), tray_language(lang), tune_is_active(tune));
  }
  co_return reply;
}

rt::Async<Result<std::string>> get_rig_body(App& app, Args) {
  auto reading = get_rig(app.state());
  co_return co_await std::move(reading);
}

rt::Async<Result<std::string>> set_rig_body(App& app, Args args) {
  auto saving = set_rig(app.supervision(), app.state(), args.take_rig(0));
  auto saved = co_await std::move(saving);
  co_return null_or_error(saved);
}

rt::Async<Result<std::string>> get_ui_settings_body(App& app, Args) {
  auto reading = get_ui_settings(app);
  co_return co_await std::move(reading);
}

rt::Async<Result<std::string>> set_ui_settings_body(App& app, Args args) {
  auto saving = set_ui_settings(app, args.take_ui(0));
  auto saved = co_await std::move(saving);
  co_return null_or_error(saved);
}

rt::Async<Result<std::string>> open_log_folder_body(App& app, Args) {
  auto& services = app.services();
  auto opening = app.runtime().blocking().run(
      [&services] { return open_log_folder(services.env, services.files, services.shell_open); });
  auto opened = co_await std::move(opening);
  co_return null_or_error(opened);
}

rt::Async<Result<std::string>> set_launch_at_startup_body(App& app, Args args) {
  auto& autostart = app.services().autostart;
  bool enabled = args.flag(0);
  bool minimized = args.flag(1);
  auto writing =
      app.runtime().blocking().run([&autostart, enabled, minimized] { return set_autostart(autostart, enabled, minimized); });
  auto written = co_await std::move(writing);
  co_return null_or_error(written);
}

CommandEntry sync(std::string_view name, std::vector<ArgSpec> args, SyncBody body) {
  return CommandEntry{name, std::move(args), nullptr, body};
}
CommandEntry task(std::string_view name, std::vector<ArgSpec> args, AsyncBody body) {
  return CommandEntry{name, std::move(args), body, nullptr};
}
// In the table, with its arguments checked, until the subsystem that owns its body is built.
CommandEntry later(std::string_view name, std::vector<ArgSpec> args) {
  return CommandEntry{name, std::move(args), nullptr, nullptr};
}

std::vector<CommandEntry> make_table() {
  return {
      sync("ack_quit_flush", {}, ack_quit_flush_body),
      task("active_profile", {}, active_profile_body),
      task("apply_profile", {{"name", K::Text}}, apply_profile_body),
      task("calibrate_batch", {{"controls", K::TextList}, {"steps", K::U32}, {"dwellMs", K::U64}}, calibrate_batch_body),
      task("calibrate_cancel", {{"control", K::Text}}, calibrate_cancel_body),
      task("calibrate_channel", {{"control", K::Text}, {"steps", K::U32}, {"dwellMs", K::U64}}, calibrate_channel_body),
      task("clear_channel_manual", {{"control", K::Text}}, clear_channel_manual_body),
      task("engine_health", {}, engine_health_body),
      task("get_active_profile", {}, get_active_profile_body),
      task("get_boot_info", {}, get_boot_info_body),
      task("get_config", {}, get_config_body),
      task("get_engine_health_snapshot", {}, get_engine_health_snapshot_body),
      task("get_engine_runtime", {}, get_engine_runtime_body),
      task("get_engine_status", {}, get_engine_status_body),
      task("get_profile_state", {}, get_profile_state_body),
      task("get_profiles", {}, get_profiles_body),
      task("get_rig", {}, get_rig_body),
      task("get_telemetry", {}, get_telemetry_body),
      task("get_ui_settings", {}, get_ui_settings_body),
      task("identify_fan", {{"control", K::Text}, {"holdMs", K::U64}}, identify_fan_body),
      task("import_config", {{"config", K::Config}}, import_config_body),
      later("install_driver", {}),
      later("install_service", {}),
      later("install_update", {{"url", K::Text}}),
      task("lab_inject_sensor",
            {{"sensorId", K::Text}, {"mode", K::Text}, {"value", K::OptionalNumber}, {"ttlMs", K::OptionalU64}}, lab_inject_sensor_body),
      task("list_processes", {}, list_processes_body),
      task("list_sensors", {}, list_sensors_body),
      task("open_log_folder", {}, open_log_folder_body),
      sync("open_url", {{"url", K::Text}}, open_url_body),
      later("service_status", {}),
      task("set_channel_manual", {{"control", K::Text}, {"duty", K::Number}, {"holdMs", K::U64}}, set_channel_manual_body),
      task("set_config", {{"config", K::Config}, {"forgetModel", K::OptionalFlag}}, set_config_body),
      task("set_emergency", {{"on", K::Flag}}, set_emergency_body),
      task("set_launch_at_startup", {{"enabled", K::Flag}, {"minimized", K::Flag}}, set_launch_at_startup_body),
      task("set_rig", {{"rig", K::Rig}}, set_rig_body),
      task("set_telemetry_fast", {{"on", K::Flag}}, set_telemetry_fast_body),
      task("set_ui_settings", {{"ui", K::Ui}}, set_ui_settings_body),
      task("smart_forget_model", {}, smart_forget_model_body),
      task("smart_health", {}, smart_health_body),
      task("smart_history", {{"fromMs", K::OptionalU64}, {"toMs", K::OptionalU64}}, smart_history_body),
      task("smart_models", {}, smart_models_body),
      task("smart_plan", {{"scenario", K::Json}}, smart_plan_body),
      task("smart_recorder_dump", {}, smart_recorder_dump_body),
      task("smart_reset", {}, smart_reset_body),
      task("smart_restore_curves", {}, smart_restore_curves_body),
      task("smart_revert", {}, smart_revert_body),
      task("smart_rollback", {{"id", K::Text}}, smart_rollback_body),
      task("smart_snapshot", {}, smart_snapshot_body),
      task("smart_trial_clear", {}, smart_trial_clear_body),
      task("smart_trial_report", {{"fromMs", K::OptionalU64}, {"toMs", K::OptionalU64}}, smart_trial_report_body),
      task("smart_trial_series", {{"fromMs", K::U64}, {"toMs", K::U64}}, smart_trial_series_body),
      task("stop_identify", {{"control", K::Text}}, stop_identify_body),
      later("tune_abort", {{"reason", K::Text}}),
      later("tune_apply", {{"id", K::Text}, {"choice", K::Text}}),
      later("tune_drill", {{"kind", K::Text}}),
      later("tune_preflight", {{"kind", K::Text}}),
      later("tune_report", {{"id", K::Text}}),
      later("tune_report_delete", {{"id", K::Text}}),
      later("tune_reports", {}),
      later("tune_start",
            {{"kind", K::Text},
             {"roomTempC", K::OptionalNumber},
             {"hardwareChanged", K::Flag},
             {"drill", K::OptionalJson},
             {"allowBusy", K::Flag}}),
      later("tune_state", {}),
      later("tune_ui_alive", {{"visible", K::Flag}}),
      later("uninstall_service", {}),
  };
}

}  // namespace

std::span<const CommandEntry> command_table() {
  static const std::vector<CommandEntry> table = make_table();
  return table;
}

}  // namespace kestrova::app
