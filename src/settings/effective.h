#pragma once

// The effective configuration: what the engine receives for one profile. A copy of the stored
// configuration with the profile's channel overrides merged in, the pump floors and Sentinel
// limits enforced, the profile's smart override applied and the virtual sensors cut to what the
// engine takes. The stored configuration is never changed.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "schema/channel.h"
#include "schema/config.h"
#include "schema/profile.h"

namespace kestrova::settings {

// The engine refuses more virtual sensors than this.
inline constexpr std::size_t kEngineVirtualSensorLimit = 256;

// Where the few warnings that go to standard error only (never to the program log) are written,
// one line at a time without its line feed.
using ErrorLines = std::function<void(std::string_view line)>;
// Writes each line and a line feed to the process's standard error.
const ErrorLines& standard_error();

schema::KestrovaConfig effective_config(const schema::KestrovaConfig& config, std::string_view profile,
                                        const ErrorLines& errors = standard_error());
// The configuration the engine runs for `profile`: the effective one, curve points in order.
schema::KestrovaConfig sorted_effective_config(const schema::KestrovaConfig& config, std::string_view profile,
                                               const ErrorLines& errors = standard_error());

// The floors of a pump channel (kind "pump" in any ASCII case): it never stops, never runs below
// 30 %, and falls back to at least 60 %. Other channels are left alone.
void apply_pump_rules(schema::ChannelConfig& channel);

// What the effective configuration of `profile` sends as channels (curve points sorted) and as
// virtual sensors. Our writers cannot fail, so both are always there.
struct ControlConfigValue {
  json::Value channels;
  json::Value virtual_sensors;
};
ControlConfigValue control_config_value(std::string_view profile, const schema::KestrovaConfig& config,
                                        const ErrorLines& errors = standard_error());

// True when the two configurations would send different channels or virtual sensors for
// `profile`; the order of curve points and everything else of the configurations do not count.
bool control_config_differs(const schema::KestrovaConfig& in_force, const schema::KestrovaConfig& next,
                            std::string_view profile, const ErrorLines& errors = standard_error());

// The smart settings the profile overrides, in the order "ceilingC", "character",
// "noise.capDba"; empty when the profile has no override or the smart section is held as newer.
std::vector<std::string> profile_smart_fields(const schema::KestrovaConfig& config, std::string_view profile);

// The automatic profile switch's memory from one pass to the next; both absent at start-up.
struct AutoSwitchMemory {
  // The profile the rules named at the previous pass (empty: none matched).
  std::optional<std::string> last_matched;
  // The profile in force before the rules first switched away from it.
  std::optional<std::string> restore;

  bool operator==(const AutoSwitchMemory&) const = default;
};

struct AutoSwitch {
  std::string profile;
  // True for a switch to a rule's profile, false for the switch back once no rule matches.
  bool to_rule = false;

  bool operator==(const AutoSwitch&) const = default;
};

// The switch one pass of the automatic profile switch makes, if any. `matched` is the profile of
// the first matching rule (empty when none), `current` the profile in force.
std::optional<AutoSwitch> track_auto_switch_profile(AutoSwitchMemory& memory, std::string_view matched,
                                                    std::string_view current,
                                                    const std::map<std::string, schema::ProfileConfig>& profiles);

}  // namespace kestrova::settings
