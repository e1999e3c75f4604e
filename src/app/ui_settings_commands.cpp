/*
 * Reads and replaces the interface settings held in the program's state, and copies test and
 * sensor data into the form the tray uses. A change goes through in order: swap the record under
 * the state lock, save it with the lock released, then redraw the tray from copies taken under
 * that lock. A refused save ends the path before the tray is touched.
 */
#include "app/ui_settings_commands.h"

#include <cmath>

#include "app/app.h"
#include "sidecar/config_push.h"

namespace kestrova::app {

TrayTuneStatus tray_tune_status(const sidecar::TuneState& tune) {
  TrayTuneStatus status;
  status.state = tune.state;
  status.kind = tune.kind;
  status.phase_index = tune.phase_index;
  // An unknown time becomes NaN, so it cannot pass for zero seconds.
  status.t_s = tune.t_s.value_or(NAN);
  status.total_s = tune.total_s.value_or(NAN);
  // A hold without a limit still sets 0, because an empty field means there is no hold at all.
  if (tune.hold) status.hold_max_left_s = tune.hold->max_left_s.value_or(0);
  return status;
}

rt::Async<SensorValues> tray_sensor_values(const sidecar::EngineShared& shared, const schema::TraySettings& tray) {
  SensorValues values;
  if (!tray_needs_sensors(tray)) co_return values;
  auto ids = tray_sensor_ids(tray);
  auto telemetry = shared.telemetry;
  auto locked = co_await telemetry->mutex.lock();
  for (const auto& id : ids) {
    // An id without a reading is left out instead of stored as 0, and the tray then shows "--".
    if (auto value = telemetry->cache().values.find(id)) values[id] = *value;
  }
  co_return values;
}

rt::Async<std::string> get_ui_settings(App& app) {
  schema::UiSettings ui;
  {
    auto locked = co_await app.state().lock();
    ui = locked->ui;
  }
  co_return schema::serialize_ui_settings(ui);
}

rt::Async<Status> set_ui_settings(App& app, schema::UiSettings ui) {
  sidecar::SettingsSave save;
  sidecar::EngineShared shared;
  bool language_changed = false;
  schema::TraySettings tray;
  std::string lang;
  schema::UiSettings before;
  schema::UiSettings stored;
  {
    auto locked = co_await app.state().lock();
    language_changed = locked->ui.ui_lang != ui.ui_lang;
    before = locked->ui;
    stored = ui;
    locked->ui = std::move(ui);
    save.request.config = locked->config;
    save.request.ui = locked->ui;
    save.request.active_profile = locked->active_profile;
    // Raised under the same lock that swaps the record, so a later change always carries a higher
    // revision than an earlier one.
    save.request.revision = ++locked->save_revision;
    save.read_only = locked->settings_read_only;
    tray = locked->ui.tray;
    lang = locked->ui.ui_lang;
    shared = locked->supervisor.shared();
  }
  auto saving = sidecar::persist_settings_async(app.supervision(), std::move(save));
  auto saved = co_await std::move(saving);
  if (!saved) {
    // A change the disk refused is taken back whole (unless another came on top of it, whose own
    // save then carries both): the page, the tray and a restart all find the settings in force.
    auto locked = co_await app.state().lock();
    if (locked->ui == stored) locked->ui = std::move(before);
    co_return saved;
  }

  auto tune = tray_tune_status(sidecar::tune_state_snapshot(*shared.tune));
  auto tray_lang = tray_language(lang);
  if (app.has_shell()) {
    auto& trays = app.shell().trays();
    if (language_changed) rebuild_tray_menu(trays, app.tray_cache(), tray_lang, tune_is_active(tune));
    auto reading = tray_sensor_values(shared, tray);
    auto values = co_await std::move(reading);
    // Forgetting what was last shown forces every icon and tooltip to be redone, even where no
    // value changed.
    app.tray_icon_state().reset();
    update_tray_icons(app.tray_icon_state(), trays, app.context().default_icon, tray, values,
                      tune_tray_tooltip(tune, tray_lang));
  }
  co_return saved;
}

}  // namespace kestrova::app
