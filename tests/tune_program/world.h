#pragma once

// A guided test on a virtual clock: the program's state over a played engine (scripted replies),
// a played load generator (the fake processes), a scriptable host probe, and the test's
// interface events recorded.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/test_host_fake.h"
#include "sidecar_commands/harness.h"
#include "tune/host_probe.h"
#include "tune/runner.h"
#include "tune/session.h"
#include "tune/start.h"

namespace kestrova::tune::test {

using namespace std::chrono_literals;
using sidecar::test::Harness;
using test_support::Reply;

// Every answer is the test's to set.
class ScriptedProbe final : public HostProbe {
 public:
  bool is_elevated() override { return elevated; }
  bool on_ac_power() override { return mains; }
  std::optional<std::string> fullscreen_app() override { return fullscreen; }
  std::vector<std::string> running_processes() override { return processes; }
  Result<LoadHelperCommand> check_load_helper() override {
    if (helper_error) return fail(*helper_error);
    return LoadHelperCommand{"/opt/kestrova/kestrova-load", {}, {}};
  }
  bool whea_log_readable() override { return whea_readable; }
  Result<WheaSummary> whea_summary() override {
    if (!whea_readable) return fail(std::string("EvtQuery: unreadable"));
    return summary;
  }
  Result<std::vector<WheaEvent>> whea_events_after(std::uint64_t) override {
    std::lock_guard lock(mutex);
    if (whea_error) return fail(*whea_error);
    return std::exchange(new_events, {});
  }
  std::string app_version() override { return "1.2.3"; }

  bool elevated = false;
  bool mains = true;
  std::optional<std::string> fullscreen;
  std::vector<std::string> processes = {"explorer.exe"};
  std::optional<std::string> helper_error;
  bool whea_readable = true;
  WheaSummary summary{100, 0, 0};
  std::mutex mutex;
  std::optional<std::string> whea_error;
  std::vector<WheaEvent> new_events;
};

class RecordingTuneEmitter final : public TuneEmitter {
 public:
  void emit_tune_event(std::string_view name, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    sent_.push_back({std::string(name), payload});
  }
  std::vector<json::Value> named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<json::Value> out;
    for (const auto& [n, p] : sent_)
      if (n == name) out.push_back(p);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    sent_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, json::Value>> sent_;
};

// How the played generator answers its start message.
struct HelloPlay {
  bool answer = true;
  bool wrong_nonce = false;
  // Members replacing those of a good hello (JSON text without braces, appended last).
  std::string extra = {};
  // The generator's output ends instead of a hello.
  bool close_output = false;
};

class TuneWorld : public Harness {
 public:
  TuneWorld();
  ~TuneWorld();

  // Starts a test in a task; returns once the played generator was started (or the start ended).
  void begin_start(TuneStartArgs args = {.kind = "standard"});
  // Plays the generator's hello (once its start message arrived), then runs the start to its end.
  Result<TunePlan> finish_start(HelloPlay hello = {});
  Result<TunePlan> start(TuneStartArgs args = {.kind = "standard"}, HelloPlay hello = {});

  // The played generator, once started.
  std::shared_ptr<platform::FakeProcess> generator() const { return processes.last_started(); }
  // The JSON lines the program wrote to the generator.
  std::vector<json::Object> generator_lines() const;
  std::vector<std::string> generator_commands() const;
  // Waits (real time, bounded) until the generator's input holds a line with this `cmd`.
  bool wait_generator_cmd(std::string_view cmd, int count = 1);
  // Writes one line to the program as the generator.
  void generator_says(std::string_view line);

  // A command's reply text (or "error: " and its text), moving the clock on while it waits.
  std::string reply_after(rt::Async<Result<std::string>> body, rt::Duration by = 3s);

  void engine_event(pipe::Event event) { runner->engine_tune_event(event); }
  sidecar::TuneState tune_state() { return runner->context().state(); }
  std::vector<std::string> tune_log() const;

  // tuneBegin's plan: tuneId t-1, two phases of 60 s.
  static Reply plan_reply(bool drill = false);

  platform::FakeTokens tokens;
  std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
  std::shared_ptr<RecordingTuneEmitter> tune_events = std::make_shared<RecordingTuneEmitter>();
  std::filesystem::path reports;
  std::shared_ptr<TuneRunner> runner;
  TuneStartTimings timings;
  std::optional<rt::TaskHandle<Result<TunePlan>>> starting;
};

}  // namespace kestrova::tune::test
