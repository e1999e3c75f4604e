// Throughput of the JSON core on the documents that matter most, beside nlohmann-json:
//  - the engine's reply to `enumerate` on a large machine (20,000 sensors, one compact line) and
//    on the biggest machine the program is built for (100,000 sensors, about 17 MB),
//  - a large settings file (pretty-printed: channels with curves, profiles, a rig).
// Every benchmark reports bytes of JSON text per second, so the parsers read side by side:
// RapidJSON in its strict mode (full-precision doubles, UTF-8 validated, a DOM) gives the same
// guarantees as ours except sorted keys with duplicates folded; simdjson's DOM is the fast end.
// The record codec is measured on the same documents: from text, and from an already parsed value.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>
#include <random>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "pipe/hardware.h"
#include "schema/codec.h"
#include "schema/engine_config.h"

namespace kestrova::bench {
namespace {

using json::Value;
using json::Writer;
using schema::field;
using schema::Record;

// ---------------------------------------------------------------------------------------------
// The enumerate reply, as the engine writes it: id and ok first, then the answer's members.

struct SensorKind {
  // Written as the sensor's type and used in its name. The comparison with "Control" in
  // make_enumerate_reply also reads it, so respelling that entry would leave no sensor
  // controllable.
  const char* type;
  // The segment of the sensor id between the hardware id and the sensor's index.
  const char* path;
  // Together with max this bounds the random reading, and both are also written out as members of
  // the sensor.
  double min;
  double max;
};

// Sensors take these in turn by index modulo 7. With 250 sensors per hardware, the first five
// kinds occur 36 times and the last two 35 times. Adding or removing a row shifts the kind, id and
// range of nearly every sensor, and with them the size of the document.
constexpr SensorKind kSensorKinds[] = {
    {"Temperature", "temperature", 0, 110},  {"Fan", "fan", 0, 3000},       {"Control", "control", 0, 100},
    {"Voltage", "voltage", 0, 12.5},         {"Load", "load", 0, 100},      {"Clock", "clock", 0, 5800},
    {"Power", "power", 0, 350},
};
// Taken in turn by hardware index, so hardware 7 gets index 1, "GpuNvidia".
constexpr const char* kHardwareKinds[] = {"Cpu", "GpuNvidia", "SuperIO", "Motherboard", "Storage", "Memory"};

// Streams the reply straight into a string, without building a value tree first. Each hardware
// carries 250 sensors, so a count of 80 gives 20,000. The seed is fixed, so a given build produces
// the same text on every run and results can be compared between runs.
std::string make_enumerate_reply(int hardware_count) {
  constexpr int kSensorsEach = 250;
  std::mt19937_64 random(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string out;
  // The writer works on `out` itself, which is why `out` is declared first and outlives it. Every
  // begin_object and begin_array below needs its matching end before the string is returned.
  Writer w(out);
  w.begin_object();
  w.key("id");
  w.unsigned_integer(17);
  w.key("ok");
  w.boolean(true);
  w.key("driver");
  w.begin_object();
  w.key("opened");
  w.boolean(true);
  w.key("elevated");
  w.boolean(true);
  w.key("hardwareCount");
  w.unsigned_integer(static_cast<unsigned>(hardware_count));
  w.key("summary");
  w.string("hardware access open, " + std::to_string(hardware_count * kSensorsEach) + " sensors");
  w.end_object();
  w.key("hardware");
  w.begin_array();
  for (int h = 0; h < hardware_count; ++h) {
    const char* kind = kHardwareKinds[h % std::size(kHardwareKinds)];
    // All hardware shares the same chip path whatever its kind; the index at the end is what keeps
    // the ids apart.
    std::string hw_id = "/lpc/nct6701d/" + std::to_string(h);
    w.begin_object();
    w.key("id");
    w.string(hw_id);
    w.key("kind");
    w.string(kind);
    w.key("name");
    // The three escaped bytes are an em dash in UTF-8, so each hardware name holds a multi-byte
    // character for the parsers to handle. The space after them matters: a hex escape takes in
    // every hex digit that follows it.
    w.string(std::string("Nuvoton NCT6701D \xe2\x80\x94 ") + kind + " #" + std::to_string(h));
    w.key("sensors");
    w.begin_array();
    for (int s = 0; s < kSensorsEach; ++s) {
      const SensorKind& k = kSensorKinds[s % std::size(kSensorKinds)];
      // Going through string_view compares the characters; comparing the two pointers would not.
      bool output = std::string_view(k.type) == "Control";
      // Readings come from single-precision sources, so most have long shortest forms.
      double value = static_cast<double>(static_cast<float>(k.min + (k.max - k.min) * unit(random)));
      w.begin_object();
      w.key("id");
      // For hardware 3 and sensor 9, 9 % 7 picks Control and the id becomes
      // "/lpc/nct6701d/3/control/9".
      w.string(hw_id + "/" + k.path + "/" + std::to_string(s));
      w.key("type");
      w.string(k.type);
      w.key("name");
      // Numbers the sensors within their kind, from 1: sensor 9 is 9 / 7 + 1, "Control #2".
      w.string(std::string(k.type) + " #" + std::to_string(s / std::size(kSensorKinds) + 1));
      w.key("value");
      w.number(value);
      w.key("controllable");
      w.boolean(output);
      w.key("min");
      w.number(k.min);
      w.key("max");
      w.number(k.max);
      w.key("drivesFan");
      // Control sensors sit at 2, 9, 16, 23 and so on. The step of 7 is odd, so their parity
      // alternates and every second control drives a fan: 2 and 16 do, 9 and 23 do not.
      w.boolean(output && s % 2 == 0);
      w.key("mode");
      // Written for every sensor, controllable or not, so all sensor objects have the same nine
      // members.
      w.string(output ? "pwm" : "");
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

// The text is made on the first call and kept until the program ends, so the reference stays valid
// and every library is measured on the same bytes. The benchmarks call this before their timed
// loop, which keeps the making of the text out of the results.
const std::string& enumerate_reply() {
  static const std::string text = make_enumerate_reply(80);  // 20,000 sensors
  return text;
}

// Kept apart from the smaller reply, so a run filtered to other benchmarks never builds this one.
const std::string& big_reply() {
  static const std::string text = make_enumerate_reply(400);  // 100,000 sensors
  return text;
}

// ---------------------------------------------------------------------------------------------
// A settings file of the size a rig with many channels and profiles reaches.

struct CurvePoint {
  double temp_c = 0;
  double duty_pct = 0;
  // Ties each member to its JSON key. The record is built on the first call and shared by
  // reference afterwards; the other schema() functions here work the same way.
  static const Record<CurvePoint>& schema() {
    static const Record<CurvePoint> r("CurvePoint", {
        field<&CurvePoint::temp_c>("tempC"),
        field<&CurvePoint::duty_pct>("dutyPct"),
    });
    return r;
  }
};

struct Curve {
  std::string sensor_id;
  std::vector<CurvePoint> points;
  // make_settings leaves this and smoothing_ms alone, so every generated curve holds 2.0 and 500.
  double hysteresis_c = 2.0;
  std::uint32_t smoothing_ms = 500;
  static const Record<Curve>& schema() {
    static const Record<Curve> r("Curve", {
        field<&Curve::sensor_id>("sensorId"),
        field<&Curve::points>("points"),
        field<&Curve::hysteresis_c>("hysteresisC"),
        field<&Curve::smoothing_ms>("smoothingMs"),
    });
    return r;
  }
};

struct Channel {
  std::string channel_id;
  std::string name;
  bool enabled = true;
  double min_pct = 20;
  double max_pct = 100;
  // Holds the channel_id of another channel, or nothing; make_settings fills it for every fifth
  // channel.
  std::optional<std::string> linked_to;
  Curve curve;
  static const Record<Channel>& schema() {
    // channelId is the one key marked kRequired among the records declared here. Profiles and rig
    // devices refer to channels by that id.
    static const Record<Channel> r("Channel", {
        field<&Channel::channel_id>("channelId", schema::kRequired),
        field<&Channel::name>("name"),
        field<&Channel::enabled>("enabled"),
        field<&Channel::min_pct>("minPct"),
        field<&Channel::max_pct>("maxPct"),
        field<&Channel::linked_to>("linkedTo"),
        field<&Channel::curve>("curve"),
    });
    return r;
  }
};

struct Profile {
  // Keyed by channel id, with the contents left as plain JSON values, so the codec benchmarks
  // cover untyped members as well as records. The map orders ids as text: ".../control/12" comes
  // before ".../control/4".
  std::map<std::string, Value> channel_overrides;
  std::optional<double> noise_cap_dba;
  static const Record<Profile>& schema() {
    static const Record<Profile> r("Profile", {
        field<&Profile::channel_overrides>("channelOverrides"),
        field<&Profile::noise_cap_dba>("noiseCapDba"),
    });
    return r;
  }
};

struct RigDevice {
  std::string id;
  std::string kind;
  std::string model;
  double x = 0, y = 0, z = 0;
  double yaw_deg = 0;
  // Ids of channels, as found in Channel::channel_id.
  std::vector<std::string> channels;
  static const Record<RigDevice>& schema() {
    static const Record<RigDevice> r("RigDevice", {
        field<&RigDevice::id>("id"),
        field<&RigDevice::kind>("kind"),
        field<&RigDevice::model>("model"),
        field<&RigDevice::x>("x"),
        field<&RigDevice::y>("y"),
        field<&RigDevice::z>("z"),
        field<&RigDevice::yaw_deg>("yawDeg"),
        field<&RigDevice::channels>("channels"),
    });
    return r;
  }
};

struct Rig {
  std::string case_model;
  std::vector<RigDevice> devices;
  static const Record<Rig>& schema() {
    static const Record<Rig> r("Rig", {
        field<&Rig::case_model>("caseModel"),
        field<&Rig::devices>("devices"),
    });
    return r;
  }
};

struct Settings {
  std::string active_profile;
  bool auto_reconnect = true;
  // The program's own record, from schema/engine_config.h; the other records in this document are
  // declared here.
  schema::EngineConfig engine;
  std::vector<Channel> channels;
  std::map<std::string, Profile> profiles;
  Rig rig;
  static const Record<Settings>& schema() {
    static const Record<Settings> r("Settings", {
        field<&Settings::active_profile>("activeProfile"),
        field<&Settings::auto_reconnect>("autoReconnect"),
        field<&Settings::engine>("engine"),
        field<&Settings::channels>("channels"),
        field<&Settings::profiles>("profiles"),
        field<&Settings::rig>("rig"),
    });
    return r;
  }
};

// Fills 96 channels of 40 curve points, 8 profiles of 24 overrides and 120 rig devices. One
// generator with a fixed seed serves both curves and rig, so adding or moving a draw changes every
// random value after it, and the length of the text with them.
Settings make_settings() {
  constexpr int kChannels = 96;
  constexpr int kPoints = 40;
  constexpr int kProfiles = 8;
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Settings s;
  // Has to be one of the profile names listed further down for the active profile to exist in the
  // file.
  s.active_profile = "Quiet";
  s.engine.profile_active = "Quiet";
  for (int c = 0; c < kChannels; ++c) {
    Channel ch;
    ch.channel_id = "/lpc/nct6701d/0/control/" + std::to_string(c);
    ch.name = "Fan header " + std::to_string(c + 1);
    ch.min_pct = 20 + c % 7;
    // Channels 4, 9, 14 and so on link to the one before them. The target always has c % 5 == 3,
    // so it is never linked itself and no chains arise; the smallest c here is 4, so c - 1 cannot
    // go negative.
    if (c % 5 == 4) ch.linked_to = "/lpc/nct6701d/0/control/" + std::to_string(c - 1);
    ch.curve.sensor_id = "/amdcpu/0/temperature/" + std::to_string(c % 9);
    // Temperatures step by 2 with at most 1 added, so they rise strictly from point to point. Duty
    // steps by 2.1 with up to 3 added, so it may dip between neighbours.
    for (int p = 0; p < kPoints; ++p) {
      // Points dragged in the editor: odd fractions, as a pointer leaves them.
      double t = 20 + p * 2 + std::round(unit(random) * 1000) / 1000;
      // The cap can first take effect at p = 37 (97.7 plus up to 3) and always does at p = 39,
      // where the sum starts at 101.9. Duty is not rounded, so most values need many digits.
      double duty = std::min(100.0, 20 + p * 2.1 + unit(random) * 3);
      ch.curve.points.push_back({t, duty});
    }
    s.channels.push_back(std::move(ch));
  }
  // Indexed by the profile loop, so it needs at least kProfiles entries.
  const char* names[] = {"Balanced", "Gaming", "Night", "Quiet", "Render", "Silent", "Stream", "Turbo"};
  for (int i = 0; i < kProfiles; ++i) {
    Profile p;
    // Profiles 0, 2, 4 and 6 get caps of 28.5, 30.5, 32.5 and 34.5; the others leave the optional
    // empty.
    if (i % 2 == 0) p.noise_cap_dba = 28.5 + i;
    // Every fourth channel is overridden. The ids are read from s.channels, so the channels must
    // be filled before this loop.
    for (int c = 0; c < kChannels; c += 4) {
      json::Array curve;
      // Points here are two-element arrays, unlike the objects of a channel's own curve. For i = 3
      // and k = 2 the pair is 41 and 41.5.
      for (int k = 0; k < 8; ++k) curve.push_back(json::Array{Value(25.0 + k * 8), Value(18.5 + k * 10 + i)});
      p.channel_overrides[s.channels[static_cast<std::size_t>(c)].channel_id] =
          json::Object{{"curve", Value(std::move(curve))}, {"minPct", Value(15 + i)}};
    }
    s.profiles[names[i]] = std::move(p);
  }
  s.rig.case_model = "Fractal Torrent";
  for (int d = 0; d < 120; ++d) {
    RigDevice dev;
    dev.id = "device-" + std::to_string(d);
    dev.kind = d % 3 == 0 ? "fan140" : "fan120";
    dev.model = "Noctua NF-A14 industrialPPC";
    dev.x = unit(random) * 0.4;
    dev.y = unit(random) * 0.5;
    dev.z = unit(random) * 0.2;
    dev.yaw_deg = 90.0 * (d % 4);
    // There are more devices than channels, so devices 96 to 119 name channels 0 to 23 again.
    dev.channels = {s.channels[static_cast<std::size_t>(d % kChannels)].channel_id};
    s.rig.devices.push_back(std::move(dev));
  }
  return s;
}

// Written by the schema codec from a temporary Settings; only the text is kept.
const std::string& settings_file() {
  static const std::string text = schema::to_pretty(make_settings());
  return text;
}

// ---------------------------------------------------------------------------------------------

enum class Doc { EnumerateReply, BigReply, SettingsFile };

// SettingsFile leaves the switch for the final return, so every path returns a text. With no
// default label, compilers can still warn when a new Doc value is not handled.
const std::string& text_of(Doc doc) {
  switch (doc) {
    case Doc::EnumerateReply: return enumerate_reply();
    case Doc::BigReply: return big_reply();
    case Doc::SettingsFile: break;
  }
  return settings_file();
}

// Every benchmark runs untimed for a while first: the first read or write of a document of many
// megabytes touches fresh memory, and whichever side went first would pay for it.
constexpr double kWarmUp = 0.3;

// Passed as a template argument, so the checks are chosen at compile time. The same flags serve
// the parse benchmark and the preparation of the write benchmark.
constexpr unsigned kRapidStrict = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseValidateEncodingFlag;

// Must be called after the timed loop, when the iteration count is final. The library wants the
// total over all passes and divides by time itself. 200 passes over 17 MB are already 3.4 billion
// bytes, more than 32 signed bits hold, hence the 64-bit type.
void count_bytes(benchmark::State& state, std::size_t size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["doc_kB"] = static_cast<double>(size) / 1000.0;
}

// The text is fetched before the loop and is not timed. The parsed value dies at the end of each
// pass, so freeing the tree is part of the measured cost, as it is for nlohmann-json and RapidJSON
// below.
void parse_ours(benchmark::State& state, Doc doc) {
  const std::string& text = text_of(doc);
  for (auto _ : state) {
    auto v = json::parse(text);
    // Turns a refused document into a reported error, so that a quick failure is not taken for a
    // fast parse.
    if (!v) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  count_bytes(state, text.size());
}

// The same checks as parse with nothing kept: what reading the text costs apart from building values.
void scan_ours(benchmark::State& state, Doc doc) {
  const std::string& text = text_of(doc);
  for (auto _ : state) {
    // A reader moves through its text as it reads, so each pass needs a new one.
    json::TextReader reader(text);
    auto done = reader.skip_value();
    if (!done) state.SkipWithError(done.error().c_str());
    benchmark::DoNotOptimize(done);
  }
  count_bytes(state, text.size());
}

void parse_nlohmann(benchmark::State& state, Doc doc) {
  const std::string& text = text_of(doc);
  for (auto _ : state) {
    // This call throws on malformed text by default, so there is no result to check.
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  count_bytes(state, text.size());
}

void parse_rapidjson_strict(benchmark::State& state, Doc doc) {
  const std::string& text = text_of(doc);
  for (auto _ : state) {
    // A new document per pass means its allocator starts empty each time, and getting and freeing
    // that memory is timed.
    rapidjson::Document d;
    d.Parse<kRapidStrict>(text.data(), text.size());
    if (d.HasParseError()) state.SkipWithError("rapidjson refused the document");
    benchmark::DoNotOptimize(d);
  }
  count_bytes(state, text.size());
}

void parse_simdjson_dom(benchmark::State& state, Doc doc) {
  const std::string& text = text_of(doc);
  // One parser reused, as simdjson is meant to be used; its padded copy is made outside the loop.
  simdjson::dom::parser parser;
  // simdjson reads in wide blocks that may run past the end of the text, so it needs spare bytes
  // there that a plain string does not promise.
  const simdjson::padded_string padded(text);
  for (auto _ : state) {
    // Only a view into the parser's own storage, valid until the next parse. Nothing is freed per
    // pass, unlike in the other parse benchmarks.
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) state.SkipWithError("simdjson refused the document");
    benchmark::DoNotOptimize(root);
  }
  count_bytes(state, text.size());
}

// The reply goes out compact (pipe, command replies), the settings file pretty.
void write_ours(benchmark::State& state, Doc doc) {
  // Parsed once outside the loop, so only the writing is timed.
  const auto parsed = *json::parse(text_of(doc));
  // Rates count the bytes written rather than those read. Each library formats in its own way, so
  // each write benchmark reports the size of its own output.
  std::size_t size = 0;
  for (auto _ : state) {
    auto out = doc == Doc::SettingsFile ? json::to_pretty(parsed) : json::to_compact(parsed);
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  count_bytes(state, size);
}

void write_nlohmann(benchmark::State& state, Doc doc) {
  const auto parsed = nlohmann::json::parse(text_of(doc));
  std::size_t size = 0;
  for (auto _ : state) {
    // An indent of 2 gives the pretty form; without an argument the output is one compact line.
    auto out = doc == Doc::SettingsFile ? parsed.dump(2) : parsed.dump();
    size = out.size();
    benchmark::DoNotOptimize(out);
  }
  count_bytes(state, size);
}

void write_rapidjson(benchmark::State& state, Doc doc) {
  rapidjson::Document parsed;
  parsed.Parse<kRapidStrict>(text_of(doc).data(), text_of(doc).size());
  std::size_t size = 0;
  for (auto _ : state) {
    // Created anew in each pass, so growing the buffer is timed, just as the other two writers
    // build a new string every time.
    rapidjson::StringBuffer out;
    if (doc == Doc::SettingsFile) {
      rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(out);
      // PrettyWriter indents by four spaces unless told otherwise; two matches the nlohmann-json
      // output.
      writer.SetIndent(' ', 2);
      parsed.Accept(writer);
    } else {
      rapidjson::Writer<rapidjson::StringBuffer> writer(out);
      parsed.Accept(writer);
    }
    size = out.GetSize();
    benchmark::DoNotOptimize(out);
  }
  count_bytes(state, size);
}

// The second argument is only a label, giving the name "parse_ours/enumerate_reply"; it does not
// call the function of that name. The document is chosen by the third argument, so the two must be
// kept in step by hand.
BENCHMARK_CAPTURE(parse_ours, enumerate_reply, Doc::EnumerateReply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(parse_rapidjson_strict, enumerate_reply, Doc::EnumerateReply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(parse_simdjson_dom, enumerate_reply, Doc::EnumerateReply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(parse_nlohmann, enumerate_reply, Doc::EnumerateReply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(parse_ours, settings_file, Doc::SettingsFile)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(scan_ours, enumerate_reply, Doc::EnumerateReply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(scan_ours, settings_file, Doc::SettingsFile)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(parse_rapidjson_strict, settings_file, Doc::SettingsFile)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(parse_simdjson_dom, settings_file, Doc::SettingsFile)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(parse_nlohmann, settings_file, Doc::SettingsFile)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
// The big reply is measured without nlohmann-json, both here and among the writers.
BENCHMARK_CAPTURE(parse_ours, big_reply, Doc::BigReply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(parse_rapidjson_strict, big_reply, Doc::BigReply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(parse_simdjson_dom, big_reply, Doc::BigReply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(write_ours, enumerate_reply, Doc::EnumerateReply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(write_rapidjson, enumerate_reply, Doc::EnumerateReply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(write_nlohmann, enumerate_reply, Doc::EnumerateReply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(write_ours, settings_file, Doc::SettingsFile)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(write_rapidjson, settings_file, Doc::SettingsFile)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(write_nlohmann, settings_file, Doc::SettingsFile)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(write_ours, big_reply, Doc::BigReply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK_CAPTURE(write_rapidjson, big_reply, Doc::BigReply)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);

// ---------------------------------------------------------------------------------------------
// The record codec: straight from text, and from a value parsed beforehand (as the link does with
// a reply). "parse_then_read" is the whole cost of the second path.

void settings_from_text(benchmark::State& state) {
  const std::string& text = settings_file();
  for (auto _ : state) {
    auto s = schema::read_text<Settings>(text);
    if (!s) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
  count_bytes(state, text.size());
}

void settings_from_value(benchmark::State& state) {
  const std::string& text = settings_file();
  // One tree serves all passes; it is const, so every pass reads the same input.
  const auto parsed = *json::parse(text);
  for (auto _ : state) {
    auto s = schema::read_value<Settings>(parsed);
    if (!s) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
  // No text is read in the loop, but the rate is still given against the text's size, so it can be
  // set beside the other codec benchmarks.
  count_bytes(state, text.size());
}

void settings_parse_then_read(benchmark::State& state) {
  const std::string& text = settings_file();
  for (auto _ : state) {
    // The tree lives only for this pass, so building and freeing it both count.
    auto parsed = json::parse(text);
    auto s = schema::read_value<Settings>(*parsed);
    if (!s) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
  count_bytes(state, text.size());
}

// What list_sensors does with the parsed reply: its `hardware` member as records.
void hardware_list_from_value(benchmark::State& state) {
  const std::string& text = enumerate_reply();
  const auto parsed = *json::parse(text);
  // A reference into `parsed`, which therefore has to outlive the loop. The member is there
  // because make_enumerate_reply always writes it.
  const Value& hardware = *parsed.find("hardware");
  for (auto _ : state) {
    auto list = pipe::read_hardware_list(hardware);
    if (!list) state.SkipWithError(list.error().c_str());
    benchmark::DoNotOptimize(list);
  }
  // Counts the whole reply, including the few members outside `hardware` that the loop does not
  // read.
  count_bytes(state, text.size());
}

// Registered without a label, since the document is fixed inside each of these four functions.
BENCHMARK(settings_from_text)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK(settings_from_value)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK(settings_parse_then_read)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);
BENCHMARK(hardware_list_from_value)->Unit(benchmark::kMillisecond)->MinWarmUpTime(kWarmUp);

}  // namespace
}  // namespace kestrova::bench
