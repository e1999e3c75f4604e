#include "pipe/protocol.h"

#include <array>
#include <map>
#include <optional>
#include <limits>
#include <charconv>

#include "json/errors.h"
#include "json/reader.h"
#include "json/writer.h"

namespace kestrova::pipe {

const schema::Record<HelperInfo>& HelperInfo::schema() {
  static const schema::Record<HelperInfo> r("HelperInfo", {
                                                             schema::field<&HelperInfo::pid>("pid"),
                                                             schema::field<&HelperInfo::started_at_ms>("startedAtMs"),
                                                             schema::field<&HelperInfo::isa>("isa"),
                                                             schema::field<&HelperInfo::workers>("workers"),
                                                             schema::field<&HelperInfo::gpu_ok>("gpuOk"),
                                                             schema::field<&HelperInfo::gpu_name>("gpuName"),
                                                         });
  return r;
}

const schema::Record<HelperLiveness>& HelperLiveness::schema() {
  static const schema::Record<HelperLiveness> r("HelperLiveness",
                                                {
                                                    schema::field<&HelperLiveness::alive>("alive"),
                                                    schema::field<&HelperLiveness::status_age_ms>("statusAgeMs"),
                                                    schema::field<&HelperLiveness::cpu_duty>("cpuDuty"),
                                                    schema::field<&HelperLiveness::gpu_duty>("gpuDuty"),
                                                    schema::field<&HelperLiveness::cpu_mode>("cpuMode"),
                                                    schema::field<&HelperLiveness::gpu_mode>("gpuMode"),
                                                    schema::field<&HelperLiveness::err>("err"),
                                                });
  return r;
}

void serialize_helper_info(const HelperInfo& info, std::string& out) {
  json::Writer w(out);
  HelperInfo::schema().write(info, w);
}

void serialize_helper_liveness(const HelperLiveness& liveness, std::string& out) {
  json::Writer w(out);
  HelperLiveness::schema().write(liveness, w);
}

namespace {

// In the order of the alternatives of EngineCommand.
constexpr std::array<std::string_view, std::variant_size_v<EngineCommand>> kCommandWords = {
    "enumerate",      "subscribe",     "unsubscribe",   "setControlConfig", "setManual",  "clearManual",
    "identify",       "identifyStop",  "calibrate",     "calibrateCancel",  "calibrateBatch", "emergency",
    "ping",           "setWatchdog",   "shutdown",      "injectSensor",     "smartPlan",  "smartReset",
    "smartRecorderDump", "tunePreflight", "tuneBegin",   "tuneLease",        "tuneAbort",  "tuneReport",
};

// Appends the members of a request line straight into its buffer; no JSON tree is built.
class LineBuilder {
 public:
  explicit LineBuilder(std::string& out) : out_(out) {}

  // Keys are the fixed ASCII names of the protocol: nothing to escape.
  LineBuilder& key(std::string_view k) {
    out_.append(std::string_view(",\"")).append(k).append(std::string_view("\":"));
    return *this;
  }
  void u64(std::uint64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out_.append(buf, end);
  }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void number(double d) { json::append_double(out_, d); }
  void number(const std::optional<double>& d) {
    if (d) number(*d);
    else out_ += "null";
  }
  void text(std::string_view s) { json::append_escaped(out_, s); }
  void texts(const std::vector<std::string>& list) {
    out_ += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out_ += ',';
      text(list[i]);
    }
    out_ += ']';
  }
  void value(const json::Value& v) {
    json::Writer w(out_);
    w.value(v);
  }
  void value(const std::optional<json::Value>& v) {
    if (v) value(*v);
    else out_ += "null";
  }
  std::string& out() { return out_; }

 private:
  std::string& out_;
};

void write_fields(LineBuilder&, const cmd::Enumerate&) {}
void write_fields(LineBuilder& b, const cmd::Subscribe& c) {
  b.key("intervalMs").u64(c.interval_ms);
  b.key("sensors").texts(c.sensors);
}
void write_fields(LineBuilder&, const cmd::Unsubscribe&) {}
void write_fields(LineBuilder& b, const cmd::SetControlConfig& c) {
  b.key("config");
  schema::serialize_config(c.config, b.out());
}
void write_fields(LineBuilder& b, const cmd::SetManual& c) {
  b.key("control").text(c.control);
  b.key("duty").number(c.duty);
  b.key("holdMs").u64(c.hold_ms);
}
void write_fields(LineBuilder& b, const cmd::ClearManual& c) { b.key("control").text(c.control); }
void write_fields(LineBuilder& b, const cmd::Identify& c) {
  b.key("control").text(c.control);
  b.key("holdMs").u64(c.hold_ms);
}
void write_fields(LineBuilder& b, const cmd::IdentifyStop& c) { b.key("control").text(c.control); }
void write_fields(LineBuilder& b, const cmd::Calibrate& c) {
  b.key("control").text(c.control);
  b.key("steps").u64(c.steps);
  b.key("dwellMs").u64(c.dwell_ms);
}
void write_fields(LineBuilder& b, const cmd::CalibrateCancel& c) { b.key("control").text(c.control); }
void write_fields(LineBuilder& b, const cmd::CalibrateBatch& c) {
  b.key("controls").texts(c.controls);
  b.key("steps").u64(c.steps);
  b.key("dwellMs").u64(c.dwell_ms);
}
void write_fields(LineBuilder& b, const cmd::Emergency& c) { b.key("on").boolean(c.on); }
void write_fields(LineBuilder&, const cmd::Ping&) {}
void write_fields(LineBuilder& b, const cmd::SetWatchdog& c) {
  b.key("staleMs").u64(c.stale_ms);
  b.key("revertOnDisconnect").boolean(c.revert_on_disconnect);
}
void write_fields(LineBuilder&, const cmd::Shutdown&) {}
void write_fields(LineBuilder& b, const cmd::InjectSensor& c) {
  b.key("sensorId").text(c.sensor_id);
  b.key("mode").text(c.mode);
  b.key("value").number(c.value);
  b.key("ttlMs").u64(c.ttl_ms);
}
void write_fields(LineBuilder& b, const cmd::SmartPlan& c) { b.key("scenario").value(c.scenario); }
void write_fields(LineBuilder&, const cmd::SmartReset&) {}
void write_fields(LineBuilder&, const cmd::SmartRecorderDump&) {}
void write_fields(LineBuilder& b, const cmd::TunePreflight& c) { b.key("kind").text(c.kind); }
void write_fields(LineBuilder& b, const cmd::TuneBegin& c) {
  b.key("kind").text(c.kind);
  b.key("leaseMs").u64(c.lease_ms);
  b.key("helper");
  serialize_helper_info(c.helper, b.out());
  b.key("roomTempC").number(c.room_temp_c);
  b.key("hardwareChanged").boolean(c.hardware_changed);
  b.key("drill").value(c.drill);
  b.key("allowBusy").boolean(c.allow_busy);
}
void write_fields(LineBuilder& b, const cmd::TuneLease& c) {
  b.key("tuneId").text(c.tune_id);
  b.key("helper");
  serialize_helper_liveness(c.helper, b.out());
}
void write_fields(LineBuilder& b, const cmd::TuneAbort& c) {
  b.key("tuneId").text(c.tune_id);
  b.key("reason").text(c.reason);
  b.key("detail").text(c.detail);
}
void write_fields(LineBuilder& b, const cmd::TuneReport& c) { b.key("tuneId").text(c.tune_id); }

Result<Response> read_response(json::Value value) {
  if (!value.is_object()) return fail(json::invalid_type(value, "struct Response"));
  auto& members = value.as_object();
  Response response;
  const auto* id = members.find("id");
  if (!id) return fail(json::missing_field("id"));
  TRY_ASSIGN(response.id, schema::StrictInteger<std::uint64_t>::from_value(*id));
  const auto* ok = members.find("ok");
  if (!ok) return fail(json::missing_field("ok"));
  TRY_ASSIGN(response.ok, schema::StrictBool::from_value(*ok));
  if (const auto* error = members.find("error")) {
    TRY_ASSIGN(response.error, schema::Nullable<std::string>::from_value(*error));
  }
  members.erase("id");
  members.erase("ok");
  members.erase("error");
  response.payload = std::move(members);
  return response;
}

}  // namespace

std::string_view command_word(const EngineCommand& command) { return kCommandWords[command.index()]; }

Result<std::string> encode_engine_command(std::uint64_t id, const EngineCommand& command) {
  std::string line;
  line.reserve(128);
  LineBuilder b(line);
  line.append(std::string_view("{\"id\":"));
  b.u64(id);
  // The command words are fixed ASCII names too.
  line.append(std::string_view(",\"cmd\":\"")).append(command_word(command)).push_back('"');
  std::visit([&](const auto& c) { write_fields(b, c); }, command);
  line += "}\n";
  if (!json::is_valid_utf8(line)) return fail("encode failed: invalid UTF-8 in a text of the request");
  return line;
}

namespace {

// The readings of a frame as the general path reads them. While the ids come as those of the last
// frame read, each is matched against the text byte for byte and only its value is kept: the frame
// shares the last one's ids. From the first id that differs on, the frame is built anew.
Result<FrameValues> read_frame_values(json::TextReader& reader, const FrameIdsMemory& last_ids) {
  const FrameIds* last = last_ids.get();
  if (reader.peek() != '{') return fail("not an object");
  TRY(reader.begin_object());
  std::vector<double> values;
  if (last) values.reserve(last->size());
  std::size_t matched_ids = 0;
  bool in_step = last != nullptr;
  FrameBuilder built;
  std::string key;
  while (true) {
    std::string_view expected;
    if (in_step && matched_ids < last->size() && last->plain(matched_ids)) expected = last->id(matched_ids);
    bool matched = false;
    TRY_ASSIGN(bool more, reader.next_key(key, expected, &matched));
    if (!more) break;
    TRY_ASSIGN(double d, reader.read_double());
    if (in_step) {
      if (matched || (matched_ids < last->size() && key == last->id(matched_ids))) {
        values.push_back(d);
        ++matched_ids;
        continue;
      }
      in_step = false;
      built.reserve(last->size(), 0);
      for (std::size_t i = 0; i < matched_ids; ++i) built.add(last->id(i), values[i]);
    }
    built.add(key, d);
  }
  if (in_step && matched_ids == last->size()) return FrameValues(last_ids, std::move(values));
  if (in_step)
    for (std::size_t i = 0; i < matched_ids; ++i) built.add(last->id(i), values[i]);
  return std::move(built).finish();
}

// A telemetry event as the engine writes it: its tag first, then the frame. Read straight from the
// text, a big machine's frame (a value per sensor, several times a second) skips the parsed
// document the general path builds and walks. Anything else (a repeated member, which the general
// path reads as its last, or any fault) is left to the general path, so that both give the same
// event and the same error.
std::optional<Telemetry> read_telemetry_line(std::string_view line, FrameIdsMemory* memory) {
  if (!line.starts_with(R"({"event":"telemetry",)")) return std::nullopt;
  json::TextReader reader(line);
  if (!reader.begin_object()) return std::nullopt;
  Telemetry out;
  bool event = false, ts = false, values = false;
  std::string key;
  for (;;) {
    auto more = reader.next_key(key);
    if (!more) return std::nullopt;
    if (!*more) break;
    if (key == "event") {
      auto tag = schema::Text::from_text(reader);
      if (event || !tag || *tag != "telemetry") return std::nullopt;
      event = true;
    } else if (key == "ts") {
      auto read = schema::rule_from_text<schema::DefaultRule<std::uint64_t>, std::uint64_t>(reader);
      if (ts || !read) return std::nullopt;
      out.ts = *read;
      ts = true;
    } else if (key == "values") {
      auto read = read_frame_values(reader, memory ? *memory : FrameIdsMemory());
      if (values || !read) return std::nullopt;
      out.values = std::move(*read);
      values = true;
    } else if (!reader.skip_value()) {
      return std::nullopt;
    }
  }
  if (!reader.finish() || !ts || !values) return std::nullopt;
  if (memory) *memory = out.values.ids();
  return out;
}

// The reply's `id`, `ok` and `error` (see read_response_head). With `bare`, only a reply that has no
// other member is read, and the reading stops at the first other member: the Response read is then
// the whole reply, as parse_engine_line reads it, and a line that is not such a reply costs next
// to nothing more before it is parsed whole.
std::optional<Response> read_reply_members(std::string_view line, bool bare) {
  json::TextReader reader(line);
  if (reader.peek() != '{' || !reader.begin_object()) return std::nullopt;
  // The last of a repeated member counts, as in a parsed object.
  std::optional<json::Value> id;
  std::optional<json::Value> ok;
  std::optional<json::Value> error;
  std::string key;
  for (;;) {
    auto more = reader.next_key(key);
    if (!more) return std::nullopt;
    if (!*more) break;
    if (key == "event") return std::nullopt;
    std::optional<json::Value>* slot = key == "id" ? &id : key == "ok" ? &ok : key == "error" ? &error : nullptr;
    if (!slot) {
      if (bare || !reader.skip_value()) return std::nullopt;
      continue;
    }
    auto value = reader.read_value();
    if (!value) return std::nullopt;
    *slot = std::move(*value);
  }
  if (!reader.finish() || !id || !ok) return std::nullopt;
  Response head;
  auto id_read = schema::StrictInteger<std::uint64_t>::from_value(*id);
  auto ok_read = schema::StrictBool::from_value(*ok);
  if (!id_read || !ok_read) return std::nullopt;
  head.id = *id_read;
  head.ok = *ok_read;
  if (error) {
    auto error_read = schema::Nullable<std::string>::from_value(*error);
    if (!error_read) return std::nullopt;
    head.error = std::move(*error_read);
  }
  return head;
}

// The bare acknowledgement exactly as the engine writes it, `{"id":N,"ok":true}` (or false), N an
// integer without sign, fraction or leading zero that fits 64 bits: read from its bytes, as the
// reader reads it. Any other spelling (white space, another order, an escape, a repeated member, a
// number too long) is left to read_reply_members, which reads it or names its fault.
std::optional<Response> read_plain_acknowledgement(std::string_view line) {
  constexpr std::string_view kHead = R"({"id":)";
  if (!line.starts_with(kHead)) return std::nullopt;
  std::size_t at = kHead.size();
  const std::size_t digits_from = at;
  std::uint64_t id = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at) {
    const auto digit = static_cast<std::uint64_t>(line[at] - '0');
    if (id > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    id = id * 10 + digit;
  }
  const std::size_t digits = at - digits_from;
  if (digits == 0 || (digits > 1 && line[digits_from] == '0')) return std::nullopt;
  const auto rest = line.substr(at);
  Response reply;
  reply.id = id;
  if (rest == R"(,"ok":true})") {
    reply.ok = true;
  } else if (rest != R"(,"ok":false})") {
    return std::nullopt;
  }
  return reply;
}

}  // namespace

Result<InboundLine> parse_engine_line(std::string_view line, FrameIdsMemory* memory) {
  if (auto plain = read_plain_acknowledgement(line)) return InboundLine(std::move(*plain));
  if (auto telemetry = read_telemetry_line(line, memory)) return InboundLine(Event(std::move(*telemetry)));
  // Most replies are a bare acknowledgement (`{"id":7,"ok":true}`): read without a parsed copy.
  if (auto bare = read_reply_members(line, true)) return InboundLine(std::move(*bare));
  auto parsed = json::parse(line);
  if (!parsed) return fail("bad JSON line: " + parsed.error());
  auto& value = *parsed;
  if (value.is_object()) {
    auto& members = value.as_object();
    if (auto* tag = members.find("event")) {
      if (!tag->is_string()) return fail("bad event: " + json::invalid_type(*tag, "a string"));
      std::string name = std::move(tag->as_string());
      members.erase("event");
      auto event = read_event_payload(name, std::move(members));
      if (!event) return fail("bad event: " + event.error());
      return InboundLine(std::move(*event));
    }
  }
  auto response = read_response(std::move(value));
  if (!response) return fail("bad response: " + response.error());
  return InboundLine(std::move(*response));
}

std::optional<Response> read_response_head(std::string_view line) { return read_reply_members(line, false); }

namespace {
std::unexpected<std::string> refusal(Response& response) {
  if (response.error) return fail(std::move(*response.error));
  return fail("engine returned ok:false");
}
}  // namespace

Result<json::Object> response_into_result(Response response) {
  if (response.ok) return std::move(response.payload);
  return refusal(response);
}

Result<std::string> response_text_into_result(Response response) {
  if (response.ok) return std::move(response.text);
  return refusal(response);
}

}  // namespace kestrova::pipe
