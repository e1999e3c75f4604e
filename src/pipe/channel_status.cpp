/*
 * Binds the members of four status structs to their JSON names and offers plain functions to read
 * and write them. Each schema() returns one table for its struct, and the read and write functions
 * hand over to the generic schema code, so no field is parsed or printed by hand here. A change to
 * what is exchanged is therefore made in the tables.
 */
#include "pipe/channel_status.h"

namespace kestrova::pipe {

using schema::field;
using schema::Record;

// The table is built on the first call, which C++ makes thread-safe for a local static, and the
// returned reference stays valid until the program ends. The quoted text is the outside name, so
// renaming a member leaves the JSON alone. A new member needs its own entry here, while the
// defaulted operator== picks it up by itself. Entries follow the order in which the struct
// declares its members.
const Record<ChannelStatus>& ChannelStatus::schema() {
  static const Record<ChannelStatus> record("ChannelStatus", {
      field<&ChannelStatus::level>("level"),
      field<&ChannelStatus::mode>("mode"),
      field<&ChannelStatus::out_pct>("outPct"),
      field<&ChannelStatus::curve_pct>("curvePct"),
      field<&ChannelStatus::target_pct>("targetPct"),
      field<&ChannelStatus::tmix_c>("tmixC"),
      field<&ChannelStatus::sources>("sources"),
      field<&ChannelStatus::fresh_sources>("freshSources"),
      field<&ChannelStatus::spinup>("spinup"),
      field<&ChannelStatus::running>("running"),
      field<&ChannelStatus::floor_pct>("floorPct"),
      field<&ChannelStatus::floor_by>("floorBy"),
      field<&ChannelStatus::floor_driving>("floorDriving"),
      field<&ChannelStatus::serves>("serves"),
      field<&ChannelStatus::serves_auto>("servesAuto"),
      field<&ChannelStatus::tach_id>("tachId"),
      field<&ChannelStatus::rpm>("rpm"),
      field<&ChannelStatus::expected_rpm>("expectedRpm"),
      field<&ChannelStatus::fault>("fault"),
      field<&ChannelStatus::smart_level>("smartLevel"),
      field<&ChannelStatus::smart_why>("smartWhy"),
      field<&ChannelStatus::smart_pct>("smartPct"),
      field<&ChannelStatus::rise_limited>("riseLimited"),
      field<&ChannelStatus::ff_boost_pct>("ffBoostPct"),
  });
  return record;
}

// No member here is optional, unlike the readings in ChannelStatus, so a 0 can't be told apart
// from a default that was never filled in.
const Record<LoopStats>& LoopStats::schema() {
  static const Record<LoopStats> record("LoopStats", {
      field<&LoopStats::window_s>("windowS"),
      field<&LoopStats::ticks>("ticks"),
      field<&LoopStats::hal_updates>("halUpdates"),
      field<&LoopStats::tick_hz>("tickHz"),
      field<&LoopStats::period_p50_ms>("periodP50Ms"),
      field<&LoopStats::period_p99_ms>("periodP99Ms"),
      field<&LoopStats::period_max_ms>("periodMaxMs"),
      field<&LoopStats::duration_p99_ms>("durationP99Ms"),
  });
  return record;
}

const Record<EngineFight>& EngineFight::schema() {
  static const Record<EngineFight> record("EngineFight", {
      field<&EngineFight::control>("control"),
      field<&EngineFight::commanded_pct>("commandedPct"),
      field<&EngineFight::actual_pct>("actualPct"),
      field<&EngineFight::since_ms>("sinceMs"),
      field<&EngineFight::suspects>("suspects"),
  });
  return record;
}

// `class` is a C++ keyword, hence the member klass; only the quoted name appears in the JSON.
const Record<ConflictorInfo>& ConflictorInfo::schema() {
  static const Record<ConflictorInfo> record("ConflictorInfo", {
      field<&ConflictorInfo::name>("name"),
      field<&ConflictorInfo::klass>("class"),
  });
  return record;
}

Result<ChannelStatus> read_channel_status(const json::Value& v) { return schema::read_value<ChannelStatus>(v); }
Result<LoopStats> read_loop_stats(const json::Value& v) { return schema::read_value<LoopStats>(v); }
// One Result covers the whole list: the caller gets either the full vector or a single error, not
// a verdict per element.
Result<std::vector<EngineFight>> read_fight_list(const json::Value& v) {
  return schema::read_value<std::vector<EngineFight>>(v);
}
Result<std::vector<ConflictorInfo>> read_conflictor_list(const json::Value& v) {
  return schema::read_value<std::vector<ConflictorInfo>>(v);
}

// None of these writers calls key() itself, so inside an open object the caller writes the key
// first.
void write_channel_status(const ChannelStatus& c, json::Writer& w) { schema::write(c, w); }
void write_loop_stats(const LoopStats& s, json::Writer& w) { schema::write(s, w); }
void write_fight_list(const std::vector<EngineFight>& list, json::Writer& w) { schema::write(list, w); }
void write_conflictor_list(const std::vector<ConflictorInfo>& list, json::Writer& w) { schema::write(list, w); }

}  // namespace kestrova::pipe
