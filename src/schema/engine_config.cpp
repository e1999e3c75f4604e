/*
 * Declares the field tables of three configuration sections, each built on first use and shared
 * afterwards. No field is required, so a missing one keeps its default.
 */
#include "schema/engine_config.h"

namespace kestrova::schema {

const Record<EngineConfig>& EngineConfig::schema() {
  // A bootControl of 1 or null reads as false instead of failing, and an empty profileActive reads
  // as absent, which is written back as null.
  static const Record<EngineConfig> record("EngineConfig", {
      field<&EngineConfig::tick_rate_hz>("tickRateHz"),
      field<&EngineConfig::telemetry_interval_ms>("telemetryIntervalMs"),
      field<&EngineConfig::stale_ms>("staleMs"),
      field<&EngineConfig::revert_on_disconnect>("revertOnDisconnect"),
      field<&EngineConfig::released>("released"),
      field<&EngineConfig::boot_control, TrueOnly>("bootControl"),
      field<&EngineConfig::profile_active, NonEmptyTextOrAbsent>("profileActive"),
  });
  return record;
}

const Record<NoiseBudgetConfig>& NoiseBudgetConfig::schema() {
  // A null targetDba or holdTempC leaves the default in place.
  static const Record<NoiseBudgetConfig> record("NoiseBudgetConfig", {
      field<&NoiseBudgetConfig::enabled>("enabled"),
      float_field<&NoiseBudgetConfig::target_dba>("targetDba"),
      float_field<&NoiseBudgetConfig::hold_temp_c>("holdTempC"),
  });
  return record;
}

const Record<AutoTuneConfig>& AutoTuneConfig::schema() {
  static const Record<AutoTuneConfig> record("AutoTuneConfig", {
      field<&AutoTuneConfig::enabled>("enabled"),
      field<&AutoTuneConfig::observe_only>("observeOnly"),
  });
  return record;
}

}  // namespace kestrova::schema
