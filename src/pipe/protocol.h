#pragma once

// What travels on the engine pipe: one JSON value per line, in both directions.
//
// The program writes request lines (`encode_engine_command`): a compact object whose members are
// `id`, `cmd` and then the fields of the request kind, every field always written (an absent
// optional as null). The engine writes replies (`Response`) and unsolicited events (`Event`, the
// records of pipe/events.h); `parse_engine_line` tells them apart and reads them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/result.h"
#include "json/value.h"
#include "pipe/events.h"
#include "schema/codec.h"
#include "schema/config.h"

namespace kestrova::pipe {

// The load helper at the start of a test, sent as `helper` of `tuneBegin`. Only ever written.
struct HelperInfo {
  std::uint32_t pid = 0;
  std::uint64_t started_at_ms = 0;
  std::string isa;
  std::uint32_t workers = 0;
  bool gpu_ok = false;
  std::optional<std::string> gpu_name;

  bool operator==(const HelperInfo&) const = default;
  static const schema::Record<HelperInfo>& schema();
};

// How the load helper is doing during a test, sent as `helper` of `tuneLease`. Only ever written.
struct HelperLiveness {
  bool alive = false;
  std::optional<std::uint64_t> status_age_ms;
  std::optional<double> cpu_duty;
  std::optional<double> gpu_duty;
  std::optional<std::string> cpu_mode;
  std::optional<std::string> gpu_mode;
  std::optional<std::string> err;

  bool operator==(const HelperLiveness&) const = default;
  static const schema::Record<HelperLiveness>& schema();
};

void serialize_helper_info(const HelperInfo& info, std::string& out);
void serialize_helper_liveness(const HelperLiveness& liveness, std::string& out);

// The request kinds, each with its fields in the order they are written.
namespace cmd {
struct Enumerate {};
struct Subscribe {
  std::uint32_t interval_ms = 0;
  std::vector<std::string> sensors;
};
// Kept in the vocabulary; nothing sends it.
struct Unsubscribe {};
struct SetControlConfig {
  schema::KestrovaConfig config;
};
struct SetManual {
  std::string control;
  double duty = 0;
  std::uint64_t hold_ms = 0;
};
struct ClearManual {
  std::string control;
};
struct Identify {
  std::string control;
  std::uint64_t hold_ms = 0;
};
struct IdentifyStop {
  std::string control;
};
struct Calibrate {
  std::string control;
  std::uint32_t steps = 0;
  std::uint64_t dwell_ms = 0;
};
struct CalibrateCancel {
  std::string control;
};
struct CalibrateBatch {
  std::vector<std::string> controls;
  std::uint32_t steps = 0;
  std::uint64_t dwell_ms = 0;
};
struct Emergency {
  bool on = false;
};
struct Ping {};
// Kept in the vocabulary; nothing sends it.
struct SetWatchdog {
  std::uint32_t stale_ms = 0;
  bool revert_on_disconnect = false;
};
struct Shutdown {};
struct InjectSensor {
  std::string sensor_id;
  std::string mode;
  std::optional<double> value;
  std::uint64_t ttl_ms = 0;
};
struct SmartPlan {
  json::Value scenario;
};
struct SmartReset {};
struct SmartRecorderDump {};
struct TunePreflight {
  std::string kind;
};
struct TuneBegin {
  std::string kind;
  std::uint32_t lease_ms = 0;
  HelperInfo helper;
  std::optional<double> room_temp_c;
  bool hardware_changed = false;
  std::optional<json::Value> drill;
  bool allow_busy = false;
};
struct TuneLease {
  std::string tune_id;
  HelperLiveness helper;
};
struct TuneAbort {
  std::string tune_id;
  std::string reason;
  std::string detail;
};
struct TuneReport {
  std::string tune_id;
};
}  // namespace cmd

using EngineCommand =
    std::variant<cmd::Enumerate, cmd::Subscribe, cmd::Unsubscribe, cmd::SetControlConfig, cmd::SetManual,
                 cmd::ClearManual, cmd::Identify, cmd::IdentifyStop, cmd::Calibrate, cmd::CalibrateCancel,
                 cmd::CalibrateBatch, cmd::Emergency, cmd::Ping, cmd::SetWatchdog, cmd::Shutdown, cmd::InjectSensor,
                 cmd::SmartPlan, cmd::SmartReset, cmd::SmartRecorderDump, cmd::TunePreflight, cmd::TuneBegin,
                 cmd::TuneLease, cmd::TuneAbort, cmd::TuneReport>;

// The `cmd` word of a request.
std::string_view command_word(const EngineCommand& command);

// The request line, final line feed included, or "encode failed: {}". A text that is not valid
// UTF-8 cannot travel on the pipe and is the one thing that makes it fail.
Result<std::string> encode_engine_command(std::uint64_t id, const EngineCommand& command);

// How a request wants its reply handed over.
enum class ReplyForm {
  // Every member other than `id`, `ok` and `error` parsed into `Response::payload`.
  Parsed,
  // The whole reply line as it came, in `Response::text` (`payload` left empty), checked to be one
  // valid JSON object: for replies of many megabytes (a big machine's enumeration), which a
  // record reader walks as text at a fraction of what a parsed copy holds.
  Text,
};

// The engine's reply. `payload` holds every member other than `id`, `ok` and `error`; `text` the
// line itself when the request asked for its reply as text.
struct Response {
  std::uint64_t id = 0;
  bool ok = false;
  std::optional<std::string> error;
  json::Object payload;
  std::string text;

  bool operator==(const Response&) const = default;
};

// An unsolicited message of the engine: the record its tag names (UnknownEvent for any other tag).
using Event = EventRecord;

using InboundLine = std::variant<Event, Response>;

// The ids of the last telemetry frame a link read: a frame of the same ids read with it shares
// them (and reading it updates it).
using FrameIdsMemory = std::shared_ptr<const FrameIds>;

// One line the reader has split off, trimmed and found not empty: an event, a reply, or
// "bad JSON line: {}", "bad event: {}", "bad response: {}".
Result<InboundLine> parse_engine_line(std::string_view line, FrameIdsMemory* memory = nullptr);

// The `id`, `ok` and `error` of a line that parse_engine_line reads as a reply, without a parsed
// copy of the rest (`payload` and `text` left empty); nothing for any other line (an event, a line
// that does not read), which parse_engine_line then reads or names the fault of.
std::optional<Response> read_response_head(std::string_view line);

// The reply's payload, or the engine's refusal: its `error` text as sent, else
// "engine returned ok:false".
Result<json::Object> response_into_result(Response response);
// The same for a reply taken as text: the reply line.
Result<std::string> response_text_into_result(Response response);

}  // namespace kestrova::pipe
