/*
 * Decides the state of the engine link and turns the health structs into JSON. Each `schema()`
 * pairs a struct's members with their JSON keys, and the serialize functions at the end hand a
 * struct to the generic codec in `schema/codec.h`. The smaller records are also members of
 * `HealthSnapshot`, directly, as optionals or in lists, so changing a key in one of them changes
 * the snapshot too. Apart from the tables, each built on first use, nothing is shared between
 * calls.
 */
#include "pipe/health.h"

namespace kestrova::pipe {

using schema::field;
using schema::Record;

// The first test that matches decides, so the order ranks the states: with the link down the
// answer is `Offline`, even if a fail-safe is recorded or the last loop age is stale.
LinkHealth link_health(bool link_up, bool failsafe_recorded, std::optional<std::uint64_t> loop_age_ms,
                       std::uint64_t stale_ms) {
  if (!link_up) return LinkHealth::Offline;
  // Outranks the loop age: a recorded fail-safe gives `Degraded` even when the loop has just run.
  if (failsafe_recorded) return LinkHealth::Degraded;
  // The limit itself counts as stale: with `stale_ms` at 3000, an age of 2999 is still `Connected`
  // and 3000 is `Degraded`. An age not reported skips this test, and a limit of 0 makes every
  // reported age stale.
  if (loop_age_ms && *loop_age_ms >= stale_ms) return LinkHealth::Degraded;
  return LinkHealth::Connected;
}

// The function-local static is built once, on the first call, even with several threads calling,
// so the returned reference can be kept. The quoted keys are what readers of the JSON see: a
// member can be renamed freely, its key cannot.
const Record<LastFailsafe>& LastFailsafe::schema() {
  static const Record<LastFailsafe> record("LastFailsafe", {
      field<&LastFailsafe::reason>("reason"),
      field<&LastFailsafe::reverted>("reverted"),
      field<&LastFailsafe::at_ms>("atMs"),
      field<&LastFailsafe::partial>("partial"),
  });
  return record;
}

const Record<EngineVersions>& EngineVersions::schema() {
  static const Record<EngineVersions> record("EngineVersions", {
      field<&EngineVersions::app>("app"),
      field<&EngineVersions::engine>("engine"),
      field<&EngineVersions::lhm>("lhm"),
      field<&EngineVersions::pawnio>("pawnio"),
  });
  return record;
}

const Record<SentinelGuardStatus>& SentinelGuardStatus::schema() {
  static const Record<SentinelGuardStatus> record("SentinelGuardStatus", {
      field<&SentinelGuardStatus::active>("active"),
      field<&SentinelGuardStatus::actuated>("actuated"),
      field<&SentinelGuardStatus::kind>("kind"),
      field<&SentinelGuardStatus::sensor_id>("sensorId"),
      field<&SentinelGuardStatus::since_ms>("sinceMs"),
  });
  return record;
}

const Record<SentinelFaultStatus>& SentinelFaultStatus::schema() {
  static const Record<SentinelFaultStatus> record("SentinelFaultStatus", {
      field<&SentinelFaultStatus::kind>("kind"),
      field<&SentinelFaultStatus::channel_id>("channelId"),
  });
  return record;
}

// `guard` is optional while `faults`, `bad` and `floors` are lists: no guard is written as null,
// but nothing listed as an empty list.
const Record<SentinelStatus>& SentinelStatus::schema() {
  static const Record<SentinelStatus> record("SentinelStatus", {
      field<&SentinelStatus::available>("available"),
      field<&SentinelStatus::enabled>("enabled"),
      field<&SentinelStatus::lab>("lab"),
      field<&SentinelStatus::state>("state"),
      field<&SentinelStatus::guard>("guard"),
      field<&SentinelStatus::faults>("faults"),
      field<&SentinelStatus::bad>("bad"),
      field<&SentinelStatus::floors>("floors"),
  });
  return record;
}

const Record<SmartFaultStatus>& SmartFaultStatus::schema() {
  static const Record<SmartFaultStatus> record("SmartFaultStatus", {
      field<&SmartFaultStatus::reason>("reason"),
      field<&SmartFaultStatus::since_ms>("sinceMs"),
  });
  return record;
}

// A default `SmartStatus` has empty text for `mode`, `state` and `confidence`, unlike
// `SentinelStatus`, whose `state` starts as "off".
const Record<SmartStatus>& SmartStatus::schema() {
  static const Record<SmartStatus> record("SmartStatus", {
      field<&SmartStatus::available>("available"),
      field<&SmartStatus::version>("version"),
      field<&SmartStatus::mode>("mode"),
      field<&SmartStatus::state>("state"),
      field<&SmartStatus::paused_by>("pausedBy"),
      field<&SmartStatus::warning>("warning"),
      field<&SmartStatus::fault>("fault"),
      field<&SmartStatus::confidence>("confidence"),
  });
  return record;
}

// `health` names its codec, `EnumWord`, and so goes out as a word from the `WordsOf` table in the
// header, such as "degraded". A new `LinkHealth` value needs its word there.
const Record<HealthSnapshot>& HealthSnapshot::schema() {
  static const Record<HealthSnapshot> record("HealthSnapshot", {
      field<&HealthSnapshot::health, schema::EnumWord<LinkHealth>>("health"),
      field<&HealthSnapshot::loop_age_ms>("loopAgeMs"),
      field<&HealthSnapshot::failsafe>("failsafe"),
      field<&HealthSnapshot::service>("service"),
      field<&HealthSnapshot::elevated>("elevated"),
      field<&HealthSnapshot::pawn_io_installed>("pawnIoInstalled"),
      field<&HealthSnapshot::controllable_count>("controllableCount"),
      field<&HealthSnapshot::gated_channels>("gatedChannels"),
      field<&HealthSnapshot::controls_owned>("controlsOwned"),
      field<&HealthSnapshot::fights>("fights"),
      field<&HealthSnapshot::conflictors_info>("conflictorsInfo"),
      field<&HealthSnapshot::versions>("versions"),
      field<&HealthSnapshot::manual>("manual"),
      field<&HealthSnapshot::released>("released"),
      field<&HealthSnapshot::emergency>("emergency"),
      field<&HealthSnapshot::conflictors>("conflictors"),
      field<&HealthSnapshot::stale_ms>("staleMs"),
      field<&HealthSnapshot::sentinel>("sentinel"),
      field<&HealthSnapshot::smart>("smart"),
      field<&HealthSnapshot::engine_start>("engineStart"),
  });
  return record;
}

std::string serialize_health_snapshot(const HealthSnapshot& snapshot) { return schema::to_compact(snapshot); }
// This and the functions below write into the caller's writer, so a record can become part of a
// larger document; only the snapshot is returned as text of its own.
void serialize_failsafe_record(const LastFailsafe& failsafe, json::Writer& w) { schema::write(failsafe, w); }
void serialize_versions(const EngineVersions& versions, json::Writer& w) { schema::write(versions, w); }
void serialize_sentinel_status(const SentinelStatus& status, json::Writer& w) { schema::write(status, w); }
void serialize_smart_status(const SmartStatus& status, json::Writer& w) { schema::write(status, w); }

}  // namespace kestrova::pipe
