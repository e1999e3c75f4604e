/*
 * Ties the command names the page calls to the code that answers them. make_table pairs a name and
 * its argument kinds with a body: a sync body runs on the window thread and returns its reply
 * directly, a task body is a coroutine. Where a command takes arguments, its body gets a struct
 * filled from the named values; it then calls the sidecar, smart, tune or app functions and
 * returns reply text or an error message. The engine bodies share the supervision context and the
 * engine state cell, both reached through the App.
 */
#include "app/command_table.h"

#include "app/app.h"
#include "app/autostart.h"
#include "app/driver_install.h"
#include "app/links.h"
#include "app/rig_commands.h"
#include "app/service_commands.h"
#include "app/tray_menu.h"
#include "app/update_install.h"
#include "host/bridge.h"
#include "platform/process.h"
#include "app/tray_refresh.h"
#include "app/ui_settings_commands.h"
#include "schema/config.h"
#include "sidecar/commands.h"
#include "sidecar/profiles.h"
#include "smart/commands_smart.h"
#include "tune/commands_calibration.h"
#include "tune/commands_tune.h"

namespace kestrova::app {

namespace {

using K = ArgKind;

// The JSON text replied by commands that succeed with nothing to report.
constexpr std::string_view kNull = "null";

// Turns a Status into a command reply: success becomes the text "null", and a failure keeps its
// message unchanged, so the page gets the reason the called function gave.
Result<std::string> null_or_error(const Status& status) {
  if (!status) return fail(status.error());
  return std::string(kNull);
}

// --- arguments, one struct per command that takes any ------------------------------------------

struct OpenUrlArgs {
  std::string url;
};
struct ConfigArgs {
  schema::KestrovaConfig config;
};
struct SetConfigArgs {
  schema::KestrovaConfig config;
  // Bound as an optional flag in the table and false from the start, so forgetting the model has
  // to be asked for explicitly.
  bool forget_model = false;
};
// Shared by set_telemetry_fast and set_emergency, which both take a single flag named "on"; a
// change to this struct reaches both commands.
struct OnArgs {
  bool on = false;
};
// Shared by clear_channel_manual, stop_identify and calibrate_cancel, each of which needs only the
// control it applies to.
struct ControlArgs {
  std::string control;
};
struct ManualArgs {
  std::string control;
  double duty = 0.0;
  std::uint64_t hold_ms = 0;
};
struct IdentifyArgs {
  std::string control;
  std::uint64_t hold_ms = 0;
};
struct InjectArgs {
  std::string sensor_id;
  std::string mode;
  // Optional, not zero by default, so that lab_inject_sensor can tell a value that was not given
  // from a real 0. The same holds for ttl_ms.
  std::optional<double> value;
  std::optional<std::uint64_t> ttl_ms;
};
struct ProfileArgs {
  std::string name;
};
struct RigArgs {
  schema::RigConfig rig;
};
struct UiArgs {
  schema::UiSettings ui;
};
struct LaunchAtStartupArgs {
  bool enabled = false;
  bool minimized = false;
};
struct CalibrateChannelArgs {
  std::string control;
  std::uint32_t steps = 0;
  std::uint64_t dwell_ms = 0;
};
// Shared by smart_rollback, tune_report and tune_report_delete. The id is plain text here; which
// kind of item it names depends on the command that receives it.
struct IdArgs {
  std::string id;
};
// The window of smart_history and smart_trial_report. Either end may be missing, and a missing end
// is passed on as an empty optional, not replaced by a default here.
struct WindowArgs {
  std::optional<std::uint64_t> from_ms;
  std::optional<std::uint64_t> to_ms;
};
// Unlike WindowArgs, both ends are required: smart_trial_series takes plain numbers, and the table
// binds them as U64 and not as OptionalU64.
struct SeriesArgs {
  std::uint64_t from_ms = 0;
  std::uint64_t to_ms = 0;
};
struct PlanArgs {
  // Kept as a JSON value without a fixed shape. This layer does not look inside; the value is
  // moved on to smart_plan as it came.
  json::Value scenario;
};
// The list form of CalibrateChannelArgs: one pair of steps and dwell_ms goes with the whole list
// of controls, so channels that need different values take separate calls.
struct CalibrateBatchArgs {
  std::vector<std::string> controls;
  std::uint32_t steps = 0;
  std::uint64_t dwell_ms = 0;
};

// --- synchronous, on the window thread ---------------------------------------------------------

Result<std::string> ack_quit_flush_body(App& app) {
  // As a sync command this runs on the window thread itself, so the acknowledgement does not
  // depend on a task being scheduled first.
  app.quit_flush().acknowledge();
  return std::string(kNull);
}

// The page's answers to a quit held for what could not be saved: try again, or quit without it.
Result<std::string> quit_retry_body(App& app) {
  // Acts only while a quit is held. An answer that arrives after the hold has ended starts
  // nothing, yet still gets the normal reply.
  if (app.quit_hold().held()) app.spawn_quit_task();
  return std::string(kNull);
}

// Does not look at the hold first, unlike quit_retry. The reply means that the task was spawned,
// not that the quit has finished.
Result<std::string> quit_anyway_body(App& app) {
  app.spawn_quit_anyway_task();
  return std::string(kNull);
}

// A page that opens while a quit is held asks what it waits for, to put the question itself.
Result<std::string> quit_unsaved_body(App& app) { return unsaved_items_json(held_quit_items(app)); }

Result<std::string> open_url_body(App& app, OpenUrlArgs args) {
  return null_or_error(open_url(app.services().shell_open, args.url));
}

struct TuneAbortArgs {
  std::string reason;
};
// tune_runner() returns a shared pointer by value, so the runner stays alive for the length of the
// call. The pointer is empty before the set-up step, and it is handed on unchecked by all the test
// bodies that use it: the tune functions give the answer for that case.
Result<std::string> tune_abort_body(App& app, TuneAbortArgs args) {
  return tune::tune_abort(app.tune_runner(), args.reason);
}

struct TuneUiAliveArgs {
  bool visible = false;
};
Result<std::string> tune_ui_alive_body(App& app, TuneUiAliveArgs args) {
  return tune::tune_ui_alive(app.tune_runner(), args.visible);
}

// --- tasks -------------------------------------------------------------------------------------

// The engine-facing bodies: each hands what it was given to the sidecar's command. `call` reads
// `ctx` and `cell` (and `args` in the bodies that take arguments).
#define KESTROVA_RELAY_BODY(call)                       \
  [[maybe_unused]] auto& ctx = app.supervision();       \
  [[maybe_unused]] auto& cell = app.state();            \
  auto running = call;                                  \
  co_return co_await std::move(running);
// The body's name is made from the command's name: KESTROVA_RELAY(get_config, ...) defines
// get_config_body, which is the name the table refers to. `call` is pasted into the coroutine, so
// it can use the locals `ctx` and `cell` and also `app` itself, as active_profile does to reach
// the desktop.
#define KESTROVA_RELAY(name, call) \
  rt::Async<Result<std::string>> name##_body(App& app) { KESTROVA_RELAY_BODY(call) }
// `args` is taken by value on purpose of lifetime: a coroutine keeps its by-value parameters in
// its own frame, so they last across a suspension and can be moved from in `call`. `app` is a
// reference and has to outlive the task.
#define KESTROVA_RELAY_WITH(name, Args, call) \
  rt::Async<Result<std::string>> name##_body(App& app, Args args) { KESTROVA_RELAY_BODY(call) }

// Calls that need only the cell, like this one, leave `ctx` unused, which [[maybe_unused]] in the
// shared body allows. The macros are undefined after the smart bodies, so a new relay has to be
// added before that point.
KESTROVA_RELAY(get_config, sidecar::get_config(cell))
KESTROVA_RELAY_WITH(import_config, ConfigArgs, sidecar::import_config(ctx, cell, std::move(args.config)))
KESTROVA_RELAY(get_engine_status, sidecar::get_engine_status(cell))
KESTROVA_RELAY(engine_health, sidecar::engine_health(cell))
KESTROVA_RELAY(get_engine_health_snapshot, sidecar::get_engine_health_snapshot(cell))
KESTROVA_RELAY(get_engine_runtime, sidecar::get_engine_runtime(cell))
KESTROVA_RELAY(get_boot_info, sidecar::get_boot_info(ctx, cell))
KESTROVA_RELAY(get_telemetry, sidecar::get_telemetry(cell))
KESTROVA_RELAY_WITH(set_telemetry_fast, OnArgs, sidecar::set_telemetry_fast(ctx, cell, args.on))
KESTROVA_RELAY(list_sensors, sidecar::list_sensors(ctx, cell))
KESTROVA_RELAY_WITH(set_channel_manual, ManualArgs,
                    sidecar::set_channel_manual(ctx, cell, std::move(args.control), args.duty, args.hold_ms))
KESTROVA_RELAY_WITH(clear_channel_manual, ControlArgs, sidecar::clear_channel_manual(ctx, cell, std::move(args.control)))
KESTROVA_RELAY_WITH(identify_fan, IdentifyArgs, sidecar::identify_fan(ctx, cell, std::move(args.control), args.hold_ms))
KESTROVA_RELAY_WITH(stop_identify, ControlArgs, sidecar::stop_identify(ctx, cell, std::move(args.control)))
KESTROVA_RELAY_WITH(set_emergency, OnArgs, sidecar::set_emergency(ctx, cell, args.on))
KESTROVA_RELAY_WITH(lab_inject_sensor, InjectArgs,
                    sidecar::lab_inject_sensor(ctx, cell, std::move(args.sensor_id), std::move(args.mode), args.value,
                                               args.ttl_ms))
KESTROVA_RELAY_WITH(apply_profile, ProfileArgs, sidecar::apply_profile(ctx, cell, std::move(args.name)))
KESTROVA_RELAY(get_profiles, sidecar::get_profiles(cell))
KESTROVA_RELAY(active_profile, sidecar::active_profile(ctx, cell, app.services().desktop))
KESTROVA_RELAY(get_active_profile, sidecar::get_active_profile(cell))
KESTROVA_RELAY(get_profile_state, sidecar::get_profile_state(cell))
KESTROVA_RELAY(list_processes, sidecar::list_processes(ctx, app.services().desktop))
KESTROVA_RELAY_WITH(calibrate_channel, CalibrateChannelArgs,
                    tune::calibrate_channel(cell, std::move(args.control), args.steps, args.dwell_ms))
KESTROVA_RELAY_WITH(calibrate_batch, CalibrateBatchArgs,
                    tune::calibrate_batch(cell, std::move(args.controls), args.steps, args.dwell_ms))
KESTROVA_RELAY_WITH(calibrate_cancel, ControlArgs, tune::calibrate_cancel(cell, std::move(args.control)))

// The smart commands reach the smart store through the application's services; `call` reads
// `store` too.
#define KESTROVA_SMART_BODY(call)                                           \
  auto* store_ptr = app.services().smart;                                  \
  if (!store_ptr) co_return fail(std::string("engine state unavailable")); \
  [[maybe_unused]] auto& store = *store_ptr;                               \
  KESTROVA_RELAY_BODY(call)
#define KESTROVA_SMART(name, call) \
  rt::Async<Result<std::string>> name##_body(App& app) { KESTROVA_SMART_BODY(call) }
#define KESTROVA_SMART_WITH(name, Args, call) \
  rt::Async<Result<std::string>> name##_body(App& app, Args args) { KESTROVA_SMART_BODY(call) }

KESTROVA_SMART(smart_models, smart::smart_models(store, ctx, cell))
KESTROVA_SMART_WITH(smart_rollback, IdArgs, smart::smart_rollback(store, ctx, cell, std::move(args.id)))
KESTROVA_SMART(smart_forget_model, smart::smart_forget_model(store, ctx, cell))
KESTROVA_SMART(smart_revert, smart::smart_revert(ctx, cell))
KESTROVA_SMART(smart_snapshot, smart::smart_snapshot(store, ctx, cell))
KESTROVA_SMART(smart_restore_curves, smart::smart_restore_curves(store, ctx, cell))
KESTROVA_SMART(smart_health, smart::smart_health(store, ctx, cell))
KESTROVA_SMART_WITH(smart_history, WindowArgs, smart::smart_history(store, ctx, args.from_ms, args.to_ms))
KESTROVA_SMART_WITH(smart_trial_report, WindowArgs, smart::smart_trial_report(store, ctx, args.from_ms, args.to_ms))
KESTROVA_SMART_WITH(smart_trial_series, SeriesArgs, smart::smart_trial_series(store, ctx, args.from_ms, args.to_ms))
KESTROVA_SMART(smart_trial_clear, smart::smart_trial_clear(store, ctx))
KESTROVA_SMART_WITH(smart_plan, PlanArgs, smart::smart_plan(ctx, cell, std::move(args.scenario)))
KESTROVA_SMART(smart_reset, smart::smart_reset(ctx, cell))
KESTROVA_SMART(smart_recorder_dump, smart::smart_recorder_dump(ctx, cell))

#undef KESTROVA_SMART_WITH
#undef KESTROVA_SMART
#undef KESTROVA_SMART_BODY
#undef KESTROVA_RELAY_WITH
#undef KESTROVA_RELAY
#undef KESTROVA_RELAY_BODY

// The tray's smart items follow the stored smart settings at once, not at the next refresh pass.
rt::Async<Result<std::string>> set_config_body(App& app, SetConfigArgs args) {
  // Filled only if the hook is called during set_config. If it stays empty, the tray is left
  // alone.
  std::optional<schema::SmartSettings> stored;
  // The hook writes to `stored` by reference, and set_config is given the address of `hooks`. Both
  // are locals of this coroutine, so they stay valid while set_config is awaited; moving either
  // into an inner scope would leave the call with a dangling pointer.
  sidecar::ShellHooks hooks{.smart_settings_stored = [&stored](const schema::SmartSettings& s) { stored = s; }};
  auto running = sidecar::set_config(app.supervision(), app.state(), std::move(args.config), args.forget_model, &hooks);
  auto reply = co_await std::move(running);
  // The order of the tests matters. `stored` is checked before it is dereferenced, the cache is
  // refreshed even when no shell is attached, and has_shell() comes before app.shell(), which
  // dereferences a pointer that is null until attach_shell. The menu is rebuilt only when refresh
  // returns true.
  if (stored && app.tray_cache().refresh(*stored) && app.has_shell()) {
    std::string lang;
    sidecar::EngineShared shared;
    {
      // The lock is held for this block only, long enough to copy the language and the
      // supervisor's shared handles. It is released at the closing brace, so the menu is not
      // rebuilt with the engine state locked.
      auto locked = co_await app.state().lock();
      lang = locked->ui.ui_lang;
      shared = locked->supervisor.shared();
    }
    // Read through the handles copied above, without the cell's lock. The menu needs to know
    // whether a test is active, so this has to come before the rebuild.
    auto tune = tray_tune_status(sidecar::tune_state_snapshot(*shared.tune));
    rebuild_tray_menu(app.shell().trays(), app.tray_cache(), tray_language(lang), tune_is_active(tune));
  }
  // The reply is the one set_config gave, success or error; nothing done to the tray changes it.
  co_return reply;
}

rt::Async<Result<std::string>> get_rig_body(App& app) {
  auto reading = get_rig(app.state());
  co_return co_await std::move(reading);
}

rt::Async<Result<std::string>> set_rig_body(App& app, RigArgs args) {
  auto saving = set_rig(app.supervision(), app.state(), std::move(args.rig));
  auto saved = co_await std::move(saving);
  // set_rig yields only a Status, so the page gets "null" on success and not the stored rig;
  // get_rig is the command that reads it.
  co_return null_or_error(saved);
}

rt::Async<Result<std::string>> get_ui_settings_body(App& app) {
  auto reading = get_ui_settings(app);
  co_return co_await std::move(reading);
}

rt::Async<Result<std::string>> set_ui_settings_body(App& app, UiArgs args) {
  auto saving = set_ui_settings(app, std::move(args.ui));
  auto saved = co_await std::move(saving);
  co_return null_or_error(saved);
}

rt::Async<Result<std::string>> open_log_folder_body(App& app) {
  auto& services = app.services();
  // Creating directories and opening the file manager can block, so the work goes to the runtime's
  // blocking side while this coroutine waits. The lambda holds a reference to the App's services,
  // which therefore have to outlive it.
  auto opening = app.runtime().blocking().run(
      [&services] { return open_log_folder(services.env, services.files, services.shell_open); });
  auto opened = co_await std::move(opening);
  co_return null_or_error(opened);
}

rt::Async<Result<std::string>> set_launch_at_startup_body(App& app, LaunchAtStartupArgs args) {
  auto& autostart = app.services().autostart;
  // `args` is copied into the lambda, while `autostart` is only referenced. With enabled true and
  // minimized true the entry is written with `--minimized`; with enabled false it is removed,
  // whatever minimized says.
  auto writing = app.runtime().blocking().run(
      [&autostart, args] { return set_autostart(autostart, args.enabled, args.minimized); });
  auto written = co_await std::move(writing);
  co_return null_or_error(written);
}

// --- the engine service ------------------------------------------------------------------------

rt::Async<Result<std::string>> service_change(App& app, bool install) {
  auto& services = app.services();
  // Both pointers are optional in AppServices and are dereferenced for the deps below, so this
  // test has to come first. install_log may be null as well, but it is passed on as a pointer.
  if (!services.elevation || !services.service_tool) co_return fail(std::string(kNoEngineService));
  ServiceCommandDeps deps{.runtime = app.runtime(),
                          .cell = app.state(),
                          .services = app.supervision().services,
                          .elevation = *services.elevation,
                          .tool = *services.service_tool,
                          .install_log = services.install_log};
  // `deps` is a local of this coroutine and so lasts until the awaited installation or removal has
  // ended. Both directions share the checks and deps above and differ only in this choice.
  if (install) {
    auto installing = install_service(deps);
    co_return co_await std::move(installing);
  }
  auto removing = uninstall_service(deps);
  co_return co_await std::move(removing);
}

rt::Async<Result<std::string>> install_service_body(App& app) {
  auto changing = service_change(app, true);
  co_return co_await std::move(changing);
}

rt::Async<Result<std::string>> uninstall_service_body(App& app) {
  auto changing = service_change(app, false);
  co_return co_await std::move(changing);
}

// Needs neither raised rights nor the service tool, so it still answers where installing and
// removing are refused. Nothing is awaited here; the coroutine form is what a task entry takes.
rt::Async<Result<std::string>> service_status_body(App& app) { co_return service_status(app.supervision().services); }

rt::Async<Result<std::string>> install_driver_body(App& app) {
  auto& services = app.services();
  // Installing the driver takes raised rights and a way to tell who signed a file. If either is
  // absent the command ends here, before the installer is looked for.
  if (!services.elevation || !services.signers) co_return fail(std::string(kNoEngineService));
  const auto& where = app.supervision().locations;
  DriverInstallDeps deps{.elevation = *services.elevation,
                         .signers = *services.signers,
                         .trusted_sha256 = built_in_installer_hashes(),
                         .resource_dir = where.program_dir,
                         .project_dir = where.source_dir,
                         .exe_dir = where.program_dir};
  auto installing = install_driver(app.runtime(), std::move(deps));
  co_return co_await std::move(installing);
}

struct UpdateArgs {
  std::string url;
};
// Used for two refusals: a quit is already held, or the saves made for the update left something
// over. If the items read as X, the message is "update cancelled: X could not be saved yet".
std::string update_refusal(const std::vector<UnsavedItem>& items) {
  return "update cancelled: " + unsaved_items_text(items, false) + " could not be saved yet";
}
// The saves of the quit the update ends with, before anything ends the program.
rt::Async<Status> saved_for_update(App& app) {
  // Success is judged by what is still listed as unwritten once the saves have ended. The list has
  // to be read after the co_await; read earlier, it would still name items that the saves were
  // about to write.
  auto saving = quit_time_saves(app);
  co_await std::move(saving);
  auto left = unsaved_items(app.supervision().smart.unwritten().keys());
  if (!left.empty()) co_return fail(update_refusal(left));
  co_return Status{};
}
rt::Async<Result<std::string>> install_update_body(App& app, UpdateArgs args) {
  // The address is compared with the update host before anything else happens, so a refused one
  // never gets as far as the downloader. The same host is also handed to prepare_update in the
  // deps.
  if (auto on_host = check_update_url(args.url, host::kUpdateHost); !on_host) co_return fail(on_host.error());
  auto& services = app.services();
  if (!services.elevation || !services.signers || !services.downloader)
    co_return fail("update cancelled: this build cannot install updates");
  // The elevated copy ends this program a few seconds after it starts, held quit or not: what a
  // quit would still hold in memory is saved first, or the update waits for another try.
  if (auto held = held_quit_items(app); !held.empty()) co_return fail(update_refusal(held));
  // Only made here, not run: the saves start when prepare_update calls it. Unsaved items are thus
  // judged again at that moment, separately from the check for a held quit above. The lambda
  // refers to the App, which has to outlive it.
  auto before_launch = [&app] { return saved_for_update(app); };
  // The three services checked for null above are dereferenced here. The process id tells the
  // update step which program is the running one, and TEMP is looked up in the services'
  // environment.
  UpdateDeps deps{.runtime = app.runtime(),
                  .downloader = *services.downloader,
                  .signers = *services.signers,
                  .elevation = *services.elevation,
                  .files = services.files,
                  .temp_dir = platform::env_path(services.env, "TEMP"),
                  .update_host = std::string(host::kUpdateHost),
                  .pid = platform::current_process_id(),
                  .before_launch = std::move(before_launch)};
  auto preparing = prepare_update(std::move(deps), std::move(args.url));
  auto prepared = co_await std::move(preparing);
  // A failed preparation returns before quit_task is reached, so the program keeps running and the
  // page gets the reason.
  if (!prepared) co_return fail(prepared.error());
  // The elevated copy waits for this program to end: quit as the tray's quit item does.
  auto quitting = quit_task(app);
  co_await std::move(quitting);
  co_return std::string(kNull);
}

// --- the guided test ----------------------------------------------------------------------------

// tune_start binds straight to the test's own start arguments.
rt::Async<Result<std::string>> tune_start_body(App& app, tune::TuneStartArgs args) {
  // Of the five arguments bound in the table only `kind` is required; the other four have optional
  // kinds.
  auto starting = tune::tune_start(app.tune_runner(), std::move(args));
  co_return co_await std::move(starting);
}

// Shared by tune_preflight and tune_drill. The kind is passed on as text, with no list of accepted
// values here.
struct TuneKindArgs {
  std::string kind;
};
rt::Async<Result<std::string>> tune_preflight_body(App& app, TuneKindArgs args) {
  auto checking = tune::tune_preflight(app.tune_runner(), std::move(args.kind));
  co_return co_await std::move(checking);
}

rt::Async<Result<std::string>> tune_drill_body(App& app, TuneKindArgs args) {
  auto drilling = tune::tune_drill(app.tune_runner(), std::move(args.kind));
  co_return co_await std::move(drilling);
}

rt::Async<Result<std::string>> tune_state_body(App& app) {
  // Reads from the engine state cell and not from the runner, so it does not depend on the test
  // machinery having been made.
  auto reading = tune::tune_state(app.state());
  co_return co_await std::move(reading);
}

rt::Async<Result<std::string>> tune_reports_body(App& app) {
  auto reading = tune::tune_reports(app.tune_runner());
  co_return co_await std::move(reading);
}

rt::Async<Result<std::string>> tune_report_body(App& app, IdArgs args) {
  auto reading = tune::tune_report(app.tune_runner(), std::move(args.id));
  co_return co_await std::move(reading);
}

rt::Async<Result<std::string>> tune_report_delete_body(App& app, IdArgs args) {
  // Takes the state cell as well as the runner, unlike tune_reports and tune_report, which need
  // the runner alone.
  auto deleting = tune::tune_report_delete(app.state(), app.tune_runner(), std::move(args.id));
  co_return co_await std::move(deleting);
}

struct TuneApplyArgs {
  std::string id;
  std::string choice;
};
rt::Async<Result<std::string>> tune_apply_body(App& app, TuneApplyArgs args) {
  // Alone among the tune_ bodies this one also gets the supervision context, next to the cell and
  // the runner. Both texts are moved out of `args`, which is not read again.
  auto applying = tune::tune_apply(app.supervision(), app.state(), app.tune_runner(), std::move(args.id),
                                   std::move(args.choice));
  co_return co_await std::move(applying);
}

std::vector<CommandEntry> make_table() {
  // Names and argument keys are what the page sends, so renaming one breaks its callers. Keys are
  // in camel case while fields are not: "dwellMs" fills dwell_ms. The kind has to suit the field
  // it fills, such as U32 for a std::uint32_t and OptionalU64 for an optional one. `sync` entries
  // run on the window thread, so a body that waits belongs under `task`. The four quit commands
  // come first; the rest follow in alphabetical order.
  return {
      sync("ack_quit_flush", ack_quit_flush_body),
      sync("quit_anyway", quit_anyway_body),
      sync("quit_retry", quit_retry_body),
      sync("quit_unsaved", quit_unsaved_body),
      task("active_profile", active_profile_body),
      task("apply_profile", {arg<&ProfileArgs::name>("name", K::Text)}, apply_profile_body),
      task("calibrate_batch",
           {arg<&CalibrateBatchArgs::controls>("controls", K::TextList),
            arg<&CalibrateBatchArgs::steps>("steps", K::U32), arg<&CalibrateBatchArgs::dwell_ms>("dwellMs", K::U64)},
           calibrate_batch_body),
      task("calibrate_cancel", {arg<&ControlArgs::control>("control", K::Text)}, calibrate_cancel_body),
      task("calibrate_channel",
           {arg<&CalibrateChannelArgs::control>("control", K::Text),
            arg<&CalibrateChannelArgs::steps>("steps", K::U32),
            arg<&CalibrateChannelArgs::dwell_ms>("dwellMs", K::U64)},
           calibrate_channel_body),
      task("clear_channel_manual", {arg<&ControlArgs::control>("control", K::Text)}, clear_channel_manual_body),
      task("engine_health", engine_health_body),
      task("get_active_profile", get_active_profile_body),
      task("get_boot_info", get_boot_info_body),
      task("get_config", get_config_body),
      task("get_engine_health_snapshot", get_engine_health_snapshot_body),
      task("get_engine_runtime", get_engine_runtime_body),
      task("get_engine_status", get_engine_status_body),
      task("get_profile_state", get_profile_state_body),
      task("get_profiles", get_profiles_body),
      task("get_rig", get_rig_body),
      task("get_telemetry", get_telemetry_body),
      task("get_ui_settings", get_ui_settings_body),
      task("identify_fan",
           {arg<&IdentifyArgs::control>("control", K::Text), arg<&IdentifyArgs::hold_ms>("holdMs", K::U64)},
           identify_fan_body),
      task("import_config", {arg<&ConfigArgs::config>("config", K::Config)}, import_config_body),
      task("install_driver", install_driver_body),
      task("install_service", install_service_body),
      task("install_update", {arg<&UpdateArgs::url>("url", K::Text)}, install_update_body),
      task("lab_inject_sensor",
           {arg<&InjectArgs::sensor_id>("sensorId", K::Text), arg<&InjectArgs::mode>("mode", K::Text),
            arg<&InjectArgs::value>("value", K::OptionalNumber), arg<&InjectArgs::ttl_ms>("ttlMs", K::OptionalU64)},
           lab_inject_sensor_body),
      task("list_processes", list_processes_body),
      task("list_sensors", list_sensors_body),
      task("open_log_folder", open_log_folder_body),
      sync("open_url", {arg<&OpenUrlArgs::url>("url", K::Text)}, open_url_body),
      task("service_status", service_status_body),
      task("set_channel_manual",
           {arg<&ManualArgs::control>("control", K::Text), arg<&ManualArgs::duty>("duty", K::Number),
            arg<&ManualArgs::hold_ms>("holdMs", K::U64)},
           set_channel_manual_body),
      task("set_config",
           {arg<&SetConfigArgs::config>("config", K::Config),
            arg<&SetConfigArgs::forget_model>("forgetModel", K::OptionalFlag)},
           set_config_body),
      task("set_emergency", {arg<&OnArgs::on>("on", K::Flag)}, set_emergency_body),
      task("set_launch_at_startup",
           {arg<&LaunchAtStartupArgs::enabled>("enabled", K::Flag),
            arg<&LaunchAtStartupArgs::minimized>("minimized", K::Flag)},
           set_launch_at_startup_body),
      task("set_rig", {arg<&RigArgs::rig>("rig", K::Rig)}, set_rig_body),
      task("set_telemetry_fast", {arg<&OnArgs::on>("on", K::Flag)}, set_telemetry_fast_body),
      task("set_ui_settings", {arg<&UiArgs::ui>("ui", K::Ui)}, set_ui_settings_body),
      task("smart_forget_model", smart_forget_model_body),
      task("smart_health", smart_health_body),
      task("smart_history",
           {arg<&WindowArgs::from_ms>("fromMs", K::OptionalU64), arg<&WindowArgs::to_ms>("toMs", K::OptionalU64)},
           smart_history_body),
      task("smart_models", smart_models_body),
      task("smart_plan", {arg<&PlanArgs::scenario>("scenario", K::Json)}, smart_plan_body),
      task("smart_recorder_dump", smart_recorder_dump_body),
      task("smart_reset", smart_reset_body),
      task("smart_restore_curves", smart_restore_curves_body),
      task("smart_revert", smart_revert_body),
      task("smart_rollback", {arg<&IdArgs::id>("id", K::Text)}, smart_rollback_body),
      task("smart_snapshot", smart_snapshot_body),
      task("smart_trial_clear", smart_trial_clear_body),
      task("smart_trial_report",
           {arg<&WindowArgs::from_ms>("fromMs", K::OptionalU64), arg<&WindowArgs::to_ms>("toMs", K::OptionalU64)},
           smart_trial_report_body),
      task("smart_trial_series",
           {arg<&SeriesArgs::from_ms>("fromMs", K::U64), arg<&SeriesArgs::to_ms>("toMs", K::U64)},
           smart_trial_series_body),
      task("stop_identify", {arg<&ControlArgs::control>("control", K::Text)}, stop_identify_body),
      sync("tune_abort", {arg<&TuneAbortArgs::reason>("reason", K::Text)}, tune_abort_body),
      task("tune_apply",
           {arg<&TuneApplyArgs::id>("id", K::Text), arg<&TuneApplyArgs::choice>("choice", K::Text)},
           tune_apply_body),
      task("tune_drill", {arg<&TuneKindArgs::kind>("kind", K::Text)}, tune_drill_body),
      task("tune_preflight", {arg<&TuneKindArgs::kind>("kind", K::Text)}, tune_preflight_body),
      task("tune_report", {arg<&IdArgs::id>("id", K::Text)}, tune_report_body),
      task("tune_report_delete", {arg<&IdArgs::id>("id", K::Text)}, tune_report_delete_body),
      task("tune_reports", tune_reports_body),
      task("tune_start",
           {arg<&tune::TuneStartArgs::kind>("kind", K::Text),
            arg<&tune::TuneStartArgs::room_temp_c>("roomTempC", K::OptionalNumber),
            arg<&tune::TuneStartArgs::hardware_changed>("hardwareChanged", K::OptionalFlag),
            arg<&tune::TuneStartArgs::drill>("drill", K::OptionalJson),
            arg<&tune::TuneStartArgs::allow_busy>("allowBusy", K::OptionalFlag)},
           tune_start_body),
      task("tune_state", tune_state_body),
      sync("tune_ui_alive", {arg<&TuneUiAliveArgs::visible>("visible", K::Flag)}, tune_ui_alive_body),
      task("uninstall_service", uninstall_service_body),
  };
}

}  // namespace

// The table is built on the first call and kept for the rest of the process, so the returned span
// stays valid and later calls see the same entries. Initialising a local static is thread-safe in
// C++, so first calls from several threads still build it once.
std::span<const CommandEntry> command_table() {
  static const std::vector<CommandEntry> table = make_table();
  return table;
}

}  // namespace kestrova::app
