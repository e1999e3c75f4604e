#pragma once

// The program's state and supervision handles over the fakes of support/fake_supervision.h, with
// settings.json in its temporary folder and a played engine linked in when the test asks.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "schema/config.h"
#include "settings/settings_file.h"
#include "sidecar/engine_state.h"
#include "support/fake_supervision.h"

namespace kestrova::sidecar::test {

using namespace std::chrono_literals;
using test_support::read_text;
using test_support::RecordingEmitter;
using test_support::Reply;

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

class Harness : public test_support::FakeSupervision {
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

  std::string settings_text() const;

  SmartHandoffs smart;
  SupervisionContext ctx;

 private:
  std::optional<EngineStateCell> cell_;
  std::shared_ptr<platform::FakeEnginePipe> engine_;
  std::optional<pipe::EventReceiver> events_;
};

}  // namespace kestrova::sidecar::test
