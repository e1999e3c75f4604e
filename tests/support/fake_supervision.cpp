/*
 * Plays the engine for supervision under test, with the runtime given zero threads and driven from
 * the test's own calls. settle() and advance() alternate between running the runtime until idle
 * and answering the request lines found on the played pipes, with replies chosen by `cmd` from the
 * scripted ones. Parsed requests gather in requests_, which has no lock. Standard error lines
 * arrive through a callback and are kept under stderr_mutex_ with their virtual time, for the
 * accessors to copy out.
 */
#include "support/fake_supervision.h"

#include <chrono>
#include <fstream>

#include "json/reader.h"
#include "json/writer.h"

namespace kestrova::test_support {

namespace {

// The constructor expects this at the start of each standard error line, and without_prefix takes
// it off again.
constexpr std::string_view kStderrPrefix = "[kestrova-supervisor] ";

// Each end is cut only where it matches, so a malformed line still comes out readable.
// "[kestrova-supervisor] up\n" becomes "up".
std::string without_prefix(std::string text) {
  if (text.starts_with(kStderrPrefix)) text.erase(0, kStderrPrefix.size());
  if (text.ends_with('\n')) text.pop_back();
  return text;
}

}  // namespace

Status RecordingEmitter::emit(std::string_view event, std::string payload) {
  std::lock_guard lock(mutex_);
  sent_.push_back({std::string(event), std::move(payload)});
  return {};
}

// A copy made under the lock, so the caller can go through it while more events arrive.
std::vector<RecordingEmitter::Sent> RecordingEmitter::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<RecordingEmitter::Sent> RecordingEmitter::named(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<Sent> out;
  for (const auto& s : sent_)
    if (s.event == event) out.push_back(s);
  return out;
}

void RecordingEmitter::clear() {
  std::lock_guard lock(mutex_);
  sent_.clear();
}

// Members are initialised in the order the header declares them. The standard error callback uses
// started_, stderr_mutex_ and stderr_, which come after supervisor_log, so nothing may write to
// that log before construction is done.
FakeSupervision::FakeSupervision(FakeSupervisionOptions options)
    : runtime{clock, rt::RuntimeOptions{.threads = 0, .blocking_threads = options.blocking_threads}},
      link_context{runtime, options.connector ? *options.connector : connector, ids},
      dir(options.temp_prefix),
      log(clock, [this] { return std::optional<std::filesystem::path>(dir.path() / "logs"); }),
      supervisor_log(log,
                     [this](std::string_view line) {
                       std::string text(line);
                       EXPECT_TRUE(text.starts_with(kStderrPrefix)) << text;
                       EXPECT_TRUE(text.ends_with('\n')) << text;
                       std::lock_guard lock(stderr_mutex_);
                       stderr_.push_back({now_ms(), std::move(text)});
                     }),
      files(platform::make_system_files()),
      disk(*files),
      io{disk, clock, pause, log},
      store(io, env),
      started_(clock.steady_now()) {
  // settings_path() builds on this same folder; change both together.
  env.set("APPDATA", (dir.path() / "appdata").string());
}

// The emitter holds a mutex and cannot be copied, so the context refers to the fixture's own and
// must not outlive it.
sidecar::SupervisionContext FakeSupervision::context(sidecar::SmartHandoffs& smart, std::string app_version,
                                                     platform::Processes* real_processes) {
  return {.runtime = runtime,
          .link = link_context,
          .log = log,
          .supervisor_log = supervisor_log,
          .emitter = emitter,
          .processes = real_processes ? *real_processes : processes,
          .snapshots = snapshots,
          .services = services,
          .settings = store,
          .smart = smart,
          .app_version = std::move(app_version)};
}

// One-use replies go first, in the order queued, then the standing one, then a default Reply,
// which becomes a plain `ok:true`. A used-up queue stays in the map, hence the check for empty.
Reply FakeSupervision::reply_for(const std::string& cmd) {
  if (auto it = once_.find(cmd); it != once_.end() && !it->second.empty()) {
    auto reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
  }
  if (auto it = standing_.find(cmd); it != standing_.end()) return it->second;
  return {};
}

void FakeSupervision::answer_new_lines() {
  for (auto& engine : engines_) {
    auto lines = engine.pipe->written_lines();
    for (; engine.seen < lines.size(); ++engine.seen) {
      auto parsed = json::parse(lines[engine.seen]);
      if (!parsed || !parsed->is_object()) {
        ADD_FAILURE() << "the program wrote a line that is not an object: " << lines[engine.seen];
        continue;
      }
      const auto& request = parsed->as_object();
      // Kept before `id` and `cmd` are checked, so a request that gets no answer still shows in
      // requests() and counts as progress in settle().
      requests_.push_back(request);
      const auto* id = request.find("id");
      const auto* cmd = request.find("cmd");
      if (!id || !cmd || !cmd->is_string()) continue;
      auto reply = reply_for(cmd->as_string());
      if (reply.silent) continue;
      if (reply.close) {
        engine.pipe->close();
        continue;
      }
      // The id goes back as the JSON value it came as. For id 7 and members `"a":1` the line is
      // {"id":7,"ok":true,"a":1}.
      std::string line = "{\"id\":" + json::to_compact(*id);
      if (reply.bare_refusal) {
        line += ",\"ok\":false";
      } else if (reply.error) {
        line += ",\"ok\":false,\"error\":" + json::to_compact(json::Value(*reply.error));
        // A refusal may carry members of its own (the engine's failed checks).
        if (!reply.members.empty()) line += "," + reply.members;
      } else {
        line += ",\"ok\":true";
        if (!reply.members.empty()) line += "," + reply.members;
      }
      line += "}\n";
      engine.pipe->send(line);
    }
  }
}

// A reply can set off another request, so rounds repeat until one adds nothing to requests_. The
// cap turns an endless exchange into a test failure instead of a hang.
void FakeSupervision::settle() {
  for (int round = 0; round < 1000; ++round) {
    runtime.run_until_idle();
    const auto before = requests_.size();
    answer_new_lines();
    if (requests_.size() == before) return;
  }
  ADD_FAILURE() << "the program never stopped writing requests";
}

// Settles first, so that work already due runs before the clock moves. The last step is cut to
// fit: 250 ms in steps of 100 goes 100, 100, 50. `step` must be above zero, or the loop would not
// end.
void FakeSupervision::advance(rt::Duration by, rt::Duration step) {
  settle();
  for (rt::Duration done{}; done < by;) {
    const auto next = std::min<rt::Duration>(step, by - done);
    runtime.advance(clock, next);
    done += next;
    settle();
  }
}

std::int64_t FakeSupervision::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started_).count();
}

std::vector<json::Object> FakeSupervision::requests_of(std::string_view cmd) const {
  std::vector<json::Object> out;
  for (const auto& r : requests_) {
    const auto* c = r.find("cmd");
    if (c && c->is_string() && c->as_string() == cmd) out.push_back(r);
  }
  return out;
}

std::vector<std::string> FakeSupervision::commands() const {
  std::vector<std::string> out;
  for (const auto& r : requests_) {
    const auto* cmd = r.find("cmd");
    // The placeholder keeps positions in step with requests().
    out.push_back(cmd && cmd->is_string() ? cmd->as_string() : "?");
  }
  return out;
}

std::vector<std::string> FakeSupervision::supervisor_stderr() const {
  std::lock_guard lock(stderr_mutex_);
  std::vector<std::string> out;
  for (const auto& written : stderr_) out.push_back(written.line);
  return out;
}

std::vector<std::string> FakeSupervision::lines() const {
  std::lock_guard lock(stderr_mutex_);
  std::vector<std::string> out;
  for (const auto& written : stderr_) out.push_back(without_prefix(written.line));
  return out;
}

std::vector<std::pair<std::int64_t, std::string>> FakeSupervision::timed_lines() const {
  std::lock_guard lock(stderr_mutex_);
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (const auto& written : stderr_) out.emplace_back(written.at_ms, without_prefix(written.line));
  return out;
}

std::string FakeSupervision::log_text() const { return read_text(dir.path() / "logs" / "kestrova.log"); }

std::vector<std::string> FakeSupervision::program_log() const {
  std::ifstream in(dir.path() / "logs" / "kestrova.log");
  std::vector<std::string> out;
  // "YYYY-MM-DD HH:MM:SS.mmmZ " before every line.
  constexpr std::size_t kStamp = 25;
  // A line no longer than the stamp is kept whole; a missing file gives an empty list.
  for (std::string line; std::getline(in, line);) out.push_back(line.size() > kStamp ? line.substr(kStamp) : line);
  return out;
}

std::filesystem::path FakeSupervision::settings_path() const {
  return dir.path() / "appdata" / kAppIdentifier / "settings.json";
}

}  // namespace kestrova::test_support
