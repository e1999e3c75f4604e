#pragma once

// Configurations written as JSON text in the effective-configuration and curve-merge suites, and
// the channel members they compare.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"
#include "schema/channel.h"
#include "schema/config.h"

namespace kestrova::settings::test_support {

// The configuration of a test text that must read (the defaults, with a failure, when it does not).
inline schema::KestrovaConfig config_from(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << value.error();
  if (!value) return schema::default_control_config();
  auto config = schema::read_control_config(*value);
  EXPECT_TRUE(config) << config.error();
  return config ? *config : schema::default_control_config();
}

// One member of the channel as compact JSON.
inline std::string member_of(const schema::ChannelConfig& channel, std::string_view key) {
  return json::to_compact(*schema::channel_config_to_value(channel).find(key));
}

// JSON text as a parsed value writes it: members in key order.
inline std::string normal(std::string_view text) { return json::to_compact(*json::parse(text)); }

}  // namespace kestrova::settings::test_support
