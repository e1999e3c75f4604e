/*
 * Builds a sample control configuration and a sample set of UI settings as plain records, without
 * going through the reader, so that a test can write them out and compare what comes back. Each of
 * the two public builders starts from the schema's default factory and overwrites fields, so a
 * field it does not set keeps its default. Odd but representable input is mixed in: repeated list
 * entries, null overrides, thresholds out of order and maps given out of key order. Tests index
 * into the result, so the order of the channels and of their curve points matters.
 */
#include "config_fixture.h"

namespace kestrova::schema::testing {
namespace {

// Both strings arrive by value. The id is copied twice, into channel_id and the name, while the
// kind is moved into the record once it has been compared.
ChannelConfig full_channel(std::string id, std::string kind) {
  ChannelConfig c;
  c.channel_id = id;
  // The quotes inside the name must be escaped in JSON and the accented letter must survive the
  // trip, so a writer or reader that mishandles either breaks the round trip.
  c.name = "Channel \"" + id + "\" \u00e9";
  // This comparison has to stay above the move on the next line, because a moved-from string has
  // an unspecified value. With "fan" the channel is enabled, with "pump" it is not, so the two
  // channels cover both states.
  c.enabled = kind != "pump";
  c.kind = std::move(kind);
  c.mix.op = "weighted";
  // The second source carries 4294967295, the largest value a 32-bit unsigned field can hold. A
  // reader or writer that went through a signed 32-bit integer would change it.
  c.mix.sources = {
      MixSource{.sensor_id = "cpu/tctl", .weight = 0.75, .offset_c = -2.5, .clamp_min_c = 20.0, .clamp_max_c = 110.0,
                .stale_after_ms = 1500},
      MixSource{.sensor_id = "vs:l1", .weight = 0.25, .offset_c = 0.0, .clamp_min_c = -273.0, .clamp_max_c = 150.0,
                .stale_after_ms = 4294967295u},
  };
  // The points are already in rising temperature order, so sorting them would leave the record
  // equal to what was built here.
  c.curve = CurveConfig{.type = "steps",
                        .points = {{30.0, 25.0}, {55.5, 40.0}, {80.0, 100.0}},
                        .hyst_up_c = 1.0,
                        .hyst_down_c = 3.25};
  c.feed_forward = FeedForwardConfig{
      .enabled = true, .source = "cpuLoad", .gain_pct_per_unit = 0.1, .lead_sec = 2.0, .max_boost_pct = 15.0};
  c.slew = SlewConfig{.mode = "rate",
                      .tau_attack_sec = 0.5,
                      .tau_release_sec = 10.0,
                      .up_rate_pct_per_sec = 50.0,
                      .down_rate_pct_per_sec = 2.0};
  // The seed is negative, so it must be written and read as a signed number, unlike the tick and
  // millisecond counts around it.
  c.gust = GustConfig{.enabled = true,
                      .waveform = "sine",
                      .amp_pct = 3.0,
                      .period_sec = 12.0,
                      .jitter = 0.1,
                      .fade_band_pct = 6.0,
                      .seed = -42};
  c.output = OutputConfig{.steps = 8,
                          .min_start_pct = 25.0,
                          .stop_pct = 10.0,
                          .spinup_boost_pct = 60.0,
                          .spinup_ticks = 6,
                          .max_pct = 95.0};
  c.emergency = EmergencyConfig{.temp_c = 92.0, .pwm_pct = 100.0, .clear_hyst_c = 4.0};
  c.dropout_fallback_pct = 70.0;
  c.calibration = CalibrationData{.start_duty = 22,
                                  .min_duty = 16,
                                  .stop_duty = 12,
                                  .rpm_curve = {{20, 0}, {40, 900}, {100, 2100}},
                                  .controllable = true};
  return c;
}

}  // namespace

KestrovaConfig full_config() {
  KestrovaConfig config = default_control_config();
  config.schema_version = 1;
  config.engine = EngineConfig{.tick_rate_hz = 8,
                               .telemetry_interval_ms = 500,
                               .stale_ms = 3000,
                               .revert_on_disconnect = true,
                               .released = false,
                               .boot_control = true,
                               .profile_active = "Quiet"};
  // The third channel is left at its defaults, so the list mixes filled and untouched records.
  // Tests that damage single values use indexes 0 and 1, which are the fan and the pump.
  config.channels = {full_channel("fan1", "fan"), full_channel("pump", "pump"), ChannelConfig{}};
  // One virtual sensor names its inputs and has no sources; the other has both. The empty list
  // must come back as empty.
  config.virtual_sensors = {
      VirtualSensor{.id = "vs:l1", .name = "Loop", .op = "delta", .inputs = {"a", "b"}, .sources = {}},
      VirtualSensor{.id = "vs:l2",
                    .name = "Avg",
                    .op = "avg",
                    .inputs = {"c"},
                    .sources = {MixSource{.sensor_id = "c", .weight = 2.0, .offset_c = 1.0, .clamp_min_c = 0.0,
                                          .clamp_max_c = 100.0, .stale_after_ms = 100}}},
  };
  ProfileConfig quiet;
  // Overrides are held as raw JSON values, so an object, a null and a bare string can sit side by
  // side. "gone" matches no channel id built above, and its entry still has to survive the round
  // trip.
  quiet.channel_overrides = {
      {"fan1", json::Object{{"curve", json::Object{{"hystUpC", 2.0}}}, {"output", json::Array{1, 30.5}}}},
      {"gone", nullptr},
      {"pump", "just a text"},
  };
  quiet.smart = ProfileSmart{.ceiling_c = 70.0, .character = SmartCharacter::Silent, .noise = {.cap_dba = 24.5}};
  // "Quiet" and "quiet" differ only in case and are separate profiles. The entries are also listed
  // out of key order, which the round-trip test relies on when it checks the order in the written
  // text.
  config.profiles = {{"Quiet", quiet}, {"quiet", ProfileConfig{}}, {"Game", ProfileConfig{}}};
  // The first rule names a process, the second has none, so both states of the optional are
  // written and read.
  config.profile_rules = {
      ProfileRule{.match = {.process = "game.exe", .fullscreen = true}, .profile = "Game"},
      ProfileRule{.match = {.process = std::nullopt, .fullscreen = false}, .profile = "Quiet"},
  };
  config.rig.tower_size = "full";
  config.noise_budget = NoiseBudgetConfig{.enabled = true, .target_dba = 32.5, .hold_temp_c = 75.0};
  config.auto_tune = AutoTuneConfig{.enabled = true, .observe_only = false};
  // "zeta" is given before "alpha" so that the written order can be told apart from the order of
  // insertion.
  config.calibrations = {
      {"zeta", CalibrationData{.start_duty = 30, .min_duty = 20, .stop_duty = 15, .rpm_curve = {}, .controllable = false}},
      {"alpha", CalibrationData{.start_duty = 0, .min_duty = 0, .stop_duty = 0, .rpm_curve = {{50, 1200}},
                                .controllable = true}},
  };
  config.sentinel.version = 3;
  config.sentinel.enabled = false;
  config.sentinel.sensors.coolant = "nct/temp3";
  config.sentinel.sensors.tctl = "";
  config.sentinel.limits.coolant_c = 47.5;
  config.sentinel.limits.vrm_c = 90.0;
  config.sentinel.serves = {{"fan1", {"tctl", "vrm"}}, {"pump", {}}};
  config.smart.mode = SmartMode::Active;
  config.smart.character = SmartCharacter::Cool;
  config.smart.ceiling_c = 75.0;
  return config;
}

// Works like full_config for the UI side: defaults first, then overrides, with the same mix of
// ordinary and awkward values.
UiSettings full_ui_settings() {
  UiSettings ui = default_ui_settings();
  ui.ui_lang = "fr";
  ui.default_view = "2d";
  ui.remember_view = false;
  ui.last_view = "2d";
  ui.launch_at_startup = true;
  ui.launch_minimized = true;
  ui.tray.main.mode = "glyph";
  ui.tray.main.sensor = TraySensor{.sensor_id = "cpu/tctl",
                                   .label = "CPU",
                                   .render = "glyph",
                                   .glyph = "cpu",
                                   .base_color = "#FF0000",
                                   .warn = 65.5,
                                   .hot = 80.0,
                                   .crit = 90.0};
  // Here warn is 90 and crit is 80, the reverse of the rising order used for the main tray sensor
  // (65.5, 80, 90). Code that reorders or rejects such thresholds would change this record.
  TraySensor unordered = default_tray_sensor();
  unordered.sensor_id = "gpu";
  unordered.warn = 90.0;
  unordered.crit = 80.0;
  ui.tray.extras = {default_tray_sensor(), unordered};
  // A preset's curve is a raw JSON value, so the number 5 and null are stored as they are next to
  // a proper curve object.
  ui.curve_presets = {
      UserCurvePreset{.name = "Quiet",
                      .curve = json::Object{{"type", "points"},
                                            {"points", json::Array{json::Object{{"tempC", 30}, {"pwmPct", 20.5}}}}}},
      UserCurvePreset{.name = "Odd", .curve = 5},
      UserCurvePreset{.name = "Empty", .curve = nullptr},
  };
  // "a" appears twice; a reader that removed duplicates would return two entries where three were
  // stored.
  ui.hidden_sensors = {"a", "a", "b"};
  ui.pinned_sensors = {"cpu/tctl"};
  ui.channel_labels = {{"fan1", "Front"}, {"b", "Back"}};
  ui.sensor_labels = {{"cpu/tctl", "CPU die"}};
  ui.conflict_notes_dismissed = {"A|B"};
  ui.last_workspace = "smart";
  ui.stage_view = StageViewSettings{.cooling = "graph", .control = "3d", .sensors = "3d", .smart = "graph"};
  return ui;
}

}  // namespace kestrova::schema::testing
