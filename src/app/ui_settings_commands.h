#pragma once

// The interface's own settings: read them, or replace them whole, save them and bring the tray up
// to date with them at once.

#include <string>

#include "app/tray_refresh.h"
#include "json/result.h"
#include "rt/async.h"
#include "schema/ui_settings.h"
#include "sidecar/supervisor.h"
#include "sidecar/tune_state.h"

namespace kestrova::app {

class App;

rt::Async<std::string> get_ui_settings(App& app);

// The record stays in force (and on the tray) whatever the save's outcome; the save's error text.
rt::Async<Status> set_ui_settings(App& app, schema::UiSettings ui);

// What the tray reads of the test's state.
TrayTuneStatus tray_tune_status(const sidecar::TuneState& tune);

// The latest values of the sensors the tray shows; the telemetry is not touched when it shows none.
rt::Async<SensorValues> tray_sensor_values(const sidecar::EngineShared& shared, const schema::TraySettings& tray);

}  // namespace kestrova::app
