// The answers to each request kind, and the stand-in's own control requests.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "json/errors.h"
#include "json/reader.h"
#include "json/writer.h"
#include "script.h"
#include "server.h"

namespace kestrova::standin {

namespace {

// Reads the fields of one request; each getter's error text is the refusal sent back.
class Args {
 public:
  // Args keeps a reference to the request and copies nothing up front, so the request has to
  // outlive it, and so do the pointers that get returns.
  explicit Args(const json::Object& request) : r_(request) {}

  // A key that is present with a null value counts as found here. The typed getters then refuse it
  // as the wrong type rather than as a missing field.
  Result<const json::Value*> get(std::string_view key) const {
    const json::Value* v = r_.find(key);
    if (!v) return fail(json::missing_field(key));
    return v;
  }
  Result<std::string> text(std::string_view key) const {
    TRY_ASSIGN(const json::Value* v, get(key));
    if (!v->is_string()) return fail(wrong(*v, key, "a string"));
    return v->as_string();
  }
  Result<bool> flag(std::string_view key) const {
    TRY_ASSIGN(const json::Value* v, get(key));
    if (!v->is_bool()) return fail(wrong(*v, key, "a boolean"));
    return v->as_bool();
  }
  Result<double> number(std::string_view key) const {
    TRY_ASSIGN(const json::Value* v, get(key));
    if (!v->is_number()) return fail(wrong(*v, key, "a number"));
    return v->to_double();
  }
  // A missing key and an explicit null both give an empty optional, so the caller cannot tell them
  // apart. A value of another type is still refused.
  Result<std::optional<double>> optional_number(std::string_view key) const {
    const json::Value* v = r_.find(key);
    if (!v || v->is_null()) return std::optional<double>();
    if (!v->is_number()) return fail(wrong(*v, key, "a number or null"));
    return std::optional<double>(v->to_double());
  }
  // The limit is checked before a caller narrows the number. With max at UINT32_MAX, 4294967296 is
  // refused here; without the check a cast to 32 bits would turn it into 0.
  Result<std::uint64_t> unsigned_int(std::string_view key, std::uint64_t max = UINT64_MAX) const {
    TRY_ASSIGN(const json::Value* v, get(key));
    std::uint64_t n = 0;
    if (!v->get_u64(n) || n > max)
      return fail(wrong(*v, key, max == UINT32_MAX ? "an unsigned 32-bit integer" : "an unsigned integer"));
    return n;
  }
  // One element of the wrong type refuses the whole list, so callers get all of it or none. An
  // empty list is accepted.
  Result<std::vector<std::string>> texts(std::string_view key) const {
    TRY_ASSIGN(const json::Value* v, get(key));
    if (!v->is_array()) return fail(wrong(*v, key, "a list of strings"));
    std::vector<std::string> out;
    for (const auto& e : v->as_array()) {
      // The refusal describes the offending element, not the list around it, so the text shows the
      // type that was really found.
      if (!e.is_string()) return fail(wrong(e, key, "a list of strings"));
      out.push_back(e.as_string());
    }
    return out;
  }
  Result<json::Object> object(std::string_view key) const {
    TRY_ASSIGN(const json::Value* v, get(key));
    if (!v->is_object()) return fail(wrong(*v, key, "an object"));
    return v->as_object();
  }

 private:
  static std::string wrong(const json::Value& v, std::string_view key, std::string_view expected) {
    return json::invalid_type(v, expected) + " in `" + std::string(key) + "`";
  }
  const json::Object& r_;
};

// Bridges the machine's results to the server's outcomes: the machine's error text becomes the
// refusal unchanged, which is why those errors are worded for the client.
Outcome from(Result<json::Object> r) {
  if (!r) return Outcome::refusal(r.error());
  return Outcome::success(std::move(*r));
}

// Shorthand for "read this field or refuse the request with the reader's text".
#define ARG(var, expr)                                    \
  auto var##_result = (expr);                             \
  if (!var##_result) return Outcome::refusal(var##_result.error()); \
  auto var = std::move(*var##_result)

}  // namespace

// Two clocks meet here: now is the server's own time as taken by dispatch, while wall is Unix time
// for the stamps a client reads. The machine fills the object first, because the history row below
// copies its smart member.
Outcome Server::ping_reply(std::int64_t now) {
  json::Object m;
  machine_->add_ping_members(m, now);
  m.set("tune", tune_->ping_section(now));
  std::uint64_t wall = platform::unix_now_ms(clock_);
  const auto& cfg = machine_->config();
  bool boot_control = false;
  // The configuration is stored as the client sent it, so each level is checked before it is
  // entered. A missing section or a value of another type leaves the flag false.
  if (cfg)
    if (const json::Value* e = cfg->find("engine"); e && e->is_object())
      if (const json::Value* b = e->as_object().find("bootControl"); b && b->is_bool()) boot_control = b->as_bool();
  m.set("boot", json::Object{{"pid", own_process_id()},
                             {"bootControl", boot_control},
                             {"configSource", cfg ? "pipe" : "none"},
                             {"appliedBeforeLogon", false}});
  // The heartbeat is put one minute back. The values are unsigned, so the subtraction is guarded:
  // a clock at 45000 ms gives 0 instead of wrapping to a huge number.
  if (options_.crash_recovery)
    m.set("crashRecovery", json::Object{{"detectedAtMs", wall},
                                        {"reason", "uncleanExit"},
                                        {"lastHeartbeatMs", wall > 60'000 ? wall - 60'000 : 0},
                                        {"reverted", json::Array{}},
                                        {"detail", "the previous engine stopped without handing the fans back"}});
  // Keep a short history for the smart recorder dump.
  json::Object row{{"ts", wall}};
  // A ping without a smart member still adds its row with the time stamp, so the dump has one line
  // for each ping kept.
  if (const json::Value* smart = m.find("smart")) row.set("smart", *smart);
  ping_history_.push_back(std::move(row));
  // One row comes in per ping, so dropping one from the front is enough to hold the history at
  // 1800 rows, oldest first.
  if (ping_history_.size() > 1800) ping_history_.erase(ping_history_.begin());
  return Outcome::success(std::move(m));
}

namespace {

// The recorder dumps kept in their folder: each call writes two files, and the older ones go, so
// that a caller asking again and again never fills the disk.
constexpr std::size_t kKeptRecorderDumps = 5;

// "smart-recorder-{ms}-{n}.jsonl" and "smart-recorder-{ms}-{n}-config.json" name dump ({ms}, {n}).
std::optional<std::pair<std::uint64_t, std::uint64_t>> recorder_dump_of(const std::string& name) {
  // The prefix and the two endings must match the names that recorder_dump builds, or pruning
  // stops recognising its own files. Both files of a dump give the same pair:
  // "smart-recorder-1700000000000-3.jsonl" and its "-config.json" partner both read as
  // {1700000000000, 3}.
  constexpr std::string_view kPrefix = "smart-recorder-";
  std::string_view rest(name);
  if (!rest.starts_with(kPrefix)) return std::nullopt;
  rest.remove_prefix(kPrefix.size());
  // The ending has to go before the split at the dash; otherwise the counter would read
  // "3-config.json" and fail the digit check.
  if (rest.ends_with("-config.json")) {
    rest.remove_suffix(std::string_view("-config.json").size());
  } else if (rest.ends_with(".jsonl")) {
    rest.remove_suffix(std::string_view(".jsonl").size());
  } else {
    return std::nullopt;
  }
  auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    // Nineteen digits are the most that fit whatever they are: 9999999999999999999 is still below
    // the 64-bit limit of 18446744073709551615, so the loop needs no overflow check. Some numbers
    // of twenty digits would wrap.
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
      // Signs and spaces are refused as well, so a file somebody named by hand in a similar way
      // does not count as a dump and is left alone.
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
  };
  // The split is at the first dash. In "1-2-3" the second part is "2-3", which is not a number, so
  // the name is rejected.
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto stamp = number(rest.substr(0, dash));
  auto counter = number(rest.substr(dash + 1));
  if (!stamp || !counter) return std::nullopt;
  return std::pair{*stamp, *counter};
}

// Removes the files of every dump but the newest kKeptRecorderDumps; other files stay.
void prune_recorder_dumps(const std::filesystem::path& dir) {
  // The map sorts by stamp and then by counter, as numbers, so its first entry is the oldest dump.
  // Sorting the names as text would put counter 10 before counter 9.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::filesystem::path>> dumps;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing; the walk just ends.
  // The increment sets ec afresh before it is tested again, so trouble with looking at one entry
  // does not stop the walk.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // is_regular_file follows links, so a link to a file would pass it; the second test is what
    // keeps links out of the pruning.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    if (auto dump = recorder_dump_of(it->path().filename().string())) dumps[*dump].push_back(it->path());
  }
  // A dump goes as a whole, both files together. A failed removal is ignored, and the entry leaves
  // the map all the same, so the loop ends even when a file cannot be deleted.
  while (dumps.size() > kKeptRecorderDumps) {
    for (const auto& path : dumps.begin()->second) std::filesystem::remove(path, ec);
    dumps.erase(dumps.begin());
  }
}

}  // namespace

// Writes the ping history as one JSON object per line, and the current configuration beside it.
// Without a data folder the files go next to the socket.
Outcome Server::recorder_dump() {
  std::filesystem::path dir = options_.data_dir.empty() ? std::filesystem::path(options_.socket_path).parent_path()
                                                        : std::filesystem::path(options_.data_dir);
  std::uint64_t stamp = platform::unix_now_ms(clock_);
  // The counter keeps names apart when two dumps fall in the same millisecond. Both files must use
  // the same stamp and counter, since pruning pairs them by these.
  ++dumps_;
  auto path = dir / ("smart-recorder-" + std::to_string(stamp) + "-" + std::to_string(dumps_) + ".jsonl");
  auto config_path = dir / ("smart-recorder-" + std::to_string(stamp) + "-" + std::to_string(dumps_) + "-config.json");
  std::ofstream out(path, std::ios::binary);
  for (const auto& row : ping_history_) out << json::to_compact(row) << '\n';
  // Closing flushes what is still buffered, so a full disk may show only now. The check of both
  // streams further down therefore has to come after both closes; it also catches a file that
  // could not be opened.
  out.close();
  std::ofstream cfg(config_path, std::ios::binary);
  const auto& config = machine_->config();
  // With no configuration yet the file holds the word null, which is still valid JSON for whoever
  // parses it.
  cfg << (config ? json::to_pretty(*config) : std::string("null")) << '\n';
  cfg.close();
  if (!out || !cfg) return Outcome::refusal("cannot write the recorder dump in " + dir.string());
  // Pruning waits until the new dump is completely written, so a failed write does not cost an
  // older dump.
  prune_recorder_dumps(dir);
  return Outcome::success(
      {{"path", path.string()}, {"configPath", config_path.string()}, {"rows", ping_history_.size()}});
}

// Runs one request and returns its outcome. Branches read the fields they need before they act, so
// a refused field leaves the machine untouched. The id and effect matter just for calibration,
// whose answer is sent later from a ticket; deferred tells the caller about that case.
Outcome Server::dispatch(Connection& c, const std::string& cmd, const json::Object& request, std::uint64_t id,
                         const ReplyEffect& effect, bool& deferred) {
  Args a(request);
  std::int64_t now = now_ms();
  if (cmd == "enumerate") {
    return Outcome::success({{"driver", machine_->driver_health()}, {"hardware", machine_->hardware_list()}});
  }
  if (cmd == "subscribe") {
    // ARG expands to several statements, with a return from dispatch among them and a local named
    // by its first argument. It needs a braced block around it and cannot stand alone as the body
    // of an if.
    ARG(interval, a.unsigned_int("intervalMs", UINT32_MAX));
    ARG(sensors, a.texts("sensors"));
    // Far below any real interval, and above what a flood test would want by accident.
    c.interval_ms = std::clamp<std::int64_t>(interval == 0 ? 1000 : static_cast<std::int64_t>(interval), 20, 3'600'000);
    c.sensors = std::move(sensors);
    c.subscribed = true;
    // The first telemetry comes after 100 ms or one interval, whichever is shorter: an interval of
    // 1000 waits 100 ms, one of 20 waits 20 ms. A new client so gets values without waiting out a
    // long interval.
    c.next_telemetry = now + std::min<std::int64_t>(c.interval_ms, 100);
    // The answer gives the interval in force, which may differ from the one asked for: 0 gives
    // 1000, 5 gives 20 and 7200000 gives 3600000.
    return Outcome::success({{"intervalMs", c.interval_ms}});
  }
  if (cmd == "unsubscribe") {
    // The old state is read before it is cleared, so a second unsubscribe still succeeds and
    // answers false.
    bool was = c.subscribed;
    c.subscribed = false;
    return Outcome::success({{"unsubscribed", was}});
  }
  if (cmd == "setControlConfig") {
    ARG(config, a.object("config"));
    // A refusal does not mean that nothing changed: for an unsupported schemaVersion the machine
    // has already dropped its channels and sent a failsafe event.
    if (auto s = machine_->set_config(config); !s) return Outcome::refusal(s.error());
    return Outcome::success({{"applied", true}});
  }
  if (cmd == "setManual") {
    ARG(control, a.text("control"));
    // ARG is not used here because a null duty gets its own text. JSON has no NaN, and common
    // writers put null in its place, so null is refused in the same words that set_manual uses for
    // a number that is not finite.
    auto duty = a.number("duty");
    if (!duty) {
      const json::Value* v = request.find("duty");
      if (v && v->is_null()) return Outcome::refusal("duty must be a finite number");
      return Outcome::refusal(duty.error());
    }
    ARG(hold, a.unsigned_int("holdMs"));
    return from(machine_->set_manual(control, *duty, hold));
  }
  if (cmd == "clearManual") {
    ARG(control, a.text("control"));
    return from(machine_->clear_manual(control));
  }
  if (cmd == "identify") {
    ARG(control, a.text("control"));
    ARG(hold, a.unsigned_int("holdMs"));
    return from(machine_->identify(control, hold));
  }
  if (cmd == "identifyStop") {
    ARG(control, a.text("control"));
    return from(machine_->identify_stop(control));
  }
  // Both commands share one path. The single form reads "control" and wraps it in a list of one;
  // the batch flag still goes to the machine with it.
  if (cmd == "calibrate" || cmd == "calibrateBatch") {
    bool batch = cmd == "calibrateBatch";
    std::vector<std::string> controls;
    if (batch) {
      ARG(list, a.texts("controls"));
      controls = std::move(list);
    } else {
      ARG(control, a.text("control"));
      controls.push_back(std::move(control));
    }
    ARG(steps, a.unsigned_int("steps", UINT32_MAX));
    ARG(dwell, a.unsigned_int("dwellMs"));
    // The ticket holds the connection's id, not its address, because the client may leave while
    // the job runs. The callback looks it up again and drops the result when it is gone.
    std::uint64_t connection = c.id;
    auto job = machine_->calibrate(controls, batch, static_cast<std::uint32_t>(steps), dwell,
                                   [this](std::uint64_t job_id, Result<json::Object> result) {
                                     // The ticket is moved out and erased before the reply is
                                     // sent, so a job is answered at most once; a second call for
                                     // the same id finds nothing and returns.
                                     auto it = tickets_.find(job_id);
                                     if (it == tickets_.end()) return;
                                     Ticket t = std::move(it->second);
                                     tickets_.erase(it);
                                     Connection* conn = find(t.connection);
                                     if (!conn) return;
                                     send_reply(*conn, t.request_id, from(std::move(result)), t.effect);
                                   });
    if (!job) return Outcome::refusal(job.error());
    // The job's id is known only once calibrate has returned, so the ticket is filed here. The
    // callback has to come later than this line, or it would find no ticket and the client would
    // get no answer.
    tickets_[*job] = Ticket{connection, id, cmd, effect};
    // The empty success returned below is not the client's answer. With deferred set, the reply is
    // the one the callback sends when the job ends.
    deferred = true;
    return Outcome::success();
  }
  if (cmd == "calibrateCancel") {
    ARG(control, a.text("control"));
    return Outcome::success(machine_->calibrate_cancel(control));
  }
  if (cmd == "emergency") {
    ARG(on, a.flag("on"));
    return Outcome::success(machine_->set_emergency(on));
  }
  if (cmd == "ping") return ping_reply(now);
  if (cmd == "setWatchdog") {
    // The UINT32_MAX limit is what makes the narrowing cast below lossless.
    ARG(stale, a.unsigned_int("staleMs", UINT32_MAX));
    ARG(revert, a.flag("revertOnDisconnect"));
    machine_->set_watchdog(static_cast<std::uint32_t>(stale), revert);
    return Outcome::success({{"staleMs", stale}, {"revertOnDisconnect", revert}});
  }
  if (cmd == "shutdown") {
    // Only a flag is set, so this call can still return its answer before the process ends. When
    // shutdown is ignored, the request succeeds all the same and answers false.
    if (!options_.ignore_shutdown) {
      exit_after_flush_ = true;
      // The socket's name goes before the answer: the program may end this process as soon as it
      // has its answer, and a name left behind would outlive a clean quit.
      release_socket_name();
    }
    return Outcome::success({{"shuttingDown", !options_.ignore_shutdown}});
  }
  if (cmd == "injectSensor") {
    ARG(sensor, a.text("sensorId"));
    ARG(mode, a.text("mode"));
    ARG(value, a.optional_number("value"));
    ARG(ttl, a.unsigned_int("ttlMs"));
    return from(machine_->inject(sensor, mode, value, ttl));
  }
  if (cmd == "smartPlan") {
    // get is used instead of object so that a wrong type gets its own text, and the scenario is
    // read in place in the request without a copy.
    ARG(scenario, a.get("scenario"));
    if (!scenario->is_object()) return Outcome::refusal("scenario must be an object");
    return Outcome::success({{"plan", machine_->smart_plan(scenario->as_object())}});
  }
  if (cmd == "smartReset") {
    broadcast(json::Object{{"event", "smart"},
                           {"kind", "recovered"},
                           {"reason", "reset"},
                           {"detail", "smart state reset on request"},
                           {"atMs", platform::unix_now_ms(clock_)}});
    return Outcome::success({{"reset", true}});
  }
  if (cmd == "smartRecorderDump") return recorder_dump();
  if (cmd == "tunePreflight") {
    ARG(kind, a.text("kind"));
    return tune_->preflight(kind);
  }
  if (cmd == "tuneBegin") {
    // These six reads are there for their refusals alone: they check presence and type in this
    // order, and begin then receives the whole request and reads it itself. The casts to void
    // quiet the warnings about unused variables.
    ARG(kind, a.text("kind"));
    ARG(lease, a.unsigned_int("leaseMs", UINT32_MAX));
    ARG(helper, a.object("helper"));
    ARG(room, a.optional_number("roomTempC"));
    ARG(changed, a.flag("hardwareChanged"));
    ARG(allow, a.flag("allowBusy"));
    (void)kind, (void)lease, (void)helper, (void)room, (void)changed, (void)allow;
    return tune_->begin(request, now);
  }
  if (cmd == "tuneLease") {
    ARG(tune_id, a.text("tuneId"));
    ARG(helper, a.object("helper"));
    return tune_->lease(tune_id, helper, now);
  }
  if (cmd == "tuneAbort") {
    ARG(tune_id, a.text("tuneId"));
    ARG(reason, a.text("reason"));
    ARG(detail, a.text("detail"));
    return tune_->abort(tune_id, reason, detail, now);
  }
  if (cmd == "tuneReport") {
    ARG(tune_id, a.text("tuneId"));
    return tune_->report(tune_id);
  }
  // This comes after all the ordinary commands. An unknown name with this prefix is refused in
  // control, with the same text as below.
  if (cmd.starts_with("standin")) return control(c, cmd, request);
  return Outcome::refusal("unknown cmd `" + cmd + "`");
}

// The sending connection is passed along because two commands depend on it: the report names it,
// and an emit can be limited to it.
Outcome Server::control(Connection& c, const std::string& cmd, const json::Object& request) {
  Args a(request);
  if (cmd == "standinScript") {
    const json::Value* reset = request.find("reset");
    // All rules are parsed into a local list before the script is touched, so one bad rule leaves
    // the running script as it was, even when a reset was asked for too.
    std::vector<Rule> rules;
    if (const json::Value* list = request.find("rules")) {
      if (!list->is_array()) return Outcome::refusal("`rules` must be a list of rule texts");
      for (const auto& r : list->as_array()) {
        if (!r.is_string()) return Outcome::refusal("`rules` must be a list of rule texts");
        auto rule = parse_rule(r.as_string());
        if (!rule) return Outcome::refusal("rule `" + r.as_string() + "`: " + rule.error());
        rules.push_back(std::move(*rule));
      }
    }
    // The reset precedes the additions, so both in one request replace the script. A reset alone
    // empties it, and a request with neither just lists the rules in force.
    if (reset && reset->is_bool() && reset->as_bool()) script_.clear();
    for (auto& r : rules) script_.add(std::move(r));
    json::Array texts;
    for (const auto& r : script_.rules()) texts.emplace_back(r.text);
    return Outcome::success({{"rules", texts}});
  }
  if (cmd == "standinReport") {
    json::Object received;
    for (const auto& [k, n] : received_) received.set(k, n);
    json::Array lines;
    // Received lines are raw bytes and may not be valid UTF-8. Such a line is replaced by a
    // marker, because the reply itself has to be valid JSON.
    for (const auto& l : recent_) lines.emplace_back(json::is_valid_utf8(l) ? l : std::string("(invalid UTF-8)"));
    json::Array rules;
    for (const auto& r : script_.rules())
      rules.emplace_back(json::Object{{"rule", r.text}, {"seen", r.seen}, {"applied", r.applied}});
    std::size_t live = 0;
    // The list can still hold connections marked dead, so its size would count too many.
    for (const auto& cl : clients_) live += cl->dead ? 0 : 1;
    const auto& cfg = machine_->config();
    return Outcome::success({{"received", received},
                             {"lines", lines},
                             {"rules", rules},
                             {"connections", live},
                             {"connection", c.id},
                             {"config", cfg ? json::Value(*cfg) : json::Value()},
                             {"telemetry", machine_->telemetry_values({})}});
  }
  if (cmd == "standinEmit") {
    // Only the text "self" narrows the target; a missing "to" or another value reaches all live
    // connections.
    bool self_only = false;
    if (const json::Value* to = request.find("to"); to && to->is_string()) self_only = to->as_string() == "self";
    auto each = [&](auto&& fn) {
      if (self_only) fn(c);
      else
        for (auto& cl : clients_)
          if (!cl->dead) fn(*cl);
    };
    if (const json::Value* events = request.find("events")) {
      if (!events->is_array()) return Outcome::refusal("`events` must be a list of objects");
      // Entries go out while the list is walked. If the third is not an object, the first two have
      // already been sent when the refusal comes back.
      for (const auto& e : events->as_array()) {
        if (!e.is_object()) return Outcome::refusal("`events` must be a list of objects");
        each([&](Connection& cl) { send_event(cl, e.as_object()); });
      }
    }
    if (const json::Value* lines = request.find("lines")) {
      if (!lines->is_array()) return Outcome::refusal("`lines` must be a list of strings");
      for (const auto& l : lines->as_array()) {
        if (!l.is_string()) return Outcome::refusal("`lines` must be a list of strings");
        // The text is queued as given and is not checked to be JSON, so a test can put broken
        // lines in front of a client.
        each([&](Connection& cl) { queue_line(cl, l.as_string(), nullptr, false); });
      }
    }
    if (const json::Value* noise = request.find("noise")) {
      if (!noise->is_string()) return Outcome::refusal("`noise` must be a noise kind");
      each([&](Connection& cl) { queue_line(cl, noise_line(noise->as_string(), 1 << 20), nullptr, false); });
    }
    std::uint64_t flood = 0;
    // A missing flood leaves the count at 0 and sends nothing; a present one of the wrong type is
    // refused. Events, lines and noise from the same request have gone out by then.
    if (const json::Value* f = request.find("flood"); f && !f->get_u64(flood))
      return Outcome::refusal("`flood` must be an unsigned integer");
    // The cap is per connection: asking for 1000000 sends 100000 to each target. The loop runs to
    // its end inside this request, so the cap also bounds how long the call takes.
    flood = std::min<std::uint64_t>(flood, 100'000);
    each([&](Connection& cl) {
      for (std::uint64_t i = 0; i < flood; ++i) send_telemetry(cl, now_ms());
    });
    return Outcome::success({{"emitted", true}});
  }
  if (cmd == "standinLoad") {
    // A missing or null value leaves that load as it is, so one of the two can be changed alone.
    // The machine takes loads as fractions and clamps them to 0 to 1, while the answer is in
    // watts.
    ARG(cpu, a.optional_number("cpu"));
    ARG(gpu, a.optional_number("gpu"));
    machine_->set_base_load(cpu, gpu);
    return Outcome::success({{"cpuW", machine_->cpu_power_w()}, {"gpuW", machine_->gpu_power_w()}});
  }
  if (cmd == "standinFault") return from(machine_->fault(request));
  return Outcome::refusal("unknown cmd `" + cmd + "`");
}

}  // namespace kestrova::standin
