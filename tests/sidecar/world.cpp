#include "sidecar/world.h"

#include <atomic>
#include <chrono>
#include <fstream>

#include "json/writer.h"

namespace kestrova::sidecar::test {

TempFolder::TempFolder() {
  static std::atomic<int> counter{0};
  // Unique across test processes running at once as well as within one.
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = std::filesystem::temp_directory_path() /
          ("kestrova-sidecar-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

Status EventLog::emit(std::string_view event, std::string payload) {
  std::lock_guard lock(mutex_);
  sent_.push_back({std::string(event), std::move(payload)});
  return {};
}

std::vector<EventLog::Sent> EventLog::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

rt::Async<void> SmartRecorder::adopt_learned_model(pipe::SmartModelEvent event) {
  adopted_reasons.push_back(event.reason);
  co_return;
}

rt::Async<void> SmartRecorder::handle_model_promotion(std::string tune_id) {
  promotions.push_back(std::move(tune_id));
  co_return;
}

Result<std::string> SmartRecorder::archive_model(const schema::SmartModel& model, std::string_view reason,
                                                 std::uint64_t) {
  archived.push_back(model_label(model) + " " + std::string(reason));
  return std::string("archive-1");
}

void SmartRecorder::save_curves_snapshot(const schema::KestrovaConfig&, std::uint64_t) { ++snapshots; }

World::World()
    : log(clock, [this] { return std::optional<std::filesystem::path>(dir.path() / "logs"); }),
      supervisor_log(log,
                     [this](std::string_view line) {
                       std::string text(line);
                       constexpr std::string_view prefix = "[kestrova-supervisor] ";
                       EXPECT_TRUE(text.starts_with(prefix)) << text;
                       EXPECT_TRUE(text.ends_with('\n')) << text;
                       if (text.starts_with(prefix)) text.erase(0, prefix.size());
                       if (text.ends_with('\n')) text.pop_back();
                       std::lock_guard lock(lines_mutex_);
                       stderr_.emplace_back(now_ms(), std::move(text));
                     }),
      files(platform::make_system_files()),
      io{*files, clock, pause, log},
      store(io, env),
      ctx{.runtime = runtime,
          .link = link_context,
          .log = log,
          .supervisor_log = supervisor_log,
          .emitter = emitter,
          .processes = processes,
          .snapshots = snapshots,
          .services = services,
          .settings = store,
          .smart = smart,
          .app_version = "1.2.3"},
      started_(clock.steady_now()) {
  env.set("APPDATA", (dir.path() / "appdata").string());
}

World::~World() {
  for (auto& task : tasks_) task.abort();
  runtime.run_until_idle();
}

std::shared_ptr<platform::FakeEnginePipe> World::accept_next(std::uint32_t pid) {
  auto pipe = connector.accept_next();
  pipe->set_peer_process_id(pid);
  engines_.push_back({pipe, 0});
  return pipe;
}

Reply World::reply_for(const std::string& cmd) {
  if (auto it = once_.find(cmd); it != once_.end() && !it->second.empty()) {
    auto reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
  }
  if (auto it = standing_.find(cmd); it != standing_.end()) return it->second;
  return {};
}

void World::answer_new_lines() {
  for (auto& engine : engines_) {
    auto lines = engine.pipe->written_lines();
    for (; engine.seen < lines.size(); ++engine.seen) {
      auto parsed = json::parse(lines[engine.seen]);
      if (!parsed || !parsed->is_object()) {
        ADD_FAILURE() << "the program wrote a line that is not an object: " << lines[engine.seen];
        continue;
      }
      const auto request = parsed->as_object();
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
      std::string line = "{\"id\":" + json::to_compact(*id);
      if (reply.bare_refusal) {
        line += ",\"ok\":false";
      } else if (reply.error) {
        line += ",\"ok\":false,\"error\":" + json::to_compact(json::Value(*reply.error));
      } else {
        line += ",\"ok\":true";
        if (!reply.members.empty()) line += "," + reply.members;
      }
      line += "}\n";
      engine.pipe->send(line);
    }
  }
}

void World::settle() {
  for (int round = 0; round < 1000; ++round) {
    runtime.run_until_idle();
    const auto before = requests_.size();
    answer_new_lines();
    if (requests_.size() == before) return;
  }
  ADD_FAILURE() << "the program never stopped writing requests";
}

void World::advance(rt::Duration by, rt::Duration step) {
  settle();
  for (rt::Duration done{}; done < by;) {
    const auto next = std::min<rt::Duration>(step, by - done);
    runtime.advance(clock, next);
    done += next;
    settle();
  }
}

std::int64_t World::now_ms() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started_).count();
}

std::vector<std::string> World::lines() const {
  std::lock_guard lock(lines_mutex_);
  std::vector<std::string> out;
  for (const auto& [at, text] : stderr_) out.push_back(text);
  return out;
}

std::vector<std::pair<std::int64_t, std::string>> World::timed_lines() const {
  std::lock_guard lock(lines_mutex_);
  return stderr_;
}

std::vector<std::string> World::program_log() const {
  std::ifstream in(dir.path() / "logs" / "kestrova.log");
  std::vector<std::string> out;
  // "YYYY-MM-DD HH:MM:SS.mmmZ " before every line.
  constexpr std::size_t kStamp = 25;
  for (std::string line; std::getline(in, line);) out.push_back(line.size() > kStamp ? line.substr(kStamp) : line);
  return out;
}

std::vector<std::string> World::commands() const {
  std::vector<std::string> out;
  for (const auto& r : requests_) {
    const auto* cmd = r.find("cmd");
    out.push_back(cmd && cmd->is_string() ? cmd->as_string() : "?");
  }
  return out;
}

}  // namespace kestrova::sidecar::test
