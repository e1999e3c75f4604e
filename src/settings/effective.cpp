/*
 * Builds the configuration the engine gets from the stored one and a profile name, working on a
 * copy throughout. Overrides go in first and the limits follow, so a profile cannot get round the
 * pump floors. The sorted form, the values sent as JSON and the comparison of two configurations
 * are all built on that result. Apart from this, the automatic profile switch is decided from a
 * small memory that the caller keeps between passes.
 */
#include "settings/effective.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "schema/sentinel_config.h"
#include "schema/smart.h"
#include "settings/json_merge.h"
#include "text/ascii.h"

namespace kestrova::settings {

namespace {

// The members of a channel override that take effect.
constexpr std::array<std::string_view, 6> kOverrideKeys{"mix", "slew", "gust", "curve", "output", "feedForward"};

constexpr double kPumpFloorPct = 30.0;
constexpr double kPumpFallbackFloorPct = 60.0;
constexpr double kFullPct = 100.0;

bool is_pump(std::string_view kind) { return text::equal_ignoring_ascii_case(kind, "pump"); }

// A finite duty raised to `floor`; anything else becomes full duty.
double floored(double pct, double floor) { return std::isfinite(pct) ? std::max(pct, floor) : kFullPct; }

// An empty name means no profile and is not looked up. The pointer leads into `config`, which must
// outlive its use.
const schema::ProfileConfig* find_profile(const schema::KestrovaConfig& config, std::string_view name) {
  if (name.empty()) return nullptr;
  auto it = config.profiles.find(std::string(name));
  return it == config.profiles.end() ? nullptr : &it->second;
}

void apply_override(schema::ChannelConfig& channel, const json::Value& override_value) {
  json::Value merged = schema::channel_config_to_value(channel);
  // Only the listed members are carried over, and a null among them is dropped, since the merge
  // would otherwise write it over the stored section. An override that is not an object leaves
  // this empty and changes nothing.
  json::Object source;
  if (override_value.is_object()) {
    for (const auto key : kOverrideKeys) {
      const json::Value* member = override_value.find(key);
      if (member && !member->is_null()) source.set(std::string(key), *member);
    }
  }
  // Objects merge member by member, so an override naming one member of `output` keeps the others,
  // while an array is replaced whole.
  merge_json_value(merged, json::Value(std::move(source)));
  // An override the channel cannot take (a curve given as text) leaves that channel as stored.
  if (auto read_back = schema::read_channel_config_value(merged)) channel = std::move(*read_back);
}

}  // namespace

const ErrorLines& standard_error() {
  static const ErrorLines lines = [](std::string_view line) {
    // A string_view need not end in a zero byte, so the length is passed as the precision, which
    // printf takes as an int.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  return lines;
}

schema::KestrovaConfig effective_config(const schema::KestrovaConfig& config, std::string_view profile,
                                        const ErrorLines& errors) {
  schema::KestrovaConfig out = config;
  const schema::ProfileConfig* chosen = find_profile(config, profile);

  if (chosen && !chosen->channel_overrides.empty()) {
    for (auto& channel : out.channels) {
      auto it = chosen->channel_overrides.find(channel.channel_id);
      if (it != chosen->channel_overrides.end()) apply_override(channel, it->second);
    }
  }
  // Runs after the overrides, and for every channel whether or not a profile was found.
  for (auto& channel : out.channels) apply_pump_rules(channel);
  schema::clamp_sentinel_limits(out.sentinel);

  if (chosen) {
    if (chosen->smart && !out.smart.too_new()) schema::apply_profile_smart(out.smart, *chosen->smart);
    out.engine.profile_active = std::string(profile);
  } else {
    // A name that matches no profile counts as none, and clears any active profile copied from the
    // stored configuration.
    out.engine.profile_active.reset();
  }
  // Comes after the profile's smart override so that its values are normalised too.
  out.smart = schema::normalise_effective_smart(out.smart);

  if (out.virtual_sensors.size() > kEngineVirtualSensorLimit) {
    errors("[kestrova] virtualSensors: " + std::to_string(out.virtual_sensors.size()) + " entries, only the first " +
           std::to_string(kEngineVirtualSensorLimit) + " go to the engine");
    // The first entries win: of 300, the last 44 are dropped.
    out.virtual_sensors.resize(kEngineVirtualSensorLimit);
  }
  return out;
}

void apply_pump_rules(schema::ChannelConfig& channel) {
  if (!is_pump(channel.kind)) return;
  // A point at 20 becomes 30, one at 45 stays, and one that is not finite becomes 100.
  for (auto& point : channel.curve.points) point.pwm_pct = floored(point.pwm_pct, kPumpFloorPct);
  auto& output = channel.output;
  output.stop_pct = 0.0;
  // The finite check comes first because clamping a NaN gives NaN back. A maximum of 20 becomes 30
  // and one of 150 becomes 100.
  output.max_pct = std::clamp(std::isfinite(output.max_pct) ? output.max_pct : kFullPct, kPumpFloorPct, kFullPct);
  const double start = std::isfinite(output.min_start_pct) ? output.min_start_pct : kPumpFloorPct;
  // Needs the maximum settled above, as the start duty may not pass it: with a maximum of 50, a
  // start of 80 becomes 50 and one of 10 becomes 30.
  output.min_start_pct = std::min(std::max(start, kPumpFloorPct), output.max_pct);
  channel.emergency.pwm_pct = floored(channel.emergency.pwm_pct, kPumpFallbackFloorPct);
  channel.dropout_fallback_pct = floored(channel.dropout_fallback_pct, kPumpFallbackFloorPct);
}

schema::KestrovaConfig sorted_effective_config(const schema::KestrovaConfig& config, std::string_view profile,
                                               const ErrorLines& errors) {
  schema::KestrovaConfig effective = effective_config(config, profile, errors);
  // Sorted last, because an override can bring in a curve of its own.
  schema::sort_curve_points(effective);
  return effective;
}

ControlConfigValue control_config_value(std::string_view profile, const schema::KestrovaConfig& config,
                                        const ErrorLines& errors) {
  const schema::KestrovaConfig effective = sorted_effective_config(config, profile, errors);
  return {schema::to_value(effective.channels), schema::to_value(effective.virtual_sensors)};
}

bool control_config_differs(const schema::KestrovaConfig& in_force, const schema::KestrovaConfig& next,
                            std::string_view profile, const ErrorLines& errors) {
  // Both sides are built for the same profile, so an edit to a channel member that this profile
  // overrides with a fixed value does not count as a difference. Each side may write its own
  // warning line.
  const ControlConfigValue a = control_config_value(profile, in_force, errors);
  const ControlConfigValue b = control_config_value(profile, next, errors);
  return !(a.channels == b.channels) || !(a.virtual_sensors == b.virtual_sensors);
}

std::vector<std::string> profile_smart_fields(const schema::KestrovaConfig& config, std::string_view profile) {
  const schema::ProfileConfig* chosen = find_profile(config, profile);
  if (config.smart.too_new() || !chosen || !chosen->smart) return {};
  std::vector<std::string> fields;
  if (chosen->smart->ceiling_c) fields.emplace_back("ceilingC");
  if (chosen->smart->character) fields.emplace_back("character");
  if (chosen->smart->noise.cap_dba) fields.emplace_back("noise.capDba");
  return fields;
}

std::optional<AutoSwitch> track_auto_switch_profile(AutoSwitchMemory& memory, std::string_view matched,
                                                    std::string_view current,
                                                    const std::map<std::string, schema::ProfileConfig>& profiles) {
  // The rules say what they said last time: a profile the user picked since then stays.
  if (memory.last_matched && *memory.last_matched == matched) return std::nullopt;
  // Stored before any return below, so a rule naming a missing profile is considered once and not
  // again on each pass.
  memory.last_matched = std::string(matched);

  if (matched.empty()) {
    // The remembered profile is used up here, so the next match starts a new memory.
    std::optional<std::string> restore = std::move(memory.restore);
    memory.restore.reset();
    if (!restore) return std::nullopt;
    // If the remembered profile has been deleted since, the switch goes back to no profile.
    std::string target = profiles.contains(*restore) ? *restore : std::string();
    if (target == current) return std::nullopt;
    return AutoSwitch{std::move(target), false};
  }

  if (!profiles.contains(std::string(matched))) return std::nullopt;
  // Set only by the first match. From "A", rules naming "B", then "C", then nothing lead back to
  // "A", not to "B".
  if (!memory.restore) memory.restore = std::string(current);
  if (matched == current) return std::nullopt;
  return AutoSwitch{std::string(matched), true};
}

}  // namespace kestrova::settings
