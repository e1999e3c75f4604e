#pragma once

// The load generator's line protocol: one JSON object per line on its standard input (our
// messages, each with `cmd`) and standard output (its answers, each with `ev`). The builders and
// the readers here are pure; the two threads that move the lines live in load_helper.h.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.h"
#include "pipe/tune_events.h"

namespace kestrova::tune {

// The longest line either side may send, without its LF.
inline constexpr std::size_t kLoadLineLimit = 16384;

struct LoadGpuInfo {
  bool ok = false;
  std::optional<std::string> name;
  std::optional<std::uint64_t> vendor_id;
  std::optional<double> dispatch_ms;
  std::optional<std::string> err;

  bool operator==(const LoadGpuInfo&) const = default;
};

struct LoadHello {
  std::uint64_t v = 0;
  std::string nonce;
  std::uint32_t pid = 0;
  std::string isa;
  std::string isa_max;
  std::uint32_t workers = 0;
  LoadGpuInfo gpu;
  // A generator that does not say is taken as elevated and outside its job.
  bool elevated = true;
  bool in_job = false;
  bool lab = false;

  bool operator==(const LoadHello&) const = default;
};

struct LoadDeviceStatus {
  std::string mode = "off";
  std::optional<double> duty;
  std::optional<double> target_w;
  bool power_stale = false;
  std::optional<double> dispatch_ms;

  bool operator==(const LoadDeviceStatus&) const = default;
};

struct LoadStatus {
  std::uint64_t t_ms = 0;
  LoadDeviceStatus cpu;
  LoadDeviceStatus gpu;

  bool operator==(const LoadStatus&) const = default;
};

struct LoadAck {
  std::uint64_t seq = 0;
  bool operator==(const LoadAck&) const = default;
};

struct LoadBye {
  std::string why;
  std::optional<std::int64_t> code;
  std::optional<double> cpu_s;
  std::optional<double> gpu_s;
  bool operator==(const LoadBye&) const = default;
};

struct LoadError {
  std::string code;
  std::string detail;
  bool operator==(const LoadError&) const = default;
};

// The generator's output closed or could not be read.
struct LoadReaderEnded {
  bool operator==(const LoadReaderEnded&) const = default;
};
// A message could not be written to the generator.
struct LoadWriterFailed {
  bool operator==(const LoadWriterFailed&) const = default;
};

using LoadEvent = std::variant<LoadHello, LoadStatus, LoadAck, LoadBye, LoadError, LoadReaderEnded, LoadWriterFailed>;

// The device part of a `set`: the engine's request as the generator must follow it.
json::Value load_device_command(const pipe::TuneLoadTarget& request);

json::Value load_start_message(std::string_view nonce, std::uint32_t parent_pid, std::int64_t max_run_s,
                               std::int64_t hb_timeout_ms, bool cpu_enabled, std::optional<std::uint32_t> workers,
                               bool gpu_enabled, std::optional<std::string> adapter_hint);
json::Value load_heartbeat_message();
json::Value load_stop_message(std::string_view why);
json::Value load_set_message(std::uint64_t seq, const pipe::TuneLoadTarget& cpu, const pipe::TuneLoadTarget& gpu);
json::Value load_power_message(std::optional<double> cpu_w, std::optional<double> gpu_w, std::uint64_t at_ms);

// The generator's running limit for a test kind.
std::int64_t load_max_run_s(std::string_view kind);

// 16 lower-case hexadecimal digits that the hello must echo.
std::string make_load_nonce();

// The generator's output is cut into lines by json::LineSplitter (kLoadLineLimit bytes a line).
// One line from the generator, or nothing for a line that is not one of its five answers.
std::optional<LoadEvent> parse_load_line(std::string_view line);

// Whether a hello may be trusted; the error is the refusal text.
std::optional<std::string> check_load_hello(const LoadHello& hello, std::string_view nonce);

}  // namespace kestrova::tune
