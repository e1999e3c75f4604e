#include "sidecar_commands/harness.h"

#include <atomic>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "settings/storage.h"

namespace kestrova::sidecar::test {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  path_ = std::filesystem::temp_directory_path() /
          ("kestrova-cmds-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Status RecordingEmitter::emit(std::string_view event, std::string payload) {
  std::lock_guard lock(mutex_);
  sent_.push_back({std::string(event), std::move(payload)});
  return {};
}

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

schema::KestrovaConfig sample_config() {
  constexpr std::string_view text = R"({
    "channels": [{"channelId": "fan1", "kind": "fan",
                  "curve": {"points": [{"tempC": 70, "pwmPct": 100}, {"tempC": 30, "pwmPct": 20}]}}],
    "profiles": {
      "Gaming": {"channelOverrides": {"fan1": {"curve": {"points": [{"tempC": 30, "pwmPct": 60}, {"tempC": 70, "pwmPct": 100}]}}},
                 "smart": {"ceilingC": 75}},
      "Quiet": {"channelOverrides": {"fan1": {"curve": {"points": [{"tempC": 30, "pwmPct": 10}, {"tempC": 70, "pwmPct": 80}]}}}}
    },
    "profileRules": [{"match": {"process": "game.exe"}, "profile": "Gaming"}]
  })";
  auto config = schema::read_control_config_text(text);
  EXPECT_TRUE(config) << config.error();
  return config.value_or(schema::KestrovaConfig{});
}

double first_fan_pwm(const json::Value& config) {
  if (!config.is_object()) return -1;
  const auto* channels = config.find("channels");
  if (!channels || !channels->is_array()) return -1;
  for (const auto& c : channels->as_array()) {
    const auto* id = c.find("channelId");
    if (!id || !id->is_string() || id->as_string() != "fan1") continue;
    const auto* curve = c.find("curve");
    const auto* points = curve ? curve->find("points") : nullptr;
    if (!points || !points->is_array() || points->as_array().empty()) return -1;
    const auto* pwm = points->as_array().front().find("pwmPct");
    return pwm && pwm->is_number() ? pwm->to_double() : -1;
  }
  return -1;
}

Harness::Harness(EngineStateInit init, Seams seams)
    : link_context{runtime, seams.connector ? *seams.connector : connector, ids},
      log(clock, [this] { return std::optional<std::filesystem::path>(dir.path() / "logs"); }),
      supervisor_log(log, [this](std::string_view line) { stderr_lines.emplace_back(line); }),
      files(platform::make_system_files()),
      io{*files, clock, pause, log},
      store(io, env),
      ctx{.runtime = runtime,
          .link = link_context,
          .log = log,
          .supervisor_log = supervisor_log,
          .emitter = emitter,
          .processes = seams.processes ? *seams.processes : processes,
          .snapshots = snapshots,
          .services = services,
          .settings = store,
          .smart = smart} {
  env.set("APPDATA", (dir.path() / "appdata").string());
  cell_.emplace(ctx, std::move(init));
}

Harness::~Harness() {
  // Tasks still waiting hold links and locks; they unwind before the state goes.
  disconnect();
  runtime.run_until_idle();
}

void Harness::connect() {
  engine_ = connector.accept_next();
  lines_seen_ = 0;
  auto [tx, rx] = rt::channel<pipe::Event>();
  auto opened = runtime.block_on(pipe::connect_engine_pipe(link_context, std::move(tx))).value();
  ASSERT_TRUE(opened) << opened.error();
  events_ = std::move(rx);
  auto s = shared();
  auto guard = s.link_slot->mutex.try_lock();
  ASSERT_TRUE(guard);
  s.link_slot->link = *opened;
}

void Harness::disconnect() {
  if (!cell_) return;
  auto s = shared();
  std::shared_ptr<pipe::PipeLink> link;
  if (auto guard = s.link_slot->mutex.try_lock()) link = std::exchange(s.link_slot->link, nullptr);
  if (link) {
    (void)runtime.block_on(link->close());
    link.reset();
  }
  runtime.run_until_idle();
}

void Harness::answer_new_lines() {
  if (!engine_) return;
  auto lines = engine_->written_lines();
  for (; lines_seen_ < lines.size(); ++lines_seen_) {
    auto parsed = json::parse(lines[lines_seen_]);
    if (!parsed || !parsed->is_object()) {
      ADD_FAILURE() << "the program wrote a line that is not an object: " << lines[lines_seen_];
      continue;
    }
    const auto& request = parsed->as_object();
    requests_.push_back(request);
    const auto* id = request.find("id");
    const auto* cmd = request.find("cmd");
    if (!id || !cmd || !cmd->is_string()) continue;
    Scripted reply;
    if (auto it = scripts_.find(cmd->as_string()); it != scripts_.end()) reply = it->second;
    if (reply.silent) continue;
    std::string line = "{\"id\":" + json::to_compact(*id);
    if (reply.error) {
      line += ",\"ok\":false,\"error\":" + json::to_compact(json::Value(*reply.error));
    } else {
      line += ",\"ok\":true";
      if (!reply.members.empty()) line += "," + reply.members;
    }
    line += "}\n";
    engine_->send(line);
  }
}

void Harness::settle() {
  for (int round = 0; round < 1000; ++round) {
    runtime.run_until_idle();
    const auto before = requests_.size();
    answer_new_lines();
    if (requests_.size() == before) return;
  }
  ADD_FAILURE() << "the program never stopped writing requests";
}

void Harness::advance(rt::Duration by) {
  settle();
  const auto step = std::chrono::milliseconds(100);
  for (rt::Duration done{}; done < by;) {
    const auto now_step = std::min<rt::Duration>(step, by - done);
    runtime.advance(clock, now_step);
    done += now_step;
    settle();
  }
}

std::string Harness::reply(rt::Async<Result<std::string>> body) {
  auto r = run(std::move(body));
  if (!r) return "task: " + r.error();
  return *r ? **r : "error: " + r->error();
}

double Harness::pending_pwm() {
  auto s = shared();
  auto guard = s.pending_config->mutex.try_lock();
  EXPECT_TRUE(guard) << "the pending slot is busy";
  const auto& c = s.pending_config->content.config;
  return c ? first_fan_pwm(json::parse(schema::control_config_to_json(*c)).value()) : -1;
}

std::vector<double> Harness::pushed_pwms() const {
  std::vector<double> out;
  for (const auto& r : requests_of("setControlConfig")) out.push_back(first_fan_pwm(*r.find("config")));
  return out;
}

std::vector<json::Object> Harness::requests_of(std::string_view cmd) const {
  std::vector<json::Object> out;
  for (const auto& r : requests_) {
    const auto* c = r.find("cmd");
    if (c && c->is_string() && c->as_string() == cmd) out.push_back(r);
  }
  return out;
}

std::filesystem::path Harness::settings_path() const { return dir.path() / "appdata" / kAppIdentifier / "settings.json"; }

std::string Harness::settings_text() const { return read_text(settings_path()); }

std::string Harness::log_text() const { return read_text(dir.path() / "logs" / "kestrova.log"); }

std::vector<std::string> Harness::supervisor_stderr() const { return stderr_lines; }

}  // namespace kestrova::sidecar::test
