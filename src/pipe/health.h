#pragma once

// What the interface is shown of the engine's health: the payload of `engine-health` and the
// reply of `get_engine_health_snapshot`. The supervision fills it from its engine status; every
// key is always written, absent values as null.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pipe/channel_status.h"
#include "schema/codec.h"

namespace kestrova::pipe {

enum class LinkHealth : std::uint8_t { Offline, Connected, Degraded };

// Offline while the link is down; connected while it is up with no fail-safe recorded and a loop
// age not reported or below the staleness limit; degraded otherwise.
LinkHealth link_health(bool link_up, bool failsafe_recorded, std::optional<std::uint64_t> loop_age_ms,
                       std::uint64_t stale_ms);

struct LastFailsafe {
  std::string reason;
  std::vector<std::string> reverted;
  std::uint64_t at_ms = 0;
  bool partial = false;

  bool operator==(const LastFailsafe&) const = default;
  static const schema::Record<LastFailsafe>& schema();
};

struct EngineVersions {
  std::string app;
  std::optional<std::string> engine;
  std::optional<std::string> lhm;
  std::optional<std::string> pawnio;

  bool operator==(const EngineVersions&) const = default;
  static const schema::Record<EngineVersions>& schema();
};

struct SentinelGuardStatus {
  bool active = false;
  bool actuated = false;
  std::string kind;
  std::optional<std::string> sensor_id;
  std::uint64_t since_ms = 0;

  bool operator==(const SentinelGuardStatus&) const = default;
  static const schema::Record<SentinelGuardStatus>& schema();
};

struct SentinelFaultStatus {
  std::string kind;
  std::string channel_id;

  bool operator==(const SentinelFaultStatus&) const = default;
  static const schema::Record<SentinelFaultStatus>& schema();
};

// The initial value is the status of no usable Sentinel section: "off", nothing listed.
struct SentinelStatus {
  bool available = false;
  bool enabled = false;
  bool lab = false;
  std::string state = "off";
  std::optional<SentinelGuardStatus> guard;
  std::vector<SentinelFaultStatus> faults;
  std::vector<std::string> bad;
  std::vector<std::string> floors;

  bool operator==(const SentinelStatus&) const = default;
  static const schema::Record<SentinelStatus>& schema();
};

struct SmartFaultStatus {
  std::string reason;
  std::uint64_t since_ms = 0;

  bool operator==(const SmartFaultStatus&) const = default;
  static const schema::Record<SmartFaultStatus>& schema();
};

struct SmartStatus {
  bool available = false;
  std::uint32_t version = 0;
  std::string mode;
  std::string state;
  std::optional<std::string> paused_by;
  std::optional<std::string> warning;
  std::optional<SmartFaultStatus> fault;
  std::string confidence;

  bool operator==(const SmartStatus&) const = default;
  static const schema::Record<SmartStatus>& schema();
};

struct HealthSnapshot {
  LinkHealth health = LinkHealth::Offline;
  std::optional<std::uint64_t> loop_age_ms;
  std::optional<LastFailsafe> failsafe;
  std::string service = "unknown";
  bool elevated = false;
  std::optional<bool> pawn_io_installed;
  std::uint32_t controllable_count = 0;
  std::vector<std::string> gated_channels;
  std::vector<std::string> controls_owned;
  std::vector<EngineFight> fights;
  std::vector<ConflictorInfo> conflictors_info;
  EngineVersions versions;
  // Output id to its manual duty, %.
  std::map<std::string, double> manual;
  bool released = false;
  bool emergency = false;
  std::vector<std::string> conflictors;
  std::uint64_t stale_ms = 0;
  SentinelStatus sentinel;
  SmartStatus smart;
  // While no engine is linked: what the program's own start of the engine came to ("starting",
  // "missing", "failed"); null otherwise.
  std::optional<std::string> engine_start;

  bool operator==(const HealthSnapshot&) const = default;
  static const schema::Record<HealthSnapshot>& schema();
};

std::string serialize_health_snapshot(const HealthSnapshot& snapshot);
void serialize_failsafe_record(const LastFailsafe& failsafe, json::Writer& w);
void serialize_versions(const EngineVersions& versions, json::Writer& w);
void serialize_sentinel_status(const SentinelStatus& status, json::Writer& w);
void serialize_smart_status(const SmartStatus& status, json::Writer& w);

}  // namespace kestrova::pipe

template <>
struct kestrova::schema::WordsOf<kestrova::pipe::LinkHealth> {
  static constexpr std::string_view name = "LinkHealth";
  static constexpr std::pair<kestrova::pipe::LinkHealth, std::string_view> words[] = {
      {kestrova::pipe::LinkHealth::Offline, "offline"},
      {kestrova::pipe::LinkHealth::Connected, "connected"},
      {kestrova::pipe::LinkHealth::Degraded, "degraded"},
  };
};
