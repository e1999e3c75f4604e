/*
 * Turns the payload of a ping reply into an EngineRuntime and keeps the latest one for concurrent
 * readers. read_ping_runtime takes the members one at a time, so a bad one costs only itself: bad
 * channels and loop timing vanish quietly, while a bad section goes to the log through report.
 * RuntimeSlot then shares the finished record as an immutable snapshot, its mutex guarding only
 * the pointer. The schema and SectionObject describe the same record as JSON.
 */
#include "pipe/runtime.h"

namespace kestrova::pipe {

using schema::field;
using schema::Record;

namespace {

// A section kept as received: an object, or null for none.
struct SectionObject {
  static Result<std::optional<json::Object>> from_value(const json::Value& v) {
    if (v.is_null()) return std::optional<json::Object>();
    if (!v.is_object()) return fail(json::invalid_type(v, "a map"));
    return std::optional<json::Object>(v.as_object());
  }
  static void write(const std::optional<json::Object>& o, json::Writer& w) {
    if (!o) {
      w.null();
      return;
    }
    w.begin_object();
    for (const auto& [key, value] : *o) {
      w.key(key);
      w.value(value);
    }
    w.end_object();
  }
};

// The first `count` Unicode scalar values of UTF-8 text.
std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; pos < text.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Bytes of the form 10xxxxxx continue a scalar and are not counted, so the cut never splits
    // one. With count 1 and the three bytes of "é1", the loop passes both bytes of é and stops at
    // pos 2. Shorter text comes back whole.
    if ((byte & 0xC0) != 0x80 && seen++ == count) break;
  }
  return text.substr(0, pos);
}

// Longest issue text a report carries: a reader error quotes the value it refused, which in a
// large section could otherwise put a megabyte line in the log at every ping.
constexpr std::size_t kReportedIssueScalars = 1000;

// The key depends on the section name alone, such as "smart-malformed", while the message carries
// the issue, which can differ from ping to ping.
void report(SupervisorLog& log, std::string_view name, const std::string& issue) {
  std::string key(name);
  key += "-malformed";
  std::string message = "ping.";
  message += name;
  message += " is malformed (";
  const std::string_view shown = first_scalars(issue, kReportedIssueScalars);
  message += shown;
  if (shown.size() < issue.size()) message += "…";
  message += "); ignored";
  log.issue(key, message);
}

// Missing, null and malformed all end as nullopt; only the log tells the last from the others.
std::optional<json::Object> guarded_section(const json::Object& payload, std::string_view name, std::size_t limit,
                                            SupervisorLog& log) {
  auto section = decode_ping_section(payload, name, limit);
  if (!section) {
    report(log, name, section.error());
    return std::nullopt;
  }
  return std::move(*section);
}

}  // namespace

const Record<EngineRuntime>& EngineRuntime::schema() {
  static const Record<EngineRuntime> record("EngineRuntime", {
      field<&EngineRuntime::ts>("ts"),
      field<&EngineRuntime::channels>("channels"),
      field<&EngineRuntime::loop_stats>("loopStats"),
      field<&EngineRuntime::sentinel>("sentinel"),
      field<&EngineRuntime::smart, SectionObject>("smart"),
      field<&EngineRuntime::tune, SectionObject>("tune"),
      field<&EngineRuntime::boot, SectionObject>("boot"),
      field<&EngineRuntime::crash_recovery, SectionObject>("crashRecovery"),
  });
  return record;
}

Result<std::optional<json::Object>> decode_ping_section(const json::Object& payload, std::string_view name,
                                                        std::size_t limit) {
  const json::Value* member = payload.find(name);
  if (!member || member->is_null()) return std::optional<json::Object>();
  if (!member->is_object()) {
    const std::string text = json::to_compact(*member);
    return fail("not an object: " + std::string(first_scalars(text, 80)));
  }
  // Measures the value written again as compact text, so spacing in the received line does not
  // count. The limit is inclusive: at 16384, a section of 16384 bytes passes and one of 16385
  // fails as "16385 bytes > 16384".
  const std::size_t size = json::to_compact(*member).size();
  if (size > limit) return fail(std::to_string(size) + " bytes > " + std::to_string(limit));
  return std::optional<json::Object>(member->as_object());
}

Result<std::optional<SentinelRuntime>> read_sentinel_runtime_section(const json::Object& payload) {
  const json::Value* member = payload.find("sentinel");
  if (!member || member->is_null()) return std::optional<SentinelRuntime>();
  if (!member->is_object()) return fail("not an object: " + std::string(first_scalars(json::to_compact(*member), 80)));
  TRY_ASSIGN(SentinelRuntime runtime, read_sentinel_runtime(*member));
  return std::optional<SentinelRuntime>(std::move(runtime));
}

EngineRuntime read_ping_runtime(const json::Object& payload, std::uint64_t ts, SupervisorLog& log) {
  EngineRuntime out;
  if (const json::Value* channels = payload.find("channels"); channels && channels->is_object()) {
    for (const auto& [id, value] : channels->as_object()) {
      // Each entry is read separately, so a bad status drops its own id and leaves the other
      // channels. The hint affects only speed, not where an id lands.
      if (auto status = read_channel_status(value)) out.channels.emplace_hint(out.channels.end(), id, std::move(*status));
    }
  }
  if (const json::Value* stats = payload.find("loopStats"); stats && stats->is_object()) {
    if (auto read = read_loop_stats(*stats)) out.loop_stats = std::move(*read);
  }
  if (auto sentinel = read_sentinel_runtime_section(payload)) {
    out.sentinel = std::move(*sentinel);
  } else {
    report(log, "sentinel", sentinel.error());
  }
  out.smart = guarded_section(payload, "smart", kSmartSectionLimit, log);
  out.tune = guarded_section(payload, "tune", kTuneSectionLimit, log);
  out.boot = guarded_section(payload, "boot", kBootSectionLimit, log);
  out.crash_recovery = guarded_section(payload, "crashRecovery", kCrashRecoverySectionLimit, log);
  out.ts = ts;
  return out;
}

std::string serialize_engine_runtime(const EngineRuntime& runtime) { return schema::to_compact(runtime); }

// Starts with an empty record rather than a null pointer, so a snapshot can be dereferenced before
// the first store.
RuntimeSlot::RuntimeSlot() : current_(std::make_shared<const EngineRuntime>()) {}

EngineRuntimeSnapshot RuntimeSlot::copy() const {
  std::lock_guard lock(mutex_);
  return current_;
}

// The record is allocated before the lock is taken, which keeps readers' waits short. `next` must
// stay declared before `lock`: locals are destroyed in reverse order, so the mutex is already free
// when the old record is released.
void RuntimeSlot::store(EngineRuntime runtime) {
  auto next = std::make_shared<const EngineRuntime>(std::move(runtime));
  std::lock_guard lock(mutex_);
  current_.swap(next);
  // The old snapshot is released after the lock, by `next` going out of scope.
}

void RuntimeSlot::reset() { store(EngineRuntime{}); }

}  // namespace kestrova::pipe
