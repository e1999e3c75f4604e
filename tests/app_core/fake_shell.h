#pragma once

// A shell without a window: it records what the application asks of it, answers the window's
// questions from a script, and runs its "loop" as a test function between the ready and exit hooks.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/shell.h"
#include "platform/clock.h"
#include "platform/fake/tray_icons_fake.h"

namespace kestrova::app::testing {

class FakeShell final : public host::Shell {
 public:
  struct Emitted {
    std::string event;
    std::string payload;
    bool operator==(const Emitted&) const = default;
  };

  explicit FakeShell(const platform::Clock* clock = nullptr) : clock_(clock) {}

  // Script
  bool window_exists = true;
  Result<bool> minimized = false;
  Result<bool> visible = true;
  bool emit_fails = false;
  std::optional<std::string> tray_fails;  // a create_tray of this id fails
  bool exit_deliverable = true;
  // Runs on emit (after recording), for a page that answers an event at once.
  std::function<void(std::string_view event)> on_emit;
  // Runs between on_ready and on_exit in run(); the code run() ends with.
  std::function<int(host::ShellHandlers&)> loop = [](host::ShellHandlers&) { return 0; };

  // Records
  std::vector<Emitted> emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
  }
  // "show", "hide", "unminimize", "focus", "power-hook", "tray <id>", "ready", "exit <code>",
  // "request-exit <code>".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::optional<int> exit_requested() const {
    std::lock_guard lock(mutex_);
    return exit_requested_;
  }
  // The steady time of the exit request.
  std::optional<platform::Clock::SteadyTime> exit_requested_at() const {
    std::lock_guard lock(mutex_);
    return exit_requested_at_;
  }
  platform::FakeTrayIcons& fake_trays() { return trays_; }

  Status emit(std::string_view event, std::string_view payload_json) override {
    record_emit(event, payload_json);
    if (on_emit) on_emit(event);
    if (emit_fails) return fail("emit failed");
    return {};
  }
  bool has_main_window() override { return window_exists; }
  Result<bool> is_minimized() override { return minimized; }
  Result<bool> is_visible() override { return visible; }
  Status show() override { return record("show"); }
  Status hide() override { return record("hide"); }
  Status unminimize() override { return record("unminimize"); }
  Status set_focus() override { return record("focus"); }
  bool install_power_hook() override {
    (void)record("power-hook");
    return window_exists;
  }
  Status create_tray(const host::TrayIconSpec& spec) override {
    (void)record("tray " + spec.id);
    if (tray_fails && *tray_fails == spec.id) return fail("tray " + spec.id + " cannot be built");
    trays_.add(spec.id);
    if (spec.menu) (void)trays_.set_menu(spec.id, *spec.menu);
    return {};
  }
  platform::TrayIcons& trays() override { return trays_; }

  int run(host::ShellHandlers& handlers) override {
    (void)record("ready");
    auto ready = handlers.on_ready();
    int code = 1;
    if (ready) code = loop(handlers);
    else setup_error = ready.error();
    (void)record("exit " + std::to_string(code));
    handlers.on_exit(code);
    return code;
  }
  bool request_exit(int code) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("request-exit " + std::to_string(code));
    if (!exit_deliverable) return false;
    exit_requested_ = code;
    if (clock_) exit_requested_at_ = clock_->steady_now();
    return true;
  }
  void post(std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(work));
  }
  // Runs what was posted to the window thread.
  void run_posted() {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard lock(mutex_);
      work.swap(posted_);
    }
    for (auto& w : work) w();
  }

  std::optional<std::string> setup_error;

 private:
  Status record(std::string line) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(line));
    return {};
  }
  void record_emit(std::string_view event, std::string_view payload) {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), std::string(payload)});
  }

  const platform::Clock* clock_;
  mutable std::mutex mutex_;
  std::vector<Emitted> emitted_;
  std::vector<std::string> calls_;
  std::vector<std::function<void()>> posted_;
  std::optional<int> exit_requested_;
  std::optional<platform::Clock::SteadyTime> exit_requested_at_;
  platform::FakeTrayIcons trays_;
};

}  // namespace kestrova::app::testing
