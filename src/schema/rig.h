#pragma once

// The description of the machine: case, fan zones and their fans, fan models, radiators, loops,
// pumps, reservoirs and temperature probes.
//
// The program stores and passes this tree on without interpreting it: words such as "mid" or
// "intake" are kept as the texts they were read as, nothing is clamped or cross-checked. The
// readers are strict about JSON kinds (one wrong kind fails the record), except for the probes,
// which are read leniently so that one damaged probe never costs the rest of the rig.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "schema/codec.h"

namespace kestrova::schema {

struct RigLoop {
  std::string id;
  std::string kind = "aio";

  bool operator==(const RigLoop&) const = default;
  static const Record<RigLoop>& schema();
};

struct Radiator {
  std::uint32_t size = 0;
  std::string depth = "standard";
  std::string fpi = "medium";
  std::string config = "push";
  std::string loop_id;
  std::string port_side = "bottom";

  bool operator==(const Radiator&) const = default;
  static const Record<Radiator>& schema();
};

struct ZoneContent {
  std::string type;
  std::optional<Radiator> radiator;

  bool operator==(const ZoneContent&) const = default;
  static const Record<ZoneContent>& schema();
};

struct FanSlot {
  std::uint32_t index = 0;
  std::string spec_id;
  std::string role = "intake";
  std::string channel_id;
  std::optional<double> cfm_override;

  bool operator==(const FanSlot&) const = default;
  static const Record<FanSlot>& schema();
};

struct RigZone {
  std::string id;
  std::string name;
  bool enabled = true;
  std::uint32_t fan_count = 0;
  std::uint32_t fan_size = 120;
  std::string default_spec_id;
  std::string default_channel_id;
  std::optional<ZoneContent> content;
  std::vector<FanSlot> slots;
  std::string pull_channel_id;
  std::string pull_spec_id;

  bool operator==(const RigZone&) const = default;
  static const Record<RigZone>& schema();
};

struct FanSpec {
  std::string id;
  std::string name;
  std::string category = "case";
  std::uint32_t size = 120;
  std::uint32_t max_rpm = 0;
  std::uint32_t min_rpm = 0;
  double max_cfm = 0.0;
  double max_static_pressure = 0.0;
  double max_noise_dba = 0.0;
  bool uncertain = false;
  // Written only when present.
  std::optional<std::uint32_t> rotors;
  std::optional<bool> reverse;
  std::optional<double> thickness_mm;
  std::optional<double> frame_mm;
  std::optional<double> current_a;
  std::optional<std::uint32_t> blades;

  bool operator==(const FanSpec&) const = default;
  static const Record<FanSpec>& schema();
};

struct Pump {
  std::string id;
  std::string loop_id;
  std::string kind = "aio";
  std::string channel_id;
  std::string mount_zone;
  std::int32_t height_rank = 0;

  bool operator==(const Pump&) const = default;
  static const Record<Pump>& schema();
};

struct Reservoir {
  std::string id;
  std::string loop_id;
  std::int32_t height_rank = 0;

  bool operator==(const Reservoir&) const = default;
  static const Record<Reservoir>& schema();
};

struct CaseGlassSpec {
  bool auto_glass = true;
  bool window = true;
  bool tray = false;
  bool front = true;
  bool top = true;
  bool pillarless = false;

  bool operator==(const CaseGlassSpec&) const = default;
  static const Record<CaseGlassSpec>& schema();
};

struct CaseGpu {
  std::string model_id = "generic";
  double length_mm = 285.0;
  double height_mm = 115.0;
  double thick_mm = 50.0;
  std::string mount = "slot";

  bool operator==(const CaseGpu&) const = default;
  static const Record<CaseGpu>& schema();
};

struct CaseSpec {
  std::string model_id = "custom";
  std::string mobo_side = "right";
  double width_mm = 0.0;
  double depth_mm = 0.0;
  double height_mm = 0.0;
  CaseGlassSpec glass;
  bool dual_chamber = false;
  std::string mobo_form = "auto";
  std::uint32_t ram_sticks = 0;
  CaseGpu gpu;
  double fan_header_max_a = 1.0;
  // Kept and written in ascending byte order of the channel id.
  std::map<std::string, double> header_max_a;

  bool operator==(const CaseSpec&) const = default;
  static const Record<CaseSpec>& schema();
};

struct ProbePosition {
  double x = 0.5;
  double y = 0.5;
  double z = 0.5;

  bool operator==(const ProbePosition&) const = default;
  static const Record<ProbePosition>& schema();
};

struct ProbeShow {
  std::string op = "sensor";
  std::string sensor_id;

  bool operator==(const ProbeShow&) const = default;
  static const Record<ProbeShow>& schema();
};

struct RigProbe {
  std::string id;
  std::string name;
  std::string anchor = "free";
  ProbePosition pos;
  bool auto_sensors = false;
  std::vector<std::string> sensors;
  ProbeShow show;
  bool visible = true;

  bool operator==(const RigProbe&) const = default;
  // The table gives the writers; probes are only ever read by the lenient readers below.
  static const Record<RigProbe>& schema();
};

// The `probes` member: any JSON value is accepted; an array keeps the probes `read_rig_probe`
// accepts, in order; anything else is the empty list.
struct ProbeListRule {
  static Result<std::vector<RigProbe>> from_value(const json::Value& v);
  static void write(const std::vector<RigProbe>& probes, json::Writer& w);
};

struct RigConfig {
  std::uint32_t version = 1;
  std::string tower_size = "mid";
  std::vector<RigLoop> loops;
  std::vector<RigZone> zones;
  std::vector<Pump> pumps;
  std::vector<Reservoir> reservoirs;
  std::vector<FanSpec> fan_specs;
  CaseSpec case_spec;
  std::vector<RigProbe> probes;

  bool operator==(const RigConfig&) const = default;
  static const Record<RigConfig>& schema();
};

RigConfig default_rig_config();
CaseSpec default_case_spec();
CaseGpu default_case_gpu();
Radiator default_radiator();
RigProbe default_rig_probe();

// Field defaults for single missing keys.
inline constexpr std::string_view kDefaultPumpKind = "aio";
inline constexpr std::string_view kDefaultSlotRole = "intake";
inline constexpr std::string_view kDefaultRadiatorConfig = "push";
inline constexpr std::string_view kDefaultFinDensity = "medium";
inline constexpr std::string_view kDefaultPortSide = "bottom";

// One probe from any JSON value; nothing when the value is not an object with a non-empty text
// `id`. Every other member that is missing or of the wrong kind keeps its default.
std::optional<RigProbe> read_rig_probe(const json::Value& v);
std::vector<RigProbe> read_probe_list(const json::Value& v);

// Strict readers from a held value or a command argument: an object in the keyed form, an array in
// the positional form, anything else refused with "struct <Name>".
Result<RigConfig> read_rig_config(const json::Value& v);
Result<CaseSpec> read_case_spec(const json::Value& v);
Result<CaseGpu> read_case_gpu(const json::Value& v);
Result<CaseGlassSpec> read_case_glass(const json::Value& v);
Result<RigZone> read_rig_zone(const json::Value& v);
Result<ZoneContent> read_zone_content(const json::Value& v);
Result<Radiator> read_radiator(const json::Value& v);
Result<FanSlot> read_fan_slot(const json::Value& v);
Result<FanSpec> read_fan_spec(const json::Value& v);
Result<Pump> read_pump(const json::Value& v);
Result<Reservoir> read_reservoir(const json::Value& v);
Result<RigLoop> read_rig_loop(const json::Value& v);

// The rig at the reader's position in the settings text (keyed or positional), the position left
// behind it; errors carry line and column.
Result<RigConfig> read_rig_config_from_text(json::TextReader& reader);
// A whole document holding one rig.
Result<RigConfig> read_rig_config_from_text(std::string_view text);

// Rebuilds what it can of the rig of a damaged settings file; never fails.
RigConfig salvage_rig(const json::Value& rig_value);
std::optional<RigLoop> salvage_rig_loop(const json::Value& v);
std::optional<RigZone> salvage_rig_zone(const json::Value& v);
std::optional<Pump> salvage_pump(const json::Value& v);
std::optional<Reservoir> salvage_reservoir(const json::Value& v);
std::optional<FanSpec> salvage_fan_spec(const json::Value& v);

// The compact JSON text of a whole rig (the `get_rig` reply).
std::string serialize_rig(const RigConfig& rig);

}  // namespace kestrova::schema
