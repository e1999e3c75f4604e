#pragma once

// Supervision on a virtual clock with every seam a fake (engine pipe, processes, process
// snapshots, service manager), settings and the program log in a temporary folder, and standard
// error kept with the virtual time of each line.
//
// The engines the test plays answer each request line by its `cmd` as scripted; a request nobody
// scripted gets a bare `ok:true`. Every request they received is kept, parsed.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "log/program_log.h"
#include "pipe/link.h"
#include "pipe/supervisor_log.h"
#include "platform/env.h"
#include "platform/fake/engine_pipe.h"
#include "platform/fake/files_fake.h"
#include "platform/fake/process_fake.h"
#include "platform/fake/process_snapshot_fake.h"
#include "platform/fake/service_manager_fake.h"
#include "platform/fake/virtual_clock.h"
#include "platform/files.h"
#include "rt/runtime.h"
#include "settings/storage.h"
#include "sidecar/smart_handoffs.h"
#include "sidecar/supervisor.h"
#include "support/temp_folder.h"

namespace kestrova::test_support {

using namespace std::chrono_literals;

// Every interface event, in order.
class RecordingEmitter final : public sidecar::EventEmitter {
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

// How a played engine answers one request kind.
struct Reply {
  // Members of the reply (also of a refusal with `error`), as JSON text without braces
  // (`"a":1,"b":2`).
  std::string members = {};
  // Refuse with this text (`ok:false`).
  std::optional<std::string> error = {};
  // Refuse without a text (`ok:false` alone).
  bool bare_refusal = false;
  // Never answer.
  bool silent = false;
  // Close the pipe instead of answering.
  bool close = false;
};

struct FakeSupervisionOptions {
  // The start of the temporary folder's name.
  std::string temp_prefix = "kestrova-supervision";
  unsigned blocking_threads = 1;
  // A real engine pipe in place of the fake `connector`.
  platform::EnginePipeConnector* connector = nullptr;
};

class FakeSupervision {
 public:
  explicit FakeSupervision(FakeSupervisionOptions options = {});
  FakeSupervision(const FakeSupervision&) = delete;
  FakeSupervision& operator=(const FakeSupervision&) = delete;

  // The supervision context over these seams, with real processes in place of the fakes when given.
  sidecar::SupervisionContext context(sidecar::SmartHandoffs& smart, std::string app_version,
                                      platform::Processes* real_processes = nullptr);

  // From now on the test plays the engine at the other end of `pipe`.
  void play(std::shared_ptr<platform::FakeEnginePipe> pipe) { engines_.push_back({std::move(pipe), 0}); }
  // The standing reply for `cmd`, and replies used once each before it.
  void script(std::string cmd, Reply reply) { standing_[std::move(cmd)] = std::move(reply); }
  void script_once(std::string cmd, Reply reply) { once_[std::move(cmd)].push_back(std::move(reply)); }

  // Runs what can run, answering requests, until nothing moves.
  void settle();
  // Moves the virtual clock in steps of `step`, settling after each.
  void advance(rt::Duration by, rt::Duration step = 100ms);
  // Milliseconds of virtual time since the fixture was made.
  std::int64_t now_ms() const;

  // Every request the played engines received, in order, parsed.
  const std::vector<json::Object>& requests() const { return requests_; }
  std::vector<json::Object> requests_of(std::string_view cmd) const;
  // The `cmd` of every request ("?" where it has none).
  std::vector<std::string> commands() const;
  void clear_requests() { requests_.clear(); }

  // Standard error as written.
  std::vector<std::string> supervisor_stderr() const;
  // Standard error, prefix and line feed taken off.
  std::vector<std::string> lines() const;
  // Standard error lines, prefix and line feed taken off, with the virtual time they were written at.
  std::vector<std::pair<std::int64_t, std::string>> timed_lines() const;
  // The program log as written, and its lines with the timestamps taken off.
  std::string log_text() const;
  std::vector<std::string> program_log() const;
  std::filesystem::path settings_path() const;

  platform::VirtualClock clock;
  rt::Runtime runtime;
  platform::FakeEnginePipeConnector connector;
  pipe::RequestIds ids;
  pipe::LinkContext link_context;
  TempFolder dir;
  platform::FakeEnvironment env;
  AppLog log;
  pipe::SupervisorLog supervisor_log;
  RecordingEmitter emitter;
  platform::FakeProcesses processes;
  platform::FakeProcessSnapshots snapshots;
  platform::FakeServiceManager services;
  std::unique_ptr<platform::Files> files;
  // What the settings and smart files go through: the real files unless a test fills the disk.
  platform::FaultyFiles disk;
  NoPause pause;
  settings::SettingsIo io;
  settings::SettingsStore store;

 private:
  struct Played {
    std::shared_ptr<platform::FakeEnginePipe> pipe;
    std::size_t seen = 0;
  };
  struct Written {
    std::int64_t at_ms;
    std::string line;
  };
  Reply reply_for(const std::string& cmd);
  void answer_new_lines();

  const platform::Clock::SteadyTime started_;
  mutable std::mutex stderr_mutex_;
  std::vector<Written> stderr_;
  std::vector<Played> engines_;
  std::vector<json::Object> requests_;
  std::map<std::string, Reply, std::less<>> standing_;
  std::map<std::string, std::deque<Reply>, std::less<>> once_;
};

}  // namespace kestrova::test_support
