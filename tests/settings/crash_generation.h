#pragma once

// The settings of one generation of the crash-safety loop: recognisable, and of a size that
// changes from one generation to the next, so that a torn write cannot pass for a whole one.

#include <cstdint>

#include "schema/settings.h"
#include "settings/settings_file.h"

namespace kestrova::settings::test_support {

inline SettingsSaveRequest save_for_generation(std::uint64_t generation, std::uint64_t revision) {
  schema::KestrovaConfig config = schema::default_control_config();
  config.engine.tick_rate_hz = static_cast<std::uint32_t>(generation);
  for (std::uint64_t i = 0; i < generation % 5; ++i) {
    schema::ChannelConfig channel = schema::default_channel_config();
    channel.channel_id = "ch" + std::to_string(i);
    channel.name = "Channel " + std::to_string(generation);
    config.channels.push_back(std::move(channel));
  }
  SettingsSaveRequest request;
  request.config = std::move(config);
  request.active_profile = "gen-" + std::to_string(generation);
  request.revision = revision;
  return request;
}

// 0 for the defaults (no save yet).
inline std::uint64_t generation_of(const schema::Settings& settings) {
  if (!settings.active_profile.starts_with("gen-")) return 0;
  return settings.config.engine.tick_rate_hz;
}

}  // namespace kestrova::settings::test_support
