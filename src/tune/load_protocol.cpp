/*
 * Builds the JSON commands for the load generator and turns its answer lines into typed events. A
 * run starts with a nonce from make_load_nonce, which goes out in the start message;
 * parse_load_line reads the hello that comes back and check_load_hello compares it with the same
 * nonce. Once an answer's `ev` word is known, a missing or mistyped member never rejects the line
 * but gets a fallback value. Only nonce making keeps state between calls: a key for each thread
 * and a counter shared by the whole process.
 */
#include "tune/load_protocol.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include <unistd.h>

#include "json/fields.h"
#include "json/reader.h"


namespace kestrova::tune {

namespace {

// Absent text becomes an explicit JSON null, so the member is still present in the message.
json::Value optional_text(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  return *v;
}

}  // namespace

json::Value load_device_command(const pipe::TuneLoadTarget& request) {
  auto mode = request.mode;
  // A target mode without a wattage has nothing to aim for, so it is sent as off instead of as a
  // target of null.
  if (mode == pipe::TuneLoadMode::Target && !request.target_w) mode = pipe::TuneLoadMode::Off;
  json::Object out;
  out.set("mode", std::string(pipe::tune_load_mode_word(mode)));
  // Off carries neither target nor cap, even when the request still holds old numbers for them.
  if (mode == pipe::TuneLoadMode::Off) {
    out.set("targetW", nullptr);
    out.set("capW", nullptr);
    return out;
  }
  std::optional<double> target = request.target_w;
  // The target never exceeds the cap: target 120 with cap 95 is sent as 95 and 95, while target 80
  // with cap 95 stays 80. Without a cap the target goes out unchanged.
  if (target && request.cap_w && *target >= *request.cap_w) target = request.cap_w;
  out.set("targetW", json::number_or_null(target));
  out.set("capW", json::number_or_null(request.cap_w));
  return out;
}

json::Value load_start_message(std::string_view nonce, std::uint32_t parent_pid, std::int64_t max_run_s,
                               std::int64_t hb_timeout_ms, bool cpu_enabled, std::optional<std::uint32_t> workers,
                               bool gpu_enabled, std::optional<std::string> adapter_hint) {
  json::Object cpu;
  cpu.set("enabled", cpu_enabled);
  cpu.set("workers", workers ? json::Value(*workers) : json::Value(nullptr));
  json::Object gpu;
  gpu.set("enabled", gpu_enabled);
  gpu.set("adapterHint", optional_text(adapter_hint));
  json::Object out;
  out.set("cmd", "start");
  out.set("v", 1);
  out.set("nonce", std::string(nonce));
  out.set("parentPid", parent_pid);
  // Out-of-range limits are pulled to the nearest bound, not refused: 10 becomes 30 and 7200
  // becomes 1800. The values of load_max_run_s (300, 780, 1530) all pass unchanged.
  out.set("maxRunS", std::clamp<std::int64_t>(max_run_s, 30, 1800));
  // Bounded the same way: a heartbeat timeout of 100 ms goes out as 500, one of 10000 ms as 3000.
  out.set("hbTimeoutMs", std::clamp<std::int64_t>(hb_timeout_ms, 500, 3000));
  out.set("cpu", std::move(cpu));
  out.set("gpu", std::move(gpu));
  return out;
}

json::Value load_heartbeat_message() { return json::Object{{"cmd", "hb"}}; }

json::Value load_stop_message(std::string_view why) {
  return json::Object{{"cmd", "stop"}, {"why", std::string(why)}};
}

// Both devices are sent in every `set`, so one message replaces the whole request. The reader
// takes a `seq` from each ack, which lets a caller match it to this number.
json::Value load_set_message(std::uint64_t seq, const pipe::TuneLoadTarget& cpu, const pipe::TuneLoadTarget& gpu) {
  json::Object out;
  out.set("cmd", "set");
  out.set("seq", seq);
  out.set("cpu", load_device_command(cpu));
  out.set("gpu", load_device_command(gpu));
  return out;
}

json::Value load_power_message(std::optional<double> cpu_w, std::optional<double> gpu_w, std::uint64_t at_ms) {
  json::Object out;
  out.set("cmd", "power");
  out.set("cpuW", json::number_or_null(cpu_w));
  out.set("gpuW", json::number_or_null(gpu_w));
  out.set("atMs", at_ms);
  return out;
}

// Any word other than "quick" and "precise", "standard" included, gets 780 seconds. A new longer
// kind must stay within the 1800 that load_start_message allows.
std::int64_t load_max_run_s(std::string_view kind) {
  if (kind == "quick") return 300;
  if (kind == "precise") return 1530;
  return 780;
}

// --- nonce: SipHash-1-3 over (wall time in ns as 128 bits, pid, counter) --------------------------

namespace {

// `b` must lie between 1 and 63, because shifting a 64-bit value by 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The four lanes of the hash. In a round the last two lines combine the pairs that the first two
// have just mixed, so the statements cannot be reordered.
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// Runs one round for each 8-byte word and three at the end. The input is read byte by byte with
// shifts, so the result does not depend on the machine's byte order or on alignment.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, const unsigned char* data, std::size_t len) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  std::size_t whole = len - len % 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(data[i + b]) << (8 * b);
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The closing word holds the length modulo 256 in its top byte and the 0 to 7 leftover bytes
  // below it. For the 28-byte nonce input, 24 bytes go through the loop, 4 land here and the top
  // byte is 28.
  std::uint64_t last = static_cast<std::uint64_t>(len & 0xff) << 56;
  for (std::size_t b = 0; b < len % 8; ++b) last |= static_cast<std::uint64_t>(data[whole + b]) << (8 * b);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Shared by all threads, so two nonces made in the same nanosecond still hash different input.
std::atomic<std::uint64_t> nonce_counter{0};

}  // namespace

std::string make_load_nonce() {
  // The key is drawn once per thread and moves on with every nonce made on it.
  thread_local std::array<std::uint64_t, 2> key = [] {
    std::random_device device;
    auto draw = [&] { return (static_cast<std::uint64_t>(device()) << 32) | device(); };
    return std::array<std::uint64_t, 2>{draw(), draw()};
  }();
  // Changing the key each time means that even equal input would be hashed under another key on
  // this thread.
  key[0] += 1;

  // Layout: 16 bytes of time, 4 of process id, 8 of counter, 28 in all. Bytes 8 to 15 are not
  // written later and keep the zero set here.
  unsigned char input[16 + 4 + 8] = {};
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // The time as an unsigned 128-bit little-endian number; its upper half is zero for ages.
  auto low = static_cast<std::uint64_t>(ns);
  for (int b = 0; b < 8; ++b) input[b] = static_cast<unsigned char>(low >> (8 * b));
  auto pid = static_cast<std::uint32_t>(::getpid());
  for (int b = 0; b < 4; ++b) input[16 + b] = static_cast<unsigned char>(pid >> (8 * b));
  auto count = nonce_counter.fetch_add(1) + 1;
  for (int b = 0; b < 8; ++b) input[20 + b] = static_cast<unsigned char>(count >> (8 * b));

  auto hash = siphash13(key[0], key[1], input, sizeof input);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Filled from the right, lowest four bits last, so leading zeros stay and the length is always
  // 16: a hash of 0x2f gives fourteen zeros and then "2f".
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[hash & 0xf];
    hash >>= 4;
  }
  return out;
}

// --- reading ---------------------------------------------------------------------------------------

namespace {

std::string text_at(const json::Value& o, std::string_view key) {
  auto* v = o.find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

// Unlike text_at, this keeps an absent member apart from an empty string.
std::optional<std::string> optional_text_at(const json::Value& o, std::string_view key) {
  auto* v = o.find(key);
  if (v && v->is_string()) return v->as_string();
  return std::nullopt;
}

// The number read as a double and turned into an unsigned integer: the fraction dropped, a
// negative value 0, one too large the largest.
std::uint64_t u64_at(const json::Value& o, std::string_view key) {
  auto* v = o.find(key);
  if (!v || !v->is_number()) return 0;
  double d = v->to_double();
  // Written as a negation so that NaN also ends here; converting NaN to an integer is undefined.
  if (!(d > 0)) return 0;
  // The literal is 2 to the 64th, the first double that no longer fits; casting it or anything
  // larger would be undefined.
  if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

std::uint32_t u32_at(const json::Value& o, std::string_view key) {
  // Clamped before narrowing: 4294967296 becomes 4294967295 instead of wrapping to 0.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(u64_at(o, key), 0xFFFFFFFFu));
}

using json::finite_at;

bool bool_at(const json::Value& o, std::string_view key, bool fallback) {
  auto* v = o.find(key);
  return v && v->is_bool() ? v->as_bool() : fallback;
}

// A missing part keeps the struct's defaults, mode "off" among them; a part that is present but
// has no `mode` text gets an empty mode.
LoadDeviceStatus device_status(const json::Value* part) {
  LoadDeviceStatus out;
  if (!part || !part->is_object()) return out;
  out.mode = text_at(*part, "mode");
  out.duty = finite_at(*part, "duty");
  out.target_w = finite_at(*part, "targetW");
  out.power_stale = bool_at(*part, "powerStale", false);
  out.dispatch_ms = finite_at(*part, "dispatchMs");
  return out;
}

}  // namespace

std::optional<LoadEvent> parse_load_line(std::string_view line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  // Text that is not JSON, or JSON that is not an object, gives nothing, just like an unknown `ev`
  // word.
  auto parsed = json::parse(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Value& o = *parsed;
  auto* ev = o.find("ev");
  if (!ev || !ev->is_string()) return std::nullopt;
  const std::string& kind = ev->as_string();
  if (kind == "hello") {
    LoadHello h;
    h.v = u64_at(o, "v");
    h.nonce = text_at(o, "nonce");
    h.pid = u32_at(o, "pid");
    h.isa = text_at(o, "isa");
    h.isa_max = text_at(o, "isaMax");
    h.workers = u32_at(o, "workers");
    if (auto* gpu = o.find("gpu"); gpu && gpu->is_object()) {
      h.gpu.ok = bool_at(*gpu, "ok", false);
      h.gpu.name = optional_text_at(*gpu, "name");
      // The id stays unset when it does not convert, so an unreadable vendor is not mistaken for
      // vendor 0.
      if (auto* vid = gpu->find("vendorId")) {
        std::uint64_t id = 0;
        if (vid->get_u64(id)) h.gpu.vendor_id = id;
      }
      h.gpu.dispatch_ms = finite_at(*gpu, "dispatchMs");
      h.gpu.err = optional_text_at(*gpu, "err");
    }
    // Silence counts against the generator here: without these members it reads as elevated and
    // outside its job, and check_load_hello then refuses it.
    h.elevated = bool_at(o, "elevated", true);
    h.in_job = bool_at(o, "inJob", false);
    h.lab = bool_at(o, "lab", false);
    return h;
  }
  if (kind == "status") {
    LoadStatus s;
    s.t_ms = u64_at(o, "tMs");
    s.cpu = device_status(o.find("cpu"));
    s.gpu = device_status(o.find("gpu"));
    return s;
  }
  if (kind == "ack") return LoadAck{u64_at(o, "seq")};
  if (kind == "bye") {
    LoadBye b;
    b.why = text_at(o, "why");
    // Left unset when absent or not convertible, which keeps it apart from a reported code of 0.
    if (auto* code = o.find("code")) {
      std::int64_t c = 0;
      if (code->get_i64(c)) b.code = c;
    }
    b.cpu_s = finite_at(o, "cpuS");
    b.gpu_s = finite_at(o, "gpuS");
    return b;
  }
  if (kind == "error") return LoadError{text_at(o, "code"), text_at(o, "detail")};
  return std::nullopt;
}

// Nothing means accepted. The first failing test decides the text, so a lab build with a wrong
// version is reported as labHelper. Each refusal starts with a short word and a colon, followed by
// the explanation.
std::optional<std::string> check_load_hello(const LoadHello& hello, std::string_view nonce) {
  if (hello.lab) return "labHelper: a LAB build of the helper is refused by a release app";
  if (hello.v != 1) return "badVersion: helper protocol v" + std::to_string(hello.v);
  if (hello.nonce != nonce) return "nonce: the hello does not answer our start";
  if (hello.elevated) return "helperElevated: the helper reports an elevated token";
  if (!hello.in_job) return "noJob: the helper is not in a kill-on-close job";
  return std::nullopt;
}

}  // namespace kestrova::tune
