/*
 * Builds the tables that tie profiles and their selection rules to JSON member names, each once on
 * first use.
 */
#include "schema/profile.h"

namespace kestrova::schema {

// ProfileSmartRule governs smart in place of the default rule for its type; channelOverrides uses
// the default one.
const Record<ProfileConfig>& ProfileConfig::schema() {
  static const Record<ProfileConfig> record("ProfileConfig", {
      field<&ProfileConfig::channel_overrides>("channelOverrides"),
      omitted_when_absent<&ProfileConfig::smart, ProfileSmartRule>("smart"),
  });
  return record;
}

const Record<ProfileMatch>& ProfileMatch::schema() {
  static const Record<ProfileMatch> record("ProfileMatch", {
      field<&ProfileMatch::process>("process"),
      field<&ProfileMatch::fullscreen>("fullscreen"),
  });
  return record;
}

const Record<ProfileRule>& ProfileRule::schema() {
  static const Record<ProfileRule> record("ProfileRule", {
      field<&ProfileRule::match>("match"),
      field<&ProfileRule::profile>("profile"),
  });
  return record;
}

}  // namespace kestrova::schema
