#pragma once

// The runtime part of each `ping` reply: channel statuses, loop timing and five guarded
// sections. Each reply gives a whole new EngineRuntime; the supervision keeps it as an immutable
// snapshot so that the commands that read it (one a second and more) only copy a pointer.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "pipe/channel_status.h"
#include "pipe/sentinel_runtime.h"
#include "pipe/supervisor_log.h"
#include "schema/codec.h"

namespace kestrova::pipe {

struct EngineRuntime {
  // When the supervision handled the reply, by its own wall clock.
  std::uint64_t ts = 0;
  std::map<std::string, ChannelStatus> channels;
  std::optional<LoopStats> loop_stats;
  std::optional<SentinelRuntime> sentinel;
  // Sections kept as received, always objects; the interface and the smart and tune commands read
  // them.
  std::optional<json::Object> smart;
  std::optional<json::Object> tune;
  std::optional<json::Object> boot;
  std::optional<json::Object> crash_recovery;

  bool operator==(const EngineRuntime&) const = default;
  static const schema::Record<EngineRuntime>& schema();
};

using EngineRuntimeSnapshot = std::shared_ptr<const EngineRuntime>;

// Compact-text size limits of the sections taken as received.
inline constexpr std::size_t kSmartSectionLimit = 262144;
inline constexpr std::size_t kTuneSectionLimit = 65536;
inline constexpr std::size_t kBootSectionLimit = 16384;
inline constexpr std::size_t kCrashRecoverySectionLimit = 16384;

// The member `name` of a ping payload: nullopt when missing or null, a copy of the object when it
// is one within `limit` bytes of compact text, else the issue text.
Result<std::optional<json::Object>> decode_ping_section(const json::Object& payload, std::string_view name,
                                                        std::size_t limit);

// The `sentinel` member: nullopt when missing or null, the record when it is an object that reads,
// else the issue text (no size limit; a non-object is quoted whole).
Result<std::optional<SentinelRuntime>> read_sentinel_runtime_section(const json::Object& payload);

// Never fails: bad channel entries and a bad `loopStats` are dropped silently, a bad section is
// dropped and reported through `log`.
EngineRuntime read_ping_runtime(const json::Object& payload, std::uint64_t ts, SupervisorLog& log);

std::string serialize_engine_runtime(const EngineRuntime& runtime);

// The stored runtime: replaced whole by each ping reply, the empty runtime before the first and
// after the link drops.
class RuntimeSlot {
 public:
  RuntimeSlot();
  EngineRuntimeSnapshot copy() const;
  void store(EngineRuntime runtime);
  void reset();

 private:
  mutable std::mutex mutex_;
  EngineRuntimeSnapshot current_;
};

}  // namespace kestrova::pipe
