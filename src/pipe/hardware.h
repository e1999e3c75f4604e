#pragma once

// What the engine found on the machine: its hardware access (`DriverHealth`, from the `enumerate`
// and `ping` replies) and the hardware with its sensors and outputs (the `hardware` member of the
// `enumerate` reply), which `list_sensors` hands on to the interface unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pipe/channel_status.h"
#include "schema/codec.h"

namespace kestrova::pipe {

struct SensorInfo {
  std::string id;
  std::string type;
  std::string name;
  // The three floats and `mode` read null as 0 and the empty text; the engine sends null for a
  // sensor that has not read yet.
  double value = 0;
  bool controllable = false;
  double min = 0;
  double max = 0;
  bool drives_fan = false;
  std::string mode;

  bool operator==(const SensorInfo&) const = default;
  static const schema::Record<SensorInfo>& schema();
};

struct HardwareInfo {
  std::string id;
  std::string kind;
  std::string name;
  std::vector<SensorInfo> sensors;

  bool operator==(const HardwareInfo&) const = default;
  static const schema::Record<HardwareInfo>& schema();
};

// Only the engine writes this record, so it has no writer of its own.
struct DriverHealth {
  bool opened = false;
  bool elevated = false;
  std::optional<std::string> lhm_version;
  bool pawn_io_installed = false;
  std::optional<std::string> pawn_io_version;
  std::uint32_t hardware_count = 0;
  std::uint32_t temperature_count = 0;
  std::uint32_t fan_count = 0;
  std::uint32_t control_count = 0;
  std::uint32_t controllable_count = 0;
  std::vector<std::string> conflictors;
  std::vector<ConflictorInfo> conflictors_info;
  std::vector<EngineFight> fights;
  std::optional<std::string> engine_version;
  std::string summary;

  bool operator==(const DriverHealth&) const = default;
  static const schema::Record<DriverHealth>& schema();
};

Result<DriverHealth> read_driver_health(const json::Value& v);
Result<SensorInfo> read_sensor_info(const json::Value& v);
Result<HardwareInfo> read_hardware_info(const json::Value& v);
Result<std::vector<SensorInfo>> read_sensor_list(const json::Value& v);
Result<std::vector<HardwareInfo>> read_hardware_list(const json::Value& v);

void write_sensor_info(const SensorInfo& s, json::Writer& w);
void write_hardware_info(const HardwareInfo& h, json::Writer& w);
// The reply of `list_sensors`: {"hardware":[...]}.
std::string serialize_hardware_reply(const std::vector<HardwareInfo>& hardware);

// The same reply read straight from the text of the engine's `enumerate` reply line (its last
// `hardware` member; none gives an empty list): exactly the text serialize_hardware_reply writes
// of what read_hardware_list reads from that member of the parsed line, and the same errors, but
// walked one hardware at a time, never holding a parsed copy of the line.
Result<std::string> hardware_reply_from_line(std::string_view line);
// The same, the reply written over the line's own text as it is read (a big machine's reply is
// megabytes: it takes no room beside its line).
Result<std::string> hardware_reply_from_line(std::string&& line);

// The `driver` member of the engine's `enumerate` reply line (its last one; none when it has
// none), read from the text without parsing the rest of the line (a big machine's hardware list
// is megabytes); the line's own faults as the error.
Result<std::optional<json::Value>> driver_from_enumerate_line(std::string_view line);

}  // namespace kestrova::pipe
