/*
 * Ties a rig description to JSON and reads it in two ways. The strict readers go through
 * read_value and report a failure in their Result, while salvage_rig tries the strict way first
 * and, if it fails, rebuilds a rig from the pieces that still read. Probes are lenient on both
 * paths: ProbeListRule puts read_probe_list into the RigConfig table, so a damaged probe does not
 * fail the rig around it. The member names in the tables are the stored format, so renaming one
 * cuts off existing data.
 */
#include "schema/rig.h"

#include <cmath>

#include "schema/lenient.h"

namespace kestrova::schema {

// Built on first use and shared from then on, as are the tables below. Because each is a
// function-local static, one table can refer to another type's without depending on initialisation
// order.
const Record<RigLoop>& RigLoop::schema() {
  static const Record<RigLoop> record("RigLoop", {
      field<&RigLoop::id>("id"),
      field<&RigLoop::kind>("kind"),
  });
  return record;
}

const Record<Radiator>& Radiator::schema() {
  static const Record<Radiator> record("Radiator", {
      field<&Radiator::size>("size"),
      field<&Radiator::depth>("depth"),
      field<&Radiator::fpi>("fpi"),
      field<&Radiator::config>("config"),
      field<&Radiator::loop_id>("loopId"),
      field<&Radiator::port_side>("portSide"),
  });
  return record;
}

const Record<ZoneContent>& ZoneContent::schema() {
  static const Record<ZoneContent> record("ZoneContent", {
      field<&ZoneContent::type>("type"),
      field<&ZoneContent::radiator>("radiator"),
  });
  return record;
}

const Record<FanSlot>& FanSlot::schema() {
  static const Record<FanSlot> record("FanSlot", {
      field<&FanSlot::index>("index"),
      field<&FanSlot::spec_id>("specId"),
      field<&FanSlot::role>("role"),
      field<&FanSlot::channel_id>("channelId"),
      field<&FanSlot::cfm_override>("cfmOverride"),
  });
  return record;
}

const Record<RigZone>& RigZone::schema() {
  static const Record<RigZone> record("RigZone", {
      field<&RigZone::id>("id"),
      field<&RigZone::name>("name"),
      field<&RigZone::enabled>("enabled"),
      field<&RigZone::fan_count>("fanCount"),
      field<&RigZone::fan_size>("fanSize"),
      field<&RigZone::default_spec_id>("defaultSpecId"),
      field<&RigZone::default_channel_id>("defaultChannelId"),
      field<&RigZone::content>("content"),
      field<&RigZone::slots>("slots"),
      field<&RigZone::pull_channel_id>("pullChannelId"),
      field<&RigZone::pull_spec_id>("pullSpecId"),
  });
  return record;
}

// The last six members are left out of the output while absent, unlike those declared with plain
// field. Moving a member from one kind to the other changes the written JSON.
const Record<FanSpec>& FanSpec::schema() {
  static const Record<FanSpec> record("FanSpec", {
      field<&FanSpec::id>("id"),
      field<&FanSpec::name>("name"),
      field<&FanSpec::category>("category"),
      field<&FanSpec::size>("size"),
      field<&FanSpec::max_rpm>("maxRpm"),
      field<&FanSpec::min_rpm>("minRpm"),
      field<&FanSpec::max_cfm>("maxCfm"),
      field<&FanSpec::max_static_pressure>("maxStaticPressure"),
      field<&FanSpec::max_noise_dba>("maxNoiseDba"),
      field<&FanSpec::uncertain>("uncertain"),
      omitted_when_absent<&FanSpec::rotors>("rotors"),
      omitted_when_absent<&FanSpec::reverse>("reverse"),
      omitted_when_absent<&FanSpec::thickness_mm>("thicknessMm"),
      omitted_when_absent<&FanSpec::frame_mm>("frameMm"),
      omitted_when_absent<&FanSpec::current_a>("currentA"),
      omitted_when_absent<&FanSpec::blades>("blades"),
  });
  return record;
}

const Record<Pump>& Pump::schema() {
  static const Record<Pump> record("Pump", {
      field<&Pump::id>("id"),
      field<&Pump::loop_id>("loopId"),
      field<&Pump::kind>("kind"),
      field<&Pump::channel_id>("channelId"),
      field<&Pump::mount_zone>("mountZone"),
      field<&Pump::height_rank>("heightRank"),
  });
  return record;
}

const Record<Reservoir>& Reservoir::schema() {
  static const Record<Reservoir> record("Reservoir", {
      field<&Reservoir::id>("id"),
      field<&Reservoir::loop_id>("loopId"),
      field<&Reservoir::height_rank>("heightRank"),
  });
  return record;
}

// auto is a C++ keyword, so the member is called auto_glass while the JSON key stays "auto".
const Record<CaseGlassSpec>& CaseGlassSpec::schema() {
  static const Record<CaseGlassSpec> record("CaseGlassSpec", {
      field<&CaseGlassSpec::auto_glass>("auto"),
      field<&CaseGlassSpec::window>("window"),
      field<&CaseGlassSpec::tray>("tray"),
      field<&CaseGlassSpec::front>("front"),
      field<&CaseGlassSpec::top>("top"),
      field<&CaseGlassSpec::pillarless>("pillarless"),
  });
  return record;
}

const Record<CaseGpu>& CaseGpu::schema() {
  static const Record<CaseGpu> record("CaseGpu", {
      field<&CaseGpu::model_id>("modelId"),
      field<&CaseGpu::length_mm>("lengthMm"),
      field<&CaseGpu::height_mm>("heightMm"),
      field<&CaseGpu::thick_mm>("thickMm"),
      field<&CaseGpu::mount>("mount"),
  });
  return record;
}

const Record<CaseSpec>& CaseSpec::schema() {
  static const Record<CaseSpec> record("CaseSpec", {
      field<&CaseSpec::model_id>("modelId"),
      field<&CaseSpec::mobo_side>("moboSide"),
      field<&CaseSpec::width_mm>("widthMm"),
      field<&CaseSpec::depth_mm>("depthMm"),
      field<&CaseSpec::height_mm>("heightMm"),
      field<&CaseSpec::glass>("glass"),
      field<&CaseSpec::dual_chamber>("dualChamber"),
      field<&CaseSpec::mobo_form>("moboForm"),
      field<&CaseSpec::ram_sticks>("ramSticks"),
      field<&CaseSpec::gpu>("gpu"),
      field<&CaseSpec::fan_header_max_a>("fanHeaderMaxA"),
      field<&CaseSpec::header_max_a>("headerMaxA"),
  });
  return record;
}

const Record<ProbePosition>& ProbePosition::schema() {
  static const Record<ProbePosition> record("ProbePosition", {
      field<&ProbePosition::x>("x"),
      field<&ProbePosition::y>("y"),
      field<&ProbePosition::z>("z"),
  });
  return record;
}

const Record<ProbeShow>& ProbeShow::schema() {
  static const Record<ProbeShow> record("ProbeShow", {
      field<&ProbeShow::op>("op"),
      field<&ProbeShow::sensor_id>("sensorId"),
  });
  return record;
}

// This table writes probes, also within a rig; a rig's probes are read by read_rig_probe instead.
// A new member has to be added in both places, or it would be written and then ignored on reading.
const Record<RigProbe>& RigProbe::schema() {
  static const Record<RigProbe> record("RigProbe", {
      field<&RigProbe::id>("id"),
      field<&RigProbe::name>("name"),
      field<&RigProbe::anchor>("anchor"),
      field<&RigProbe::pos>("pos"),
      field<&RigProbe::auto_sensors>("auto"),
      field<&RigProbe::sensors>("sensors"),
      field<&RigProbe::show>("show"),
      field<&RigProbe::visible>("visible"),
  });
  return record;
}

// case is a C++ keyword, hence case_spec. Only probes has a rule of its own, which keeps damaged
// entries from failing the whole rig.
const Record<RigConfig>& RigConfig::schema() {
  static const Record<RigConfig> record("RigConfig", {
      field<&RigConfig::version>("version"),
      field<&RigConfig::tower_size>("towerSize"),
      field<&RigConfig::loops>("loops"),
      field<&RigConfig::zones>("zones"),
      field<&RigConfig::pumps>("pumps"),
      field<&RigConfig::reservoirs>("reservoirs"),
      field<&RigConfig::fan_specs>("fanSpecs"),
      field<&RigConfig::case_spec>("case"),
      field<&RigConfig::probes, ProbeListRule>("probes"),
  });
  return record;
}

// The defaults live in the types themselves: each function returns a value-initialised object.
// Changing a member's initialiser therefore also changes what salvage_rig and read_rig_probe start
// from.
RigConfig default_rig_config() { return RigConfig{}; }
CaseSpec default_case_spec() { return CaseSpec{}; }
CaseGpu default_case_gpu() { return CaseGpu{}; }
Radiator default_radiator() { return Radiator{}; }
RigProbe default_rig_probe() { return RigProbe{}; }

// ---------------------------------------------------------------------------------------------
// Probes

namespace {

using lenient::take_bool;
using lenient::take_text;

// A missing, non-numeric or non-finite coordinate becomes 0.5. Finite numbers pass as they are,
// with no range applied, so 3.0 stays 3.0.
double coordinate(const json::Value& pos, std::string_view key) {
  return lenient::finite_number(pos.find(key)).value_or(0.5);
}

}  // namespace

// Only a non-empty text id is required, and without it the probe is refused. Any other member that
// is missing or of the wrong kind is passed over.
std::optional<RigProbe> read_rig_probe(const json::Value& v) {
  const auto* id = v.find("id");
  if (!id || !id->is_string() || id->as_string().empty()) return std::nullopt;
  // Starting from the default is what gives passed-over members their value, as the helpers below
  // leave their target alone when the input does not fit.
  RigProbe probe = default_rig_probe();
  probe.id = id->as_string();
  take_text(v, "name", probe.name);
  take_text(v, "anchor", probe.anchor);
  // A pos that is not an object keeps the default position, but an object replaces all three
  // coordinates: with only x given as 0.2, the result is 0.2, 0.5, 0.5.
  if (const auto* pos = v.find("pos"); pos && pos->is_object()) {
    probe.pos = {coordinate(*pos, "x"), coordinate(*pos, "y"), coordinate(*pos, "z")};
  }
  take_bool(v, "auto", probe.auto_sensors);
  if (const auto* sensors = v.find("sensors"); sensors && sensors->is_array()) {
    // Items that are not texts are skipped and the rest keep their order, so "a", 3, "b" gives
    // "a", "b".
    for (const auto& s : sensors->as_array())
      if (s.is_string()) probe.sensors.push_back(s.as_string());
  }
  // The two members are taken separately, so one can be read while the other keeps its default.
  if (const auto* show = v.find("show"); show && show->is_object()) {
    take_text(*show, "op", probe.show.op);
    take_text(*show, "sensorId", probe.show.sensor_id);
  }
  take_bool(v, "visible", probe.visible);
  return probe;
}

// Anything but a list gives no probes, and refused entries are left out without a trace. Ids are
// not compared, so two probes with the same id both stay.
std::vector<RigProbe> read_probe_list(const json::Value& v) {
  std::vector<RigProbe> probes;
  if (!v.is_array()) return probes;
  for (const auto& item : v.as_array())
    if (auto probe = read_rig_probe(item)) probes.push_back(std::move(*probe));
  return probes;
}

// Always succeeds, which is what makes probes lenient inside the otherwise strict rig table.
Result<std::vector<RigProbe>> ProbeListRule::from_value(const json::Value& v) { return read_probe_list(v); }

// Only reading needs special treatment; writing uses the ordinary list rule and the RigProbe
// table.
void ProbeListRule::write(const std::vector<RigProbe>& probes, json::Writer& w) {
  ListOf<RigProbe>::write(probes, w);
}

// ---------------------------------------------------------------------------------------------
// Strict readers

Result<RigConfig> read_rig_config(const json::Value& v) { return read_value<RigConfig>(v); }
// salvage_rig uses this reader too, so a case is either taken over whole or replaced by the
// default one.
Result<CaseSpec> read_case_spec(const json::Value& v) { return read_value<CaseSpec>(v); }
Result<CaseGpu> read_case_gpu(const json::Value& v) { return read_value<CaseGpu>(v); }
Result<CaseGlassSpec> read_case_glass(const json::Value& v) { return read_value<CaseGlassSpec>(v); }
Result<RigZone> read_rig_zone(const json::Value& v) { return read_value<RigZone>(v); }
Result<ZoneContent> read_zone_content(const json::Value& v) { return read_value<ZoneContent>(v); }
Result<Radiator> read_radiator(const json::Value& v) { return read_value<Radiator>(v); }
Result<FanSlot> read_fan_slot(const json::Value& v) { return read_value<FanSlot>(v); }
Result<FanSpec> read_fan_spec(const json::Value& v) { return read_value<FanSpec>(v); }
Result<Pump> read_pump(const json::Value& v) { return read_value<Pump>(v); }
Result<Reservoir> read_reservoir(const json::Value& v) { return read_value<Reservoir>(v); }
Result<RigLoop> read_rig_loop(const json::Value& v) { return read_value<RigLoop>(v); }

// Runs the table on a reader the caller already holds; the overload below starts from a complete
// text.
Result<RigConfig> read_rig_config_from_text(json::TextReader& reader) {
  return RigConfig::schema().from_text(reader);
}

Result<RigConfig> read_rig_config_from_text(std::string_view text) { return read_text<RigConfig>(text); }

// ---------------------------------------------------------------------------------------------
// Salvage

namespace {

// Turns a strict failure into an absent value and discards the error. The element is kept or
// dropped as a whole; nothing inside it is repaired here.
template <class T>
std::optional<T> salvage_element(const json::Value& v) {
  auto r = read_value<T>(v);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// Gives an empty list when the key is missing or holds something else. Survivors keep their order:
// if the second of three pumps fails, the first and third remain.
template <class T>
std::vector<T> salvage_list(const json::Value& rig, std::string_view key) {
  std::vector<T> out;
  const auto* list = rig.find(key);
  if (!list || !list->is_array()) return out;
  for (const auto& item : list->as_array())
    if (auto t = salvage_element<T>(item)) out.push_back(std::move(*t));
  return out;
}

}  // namespace

// These make the file-local template usable from other source files, one element at a time.
std::optional<RigLoop> salvage_rig_loop(const json::Value& v) { return salvage_element<RigLoop>(v); }
std::optional<RigZone> salvage_rig_zone(const json::Value& v) { return salvage_element<RigZone>(v); }
std::optional<Pump> salvage_pump(const json::Value& v) { return salvage_element<Pump>(v); }
std::optional<Reservoir> salvage_reservoir(const json::Value& v) { return salvage_element<Reservoir>(v); }
std::optional<FanSpec> salvage_fan_spec(const json::Value& v) { return salvage_element<FanSpec>(v); }

// Always returns a rig and gives no sign of whether anything was lost. A caller that has to know
// must call read_rig_config itself.
RigConfig salvage_rig(const json::Value& rig_value) {
  // Trying the strict reader first means that a rig without damage comes through complete, with
  // its own version, and is not rebuilt.
  if (auto whole = read_rig_config(rig_value)) return std::move(*whole);
  // towerSize and the case keep their defaults when missing or unreadable, and probes when
  // missing. The five lists below are always assigned, so a missing one ends up empty.
  RigConfig rig = default_rig_config();
  if (!rig_value.is_object()) return rig;
  // The version is not looked at: a rig rebuilt from pieces is a version-1 rig.
  lenient::take_text(rig_value, "towerSize", rig.tower_size);
  // Each list is salvaged on its own and ids are not matched between them, so a pump may remain
  // although the loop its loopId names was dropped.
  rig.loops = salvage_list<RigLoop>(rig_value, "loops");
  rig.zones = salvage_list<RigZone>(rig_value, "zones");
  rig.pumps = salvage_list<Pump>(rig_value, "pumps");
  rig.reservoirs = salvage_list<Reservoir>(rig_value, "reservoirs");
  rig.fan_specs = salvage_list<FanSpec>(rig_value, "fanSpecs");
  if (const auto* case_value = rig_value.find("case")) {
    if (auto c = read_case_spec(*case_value)) rig.case_spec = std::move(*c);
  }
  // The same function as behind ProbeListRule, so probes come out alike whether the rig was read
  // strictly or salvaged.
  if (const auto* probes = rig_value.find("probes")) rig.probes = read_probe_list(*probes);
  return rig;
}

std::string serialize_rig(const RigConfig& rig) { return to_compact(rig); }

}  // namespace kestrova::schema
