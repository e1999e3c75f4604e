#pragma once

// How the engine's control loop treats each channel, how regularly the loop runs, which outputs
// another program fights it over, and which other fan software it found. Read strictly from the
// engine's replies (object or positional form) and written on unchanged for the interface.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "schema/codec.h"

namespace kestrova::pipe {

struct ChannelStatus {
  std::string level;
  std::string mode;
  std::optional<double> out_pct;
  std::optional<double> curve_pct;
  std::optional<double> target_pct;
  std::optional<double> tmix_c;
  std::uint32_t sources = 0;
  std::uint32_t fresh_sources = 0;
  bool spinup = false;
  bool running = false;
  double floor_pct = 0;
  std::optional<std::string> floor_by;
  bool floor_driving = false;
  std::vector<std::string> serves;
  // The engine derives `serves` itself unless the configuration names the roles.
  bool serves_auto = true;
  std::optional<std::string> tach_id;
  std::optional<double> rpm;
  std::optional<double> expected_rpm;
  std::optional<std::string> fault;
  std::optional<std::string> smart_level;
  std::optional<std::string> smart_why;
  std::optional<double> smart_pct;
  bool rise_limited = false;
  std::optional<double> ff_boost_pct;

  bool operator==(const ChannelStatus&) const = default;
  static const schema::Record<ChannelStatus>& schema();
};

struct LoopStats {
  double window_s = 0;
  std::uint32_t ticks = 0;
  std::uint32_t hal_updates = 0;
  double tick_hz = 0;
  double period_p50_ms = 0;
  double period_p99_ms = 0;
  double period_max_ms = 0;
  double duration_p99_ms = 0;

  bool operator==(const LoopStats&) const = default;
  static const schema::Record<LoopStats>& schema();
};

struct EngineFight {
  std::string control;
  double commanded_pct = 0;
  double actual_pct = 0;
  std::uint64_t since_ms = 0;
  std::vector<std::string> suspects;

  bool operator==(const EngineFight&) const = default;
  static const schema::Record<EngineFight>& schema();
};

struct ConflictorInfo {
  std::string name;
  // "superio", "vendorHub", "rgbOnly" or any other word of the engine, passed on unchanged.
  std::string klass;

  bool operator==(const ConflictorInfo&) const = default;
  static const schema::Record<ConflictorInfo>& schema();
};

Result<ChannelStatus> read_channel_status(const json::Value& v);
Result<LoopStats> read_loop_stats(const json::Value& v);
Result<std::vector<EngineFight>> read_fight_list(const json::Value& v);
Result<std::vector<ConflictorInfo>> read_conflictor_list(const json::Value& v);

void write_channel_status(const ChannelStatus& c, json::Writer& w);
void write_loop_stats(const LoopStats& s, json::Writer& w);
void write_fight_list(const std::vector<EngineFight>& list, json::Writer& w);
void write_conflictor_list(const std::vector<ConflictorInfo>& list, json::Writer& w);

}  // namespace kestrova::pipe
