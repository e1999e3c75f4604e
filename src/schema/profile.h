#pragma once

// Profiles: named variants of the control configuration (per-channel overrides kept as the JSON
// the user gave, an optional override of three smart settings) and the rules that pick a profile
// from the foreground program.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "schema/codec.h"
#include "schema/smart.h"

namespace kestrova::schema {

struct ProfileConfig {
  // channelId -> the override, whatever JSON the user gave; only an object's channel stages take
  // effect, everything else is carried unchanged.
  std::map<std::string, json::Value> channel_overrides;
  // Left out of what is written while absent.
  std::optional<ProfileSmart> smart;

  bool operator==(const ProfileConfig&) const = default;
  static const Record<ProfileConfig>& schema();
};

struct ProfileMatch {
  // Absent or blank matches any program.
  std::optional<std::string> process;
  std::optional<bool> fullscreen;

  bool operator==(const ProfileMatch&) const = default;
  static const Record<ProfileMatch>& schema();
};

struct ProfileRule {
  ProfileMatch match;
  std::string profile;

  bool operator==(const ProfileRule&) const = default;
  static const Record<ProfileRule>& schema();
};

}  // namespace kestrova::schema
