#pragma once

// Hardware-error events: the small XML reading of one event, the seven-day baseline, the
// accounting of new events during a test and the report's `whea` section. Where the events come
// from is the platform's hardware-error source (platform/hardware_errors.h).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kestrova::tune {

struct WheaEvent {
  std::uint64_t record_id = 0;
  // Unix milliseconds; 0 when the event's time could not be read.
  std::uint64_t time_ms = 0;
  std::uint32_t event_id = 0;
  // 1 critical, 2 error, 3 warning (a corrected error).
  std::uint8_t level = 0;

  bool operator==(const WheaEvent&) const = default;
};

struct WheaSummary {
  std::uint64_t baseline = 0;
  std::uint32_t errors = 0;
  std::uint32_t warnings = 0;

  bool operator==(const WheaSummary&) const = default;
};

struct WheaWatch {
  std::vector<WheaEvent> during;
  std::uint64_t baseline = 0;
  std::uint32_t baseline_errors = 0;
  std::uint32_t baseline_warnings = 0;
  std::uint64_t last_record_id = 0;
  std::uint64_t since_ms = 0;
  std::uint32_t corrected = 0;
};

inline constexpr std::string_view kWheaProvider = "Microsoft-Windows-WHEA-Logger";
// A record id no real log reaches: asking for newer events only tells whether the log reads.
inline constexpr std::uint64_t kWheaProbeRecordId = 4398046510080ULL;
inline constexpr std::size_t kWheaNewEventsMax = 256;
inline constexpr std::size_t kWheaWeekMax = 10000;
inline constexpr std::uint64_t kWheaWeekMs = 604800000ULL;

// The trimmed text of the first element `name`; empty for a self-closed one; nothing when absent.
std::optional<std::string> find_xml_tag_value(std::string_view xml, std::string_view name);
// Proleptic Gregorian days since 1970-01-01.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
// "2026-03-01T12:34:56.1234567Z" (or a space for the T) as Unix milliseconds; 0 when unreadable.
std::uint64_t parse_system_time_ms(std::string_view text);
// One rendered event; nothing when its record id or level cannot be read (the event is skipped).
std::optional<WheaEvent> whea_event_from_xml(std::string_view xml);

// The baseline from the week's events and the newest event of any level.
WheaSummary summarise_whea_week(std::span<const WheaEvent> week, std::span<const WheaEvent> newest);

// The watch of a test that starts at `wall_ms` (events older than a minute before it are ignored).
WheaWatch new_whea_watch(const WheaSummary& summary, std::uint64_t wall_ms);
// Counts the events not seen yet; the first real error among them, if any, ends the test.
std::optional<WheaEvent> account_whea_events(WheaWatch& watch, std::span<const WheaEvent> events);
json::Value whea_report_section(const WheaWatch& watch);

}  // namespace kestrova::tune
