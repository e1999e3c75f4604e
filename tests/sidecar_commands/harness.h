#pragma once

// The program's state and supervision handles on a virtual clock, with a fake engine pipe the
// test plays and settings.json in a temporary folder.
//
// The fake engine answers each request line as the test scripted it (by `cmd`); every request the
// program wrote is kept, parsed.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/log.h"
#include "json/reader.h"
#include "json/writer.h"
#include "pipe/link.h"
#include "pipe/supervisor_log.h"
#include "platform/env.h"
#include "platform/fake/engine_pipe.h"
#include "platform/fake/process_fake.h"
#include "platform/fake/process_snapshot_fake.h"
#include "platform/fake/service_manager_fake.h"
#include "platform/fake/virtual_clock.h"
#include "platform/files.h"
#include "rt/runtime.h"
#include "schema/config.h"
#include "settings/settings_file.h"
#include "sidecar/engine_state.h"
#include "sidecar/smart_handoffs.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar::test {

using namespace std::chrono_literals;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& path);

// Every event sent to the interface, in order.
class RecordingEmitter final : public EventEmitter {
 public:
  struct Sent {
    std::string event;
    std::string payload;
  };
  Status emit(std::string_view event, std::string payload) override;
  std::vector<Sent> sent() const;
  std::vector<Sent> named(std::string_view event) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

class NoPause final : public settings::Pause {
 public:
  void pause(std::chrono::milliseconds) override {}
};

// How the fake engine answers one request kind.
struct Scripted {
  // Members added to an `ok:true` reply, as JSON text without braces (",\"a\":1" style not
  // needed: "\"a\":1").
  std::string members;
  // Refuse with this text.
  std::optional<std::string> error;
  // Never answer.
  bool silent = false;
};

// A configuration with one fan channel and the profiles Gaming (fan1 at 60 % from 30 °C, a smart
// ceiling override) and Quiet (10 %), and a rule selecting Gaming for game.exe.
schema::KestrovaConfig sample_config();
// The pwmPct of the first curve point of `fan1` in a configuration object (the pushed one).
double first_fan_pwm(const json::Value& config);

// Real seams in place of the fakes, for tests against the stand-in engine process.
struct Seams {
  platform::EnginePipeConnector* connector = nullptr;
  platform::Processes* processes = nullptr;
};

class Harness {
 public:
  explicit Harness(EngineStateInit init = {}, Seams seams = {});
  ~Harness();

  EngineStateCell& cell() { return *cell_; }
  // The state without its lock: only while no task runs.
  EngineState& state() { return *cell_->try_lock().value(); }
  EngineShared shared() { return state().supervisor.shared(); }

  // Links a fake engine into the link slot (as the link supervisor would).
  void connect();
  // Empties the link slot and closes the link.
  void disconnect();
  platform::FakeEnginePipe& engine() { return *engine_; }

  void script(std::string cmd, Scripted reply) { scripts_[std::move(cmd)] = std::move(reply); }

  // Runs everything that can run, answering every new request line, until nothing moves.
  void settle();
  // Moves the virtual clock, answering requests on the way.
  void advance(rt::Duration by);

  // Spawns `body` and settles; the task's result once it finished.
  template <class T>
  Result<T> run(rt::Async<T> body) {
    auto task = runtime.spawn(std::move(body));
    settle();
    if (!task.finished()) return fail(std::string("(still running)"));
    auto outcome = task.wait();
    if (!outcome) return fail("task: " + outcome.error());
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*outcome);
    }
  }

  // A command's reply text, or "error: " and its error text.
  std::string reply(rt::Async<Result<std::string>> body);

  // The pwmPct of the first point of fan1: in the pending slot, and in each configuration pushed.
  double pending_pwm();
  std::vector<double> pushed_pwms() const;

  // Every request the program wrote, parsed (a line that does not parse is kept as a string).
  std::vector<json::Object> requests() const { return requests_; }
  std::vector<json::Object> requests_of(std::string_view cmd) const;
  void clear_requests() { requests_.clear(); }

  std::filesystem::path settings_path() const;
  std::string settings_text() const;
  std::string log_text() const;
  std::vector<std::string> supervisor_stderr() const;

  platform::VirtualClock clock;
  rt::Runtime runtime{clock, rt::RuntimeOptions{.threads = 0, .blocking_threads = 2}};
  platform::FakeEnginePipeConnector connector;
  pipe::RequestIds ids;
  pipe::LinkContext link_context;
  TempDir dir;
  platform::FakeEnvironment env;
  AppLog log;
  std::vector<std::string> stderr_lines;
  pipe::SupervisorLog supervisor_log;
  RecordingEmitter emitter;
  platform::FakeProcesses processes;
  platform::FakeProcessSnapshots snapshots;
  platform::FakeServiceManager services;
  std::unique_ptr<platform::Files> files;
  NoPause pause;
  settings::SettingsIo io;
  settings::SettingsStore store;
  SmartHandoffs smart;
  SupervisionContext ctx;

 private:
  void answer_new_lines();

  std::optional<EngineStateCell> cell_;
  std::shared_ptr<platform::FakeEnginePipe> engine_;
  std::optional<pipe::EventReceiver> events_;
  std::size_t lines_seen_ = 0;
  std::vector<json::Object> requests_;
  std::map<std::string, Scripted, std::less<>> scripts_;
};

}  // namespace kestrova::sidecar::test
