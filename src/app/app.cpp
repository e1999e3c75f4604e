/*
 * Passes the shell's window, tray, quit and exit events on to the functions that handle them, and
 * runs longer work as tasks on the runtime. Each task is listed under a mutex: spawn adds it, its
 * own end removes it, and stop_tasks cancels and waits until the list is empty, which has to
 * happen while the runtime still exists. The test runner is shared under a second mutex. Callbacks
 * given to the supervision services are taken back in the destructor.
 */
#include "app/app.h"

#include <ranges>
#include <unordered_map>
#include <unordered_set>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "app/quit.h"
#include "app/setup.h"
#include "app/window_events.h"
#include "sidecar/smart_handoffs.h"
#include "smart/commands_smart.h"
#include "tune/session.h"

namespace kestrova::app {

void ShellEventEmitter::attach(host::Shell* shell) {
  std::lock_guard lock(mutex_);
  shell_ = shell;
}

// The lock is held through the shell's call, so attach cannot swap the shell in the middle of an
// event. With a null shell the event fails and is not queued.
Status ShellEventEmitter::emit(std::string_view event, std::string payload) {
  std::lock_guard lock(mutex_);
  if (!shell_) return fail("the window is not ready");
  return shell_->emit(event, payload);
}

// Shared between App and each running task, so a task that ends late still finds the list.
struct App::KeptTasks {
  std::mutex mutex;
  std::unordered_map<std::uint64_t, rt::TaskHandle<void>> live;
  // Tasks that ended before their handle was stored.
  std::unordered_set<std::uint64_t> ended_early;
  std::uint64_t next_id = 0;

  void ended(std::uint64_t id) {
    std::lock_guard lock(mutex);
    // An id missing from live means that the task finished before spawn stored its handle; the
    // note tells spawn to drop that handle.
    if (live.erase(id) == 0) ended_early.insert(id);
  }
};

namespace {

// Runs one application task and takes it off the list as it ends, however it ends.
rt::Async<void> run_kept(std::shared_ptr<App::KeptTasks> tasks, std::uint64_t id, rt::Async<void> body) {
  // A destructor does the reporting, so it also runs when the body throws or the coroutine is
  // destroyed part way.
  struct Ended {
    std::shared_ptr<App::KeptTasks> tasks;
    std::uint64_t id;
    ~Ended() { tasks->ended(id); }
  } ended{std::move(tasks), id};
  co_await std::move(body);
}

}  // namespace

App::App(AppServices services, sidecar::EngineStateCell& cell, host::AppContext context, AppOptions options)
    : services_(std::move(services)),
      cell_(cell),
      context_(std::move(context)),
      options_(std::move(options)),
      dispatcher_(std::make_unique<CommandDispatcher>(*this, command_table())),
      tasks_(std::make_shared<KeptTasks>()) {
  // A held quit ends with its cause: once the disk takes everything it held, the quit goes on.
  services_.supervision.smart.unwritten().set_on_emptied([this] {
    if (quit_hold_.held()) spawn_quit_task();
  });
}

App::~App() {
  // The callback captures this, so it must be gone before the members it uses.
  services_.supervision.smart.unwritten().set_on_emptied(nullptr);
  services_.supervision.smart.set_settings_stored(nullptr);
  // The subscription ends before the hook it calls.
  power_subscription_.reset();
  power_hook_.reset();
}

// Returns a shared copy, so a caller can go on using the runner after stop_tasks has let go of it.
std::shared_ptr<tune::TuneRunner> App::tune_runner() const {
  std::lock_guard lock(tune_mutex_);
  return tune_runner_;
}

void App::set_tune_runner(std::shared_ptr<tune::TuneRunner> runner) {
  {
    std::lock_guard lock(tune_mutex_);
    // The first runner stays; a later one is dropped. The flag is set only after the runner is in
    // place.
    if (tune_runner_) return;
    tune_runner_ = std::move(runner);
  }
  tune_initialised_.store(true);
}

void App::keep_power_hook(std::unique_ptr<sidecar::PowerHook> hook,
                          std::unique_ptr<platform::PowerSubscription> subscription) {
  power_hook_ = std::move(hook);
  power_subscription_ = std::move(subscription);
}

// Only asks the tasks to stop and does not wait; stop_tasks does the waiting.
void App::abort_tasks() {
  std::lock_guard lock(tasks_->mutex);
  for (auto& [id, task] : tasks_->live) task.abort();
}

void App::stop_tasks() {
  // The test machinery holds supervision's shared handles; they go before the runtime does.
  {
    std::lock_guard lock(tune_mutex_);
    tune_runner_.reset();
  }
  // A task may start another while it ends; those are stopped in the next round.
  for (;;) {
    std::unordered_map<std::uint64_t, rt::TaskHandle<void>> tasks;
    {
      std::lock_guard lock(tasks_->mutex);
      // The handles are moved out so that the wait happens without the lock, which each ending
      // task needs in ended(). Their ids are no longer in live, so they land in ended_early and
      // are cleared in the next round.
      tasks.swap(tasks_->live);
      tasks_->ended_early.clear();
    }
    if (tasks.empty()) return;
    rt::abort_and_wait(runtime(), tasks | std::views::values);
  }
}

void App::spawn(rt::Async<void> body) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(tasks_->mutex);
    id = tasks_->next_id++;
  }
  auto kept = run_kept(tasks_, id, std::move(body));
  auto handle = runtime().spawn(std::move(kept));
  std::lock_guard lock(tasks_->mutex);
  // The task may already be over by now. Storing its handle then would leave an entry that nothing
  // removes.
  if (tasks_->ended_early.erase(id) == 0) tasks_->live.emplace(id, std::move(handle));
}

std::size_t App::live_tasks() const {
  std::lock_guard lock(tasks_->mutex);
  return tasks_->live.size();
}

Status App::on_ready() { return setup_app(*this); }

void App::on_window_event(std::string_view window_label, host::WindowEventKind kind) {
  on_main_window_event(*this, window_label, kind);
}

void App::on_tray_menu_event(std::string_view id) { app::on_tray_menu_event(*this, id); }

void App::on_tray_icon_event(std::string_view, const platform::TrayMouseEvent& event) {
  app::on_tray_icon_event(*this, event);
}

void App::on_pages_gone() {
  app::on_pages_gone(*this);
  auto telling = show_held_quit_when_pages_gone(*this);
  spawn(std::move(telling));
}

void App::on_quit_signal() { quit_on_signal(*this); }

void App::on_exit(int) { on_app_exit(*this); }

host::CommandSink& App::commands() { return *dispatcher_; }

void App::show_main_window() { app::show_main_window(*this); }

void App::emit_tune_open() {
  if (has_shell()) (void)shell().emit("tune-open", "null");
}

void App::request_tune_abort(std::string_view reason) {
  if (auto runner = tune_runner()) tune::request_abort_from_shell(*runner, std::string(reason));
}

void App::spawn_tray_smart_action(std::string id) {
  // Copied before id is moved away below; the change keeps its own copy because it runs later,
  // inside the task.
  std::string item = id;
  smart::SmartChange change = [item](schema::SmartSettings& smart) { (void)tray_smart_item_choice(item, smart); };
  auto applying = smart::apply_tray_smart_choice(supervision(), cell_, std::move(id), std::move(change));
  spawn(std::move(applying));
}

void App::spawn_quit_task() {
  auto quitting = quit_task(*this);
  spawn(std::move(quitting));
}

void App::spawn_quit_anyway_task() {
  auto quitting = quit_anyway_task(*this);
  spawn(std::move(quitting));
}

}  // namespace kestrova::app
