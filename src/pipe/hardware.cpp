#include "pipe/hardware.h"

#include <algorithm>
#include <array>
#include <utility>

#include "json/errors.h"
#include "json/reader.h"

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

namespace {

// The text reader below keeps to what the readers of parsed values do, rule for rule: a repeated
// member counts by its last value, the members of an object are checked in ascending key order
// (the first fault in that order is the error), and a list stops at its first faulty element.
// Each returns the text's own faults (text that does not read) as its error, and gives the
// record's fault beside it.

// Walks the list at the reader, calling `read` for each element until one leaves a fault in
// `fault`; the elements after it are only checked.
template <class Read>
Status read_elements(json::TextReader& reader, std::optional<std::string>& fault, Read&& read) {
  TRY(reader.begin_array());
  for (;;) {
    TRY_ASSIGN(bool more, reader.next_element());
    if (!more) return {};
    if (fault) {
      TRY(reader.skip_value());
      continue;
    }
    TRY(read());
  }
}

// The `sensors` list of one hardware; `out` its outcome, the reader left after the list.
Status read_sensor_list_at(json::TextReader& reader, Result<std::vector<SensorInfo>>& out) {
  if (reader.peek() != '[') {
    TRY_ASSIGN(json::Value value, reader.read_value());
    out = read_sensor_list(value);
    return {};
  }
  std::vector<SensorInfo> sensors;
  std::optional<std::string> fault;
  TRY(read_elements(reader, fault, [&]() -> Status {
    TRY_ASSIGN(json::Value value, reader.read_value());
    auto sensor = read_sensor_info(value);
    if (sensor) sensors.push_back(std::move(*sensor));
    else fault = std::move(sensor).error();
    return {};
  }));
  if (fault) out = fail(std::move(*fault));
  else out = std::move(sensors);
  return {};
}

// The fields of HardwareInfo in ascending key order.
const std::vector<std::size_t>& hardware_fields_by_key() {
  static const std::vector<std::size_t> order = [] {
    const auto& fields = HardwareInfo::schema().fields();
    std::vector<std::size_t> o(fields.size());
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = i;
    std::ranges::sort(o, {}, [&](std::size_t i) { return fields[i].key; });
    return o;
  }();
  return order;
}

// One element of the `hardware` list: the reader's fault as the outer error, the record's as the
// inner one.
Result<Result<HardwareInfo>> read_hardware_at(json::TextReader& reader) {
  const auto& record = HardwareInfo::schema();
  if (reader.peek() != '{') {
    TRY_ASSIGN(json::Value value, reader.read_value());
    return read_hardware_info(value);
  }
  const int sensors_field = record.find("sensors");
  std::vector<std::optional<json::Value>> values(record.fields().size());
  std::optional<Result<std::vector<SensorInfo>>> sensors;
  TRY(reader.begin_object());
  std::string key;
  for (;;) {
    TRY_ASSIGN(bool more, reader.next_key(key));
    if (!more) break;
    const int field = record.find(key);
    if (field < 0) {
      TRY(reader.skip_value());
    } else if (field == sensors_field) {
      Result<std::vector<SensorInfo>> list;
      TRY(read_sensor_list_at(reader, list));
      sensors = std::move(list);
    } else {
      TRY_ASSIGN(values[static_cast<std::size_t>(field)], reader.read_value());
    }
  }
  // As Record::from_value: the members present, in key order, then the required ones missing.
  HardwareInfo out = record.defaults();
  for (std::size_t i : hardware_fields_by_key()) {
    if (static_cast<int>(i) == sensors_field) {
      if (!sensors) continue;
      if (!*sensors) return Result<HardwareInfo>(fail(std::move(*sensors).error()));
      out.sensors = std::move(**sensors);
    } else if (values[i]) {
      if (auto read = record.fields()[i].read_value(&out, *values[i]); !read)
        return Result<HardwareInfo>(fail(std::move(read).error()));
    }
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto& field = record.fields()[i];
    const bool seen = static_cast<int>(i) == sensors_field ? sensors.has_value() : values[i].has_value();
    if ((field.flags & schema::kRequired) && !seen) return Result<HardwareInfo>(fail(json::missing_field(field.key)));
  }
  return Result<HardwareInfo>(std::move(out));
}

// Walks the object that is the whole of the reader's text, calling `read` at each member named
// `name` for its value and checking the others; the text's faults as the error (an object is
// expected).
template <class Read>
Status each_member_named(json::TextReader& reader, std::string_view name, Read&& read) {
  if (reader.peek() != '{') {
    TRY_ASSIGN(json::Value value, reader.read_value());
    return fail(json::invalid_type(value, "an object"));
  }
  TRY(reader.begin_object());
  std::string key;
  for (;;) {
    TRY_ASSIGN(bool more, reader.next_key(key));
    if (!more) break;
    if (key == name) TRY(read());
    else TRY(reader.skip_value());
  }
  return reader.finish();
}

// Where the reply is written: a string of its own, or over the line it is read from, behind the
// reader. The engine writes each hardware in about the form the reply gives it, so the reply's text
// so far stays behind what has been read, and a big machine's reply (megabytes) never needs room
// beside its line; should it catch up with the reader, the rest goes to a string of its own.
class ReplyText {
 public:
  // `line` null: a string of its own, with room for about `expected` bytes.
  ReplyText(std::string* line, std::size_t expected) : line_(line), over_line_(line != nullptr) {
    if (!line_) own_.reserve(expected);
  }

  // The reply of another `hardware` member replaces what was written.
  void restart() {
    over_line_ = line_ != nullptr;
    size_ = 0;
    own_.clear();
  }
  // Appends `piece`, the line having been read up to `read`.
  void put(std::string_view piece, std::size_t read) {
    if (over_line_ && size_ + piece.size() <= read) {
      piece.copy(line_->data() + size_, piece.size());
      size_ += piece.size();
      return;
    }
    if (over_line_) {
      over_line_ = false;
      own_.reserve(size_ + piece.size() + (line_->size() - read) + 64);
      own_.assign(line_->data(), size_);
    }
    own_.append(piece);
  }
  std::string take() && {
    if (!over_line_) return std::move(own_);
    line_->resize(size_);
    return std::move(*line_);
  }

 private:
  std::string* line_;
  bool over_line_;
  std::size_t size_ = 0;
  std::string own_;
};

// The reply of one `hardware` member (or the record's fault) into `out`, the reader left after
// it; a list's reply is written into `reply`, its outcome an empty text.
Status hardware_reply_at(json::TextReader& reader, ReplyText& reply, Result<std::string>& out) {
  if (reader.peek() != '[') {
    TRY_ASSIGN(json::Value value, reader.read_value());
    auto hardware = read_hardware_list(value);
    if (hardware) out = serialize_hardware_reply(*hardware);
    else out = fail(std::move(hardware).error());
    return {};
  }
  reply.restart();
  // The text of one hardware at a time, the reply's head with the first.
  std::string piece = R"({"hardware":[)";
  bool first = true;
  std::optional<std::string> fault;
  TRY(read_elements(reader, fault, [&]() -> Status {
    TRY_ASSIGN(Result<HardwareInfo> hardware, read_hardware_at(reader));
    if (!hardware) {
      fault = std::move(hardware).error();
      return {};
    }
    if (!std::exchange(first, false)) piece += ',';
    json::Writer w(piece);
    write_hardware_info(*hardware, w);
    reply.put(piece, reader.offset());
    piece.clear();
    return {};
  }));
  if (fault) {
    out = fail(std::move(*fault));
    return {};
  }
  piece += "]}";
  reply.put(piece, reader.offset());
  out = std::string();
  return {};
}

// The reply of the line's last `hardware` member, a list's written into `reply`.
Result<std::string> hardware_reply_of(std::string_view line, ReplyText& reply) {
  json::TextReader reader(line);
  // Each `hardware` member is read as it comes; the last one's reply is the one kept.
  std::optional<Result<std::string>> outcome;
  TRY(each_member_named(reader, "hardware", [&]() -> Status {
    outcome.reset();
    Result<std::string> read;
    TRY(hardware_reply_at(reader, reply, read));
    outcome = std::move(read);
    return {};
  }));
  if (!outcome) return serialize_hardware_reply({});
  if (!*outcome || !(*outcome)->empty()) return std::move(*outcome);
  return std::move(reply).take();
}

}  // namespace

Result<std::string> hardware_reply_from_line(std::string_view line) {
  // About the size of the rest of the line, and a little more for the message that carries the
  // reply to the page to be built around it in place.
  ReplyText reply(nullptr, line.size() + 64);
  return hardware_reply_of(line, reply);
}

Result<std::string> hardware_reply_from_line(std::string&& line) {
  ReplyText reply(&line, 0);
  return hardware_reply_of(line, reply);
}

Result<std::optional<json::Value>> driver_from_enumerate_line(std::string_view line) {
  json::TextReader reader(line);
  std::optional<json::Value> driver;
  TRY(each_member_named(reader, "driver", [&]() -> Status {
    TRY_ASSIGN(driver, reader.read_value());
    return {};
  }));
  return driver;
}

}  // namespace kestrova::pipe
