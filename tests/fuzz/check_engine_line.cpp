#include <string>
#include <vector>

#include "log/program_log.h"
#include "fuzz/fuzz_checks.h"
#include "json/reader.h"
#include "json/writer.h"
#include "pipe/events.h"
#include "pipe/hardware.h"
#include "pipe/protocol.h"
#include "pipe/runtime.h"
#include "pipe/supervisor_log.h"
#include "platform/clock.h"

namespace kestrova::fuzz {

std::optional<std::string> check_engine_line(std::string_view input) {
  static platform::SystemClock clock;
  static AppLog log(clock, [] { return std::optional<std::filesystem::path>(); });
  std::optional<std::string> broken;
  pipe::SupervisorLog supervisor_log(log, [&](std::string_view line) {
    if (broken) return;
    if (line.empty() || line.back() != '\n') broken = "a log line without its line feed";
    for (std::size_t i = 0; i + 1 < line.size() && !broken; ++i) {
      auto c = static_cast<unsigned char>(line[i]);
      if (c < 0x20 || c == 0x7F) broken = "a log line with a control character: " + json::to_compact(json::Value(std::string(line)));
    }
  });

  auto parsed = pipe::parse_engine_line(input);
  // A reply asked for as text is taken on its head alone: exactly when the line reads as a reply,
  // with the same id, ok and error.
  auto head = pipe::read_response_head(input);
  const auto* reply = parsed ? std::get_if<pipe::Response>(&*parsed) : nullptr;
  if (head.has_value() != (reply != nullptr)) return "a reply head that disagrees with the parsed line";
  if (head && (head->id != reply->id || head->ok != reply->ok || head->error != reply->error))
    return "a reply head that disagrees with the parsed line";
  if (reply) {
    // The sensor list read straight from the line is the one read from the parsed line.
    std::vector<pipe::HardwareInfo> hardware;
    Result<std::string> expected;
    if (const json::Value* list = reply->payload.find("hardware")) {
      auto read = pipe::read_hardware_list(*list);
      if (read) hardware = std::move(*read);
      else expected = fail(read.error());
    }
    if (expected) expected = pipe::serialize_hardware_reply(hardware);
    if (pipe::hardware_reply_from_line(input) != expected) return "a sensor list read from the text that disagrees with the parsed line";
    if (pipe::hardware_reply_from_line(std::string(input)) != expected)
      return "a sensor list written over its line that disagrees with the parsed line";
  }
  if (const auto* event = parsed ? std::get_if<pipe::Event>(&*parsed) : nullptr) {
    // A frame read against the ids of the frame before (another's, then its own) is the same.
    pipe::FrameIdsMemory memory;
    (void)pipe::parse_engine_line(R"({"event":"telemetry","ts":1,"values":{"a":1,"b":2}})", &memory);
    for (int round = 0; round < 2; ++round) {
      auto again = pipe::parse_engine_line(input, &memory);
      if (!again || !std::holds_alternative<pipe::Event>(*again) || std::get<pipe::Event>(*again) != *event)
        return "a frame read against the last frame's ids that differs from the line";
    }
  }
  if (!parsed) {
    if (!json::is_valid_utf8(parsed.error())) return "an error text that is not valid UTF-8";
    // What the link does with a line it cannot read: one log line naming it.
    supervisor_log.line("engine line dropped: " + parsed.error());
    return broken;
  }
  if (auto* response = std::get_if<pipe::Response>(&*parsed)) {
    (void)pipe::read_ping_runtime(response->payload, 0, supervisor_log);
    if (const json::Value* health = response->payload.find("driverHealth")) (void)pipe::read_driver_health(*health);
    auto result = pipe::response_into_result(std::move(*response));
    if (!result) supervisor_log.line("engine refused: " + result.error());
  } else if (auto* event = std::get_if<pipe::Event>(&*parsed)) {
    if (auto* failsafe = std::get_if<pipe::Failsafe>(event)) supervisor_log.line("engine fail-safe: " + failsafe->reason);
    (void)pipe::event_tag(*event);
  }
  return broken;
}

}  // namespace kestrova::fuzz
