#pragma once

// The small records at the root of the control configuration.

#include <cstdint>
#include <optional>
#include <string>

#include "schema/codec.h"

namespace kestrova::schema {

struct EngineConfig {
  std::uint32_t tick_rate_hz = 4;
  std::uint32_t telemetry_interval_ms = 1000;
  std::uint32_t stale_ms = 5000;
  bool revert_on_disconnect = false;
  bool released = false;
  bool boot_control = false;
  // Never the empty text: an empty text reads as absent.
  std::optional<std::string> profile_active;

  bool operator==(const EngineConfig&) const = default;
  static const Record<EngineConfig>& schema();
};

struct NoiseBudgetConfig {
  bool enabled = false;
  double target_dba = 30.0;
  double hold_temp_c = 80.0;

  bool operator==(const NoiseBudgetConfig&) const = default;
  static const Record<NoiseBudgetConfig>& schema();
};

struct AutoTuneConfig {
  bool enabled = false;
  bool observe_only = true;

  bool operator==(const AutoTuneConfig&) const = default;
  static const Record<AutoTuneConfig>& schema();
};

}  // namespace kestrova::schema
