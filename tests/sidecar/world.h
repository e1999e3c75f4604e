#pragma once

// Supervision on a virtual clock against engines the test plays: every seam is a fake (engine
// pipe, processes, process snapshots, service manager), the program log is a file in a temporary
// folder, and standard error is captured with the virtual time of each line.
//
// The played engines answer each request line by its `cmd` as scripted; a request nobody scripted
// gets a bare `ok:true`.

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/log.h"
#include "json/reader.h"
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
#include "settings/storage.h"
#include "sidecar/smart_handoffs.h"
#include "sidecar/supervisor.h"

namespace kestrova::sidecar::test {

using namespace std::chrono_literals;

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every interface event, in order.
class EventLog final : public EventEmitter {
 public:
  struct Sent {
    std::string event;
    std::string payload;
  };
  Status emit(std::string_view event, std::string payload) override;
  std::vector<Sent> sent() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Sent> sent_;
};

class NoPause final : public settings::Pause {
 public:
  void pause(std::chrono::milliseconds) override {}
};

// Records what supervision hands to the smart store; nothing is written.
class SmartRecorder final : public SmartHandoffs {
 public:
  void start_trial_retention() override { ++retention_starts; }
  void record_trial_minute(const json::Object&, std::uint64_t) override { ++trial_minutes; }
  void maybe_weekly_snapshot(const json::Object&, std::optional<std::string> tune_id, std::uint64_t) override {
    weekly_tune_ids.push_back(std::move(tune_id));
  }
  rt::Async<void> adopt_learned_model(pipe::SmartModelEvent event) override;
  rt::Async<void> handle_model_promotion(std::string tune_id) override;
  Result<std::string> archive_model(const schema::SmartModel& model, std::string_view reason,
                                    std::uint64_t at_ms) override;
  void save_curves_snapshot(const schema::KestrovaConfig& config, std::uint64_t at_ms) override;

  int retention_starts = 0;
  int trial_minutes = 0;
  std::vector<std::optional<std::string>> weekly_tune_ids;
  std::vector<std::string> adopted_reasons;
  std::vector<std::string> promotions;
  std::vector<std::string> archived;
  int snapshots = 0;
};

// How a played engine answers one request kind.
struct Reply {
  // Members of an `ok:true` reply, as JSON text without braces (`"a":1,"b":2`).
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

class World {
 public:
  World();
  ~World();

  // The next connection attempt reaches a new engine that the world plays; its peer is `pid`.
  std::shared_ptr<platform::FakeEnginePipe> accept_next(std::uint32_t pid = 4242);
  // The standing reply for `cmd`, and replies used once each before it.
  void script(std::string cmd, Reply reply) { standing_[std::move(cmd)] = std::move(reply); }
  void script_once(std::string cmd, Reply reply) { once_[std::move(cmd)].push_back(std::move(reply)); }

  // Runs what can run, answering requests, until nothing moves.
  void settle();
  // Moves the virtual clock in steps of `step`, settling after each.
  void advance(rt::Duration by, rt::Duration step = 100ms);
  // Milliseconds of virtual time since the world was made.
  std::int64_t now_ms() const;

  // Standard error, prefix and line feed taken off.
  std::vector<std::string> lines() const;
  // Standard error lines with the virtual time they were written at.
  std::vector<std::pair<std::int64_t, std::string>> timed_lines() const;
  // The program log, timestamps taken off.
  std::vector<std::string> program_log() const;
  // Every request the engines received, in order, parsed.
  const std::vector<json::Object>& requests() const { return requests_; }
  std::vector<std::string> commands() const;

  platform::VirtualClock clock;
  rt::Runtime runtime{clock, rt::RuntimeOptions{.threads = 0, .blocking_threads = 1}};
  platform::FakeEnginePipeConnector connector;
  pipe::RequestIds ids;
  pipe::LinkContext link_context{runtime, connector, ids};
  TempFolder dir;
  platform::FakeEnvironment env;
  AppLog log;
  pipe::SupervisorLog supervisor_log;
  EventLog emitter;
  platform::FakeProcesses processes;
  platform::FakeProcessSnapshots snapshots;
  platform::FakeServiceManager services;
  std::unique_ptr<platform::Files> files;
  NoPause pause;
  settings::SettingsIo io;
  settings::SettingsStore store;
  SmartRecorder smart;
  SupervisionContext ctx;

 protected:
  // Tasks of the test, aborted and unwound before the world goes.
  std::vector<rt::TaskHandle<void>> tasks_;

 private:
  struct Played {
    std::shared_ptr<platform::FakeEnginePipe> pipe;
    std::size_t seen = 0;
  };
  Reply reply_for(const std::string& cmd);
  void answer_new_lines();

  const platform::Clock::SteadyTime started_;
  mutable std::mutex lines_mutex_;
  std::vector<std::pair<std::int64_t, std::string>> stderr_;
  std::vector<Played> engines_;
  std::vector<json::Object> requests_;
  std::map<std::string, Reply, std::less<>> standing_;
  std::map<std::string, std::deque<Reply>, std::less<>> once_;
};

}  // namespace kestrova::sidecar::test
