#include "pipe/hardware.h"

namespace kestrova::pipe {

using schema::field;
using schema::Record;

namespace {

struct NullAsZero {
  static Result<double> from_value(const json::Value& v) {
    if (v.is_null()) return 0.0;
    return schema::AnyNumber<double>::from_value(v);
  }
  static void write(double d, json::Writer& w) { w.number(d); }
};

struct NullAsEmptyText {
  static Result<std::string> from_value(const json::Value& v) {
    if (v.is_null()) return std::string();
    return schema::Text::from_value(v);
  }
  static void write(const std::string& s, json::Writer& w) { w.string(s); }
};

}  // namespace

const Record<SensorInfo>& SensorInfo::schema() {
  static const Record<SensorInfo> record("SensorInfo", {
      field<&SensorInfo::id>("id"),
      field<&SensorInfo::type>("type"),
      field<&SensorInfo::name>("name"),
      field<&SensorInfo::value, NullAsZero>("value"),
      field<&SensorInfo::controllable>("controllable"),
      field<&SensorInfo::min, NullAsZero>("min"),
      field<&SensorInfo::max, NullAsZero>("max"),
      field<&SensorInfo::drives_fan>("drivesFan"),
      field<&SensorInfo::mode, NullAsEmptyText>("mode"),
  });
  return record;
}

const Record<HardwareInfo>& HardwareInfo::schema() {
  static const Record<HardwareInfo> record("HardwareInfo", {
      field<&HardwareInfo::id>("id"),
      field<&HardwareInfo::kind>("kind"),
      field<&HardwareInfo::name>("name"),
      field<&HardwareInfo::sensors>("sensors"),
  });
  return record;
}

const Record<DriverHealth>& DriverHealth::schema() {
  static const Record<DriverHealth> record("DriverHealth", {
      field<&DriverHealth::opened>("opened"),
      field<&DriverHealth::elevated>("elevated"),
      field<&DriverHealth::lhm_version>("lhmVersion"),
      field<&DriverHealth::pawn_io_installed>("pawnIoInstalled"),
      field<&DriverHealth::pawn_io_version>("pawnIoVersion"),
      field<&DriverHealth::hardware_count>("hardwareCount"),
      field<&DriverHealth::temperature_count>("temperatureCount"),
      field<&DriverHealth::fan_count>("fanCount"),
      field<&DriverHealth::control_count>("controlCount"),
      field<&DriverHealth::controllable_count>("controllableCount"),
      field<&DriverHealth::conflictors>("conflictors"),
      field<&DriverHealth::conflictors_info>("conflictorsInfo"),
      field<&DriverHealth::fights>("fights"),
      field<&DriverHealth::engine_version>("engineVersion"),
      field<&DriverHealth::summary>("summary"),
  });
  return record;
}

Result<DriverHealth> read_driver_health(const json::Value& v) { return schema::read_value<DriverHealth>(v); }
Result<SensorInfo> read_sensor_info(const json::Value& v) { return schema::read_value<SensorInfo>(v); }
Result<HardwareInfo> read_hardware_info(const json::Value& v) { return schema::read_value<HardwareInfo>(v); }
Result<std::vector<SensorInfo>> read_sensor_list(const json::Value& v) {
  return schema::read_value<std::vector<SensorInfo>>(v);
}
Result<std::vector<HardwareInfo>> read_hardware_list(const json::Value& v) {
  return schema::read_value<std::vector<HardwareInfo>>(v);
}

void write_sensor_info(const SensorInfo& s, json::Writer& w) { schema::write(s, w); }
void write_hardware_info(const HardwareInfo& h, json::Writer& w) { schema::write(h, w); }

namespace {

// Room for the whole reply at once: a list of 20,000 sensors is megabytes of text, and growing
// the text step by step costs more than writing it.
std::size_t estimated_size(const std::vector<HardwareInfo>& hardware) {
  // Keys, punctuation and three numbers of one record, with some slack for escapes.
  constexpr std::size_t kSensorOverhead = 160;
  constexpr std::size_t kHardwareOverhead = 64;
  std::size_t size = 16;
  for (const auto& h : hardware) {
    size += kHardwareOverhead + h.id.size() + h.kind.size() + h.name.size();
    for (const auto& s : h.sensors)
      size += kSensorOverhead + s.id.size() + s.type.size() + s.name.size() + s.mode.size();
  }
  return size;
}

}  // namespace

std::string serialize_hardware_reply(const std::vector<HardwareInfo>& hardware) {
  std::string out;
  out.reserve(estimated_size(hardware));
  json::Writer w(out);
  w.begin_object();
  w.key("hardware");
  schema::write(hardware, w);
  w.end_object();
  return out;
}

}  // namespace kestrova::pipe
